#pragma once
// A virus scan of one file, as one value from the engine to the log line:
// platform::VirusScanOutcome, clean, infected with the name of what was
// found, or not scanned with the reason. A file that was not scanned is never
// taken for clean.
//
// The scanner is handed to whoever scans (the virus check gives its engine);
// nothing process-wide holds one.

#include "platform/antivirus/AntivirusEngine.h"

#include <string>

// Scans one file for viruses; implemented by the antivirus engine.
class VirusScanner {
public:
    virtual ~VirusScanner() = default;
    // What the scan of the file at `path` found.
    virtual platform::VirusScanOutcome ScanFile(const std::string& path) = 0;
};

// What `scanner` found in the file at `path`, an infection's name with blanks
// removed at both ends (a name of blanks alone is clean). Never throws: a
// scanner that throws has not scanned the file.
platform::VirusScanOutcome ScanFileForViruses(VirusScanner& scanner, const std::string& path);
