/*
 * Tests the password mode by writing text into a pipe as its standard input and catching its
 * output and error streams in memory. A valid first line must be stored only as a salted hash that
 * no configuration text carries, while bad input must exit with 1, report an error and leave the
 * stored hash as it was.
 */
#include "ZelmorSrv/host/AdminPassword.h"

#include "platform/crypto/PasswordHash.h"
#include "tests/ZelmorSrv/host/HostTestFixture.h"

#include <unistd.h>

namespace {

// Runs the password mode with `input` on standard input; its exit code and output.
struct ModeRun {
    int exitCode;
    std::string out;
    std::string err;
};

ModeRun RunMode(const std::string& input)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end lets the mode see end of file right after the input.
    close(fds[1]);
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    const int code = RunPasswordMode(fds[0], out, err);
    close(fds[0]);
    std::fclose(out);
    std::fclose(err);
    // The buffers are read only after fclose, which sets their final pointers and sizes; they are
    // copied before being freed.
    ModeRun run{code, outText, errText};
    std::free(outText);
    std::free(errText);
    return run;
}

TEST_F(HostTest, PasswordModeStoresOnlyASaltedHashReadFromStandardInput)
{
    const ModeRun run = RunMode("a long enough secret\nignored second line\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string stored = StoredAdminPasswordHash();
    EXPECT_TRUE(platform::VerifyPasswordHash("a long enough secret", stored));
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    // Not part of the settings, so no configuration text carries it.
    app.LoadConfiguration();
    EXPECT_EQ(app.ConfigToText().find(stored), std::string::npos);
}

TEST_F(HostTest, PasswordModeRefusesBadInputAndKeepsThePasswordItHad)
{
    ASSERT_EQ(RunMode("the first password\n").exitCode, 0);
    const std::string stored = StoredAdminPasswordHash();
    // Empty input, a short line and a 2000-character line each fail.
    for (const std::string& input : {std::string(), std::string("short\n"), std::string(2000, 'x') + "\n"}) {
        const ModeRun run = RunMode(input);
        EXPECT_EQ(run.exitCode, 1) << input.size();
        EXPECT_NE(run.err, "") << input.size();
        EXPECT_EQ(StoredAdminPasswordHash(), stored);
    }
}

} // namespace
