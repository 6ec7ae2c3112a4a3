// One IMAP account's retrieval against a mail server whose answers come
// from the input: see MailboxIntakeFuzz.h for the input and the checks.

#include "tests/fuzz/MailboxIntakeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunMailboxIntake(kImapCommands, data, size);
    return 0;
}
