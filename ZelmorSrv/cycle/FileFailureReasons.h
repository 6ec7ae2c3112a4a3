#pragma once
// The system's reasons for failed message files (a program folder not
// writable or gone, a full disk) already logged in the current cycle. Such a
// reason fails every mail of the cycle alike: it is logged once, with the
// first file that met it, and every later failed mail is still named, without
// it.
//
// Threads: the cycle's thread only.

#include "common/ktException.h"

#include <set>
#include <string>

class FileFailureReasons {
public:
    // The text of `e` to log: a ktFileError whose reason was logged before in
    // this cycle gives its What() only; any other failure its whole text.
    std::string Text(const ktException& e);
    // A new cycle: every reason is logged again.
    void NewCycle() { m_Logged.clear(); }

private:
    std::set<std::string, std::less<>> m_Logged;
};
