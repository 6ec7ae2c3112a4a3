#pragma once
// A signature database that the antivirus tests write themselves: one custom
// signature for a harmless text, so that the real engine finds a "virus" in
// any file (or mail part, or archive member) that holds the text. No real
// signatures are ever fetched.

#include <fstream>
#include <string>

// The harmless text the test signature matches.
inline constexpr const char* kTestVirusText = "ZELMOR-HARMLESS-TEST-PATTERN-0f3a9c";
// The name the engine reports for it.
inline constexpr const char* kTestVirusName = "Zelmor.Test.Pattern";

// A database of one body signature (name, any target, any offset, the text
// in hex) that finds `text` under `name`.
inline std::string SignatureDatabase(const std::string& name, const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        hex += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return name + ":0:*:" + hex + "\n";
}

// The database file's bytes for the test text.
inline std::string TestSignatureDatabase()
{
    return SignatureDatabase(kTestVirusName, kTestVirusText);
}

// Writes the database as `folder`/test.ndb.
inline void WriteTestSignatures(const std::string& folder, const std::string& name = "test.ndb")
{
    std::ofstream(folder + "/" + name, std::ios::binary) << TestSignatureDatabase();
}
