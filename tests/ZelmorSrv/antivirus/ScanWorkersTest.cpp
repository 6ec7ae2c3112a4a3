/*
 * Tests a pool of scan workers built over one antivirus engine: paths go in with Add, a fixed
 * number of workers scan them, and each outcome is collected by its path with Take. The fixture
 * opens the engine and loads the test signatures for every test, and each test builds its own pool
 * over that engine. The tests check that an outcome belongs to its own file whatever order Take
 * asks in, that a path added twice gives one result that is taken once, and that Clear drops
 * waiting results while the pool still works afterwards.
 */
#include "ZelmorSrv/antivirus/ScanWorkers.h"

#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"

namespace {

using Kind = platform::VirusScanOutcome::Kind;

class ScanWorkersTest : public AntivirusFolderTest {
protected:
    void SetUp() override
    {
        AntivirusFolderTest::SetUp();
        WriteTestSignatures(av);
        // Open gives either the engine or an error; the error's text is shown if the assertion
        // fails, otherwise the engine is moved out.
        auto opened = platform::AntivirusEngine::Open();
        ASSERT_TRUE(opened) << opened.error().text;
        engine = std::move(*opened);
        const platform::AntivirusStatus loaded = engine->LoadSignatures(av);
        ASSERT_TRUE(loaded) << loaded.text;
    }

    std::unique_ptr<platform::AntivirusEngine> engine;
};

TEST_F(ScanWorkersTest, EachFileGetsItsOwnOutcomeWhicheverOrderTheyAreTakenIn)
{
    // Clean, infected and missing files, more of them than workers.
    constexpr int kFiles = 24;
    // The kind cycles with i % 3: file 3 is Clean, file 4 Infected, file 5 Failed, because the
    // loop below writes no file for a Failed index.
    const auto kind = [](int i) { return i % 3 == 0 ? Kind::Clean : i % 3 == 1 ? Kind::Infected : Kind::Failed; };
    const auto path = [&](int i) { return folder + "file" + std::to_string(i); };
    for (int i = 0; i < kFiles; ++i)
        if (kind(i) != Kind::Failed)
            WriteTextFile(path(i), kind(i) == Kind::Infected ? std::string("x ") + kTestVirusText : "harmless");

    // Three workers for 24 files, so files wait for a free worker and finish in no fixed order.
    ScanWorkers workers(*engine, 3);
    for (int i = 0; i < kFiles; ++i) {
        workers.Add(path(i));
        workers.Add(path(i)); // handed over twice: scanned once, taken once
    }
    // Taking in the reverse order of adding shows that results are matched by path, not by the
    // order they were handed over.
    for (int i = kFiles - 1; i >= 0; --i) {
        const std::optional<platform::VirusScanOutcome> outcome = workers.Take(path(i));
        ASSERT_TRUE(outcome) << i;
        EXPECT_EQ(outcome->kind, kind(i)) << i;
        EXPECT_FALSE(workers.Take(path(i))) << i;
    }
    EXPECT_FALSE(workers.Take(folder + "never handed over"));
}

TEST_F(ScanWorkersTest, ClearDropsWhatWasNotTakenAndTheWorkersStartAgainAfterwards)
{
    WriteTextFile(folder + "a", "harmless");
    WriteTextFile(folder + "b", std::string("x ") + kTestVirusText);
    ScanWorkers workers(*engine, 2);
    workers.Add(folder + "a");
    workers.Add(folder + "b");
    // Clear comes straight after Add, before either result is taken, so both outcomes are dropped
    // whether or not their scans had finished.
    workers.Clear();
    EXPECT_FALSE(workers.Take(folder + "a"));
    EXPECT_FALSE(workers.Take(folder + "b"));

    workers.Add(folder + "b");
    const std::optional<platform::VirusScanOutcome> outcome = workers.Take(folder + "b");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::Infected);
    EXPECT_TRUE(outcome->text.starts_with(kTestVirusName)) << outcome->text;
}

} // namespace
