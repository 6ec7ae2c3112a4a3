#pragma once
// The message-name counter kept in the registry: the values
// Global_Message_Num, Day, Month and Year (decimal texts, REG_SZ) of the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Zelmor\Globals in the machine's store. Each
// exchange is one registry transaction, so two processes that take names at
// the same time never get the same number.

#include "message/MessageCounter.h"

class RegistryMessageCounterStore final : public MessageCounterStore {
public:
    bool Exchange(const std::function<void(MessageCounterValues&)>& change) override;
};
