#pragma once
// Network namespaces that a test makes for itself, so that broadcasts and
// fixed ports never reach the machine's real network or another test. Inside
// one there is loopback (up) and, when asked for, the interfaces za0/za1
// (10.77.1.1, 10.77.1.2) and zb0/zb1 (10.77.2.1, 10.77.2.2), two veth pairs
// whose ends see each other's broadcasts; a limited broadcast leaves through
// za0. Making a namespace needs the right to (root, or CAP_SYS_ADMIN); where
// that is missing the callers skip with the reason given.
//
// A network namespace belongs to a thread: the thread that entered it, and
// every thread and process it starts afterwards, live in it.

#include <functional>
#include <string>

// Moves the calling thread into a new network namespace and sets it up.
// Returns why that could not be done; "" when it was.
std::string EnterNetworkNamespace(bool withVethPairs);

// Runs `body` on a thread of its own inside a new namespace. Returns why the
// namespace could not be made; "" when `body` ran.
std::string InNetworkNamespace(const std::function<void()>& body, bool withVethPairs = true);
