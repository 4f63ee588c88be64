/*
 * Checks the UserDefault key-value store against a real XML file in a temporary folder. Some tests
 * call a setter and then look at the file's text; others replace the file under the running store
 * and call the getters, which must follow what is on disk. The remaining tests cover refused keys,
 * damaged files and saves that fail, where earlier content has to survive. The last one checks
 * which folder FileUtils chooses for writable data.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "support/CapturingLogDestination.h"

using engine2d::UserDefault;

namespace {

class UserDefaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: an earlier instance is dropped first, and the path is set before
        // getInstance(), which already creates the file.
        UserDefault::destroyInstance();
        UserDefault::setSettingsFilePath(temp.file("UserDefault.xml"));
        store = UserDefault::getInstance();
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        UserDefault::destroyInstance();
        engine2d::FileUtils::destroyInstance();
    }
    std::string fileText() const { return temp.read("UserDefault.xml"); }

    EngineTempDir temp;
    // Borrowed from the singleton, so it dangles once destroyInstance() has run.
    UserDefault* store = nullptr;
};

TEST_F(UserDefaultTest, FreshInstallCreatesAnEmptyRoot)
{
    // No setter has run yet: fetching the instance in SetUp is enough to write this file.
    EXPECT_EQ(fileText(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<userDefaultRoot/>\n");
}

TEST_F(UserDefaultTest, TypedRoundTrips)
{
    store->setIntegerForKey("volume", 7);
    EXPECT_EQ(store->getIntegerForKey("volume", 0), 7);
    EXPECT_NE(fileText().find("<volume>7</volume>"), std::string::npos);

    store->setBoolForKey("flag", false);
    EXPECT_NE(fileText().find("<flag>false</flag>"), std::string::npos);
    // The default is the opposite of the stored value, so falling back to it would be noticed.
    EXPECT_FALSE(store->getBoolForKey("flag", true));

    store->setDoubleForKey("ratio", 0.1);
    EXPECT_NE(fileText().find("<ratio>0.100000</ratio>"), std::string::npos);
    // The text 0.100000 parses to the same double as 0.1. A value that needs more than six
    // decimals would not survive this format.
    EXPECT_DOUBLE_EQ(store->getDoubleForKey("ratio"), 0.1);

    store->setFloatForKey("half", 0.5f);
    EXPECT_NE(fileText().find("<half>0.500000</half>"), std::string::npos);
    EXPECT_FLOAT_EQ(store->getFloatForKey("half"), 0.5f);

    store->setDoubleForKey("huge", 1e300);  // far more than 49 characters of "%f"
    // Printed with "%f" this takes 301 digits, a point and six decimals, 308 characters in all.
    EXPECT_DOUBLE_EQ(store->getDoubleForKey("huge"), 1e300);

    engine2d::Data abc;
    abc.copy(reinterpret_cast<const unsigned char*>("abc"), 3);
    store->setDataForKey("blob", abc);
    // Data is stored as Base64. Three bytes fill exactly four characters, so no padding appears.
    EXPECT_NE(fileText().find("<blob>YWJj</blob>"), std::string::npos);
    engine2d::Data back = store->getDataForKey("blob");
    ASSERT_EQ(back.getSize(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.getBytes()), 3), "abc");
}

TEST_F(UserDefaultTest, ReadRulesTable)
{
    // The file is replaced while the store is live, and its root has another name, which the
    // getters must accept.
    temp.write("UserDefault.xml",
               "<?xml version=\"1.0\"?><anyRoot><b1>True</b1><b2>1</b2><b3>true</b3><i>12x</i><e></e>"
               "<dup>first</dup><dup>second</dup><sp>  kept  </sp></anyRoot>");
    // "True" and "1" both read as false although the default is true: a value that is present but
    // not "true" does not fall back.
    EXPECT_FALSE(store->getBoolForKey("b1", true));
    EXPECT_FALSE(store->getBoolForKey("b2", true));
    EXPECT_TRUE(store->getBoolForKey("b3", false));
    // The leading digits count and the rest is ignored, so "12x" gives 12.
    EXPECT_EQ(store->getIntegerForKey("i", 0), 12);
    // An empty element is treated like a missing key.
    EXPECT_EQ(store->getStringForKey("e", "default"), "default");
    EXPECT_EQ(store->getStringForKey("missing", "default"), "default");
    // The first duplicate wins here, while in the property list reader the later value wins.
    EXPECT_EQ(store->getStringForKey("dup"), "first");
    EXPECT_EQ(store->getStringForKey("sp"), "  kept  ");
    EXPECT_EQ(store->getStringForKey(nullptr, "default"), "default");
}

TEST_F(UserDefaultTest, SetReplacesInPlaceAndAppendsNewKeys)
{
    store->setStringForKey("a", "1");
    store->setStringForKey("b", "2");
    store->setStringForKey("a", "3");
    const std::string text = fileText();
    // Had the setter removed "a" and appended it again, it would now stand after "b".
    EXPECT_LT(text.find("<a>3</a>"), text.find("<b>2</b>"));
    EXPECT_EQ(text.find("<a>1</a>"), std::string::npos);
}

TEST_F(UserDefaultTest, DeleteRemovesOnlyThatKeyAndAbsentKeysChangeNothing)
{
    store->setStringForKey("a", "1");
    store->setStringForKey("b", "2");
    const std::string before = fileText();
    store->deleteValueForKey("absent");
    store->deleteValueForKey(nullptr);
    EXPECT_EQ(fileText(), before);
    store->deleteValueForKey("a");
    EXPECT_EQ(store->getStringForKey("a", "gone"), "gone");
    EXPECT_EQ(store->getStringForKey("b"), "2");
}

TEST_F(UserDefaultTest, FileDeletedWhileRunningComesBackEmpty)
{
    store->setStringForKey("a", "1");
    std::remove(temp.file("UserDefault.xml").c_str());
    // Reading a lost file gives the default and also writes the empty root again. The old value of
    // "a" is not restored from memory.
    EXPECT_EQ(store->getStringForKey("a", "default"), "default");
    EXPECT_NE(fileText().find("<userDefaultRoot/>"), std::string::npos);
    store->setStringForKey("b", "2");
    EXPECT_EQ(store->getStringForKey("b"), "2");
    EXPECT_EQ(store->getStringForKey("a", "default"), "default");
}

TEST_F(UserDefaultTest, HostileKeysAreRefusedAndLogged)
{
    CapturingLogDestination log;
    store->setStringForKey("good", "kept");
    // These are empty, start with a digit or hyphen, or contain a character not allowed in an
    // element name. Written as a tag, "a<b" would make the whole file unreadable.
    const char* const keys[] = {"", "1abc", "a b", "a<b", "a>b", "a/b", "a&b", "<x>", "a\"b", "-x", "a=b", "a\nb"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        store->setStringForKey(key, "v");
        store->setIntegerForKey(key, 1);
        EXPECT_EQ(store->getStringForKey(key, "default"), "default");
        store->deleteValueForKey(key);
    }
    EXPECT_TRUE(log.Contains("refused key that is not a valid XML name"));
    // The file stayed readable and kept what it held.
    EXPECT_EQ(store->getStringForKey("good"), "kept");
    // The counterpart: dots, hyphens and colons are accepted after the first character, as are a
    // leading underscore and non-ASCII letters in UTF-8.
    for (const char* key : {"ok_key", "a.b-c", "_x", "ns:key", "\xC3\xA9t\xC3\xA9"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(UserDefault::isValidKey(key));
        store->setStringForKey(key, key);
        EXPECT_EQ(store->getStringForKey(key), key);
    }
}

TEST_F(UserDefaultTest, HostileValuesRoundTrip)
{
    // Values must return byte for byte, including control characters and bytes that are not UTF-8,
    // which plain XML text cannot carry. "&amp;" must stay five characters and not shrink to "&".
    const std::string values[] = {"<tag>", "a & b", "]]>", "\"quoted\" 'single'", "line\nbreak", "  spaces  ",
                                  "&amp;", "<?xml ?>", "<!-- c -->", "\x01\x02 control", "\xff\xfe not UTF-8"};
    int i = 0;
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        // The prefix is needed because a key may not start with a digit.
        const std::string key = "k" + std::to_string(i++);
        store->setStringForKey(key.c_str(), value);
        EXPECT_EQ(store->getStringForKey(key.c_str()), value);
    }
    EXPECT_EQ(store->getStringForKey("k0"), "<tag>");
}

TEST_F(UserDefaultTest, DamagedFileIsKeptAsideAndTheStoreStartsAfresh)
{
    CapturingLogDestination log;
    temp.write("UserDefault.xml", "<userDefaultRoot><a>1</a><unclosed>");
    // The intact "a" element is not salvaged; one unclosed tag makes the whole file count as
    // damaged.
    EXPECT_EQ(store->getStringForKey("a", "default"), "default");
    EXPECT_TRUE(log.Contains("is damaged"));
    EXPECT_EQ(temp.read("UserDefault.xml.damaged"), "<userDefaultRoot><a>1</a><unclosed>");
    store->setStringForKey("b", "2");
    EXPECT_EQ(store->getStringForKey("b"), "2");
}

TEST_F(UserDefaultTest, SaveThatWouldNotReadBackLeavesTheFileAlone)
{
    // The XML library accepts this, but prints its stray top-level text in a
    // form it then refuses: saving it would have lost the whole file.
    const std::string odd =
        "<?xmll version=\"1.0\" encoding=\"UTF-8\"?>\n\xff\xff\xff" "4userDefaultRoot>\n    <volume>7</volume>\n    <a>text</a>\n    <English>0x1234567e</English>|</userDtRoot>\n";
    temp.write("UserDefault.xml", odd);
    CapturingLogDestination log;
    store->setStringForKey("a", "value");
    EXPECT_EQ(temp.read("UserDefault.xml"), odd);
    EXPECT_TRUE(log.Contains("would not read back"));
}

TEST_F(UserDefaultTest, EmptyFileTakesNewKeys)
{
    temp.write("UserDefault.xml", "");
    EXPECT_EQ(store->getStringForKey("a", "default"), "default");
    store->setStringForKey("a", "1");
    EXPECT_EQ(store->getStringForKey("a"), "1");
}

TEST_F(UserDefaultTest, ElementChildIsReplacedByTextNotRenamed)
{
    // The value set next contains a space, so storing it as the name of the inner element would
    // produce broken XML.
    temp.write("UserDefault.xml", "<?xml version=\"1.0\"?><userDefaultRoot><k><inner/></k></userDefaultRoot>");
    store->setStringForKey("k", "has spaces");
    EXPECT_EQ(store->getStringForKey("k"), "has spaces");
}

TEST_F(UserDefaultTest, SaveLeavesNoTemporaryFileBehind)
{
    store->setStringForKey("a", "1");
    EXPECT_FALSE(engine2d::FileUtils::getInstance()->fileExists(temp.file("UserDefault.xml.tmp")));
}

TEST_F(UserDefaultTest, FailedSaveKeepsTheEarlierFile)
{
    store->setStringForKey("a", "1");
    const std::string before = fileText();
    // A folder in the way of the temporary file makes the save fail before
    // the settings file is touched.
    ASSERT_TRUE(engine2d::FileUtils::getInstance()->createDirectory(temp.file("UserDefault.xml.tmp")));
    store->setStringForKey("a", "2");
    EXPECT_EQ(fileText(), before);
}

TEST(UserDefaultPathTest, DefaultPathIsInTheWritableFolder)
{
    EngineTempDir temp;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied now, because the pointer from getenv may no longer be valid after setenv.
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    const std::string writable = engine2d::FileUtils::getInstance()->getNativeWritablePath();
    // An unset variable is removed again rather than set to an empty string, which is a different
    // state.
    if (saved != nullptr)
        setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(writable, temp.path() + "/tests_engine_platform/");
    // Keeps an instance created under the temporary path from reaching later tests.
    engine2d::FileUtils::destroyInstance();
}

}  // namespace
