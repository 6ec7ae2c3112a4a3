#pragma once
// The administration program's texts: its own string table
// (resources/AdminStringTable.cpp), formatted printf-style like every other
// text of the system (at most kMaxFormattedLength bytes).

#include "resources/AdminTextId.h"

#include <string>

// The numbers of the administration program's texts, as its callers name them.
using AdminTextId = resources::AdminTextId;

// Formats the administration program's text `id` with the values; "" when
// the table lacks the id.
std::string AdminText(AdminTextId id, ...);
