#pragma once
// Look-ups of the host resolution that need no application object (the
// members ResolveHost and the address cache are in CMailCycle.h).
//
// Hostile input: the DNS answers; platform/dns bounds and checks them.

#include <cstdint>
#include <string>

// The dotted address of the A record of exactly `name` (the first record of
// the answer whose owner name equals `name`, compared exactly; records of a
// CNAME target are not used), or "" when there is none, the query failed or
// no answer came within the resolver's time limit. Waits on the service
// thread's event loop; never throws.
std::string LookupARecord(const std::string& name);

// An IPv4 address as held in an A record (network byte order in memory) as
// dotted decimal text, first byte first.
std::string FormatARecordAddress(std::uint32_t address);
