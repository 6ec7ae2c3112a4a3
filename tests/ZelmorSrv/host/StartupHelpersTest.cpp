/*
 * Checks two startup helpers. ExceptionToText writes a standard exception as its type name, then
 * its message, but an exception of the system's own ktException family as its message alone.
 * GetNameServers gives the servers from ZELMOR_DNS_SERVERS, else the nameserver lines of
 * /etc/resolv.conf, read when each thread first asks.
 */
#include "ZelmorSrv/host/StartupHelpers.h"

#include "common/ktException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

TEST(StartupHelpers, ExceptionTextNamesTheKindOfFailure)
{
    const struct {
        const char* name;
        std::function<void()> thrower;
        std::string text;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc: std::bad_alloc"},
        {"a length", [] { throw std::length_error("basic_string::_M_create"); },
         "std::length_error: basic_string::_M_create"},
        {"a system call", [] { throw std::system_error(EACCES, std::generic_category(), "open"); },
         "std::system_error: open: Permission denied"},
        {"the system's own: its text alone", [] { throw ktException("Messagefile a.msg could not be written"); },
         "Messagefile a.msg could not be written"},
        {"derived from the system's own", [] { throw ktConnectionEnded("the program is stopping"); },
         "the program is stopping"},
    };
    for (const auto& c : cases) {
        try {
            c.thrower();
            // Every thrower must throw; reaching this line fails the case.
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::exception& failure) {
            EXPECT_EQ(ExceptionToText(failure), c.text) << c.name;
        }
    }
}

// Each thread's resolver reads its servers when the thread first asks.
std::string NameServersOfANewThread()
{
    std::string servers;
    // The join comes before the return, so `servers` is written before it is read.
    std::thread([&] { servers = GetNameServers(); }).join();
    return servers;
}

// The "nameserver" lines of /etc/resolv.conf, as a server list.
std::string ResolvConfServers()
{
    std::ifstream file("/etc/resolv.conf");
    std::string line;
    std::string list;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        // Lines with fewer than two words, or with another first word, are skipped; only the first
        // address after the keyword is taken.
        if (words >> keyword >> address && keyword == "nameserver")
            list += (list.empty() ? "" : ",") + address;
    }
    return list;
}

// The servers the service asks: those of ZELMOR_DNS_SERVERS, else those of
// /etc/resolv.conf.
TEST(StartupHelpers, NameServersAreThoseTheServiceAsks)
{
    const char* const variable = "ZELMOR_DNS_SERVERS";
    const char* const before = std::getenv(variable);
    // The value is copied at once: setenv below may make the pointer from getenv invalid.
    const std::string kept = before != nullptr ? before : "";

    ::setenv(variable, "127.0.0.1:5353,[::1]:5300", 1);
    EXPECT_EQ(NameServersOfANewThread(), "127.0.0.1:5353,[::1]:5300");

    ::unsetenv(variable);
    const std::string machine = ResolvConfServers();
    const std::string read = NameServersOfANewThread();
    // The variable is restored before the skip or the check, so neither leaves it changed for
    // later tests.
    if (before != nullptr)
        ::setenv(variable, kept.c_str(), 1);
    if (machine.empty())
        GTEST_SKIP() << "/etc/resolv.conf names no server";
    EXPECT_EQ(read, machine);
}

} // namespace
