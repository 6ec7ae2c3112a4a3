/*
 * Tests ScanAttachment in its external and integrated modes. The fixture writes a shell script
 * that stands in for the external scanner. It records its arguments in "args", copies its first
 * argument to "seen", and acts as the "behaviour" file says: exit 0, write a report to its fifth
 * argument and exit 1, exit 3, or kill itself. Each scan goes through an AntivirusContext built
 * from the fixture's settings, recording log, queue and held mail. The tests check the returned
 * kind, the text appended to output and the lines logged.
 */
#include "ZelmorSrv/antivirus/AttachmentScanner.h"

#include "message/HeldMail.h"
#include "message/cMessage.h"
#include "message/cMessageQueue.h"
#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"

#include <sys/stat.h>

namespace {

using antivirus::ScanAttachment;
using Kind = platform::VirusScanOutcome::Kind;

class AttachmentScannerTest : public AntivirusFolderTest {
protected:
    void SetUp() override
    {
        AntivirusFolderTest::SetUp();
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

    Kind Scan(const std::string& name, const std::string& bytes)
    {
        // Only the outcome's kind is returned. Report text is appended to output, which starts as
        // "before\r\n" so appended text can be told apart from replaced text.
        return ScanAttachment(av, name, bytes, output).kind;
    }

    Zelmor_Configuration settings;
    VirusEngine engine;
    cMessageQueue queue;
    HeldMail held;
    // Members are initialized in declaration order, so settings, engine, queue and held must stay
    // declared above av, which takes references to them.
    AntivirusContext av{{settings, log, nullptr, [] { return std::time_t(0); }, queue, held}, engine};
    std::string output = "before\r\n";
};

TEST_F(AttachmentScannerTest, TheExternalScannerGetsAnArgumentVectorAndOnlyAScanThatRanDecides)
{
    settings.Enable_Antivirus = kAntivirusExternal;
    // The script's text is saved here so that cases after "missing" and "not a program", which
    // remove or replace it, can write it back.
    const std::string scanner = ReadTextFile(settings.Scanner_EXE);
    struct Case {
        const char* behaviour; // what the fake scanner does; "missing" and "not a program" replace it
        Kind result;
        std::string output;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"clean", Kind::Clean, "before\r\n", nullptr},
        {"report", Kind::Infected, "before\r\nVirus X found\r\nin one file\r\n",
         "WARNING: Virus detected in attachment"},
        // An error code is a virus: the scanner's exit status has no other meaning than 0 or not.
        {"silent", Kind::Infected, "before\r\n", "WARNING: Virus detected in attachment"},
        {"killed", Kind::Failed, "before\r\n", "ended without a result (signal 9)"},
        {"missing", Kind::Failed, "before\r\n", "WARNING: Virusscan program .EXE not found!"},
        {"not a program", Kind::Failed, "before\r\n", "could not be run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string behaviour = c.behaviour;
        // "missing" leaves no file and "not a program" writes plain text without execute
        // permission (0600), so in neither case does anything run or write "args".
        const bool runs = behaviour != "missing" && behaviour != "not a program";
        // Results of the previous case are removed, so each case's report and argument list come
        // only from its own run.
        std::filesystem::remove(folder + "scanresult.txt");
        std::filesystem::remove(folder + "args");
        std::filesystem::remove(settings.Scanner_EXE);
        if (behaviour != "missing") {
            WriteTextFile(settings.Scanner_EXE, runs ? scanner : "not a program");
            ::chmod(settings.Scanner_EXE.c_str(), runs ? 0700 : 0600);
        }
        WriteTextFile(folder + "behaviour", behaviour);
        log.lines.clear();
        output = "before\r\n";
        // A hostile name is only logged: the file has a generated name.
        EXPECT_EQ(Scan("..\\x.exe\" & rm -rf /", "attachment bytes"), c.result);
        EXPECT_EQ(output, c.output);
        // The first log line always carries the name exactly as given, hostile characters
        // included.
        EXPECT_EQ(log.lines.front(), "virus-checking attachment ..\\x.exe\" & rm -rf /...");
        if (c.logged) {
            EXPECT_TRUE(log.Logged(c.logged)) << log.lines.back();
        }
        // The temporary copy under "scantemp" must be gone whatever the outcome.
        EXPECT_FALSE(std::filesystem::exists(folder + "scantemp"));
        if (!runs) {
            EXPECT_FALSE(std::filesystem::exists(folder + "args"));
            continue;
        }

        const std::string args = ReadTextFile(folder + "args");
        // The first argument is the temporary copy, whose generated name starts with "att" under
        // scantemp. The rest are three flags and the report path, which the script's "report" case
        // writes to as $5.
        const std::string file = args.substr(0, args.find('\n'));
        EXPECT_TRUE(file.starts_with(folder + "scantemp/att")) << file;
        EXPECT_EQ(args, file + "\n/NOBEEP\n/NOEXPIRE\n/REPORT\n" + folder + "scanresult.txt\n");
        EXPECT_EQ(ReadTextFile(folder + "seen"), "attachment bytes");
    }
}

TEST_F(AttachmentScannerTest, TheIntegratedEngineScansTheBytes)
{
    settings.Enable_Antivirus = kAntivirusIntegrated;
    // No signatures yet: nothing is scanned, and that is said, not taken for clean.
    EXPECT_EQ(Scan("a.txt", std::string("x ") + kTestVirusText), Kind::Failed);
    EXPECT_FALSE(log.Logged("WARNING: Virus detected"));
    EXPECT_TRUE(log.Logged("could not be scanned for viruses")) << log.lines.back();

    InstallSignatures();
    EXPECT_EQ(Scan("a.txt", std::string("x ") + kTestVirusText), Kind::Infected);
    EXPECT_TRUE(log.Logged("WARNING: Virus detected in attachment a.txt!"));
    EXPECT_EQ(Scan("b.txt", "harmless"), Kind::Clean);
    // The integrated engine appends nothing to output, for the infected scan and for the clean
    // one.
    EXPECT_EQ(output, "before\r\n");

    // With antivirus off, the scan reports Failed and nothing at all is logged.
    settings.Enable_Antivirus = kAntivirusOff;
    log.lines.clear();
    EXPECT_EQ(Scan("a.txt", std::string("x ") + kTestVirusText), Kind::Failed);
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
