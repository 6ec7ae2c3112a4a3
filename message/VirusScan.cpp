/*
 * Runs the given scanner on one file and turns any exception it throws into a Failed outcome
 * carrying the exception's message. For an infection, blanks are trimmed from both ends of the
 * name.
 */
#include "message/VirusScan.h"

#include <exception>

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

} // namespace

platform::VirusScanOutcome ScanFileForViruses(VirusScanner& scanner, const std::string& path)
{
    using Kind = platform::VirusScanOutcome::Kind;
    platform::VirusScanOutcome outcome;
    try {
        outcome = scanner.ScanFile(path);
    } catch (const std::exception& e) {
        return {Kind::Failed, e.what()};
    }
    if (outcome.kind != Kind::Infected)
        return outcome;
    const std::size_t first = outcome.text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {Kind::Clean, ""};
    const std::size_t last = outcome.text.find_last_not_of(kBlanks);
    // For example, "  Abc\n" gives first 2 and last 4, so it keeps 3 bytes: "Abc".
    outcome.text = outcome.text.substr(first, last - first + 1);
    return outcome;
}
