#pragma once
// The administration program's string table: its own numbered texts (the
// numbers overlap the service's table, so the two are kept apart).

#include "resources/AdminTextId.h"

namespace resources {

// The administration program's text with this id, or nullptr when it has none.
const char* LookupAdminString(AdminTextId id);

} // namespace resources
