#include <gtest/gtest.h>

#include <string>

#include "core/text/LocalSettings.h"
#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/platform/UserDefault.h"
#include "support/CapturingLogDestination.h"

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
        UserDefault::destroyInstance();
        engine2d::FileUtils::destroyInstance();
    }
    std::string stored(const char* key) { return UserDefault::getInstance()->getStringForKeyOrEmpty(key); }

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
    EXPECT_EQ(temp.read("UserDefault.xml").find("choice"), std::string::npos);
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
