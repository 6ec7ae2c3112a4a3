#pragma once
// Asks the company directory whether a recipient address is known there,
// before the delivery hands the recipient to the company's mail server.
//
// Both checks answer true whenever they cannot ask (no directory, no rights,
// server down, a failed bind, read or search, or a text too long to look up):
// a failed look-up never makes the delivery reroute or drop a recipient.
// Nothing is logged. Each call connects and binds anew; no state is kept.
//
// Hostile input: the address comes from a mail header; it is looked up only
// when shorter than 200 bytes and always escaped as a filter value.

#include <string>

// False only when the directory search finds no object that carries the
// address as an SMTP proxy address.
bool AdAddressExists(const std::string& address);

// False only when no such object also has a mailbox.
bool AdMailboxExists(const std::string& address);
