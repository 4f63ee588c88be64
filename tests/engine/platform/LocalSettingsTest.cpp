#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/text/LocalSettings.h"
#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/platform/UserDefault.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"

using engine2d::UserDefault;

namespace {

class LocalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefault::destroyInstance();
        UserDefault::setSettingsFilePath(temp.file("UserDefault.xml"));
        settings = CreateLocalSettingsFallback(&backend);
    }
    void TearDown() override
    {
        backend.Stop();
        UserDefault::destroyInstance();
        engine2d::FileUtils::destroyInstance();
    }
    // What the file holds once the pending writes are saved.
    std::string stored(const char* key)
    {
        backend.Stop();
        return UserDefault::getInstance()->getStringForKeyOrEmpty(key);
    }

    EngineTempDir temp;
    engine2d::LocalSettingsEngineBackend backend;
    std::unique_ptr<LocalSettings> settings;
};

TEST_F(LocalSettingsTest, PlainValuesAndEmptyDeletes)
{
    settings->SetString("choice", "blue", 0);
    EXPECT_EQ(stored("choice"), "blue");
    EXPECT_EQ(settings->GetString("choice", 0), "blue");
    settings->SetString("choice", "", 0);
    EXPECT_EQ(settings->GetString("choice", 0), "");
    backend.Stop();
    EXPECT_EQ(temp.read("UserDefault.xml").find("choice"), std::string::npos);
}

TEST_F(LocalSettingsTest, ABurstOfWritesIsSavedOnceOffTheCallersThreadAndSurvivesARestart)
{
    const unsigned long before = UserDefault::savesMade();
    for (int i = 0; i < 1000; ++i)
        settings->SetString("k" + std::to_string(i % 100), "v" + std::to_string(i), 0);
    settings->SetString("k7", "", 0);
    // Read back at once, saved or not.
    EXPECT_EQ(settings->GetString("k99", 0), "v999");
    EXPECT_EQ(settings->GetString("k7", 0), "");
    // The writer saves it without being asked.
    ASSERT_TRUE(WaitUntil([&] { return backend.PendingCount() == 0; }));
    EXPECT_NE(temp.read("UserDefault.xml").find("<k99>v999</k99>"), std::string::npos);
    // Each save waits for the rest of its burst: a handful at most, never one a write.
    EXPECT_LT(UserDefault::savesMade() - before, 50u);

    settings->SetString("last", "before exit", 0);
    // As the engine does at exit, before the store's singletons go: every
    // live backend saves what is pending on this thread, with no writer left.
    engine2d::LocalSettingsEngineBackend::StopAll();
    EXPECT_EQ(backend.PendingCount(), 0u);
    EXPECT_NE(temp.read("UserDefault.xml").find("<last>before exit</last>"), std::string::npos);
    UserDefault::destroyInstance();
    engine2d::LocalSettingsEngineBackend restarted;
    std::unique_ptr<LocalSettings> again = CreateLocalSettingsFallback(&restarted);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(again->GetString("k" + std::to_string(k), 0), k == 7 ? "" : "v" + std::to_string(900 + k)) << k;
    EXPECT_EQ(again->GetString("last", 0), "before exit");
}

TEST_F(LocalSettingsTest, APageSettingValuesInALoopReadsTheFileOnce)
{
    // What the page's store command does per call: read its key list, write
    // the value, write the list back.
    settings->SetString("before", "kept", 0);
    backend.Stop();   // the next read is a fresh one
    const unsigned long before = UserDefault::readsMade();
    for (int i = 0; i < 1000; ++i) {
        const std::string list = settings->GetString("keyList", 0);
        settings->SetString("page" + std::to_string(i % 50), std::to_string(i), 0);
        settings->SetString("keyList", list.size() < 400 ? list + "k\n" : "k\n", 0);
    }
    EXPECT_EQ(settings->GetString("before", 0), "kept");
    EXPECT_EQ(settings->GetString("page49", 0), "999");
    EXPECT_EQ(UserDefault::readsMade() - before, 1u);
    // Once saved, the values are still read from memory.
    ASSERT_TRUE(WaitUntil([&] { return backend.PendingCount() == 0; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(settings->GetString("page" + std::to_string(i), 0), std::to_string(950 + i));
    EXPECT_EQ(UserDefault::readsMade() - before, 1u);
    // Stopped, the backend reads what the file holds now, changed by someone else or not.
    backend.Stop();
    UserDefault::getInstance()->setStringForKey("before", "changed outside");
    EXPECT_EQ(settings->GetString("before", 0), "changed outside");
}

TEST_F(LocalSettingsTest, AStopThatWaitsLongOnAFailingSaveSaysSoAndKeepsTheChange)
{
    settings->SetString("first", "saved", 0);
    EXPECT_EQ(stored("first"), "saved");
    // The save's temporary file made a FIFO: the save waits in its open
    // until the reader below comes, as it would for a disk that holds it.
    const std::string temporary = temp.file("UserDefault.xml") + ".tmp";
    ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);
    settings->SetString("slow", "1", 0);
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const int fd = open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        // Until the save has written and closed its end.
        bool data = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
                data = true;
            else if (got == 0 && data)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fd);
    });
    CapturingLogDestination log;
    backend.Stop();
    reader.join();
    EXPECT_TRUE(log.Contains("Settings: saving and stopping the writer took"));
    // The failed save leaves no FIFO behind, and the file holds what it held.
    // What it could not save stays pending, saved by the next stop.
    struct stat info {};
    EXPECT_NE(lstat(temporary.c_str(), &info), 0);
    EXPECT_EQ(stored("first"), "saved");
    EXPECT_EQ(stored("slow"), "1");
    EXPECT_EQ(backend.PendingCount(), 0u);
}

// A save that fails says why, in the system's words, at a level the client's
// default lets through; once for a run of failures, however many saves fail
// in it, and once more when a save works again. Each stop says what it could
// not save, as changes come. The same for the store's own single-change saves.
TEST_F(LocalSettingsTest, AFailedSaveSaysWhyOncePerRunOfFailures)
{
    struct Case {
        const char* name;
        // Puts the fault in the save's way; the test takes it away after.
        std::function<void(const std::string& temporary)> fault;
        const char* reason;
    };
    const Case kCases[] = {
        {"a full disk",
         [](const std::string& temporary) { ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0); },
         "No space left on device"},
        {"a folder in the way",
         [](const std::string& temporary) {
             ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
             std::ofstream(temporary + "/keeps-it") << "x";
         },
         "Is a directory"},
    };
    const std::string temporary = temp.file("UserDefault.xml") + ".tmp";
    auto takeAway = [&] {
        std::remove((temporary + "/keeps-it").c_str());
        std::remove(temporary.c_str());
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        settings->SetString("first", "saved", 0);
        ASSERT_TRUE(backend.Stop());
        c.fault(temporary);
        CapturingLogDestination log;
        for (int attempt = 0; attempt < 3; ++attempt) {
            settings->SetString("change" + std::to_string(attempt), "1", 0);
            backend.Stop();
            // A full disk's symbolic link is removed by the failed save; put back.
            if (c.reason == std::string("No space left on device")) {
                takeAway();
                c.fault(temporary);
            }
        }
        EXPECT_EQ(log.Count("Settings: could not save"), 1u) << ::testing::PrintToString(log.Texts());
        EXPECT_TRUE(log.Contains("Settings: could not save " + temp.file("UserDefault.xml")));
        EXPECT_TRUE(log.Contains(c.reason));
        EXPECT_TRUE(log.Contains("its 1 change is kept for the next save"));
        EXPECT_TRUE(log.Contains("Settings: not saved: 3 changes (change0, change1, change2): "));
        for (const CGLogLineRecord& record : log.Records())
            EXPECT_GE(record.level, CGLOG_IMPORTANT) << record.text;
        takeAway();
        log.Clear();
        EXPECT_TRUE(backend.Stop());
        EXPECT_TRUE(log.Contains("is saved again, after 2 more failed saves (not logged)"));
        EXPECT_EQ(backend.PendingCount(), 0u);
        EXPECT_EQ(stored("change2"), "1");

        // The store's own saves of single changes: once per run too.
        c.fault(temporary);
        log.Clear();
        for (int attempt = 0; attempt < 3; ++attempt)
            UserDefault::getInstance()->setStringForKey("direct", "1");
        EXPECT_EQ(log.Count("UserDefault: could not save"), 1u) << ::testing::PrintToString(log.Texts());
        EXPECT_TRUE(log.Contains(c.reason));
        takeAway();
        UserDefault::getInstance()->setStringForKey("direct", "1");
        EXPECT_TRUE(log.Contains("UserDefault: " + temp.file("UserDefault.xml") + " is saved again"));
    }
}

// At exit the scene, the engine's reset (StopAll) and the backend's
// destructor each stop the backend: a change the disk refused is said to be
// not saved in one line, not in one for each stop.
TEST_F(LocalSettingsTest, AnExitSaysOnceWhatItCouldNotSave)
{
    const std::string temporary = temp.file("UserDefault.xml") + ".tmp";
    CapturingLogDestination log;
    {
        engine2d::LocalSettingsEngineBackend exiting;
        std::unique_ptr<LocalSettings> exitingSettings = CreateLocalSettingsFallback(&exiting);
        exitingSettings->SetString("first", "saved", 0);
        ASSERT_TRUE(exiting.Stop());
        // A folder in the save's way.
        ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
        std::ofstream(temporary + "/keeps-it") << "x";
        exitingSettings->SetString("lost", "1", 0);
        exiting.Stop();                                   // the scene's
        engine2d::LocalSettingsEngineBackend::StopAll();  // the engine's reset
    }                                                     // the destructor's
    EXPECT_EQ(log.Count("Settings: not saved: "), 1u) << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(log.Contains("Settings: not saved: 1 change (lost): "));
    std::remove((temporary + "/keeps-it").c_str());
    std::remove(temporary.c_str());
}

// A save held by its file at exit (a FIFO in the temporary file's place, as a
// disk that does not answer) is waited for within the stop's bound, said
// while waited for, and given up with a line naming what was not saved; the
// writer is kept, never killed, and ends once its file lets go.
TEST_F(LocalSettingsTest, AStopHeldByItsFileEndsWithinItsBoundNamingWhatWasNotSaved)
{
    settings->SetString("first", "saved", 0);
    ASSERT_TRUE(backend.Stop());
    const std::string temporary = temp.file("UserDefault.xml") + ".tmp";
    ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);
    backend.SetStopWait(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
    CapturingLogDestination log;
    settings->SetString("held", "1", 0);
    settings->SetString("also", "2", 0);
    EXPECT_FALSE(backend.Stop());
    const std::string what = "the settings writer to save " + temp.file("UserDefault.xml");
    EXPECT_TRUE(log.Contains("Still waiting for " + what + " after 20 ms (gives up at 200 ms)"));
    EXPECT_TRUE(log.Contains("Gave up waiting for " + what + " after 200 ms: the changes it holds are not saved"));
    EXPECT_TRUE(log.Contains("Settings: not saved: 2 changes (also, held); their save of " +
                             temp.file("UserDefault.xml") + " did not end within 200 ms"));
    // Given up: a later stop (the destructor's, StopAll's) does not wait again.
    EXPECT_FALSE(backend.Stop());
    EXPECT_FALSE(engine2d::LocalSettingsEngineBackend::StopAll());

    // The file lets go: the writer's save ends (a FIFO cannot be synced) and
    // the writer with it.
    const int fd = open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 30000), 0) << "the writer never closed its end";
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        ASSERT_TRUE(got > 0 || errno == EAGAIN || errno == EINTR);
    }
    close(fd);
    engine2d::LocalSettingsEngineBackend::JoinGivenUpWriters();
    EXPECT_TRUE(log.Contains("Settings: could not save"));
}

TEST_F(LocalSettingsTest, KeysTheFileCannotHoldAndValuesWithNulAreRefused)
{
    CapturingLogDestination log;
    const std::pair<std::string, std::string> kCases[] = {
        {"1st", "v"}, {"a b", "v"}, {"user@host", "v"}, {std::string(65, 'k'), "v"}, {"", "v"},
        {"cut", std::string("be\0fore", 7)},
    };
    for (const auto& [key, value] : kCases) {
        SCOPED_TRACE(key);
        settings->SetString(key, value, 0);
        EXPECT_EQ(settings->GetString(key, 0), "");
    }
    EXPECT_TRUE(log.Contains("Local settings: refused a key the settings file cannot hold (3 bytes)"));
    EXPECT_TRUE(log.Contains("Local settings: refused the value of 'cut': it holds a NUL byte"));
    EXPECT_TRUE(IsStorableSettingsKey(std::string(64, 'k')));
    EXPECT_TRUE(IsStorableSettingsKey("_a.b-c:d9"));
}

TEST_F(LocalSettingsTest, SecureValuesRoundTripAndAreNotStoredInClear)
{
    CapturingLogDestination log;
    const std::string values[] = {"12345", "token-with-a-longer-value-0123456789", "x", std::string(3000, 'q')};
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        settings->SetString("secret", value, 1);
        // A short value may turn up in random Base64 by chance; longer ones must not.
        if (value.size() >= 5) {
            EXPECT_EQ(stored("secret").find(value), std::string::npos);
        }
        EXPECT_EQ(settings->GetString("secret", 1), value);
    }
    EXPECT_TRUE(log.Contains("Could not read valid salt, so generating a new one."));
    for (const char* key : {"English", "Difficulty", "Gain", "CheatCode"}) {
        const std::string text = stored(key);
        EXPECT_EQ(text.size(), 10u) << key;
        EXPECT_EQ(text.rfind("0x", 0), 0u) << key;
    }
}

TEST_F(LocalSettingsTest, FiveByteValueIsThreeWordsOfBase64)
{
    settings->SetString("five", "abcde", 1);
    EXPECT_EQ(stored("five").size(), 16u);
}

TEST_F(LocalSettingsTest, ANewInstanceReadsTheSaltAndTheValues)
{
    settings->SetString("secret", "kept across runs", 1);
    auto next = CreateLocalSettingsFallback(&backend);
    CapturingLogDestination log;
    EXPECT_EQ(next->GetString("secret", 1), "kept across runs");
    EXPECT_TRUE(log.Contains("Salt read in OK."));
}

TEST_F(LocalSettingsTest, InvalidSaltWordMakesANewSalt)
{
    settings->SetString("secret", "value", 1);
    const std::string oldGain = stored("Gain");
    for (const char* bad : {"0x00000000", "0xffffffff", "garbage", ""}) {
        SCOPED_TRACE(bad);
        UserDefault::getInstance()->setStringForKey("Gain", bad);
        auto next = CreateLocalSettingsFallback(&backend);
        CapturingLogDestination log;
        next->GetString("secret", 1);
        EXPECT_TRUE(log.Contains("Could not read valid salt"));
        EXPECT_NE(stored("Gain"), bad);
    }
    EXPECT_NE(stored("Gain"), oldGain);
}

TEST_F(LocalSettingsTest, OtherCipherConstantsCannotReadTheValue)
{
    settings->SetString("secret", "value", 1);
    LocalSettingsCipherConstants other = DefaultLocalSettingsCipherConstants();
    other.words[0] ^= 1;
    auto next = CreateLocalSettingsFallback(&backend, other);
    EXPECT_NE(next->GetString("secret", 1), "value");
    // The process-wide key stream follows the last installed key: put ours back.
    auto again = CreateLocalSettingsFallback(&backend);
    EXPECT_EQ(again->GetString("secret", 1), "value");
}

TEST_F(LocalSettingsTest, DamagedSecureTextReadsEmpty)
{
    UserDefault::getInstance()->setStringForKey("secret", "A=");
    EXPECT_EQ(settings->GetString("secret", 1), "");
    EXPECT_EQ(settings->GetString("absent", 1), "");
}

// A store that is never available: every read is empty and nothing is written.
class UnavailableBackend : public engine2d::LocalSettingsEngineBackend {
public:
    bool IsStoreAvailable() override { return false; }
};

TEST(LocalSettingsWithoutStoreTest, ReadsEmptyAndWritesNothing)
{
    UnavailableBackend backend;
    auto settings = CreateLocalSettingsFallback(&backend);
    settings->SetString("k", "v", 0);
    settings->SetString("k", "v", 1);
    EXPECT_EQ(settings->GetString("k", 0), "");
    EXPECT_EQ(settings->GetString("k", 1), "");
}

}  // namespace
