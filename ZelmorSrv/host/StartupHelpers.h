#pragma once
// Small helpers of the service host: the text of a caught exception and the
// DNS servers the service asks.
//
// Threads: any; GetNameServers reads the calling thread's resolver.

#include <exception>
#include <string>

// The text of a caught exception for a log line: the system's own
// exceptions (ktException) give their text alone; any other gives its class
// name, ": " and its message, since its message alone often does not say
// what failed ("std::length_error: basic_string::_M_create").
std::string ExceptionToText(const std::exception& failure);

// The DNS servers the service asks, "host:port,host:port" as the environment
// variable ZELMOR_DNS_SERVERS takes them (an IPv6 address in brackets, the
// port only where it is not 53): that variable's list when it is set, else
// the "nameserver" lines of /etc/resolv.conf (the resolver asks 127.0.0.1
// when that file names none).
std::string GetNameServers();
