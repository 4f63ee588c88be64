#include "app/Translations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/CommandDispatcher.h"
#include "core/text/StringUtils.h"
#include "support/CapturingLogDestination.h"

namespace {

class TranslationsTest : public testing::Test {
protected:
    void TearDown() override
    {
        I18N::GetInstance().SetDictionaries({});
        I18N::GetInstance().SetLanguageIndex(0);
    }
    static void Receive(const std::string& dictionary)
    {
        ReceiveTranslationDictionaries(UTF8ToWide("quorvella://translationDictionaries?dictionary=" + dictionary));
    }
};

}  // namespace

TEST_F(TranslationsTest, LanguageCodes)
{
    struct Case {
        const char* code;
        bool known;
        int index;
        const char* name;
    };
    const Case kCases[] = {{"th", true, 2, "th"},      {"zh-Hans", true, 1, "zh-Hans"}, {"en", true, 0, "en"},
                           {"fr", false, 0, "en"},     {"", false, 0, "en"},            {"-x", false, 0, "en"},
                           {"en-GB", true, 0, "en"},   {"TH", false, 0, "en"}};
    I18N& i18n = I18N::GetInstance();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        i18n.SetLanguageIndex(2);
        CapturingLogDestination log;
        EXPECT_EQ(i18n.SetLanguage(PageValue(c.code)), c.known);
        EXPECT_EQ(i18n.GetLanguage(), c.index);
        EXPECT_EQ(i18n.GetLanguageCode(), c.name);
        EXPECT_EQ(log.Contains("does not have a fallback, using en"), !c.known);
    }
}

TEST_F(TranslationsTest, NamespacesAndInvalidTextClearsAll)
{
    I18N& i18n = I18N::GetInstance();
    bool found = true;
    EXPECT_EQ(i18n.Translate(false, "Time Left", &found), "Time Left");
    EXPECT_FALSE(found);
    Receive("{\"native\":{\"Time Left\":\"Zeit\",\"n\":5},\"challenge_script\":{\"Go\":\"Los\"},\"x\":3}");
    EXPECT_EQ(i18n.Translate(false, "Time Left", &found), "Zeit");
    EXPECT_TRUE(found);
    EXPECT_EQ(i18n.Translate(true, "Time Left", &found), "Time Left");
    EXPECT_FALSE(found);
    EXPECT_EQ(i18n.Translate(true, "Go"), "Los");
    EXPECT_EQ(i18n.Translate(false, "n", &found), "");   // not a string: an empty translation
    EXPECT_TRUE(found);

    CapturingLogDestination log;
    Receive("{\"native\":");
    EXPECT_TRUE(log.Contains("Error parsing translation dictionaries, using an empty one"));
    EXPECT_EQ(i18n.Translate(false, "Time Left", &found), "Time Left");
    EXPECT_FALSE(found);
}

TEST_F(TranslationsTest, OversizedDictionaryIsRefused)
{
    std::string error;
    const std::string big = "{\"native\":{\"a\":\"" + std::string(2 << 20, 'x') + "\"}}";
    EXPECT_TRUE(ParseTranslationDictionaries(big, &error).empty());
    EXPECT_FALSE(error.empty());
}

// What one set may hold, kept where its call arrived or in use, at its last
// value: a set of exactly kMaxDictionaryEntries entries (its namespace
// counts) is kept and taken whole; one entry more is refused where it is
// read, its line says so and an empty set is used, as for any set that is
// not a dictionary.
TEST_F(TranslationsTest, ASetOfTheEntriesBoundIsKeptAndOneEntryMoreIsRefused)
{
    struct Case {
        size_t entries;   // namespaces and translations together
        bool taken;
    };
    const Case kCases[] = {{kMaxDictionaryEntries, true}, {kMaxDictionaryEntries + 1, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.entries);
        std::string json = "{\"native\":{\"Go\":\"Los\"";
        for (size_t i = 2; i < c.entries; ++i)
            json += ",\"t" + std::to_string(i) + "\":\"\"";
        json += "}}";
        ASSERT_LE(json.size(), kMaxDictionaryBytes);
        std::string command = "quorvella://translationDictionaries_u2dfqqf?dictionary=" + URLEncode(json);
        ShapeProtocolCommand(command);
        ASSERT_EQ(command.rfind("quorvella://translationDictionaries_u2dfqqf?prepared=", 0), 0u);
        EXPECT_EQ(PreparedCalls::Kept(), 1u);
        CapturingLogDestination log;
        ReceiveTranslationDictionaries(UTF8ToWide(command));
        EXPECT_EQ(PreparedCalls::Kept(), 0u);
        EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), c.taken ? "Los" : "Go");
        EXPECT_EQ(log.Contains("Error parsing translation dictionaries, using an empty one: dictionary set of " +
                               std::to_string(c.entries) + " entries is over the limit"),
                  !c.taken);
    }
}

// Each translation of a set gets its line up to a bound; past it one line
// counts the rest, which are all taken.
TEST_F(TranslationsTest, ASetsTranslationsAreLoggedUpToABound)
{
    const std::pair<int, int> cases[] = {{1, 1}, {512, 512}, {513, 512}, {20000, 512}};
    for (const auto& [entries, lines] : cases) {
        SCOPED_TRACE(entries);
        I18N::NamespaceMap set;
        for (int i = 0; i < entries; ++i)
            set["native"]["t" + std::to_string(i)] = "T" + std::to_string(i);
        CapturingLogDestination log;
        I18N::GetInstance().SetDictionaries(std::move(set));
        int logged = 0;
        for (const std::string& line : log.Texts())
            logged += line.rfind("I18NGot translation from", 0) == 0;
        EXPECT_EQ(logged, lines);
        const std::string rest = "I18NGot " + std::to_string(entries - lines) +
                                 " more translations in the \"native\" namespace, not logged one by one";
        EXPECT_EQ(log.Contains(rest), entries > lines);
        EXPECT_EQ(I18N::GetInstance().Translate(false, "t" + std::to_string(entries - 1)),
                  "T" + std::to_string(entries - 1));
    }
}

TEST_F(TranslationsTest, TranslateWhileDictionariesChange)
{
    I18N& i18n = I18N::GetInstance();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string text = i18n.Translate(false, "k");
            ASSERT_TRUE(text == "k" || text == "v1" || text == "v2") << text;
        }
    });
    for (int i = 0; i < 200; ++i)
        i18n.SetDictionaries({{"native", {{"k", i % 2 ? "v1" : "v2"}}}});
    stop.store(true);
    reader.join();
}
