#include "config/sWordLists.h"

void sWordLists::Clear()
{
    Sender.clear();
    Recipient.clear();
    Subject.clear();
    Text.clear();
    Attachementname.clear();
    Header.clear();
}
