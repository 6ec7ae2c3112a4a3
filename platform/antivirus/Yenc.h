#pragma once
// yEnc, the 8-bit encoding of news and some mail clients: a part begins
// with a line "=ybegin ...", may go on with "=ypart ...", and ends with a
// line "=yend ...". The engine does not decode it, so it gets the decoded
// bytes as files of their own (AntivirusEngine.cpp).
//
// Threads: safe on several threads at once.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The decoded bytes of each yEnc part in `text`, in order; a part cut off
// before its "=yend" line gives what it holds up to the end.
std::vector<std::string> YencParts(std::string_view text);

} // namespace platform
