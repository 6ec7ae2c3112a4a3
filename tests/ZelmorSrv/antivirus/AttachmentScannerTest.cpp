#include "ZelmorSrv/antivirus/AttachmentScanner.h"

#include "message/cMessage.h"
#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"

#include <sys/stat.h>

namespace {

using antivirus::ScanAttachment;

class AttachmentScannerTest : public AntivirusFolderTest {
protected:
    void SetUp() override
    {
        AntivirusFolderTest::SetUp();
        settings.ProgramFolder = folder;
        settings.Scanner_EXE = folder + "scanner.sh";
        // The fake scanner records its arguments and the file it was given,
        // then acts as the file "behaviour" says.
        WriteTextFile(settings.Scanner_EXE,
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          folder + "args'\n" + "cp \"$1\" '" + folder + "seen'\n" + "case \"$(cat '" + folder +
                          "behaviour')\" in\n"
                          "clean) exit 0 ;;\n"
                          "report) printf 'Virus X found\\r\\nin one file\\r\\n' > \"$5\"; exit 1 ;;\n"
                          "silent) exit 3 ;;\n"
                          "killed) kill -9 $$ ;;\n"
                          "esac\n");
        ::chmod(settings.Scanner_EXE.c_str(), 0700);
    }

    bool Scan(const std::string& name, const std::string& bytes) { return ScanAttachment(av, name, bytes, output); }

    Zelmor_Configuration settings;
    VirusEngine engine;
    AntivirusContext av{settings, log, engine, nullptr, [] { return std::time_t(0); }};
    std::string output = "before\r\n";
};

TEST_F(AttachmentScannerTest, TheExternalScannerGetsAnArgumentVectorAndItsExitStatusDecides)
{
    settings.Enable_Antivirus = kAntivirusExternal;
    struct Case {
        const char* behaviour;
        bool virus;
        std::string output;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"clean", false, "before\r\n", nullptr},
        {"report", true, "before\r\nVirus X found\r\nin one file\r\n", "WARNING: Virus detected in attachment"},
        {"silent", true, "before\r\n", "WARNING: Virus detected in attachment"},
        {"killed", false, "before\r\n", "ended without a result (signal 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::filesystem::remove(folder + "scanresult.txt");
        WriteTextFile(folder + "behaviour", c.behaviour);
        log.lines.clear();
        output = "before\r\n";
        // A hostile name is only logged: the file has a generated name.
        EXPECT_EQ(Scan("..\\x.exe\" & rm -rf /", "attachment bytes"), c.virus);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(log.lines.front(), "virus-checking attachment ..\\x.exe\" & rm -rf /...");
        if (c.logged) {
            EXPECT_TRUE(log.Logged(c.logged)) << log.lines.back();
        }

        const std::string args = ReadTextFile(folder + "args");
        const std::string file = args.substr(0, args.find('\n'));
        EXPECT_TRUE(file.starts_with(folder + "scantemp/att")) << file;
        EXPECT_EQ(args, file + "\n/NOBEEP\n/NOEXPIRE\n/REPORT\n" + folder + "scanresult.txt\n");
        EXPECT_EQ(ReadTextFile(folder + "seen"), "attachment bytes");
        EXPECT_FALSE(std::filesystem::exists(folder + "scantemp"));
    }
}

TEST_F(AttachmentScannerTest, AScannerThatIsMissingOrCannotRunFindsNoVirus)
{
    settings.Enable_Antivirus = kAntivirusExternal;
    std::filesystem::remove(settings.Scanner_EXE);
    EXPECT_FALSE(Scan("a.doc", "bytes"));
    EXPECT_TRUE(log.Logged("WARNING: Virusscan program .EXE not found!"));
    EXPECT_FALSE(std::filesystem::exists(folder + "scantemp"));

    WriteTextFile(settings.Scanner_EXE, "not a program");
    ::chmod(settings.Scanner_EXE.c_str(), 0600);
    EXPECT_FALSE(Scan("a.doc", "bytes"));
    EXPECT_TRUE(log.Logged("could not be run")) << log.lines.back();
    EXPECT_EQ(output, "before\r\n");
}

TEST_F(AttachmentScannerTest, TheIntegratedEngineScansTheBytes)
{
    settings.Enable_Antivirus = kAntivirusIntegrated;
    // No signatures yet: nothing is scanned, and that is said, not taken for clean.
    EXPECT_FALSE(Scan("a.txt", std::string("x ") + kTestVirusText));
    EXPECT_FALSE(log.Logged("WARNING: Virus detected"));
    EXPECT_TRUE(log.Logged("could not be scanned for viruses")) << log.lines.back();

    InstallSignatures();
    EXPECT_TRUE(Scan("a.txt", std::string("x ") + kTestVirusText));
    EXPECT_TRUE(log.Logged("WARNING: Virus detected in attachment a.txt!"));
    EXPECT_FALSE(Scan("b.txt", "harmless"));
    EXPECT_EQ(output, "before\r\n");

    settings.Enable_Antivirus = kAntivirusOff;
    log.lines.clear();
    EXPECT_FALSE(Scan("a.txt", std::string("x ") + kTestVirusText));
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
