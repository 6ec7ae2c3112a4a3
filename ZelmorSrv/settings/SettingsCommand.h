#pragma once
// The command line of zelmor-settings: shows the service's settings and
// changes them in the settings store of the machine folder, so that a server
// without a desktop can be set up from a shell. Every change also sets
// General\Updated, so a running service reloads its settings.
//
//   --help (or -h)                   the usage, on standard output
//   show                             the settings, passwords left out;
//                                    accounts numbered from 1, as their keys
//   set SECTION NAME TEXT            a text value
//   set-number SECTION NAME NUMBER   a number value
//   add-account [options] SERVER USER
//       --imap --tls --port N --keep 0|1|2 --days N --forward-to ADDRESS
//       --name TEXT; the password is read from standard input (one line)
//   remove-account NUMBER            the account show lists as NUMBER
//   add-domain DOMAIN                a local mail domain of the company
//
// SECTION NAME must name a value of the settings table (config/SettingsTable.h)
// or a field of an existing account (section POP3\1, POP3\2, ..., the number
// written as the store writes it; not its password). The value must be of its kind (a text with set, a number or flag
// with set-number) and within the bounds, among the choices and of the shape
// the configuration sheet holds it to (a source address: one of this
// machine's); add-account's numbers are held to the account's bounds, its
// server must be a host name or an address and its user not empty, and
// add-domain's domain must be a host name. Otherwise it is refused with a
// message naming what is allowed (exit code 2) and nothing is stored. A
// command line that is no command says what is wrong and shows the usage
// (exit code 2).
// An account or domain beyond the limit that the service reads
// (config/ListLimits.h) is refused with a message naming the limit, and so
// is a change that makes the settings longer than the administration
// exchange carries.
//
// Each change (with its reload request) is one write transaction of the
// store: commands run at once take turns, waiting for the store's write lock
// at most its busy time-out, and none saves over another's change. "show"
// writes nothing.
//
// Passwords never come from the arguments (other users can read them from
// the process list) and are stored scrambled, as the service stores them.

#include <iosfwd>
#include <string>
#include <vector>

// Runs one command; `in` supplies the password. Returns the exit code.
int RunSettingsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
