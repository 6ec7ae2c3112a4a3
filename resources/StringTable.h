#pragma once
// The programs' string table: numbered user-visible texts. "$EX" in a text
// stands for the company mail server's product name (see FormatResourceString).

#include "resources/TextId.h"

namespace resources {

// The text with this id, or nullptr when the table has none.
const char* LookupString(TextId id);

} // namespace resources
