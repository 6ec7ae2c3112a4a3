/*
 * Reads the four counter values from the machine's registry store (a missing value reads as "0"),
 * passes them to the caller's function to change, and writes all four back. The reads and writes
 * all happen inside one transaction, which is committed at the end.
 */
#include "message/RegistryMessageCounterStore.h"

#include "common/ktRegistryHelpers.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const char* kProductKey = "Zelmor";
constexpr const char* kGlobalsKey = "Globals";

} // namespace

bool RegistryMessageCounterStore::Exchange(const std::function<void(MessageCounterValues&)>& change)
{
    auto store = platform::Registry::Machine();
    // Without a store, `change` is never called and nothing is written.
    if (!store)
        return false;
    // The helpers below work on the same store object on this thread, so
    // their reads and writes belong to this transaction.
    auto transaction = (*store)->Begin();
    if (!transaction)
        return false;
    MessageCounterValues values;
    values.Global_Message_Num = GetRegString(kProductKey, kGlobalsKey, "Global_Message_Num", "0");
    values.Day = GetRegString(kProductKey, kGlobalsKey, "Day", "0");
    values.Month = GetRegString(kProductKey, kGlobalsKey, "Month", "0");
    values.Year = GetRegString(kProductKey, kGlobalsKey, "Year", "0");
    // `change` sees the stored values and edits them in place before they are written.
    change(values);
    SetRegString(kProductKey, kGlobalsKey, "Global_Message_Num", values.Global_Message_Num);
    SetRegString(kProductKey, kGlobalsKey, "Day", values.Day);
    SetRegString(kProductKey, kGlobalsKey, "Month", values.Month);
    SetRegString(kProductKey, kGlobalsKey, "Year", values.Year);
    // If the commit fails, the result is false even though `change` has already run.
    return static_cast<bool>(transaction->Commit());
}
