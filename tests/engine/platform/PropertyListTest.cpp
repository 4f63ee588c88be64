/*
 * Checks how property lists are read and written, by two routes: DictMaker on XML held in memory,
 * and FileUtils on files in a temporary folder. The read tests pass a plist body through parse()
 * and look up the resulting map. The write tests save a map or vector, inspect the text for the
 * map, then load the file again and compare. The last test drives SAXParser directly, with a
 * delegator that turns its callbacks into one string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/SAXParser.h"

using engine2d::FileUtils;
using engine2d::Value;
using engine2d::ValueMap;
using engine2d::ValueVector;

namespace {

// Adds the XML declaration and the plist element around the body, so a case supplies just what
// stands inside them. The maker is local, so no parse state passes from one call to the next.
ValueMap parse(const std::string& body)
{
    const std::string doc = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + body + "</plist>";
    engine2d::DictMaker maker;
    return maker.parseDictionaryData(doc.data(), doc.size());
}

class PropertyListTest : public ::testing::Test {
protected:
    // Drops the FileUtils singleton so the next test starts with a new one. This runs before temp
    // is destroyed.
    void TearDown() override { FileUtils::destroyInstance(); }
    EngineTempDir temp;
};

TEST_F(PropertyListTest, ReadTable)
{
    struct Case {
        const char* name;
        const char* body;
        const char* key;
        Value expected;  // NONE: the key must be absent
    };
    // Three outcomes are easy to confuse here: a number that does not parse gives 0, an empty or
    // self-closed string gives an empty string, and a date or data element leaves no entry at all.
    const Case cases[] = {
        {"integer", "<dict><key>k</key><integer>42</integer></dict>", "k", Value(42)},
        {"real", "<dict><key>k</key><real>2.5</real></dict>", "k", Value(2.5)},
        {"not a number", "<dict><key>k</key><integer>x1</integer></dict>", "k", Value(0)},
        {"string keeps whitespace", "<dict><key>k</key><string> a\n b </string></dict>", "k", Value(" a\n b ")},
        {"empty string", "<dict><key>k</key><string></string></dict>", "k", Value("")},
        {"self-closed string", "<dict><key>k</key><string/></dict>", "k", Value("")},
        {"true", "<dict><key>k</key><true/></dict>", "k", Value(true)},
        {"false", "<dict><key>k</key><false/></dict>", "k", Value(false)},
        {"key without value", "<dict><key>k</key></dict>", "k", Value()},
        {"later value wins", "<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>", "k",
         Value(2)},
        {"value without new key replaces", "<dict><key>k</key><integer>1</integer><string>s</string></dict>", "k",
         Value("s")},
        {"date dropped", "<dict><key>k</key><date>2020-01-01T00:00:00Z</date></dict>", "k", Value()},
        {"data dropped", "<dict><key>k</key><data>AAAA</data></dict>", "k", Value()},
        {"entities decoded", "<dict><key>k</key><string>a&amp;b&lt;</string></dict>", "k", Value("a&b<")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueMap map = parse(c.body);
        auto found = map.find(c.key);
        // A null Value marks a key that must be absent. The loop has to move on here, because
        // found is then end() and must not be dereferenced.
        if (c.expected.isNull()) {
            EXPECT_EQ(found, map.end());
            continue;
        }
        ASSERT_NE(found, map.end());
        // Text alone could not tell the integer 42 from the string "42", so the type is compared
        // as well.
        EXPECT_EQ(found->second.getType(), c.expected.getType());
        EXPECT_EQ(found->second.asString(), c.expected.asString());
    }
}

TEST_F(PropertyListTest, NestedContainersKeepTheirShape)
{
    // The expected tree is list = [{inner: [1, {deep: "x"}]}, 7] and after = true. The 7 and the
    // "after" key each follow a closed container, so they show that parsing returns to the right
    // parent.
    const ValueMap map = parse(
        "<dict><key>list</key><array><dict><key>inner</key><array><integer>1</integer><dict><key>deep</key>"
        "<string>x</string></dict></array></dict><integer>7</integer></array><key>after</key><true/></dict>");
    const ValueVector& list = map.at("list").asValueVector();
    // Asserted rather than expected, since indexing a vector past its end below would be
    // undefined.
    ASSERT_EQ(list.size(), 2u);
    const ValueVector& inner = list[0].asValueMap().at("inner").asValueVector();
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].asInt(), 1);
    EXPECT_EQ(inner[1].asValueMap().at("deep").asString(), "x");
    EXPECT_EQ(list[1].asInt(), 7);
    EXPECT_TRUE(map.at("after").asBool());
}

TEST_F(PropertyListTest, MismatchedOrStrayContainersAreDroppedNotCrashed)
{
    const char* const bodies[] = {
        "<array><integer>1</integer><dict><key>a</key><integer>2</integer></dict></array>",
        "<integer>5</integer>",
        "<true/><array><array/></array>",
        "<dict><key>k</key><integer>1</integer></dict><dict><key>j</key></dict>",
        "<dict><key>k</key><array><dict></dict></array>",  // unclosed: whatever was built
        "</dict></array>",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // The result is not examined: for these bodies it is enough that parsing returns.
        parse(body);
    }
    // An array at the root has no dictionary to hand back, so the map must be empty even though
    // the XML is well formed.
    const ValueMap mismatch = parse("<array><integer>1</integer></array>");
    EXPECT_TRUE(mismatch.empty());
}

// Found by fuzzing: values and containers that reuse a key whose container
// has closed, or nest under a sibling's key, once wrote through a pointer to
// the replaced container. Each closed container now lands in its parent whole.
TEST_F(PropertyListTest, ValuesReplacingAClosedContainerLeaveATreeOfTheLastWrites)
{
    // Under "k" the root first gets [1], then 2, then [{k: [true]}, false], and the last one
    // stays. The inner "k" must land in the inner dictionary and leave the root entry alone.
    const ValueMap map = parse(
        "<dict><key>k</key><array><integer>1</integer></array><integer>2</integer>"
        "<array><dict><key>k</key><array><true/></array></dict><false/></array>"
        "<key>m</key><dict><key>v</key><integer>1</integer></dict><array><real>2.5</real><true/><dict/></array></dict>");
    const ValueVector& k = map.at("k").asValueVector();
    ASSERT_EQ(k.size(), 2u);
    EXPECT_TRUE(k[0].asValueMap().at("k").asValueVector().at(0).asBool());
    EXPECT_FALSE(k[1].asBool());
    // The array after the inner dictionary goes under the last key read ("v").
    EXPECT_EQ(map.at("m").asValueMap().at("v").asInt(), 1);
    // The elements are 2.5, true and the empty dictionary, which still counts as one.
    ASSERT_EQ(map.at("v").asValueVector().size(), 3u);
}

TEST_F(PropertyListTest, WriteThenReadRoundTrips)
{
    ValueMap map{
        {"int", Value(3)},
        {"float", Value(1.5f)},
        {"double", Value(0.25)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"text", Value("a <b> & \"c\"")},
        {"list", Value(ValueVector{Value(1), Value("two"), Value(ValueMap{{"x", Value(9)}})})},
        {"nested", Value(ValueMap{{"deeper", Value(ValueMap{{"y", Value("z")}})}})},
        {"unsigned", Value(7u)},
    };
    FileUtils* files = FileUtils::getInstance();
    ASSERT_TRUE(files->writeValueMap(map, temp.file("out.plist")));
    const std::string text = temp.read("out.plist");
    // Searching backwards from position 0 can match at the start alone, so this is a prefix check.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""), std::string::npos);
    EXPECT_NE(text.find("<plist version=\"1.0\">"), std::string::npos);
    // An unwritable value still gets its key element.
    EXPECT_NE(text.find("<key>unsigned</key>"), std::string::npos);

    const ValueMap back = files->readValueMap(temp.file("out.plist"));
    // The key was written without a value, and a key without a value reads as absent, as in
    // ReadTable.
    EXPECT_EQ(back.count("unsigned"), 0u);
    EXPECT_EQ(back.at("int").asInt(), 3);
    // A real element does not record float or double, so the float returns as a double. 1.5 is
    // exact in both types.
    EXPECT_EQ(back.at("float").getType(), Value::Type::DOUBLE);
    EXPECT_DOUBLE_EQ(back.at("float").asDouble(), 1.5);
    EXPECT_EQ(back.at("yes").getType(), Value::Type::BOOLEAN);
    EXPECT_TRUE(back.at("yes").asBool());
    EXPECT_FALSE(back.at("no").asBool());
    EXPECT_EQ(back.at("text").asString(), "a <b> & \"c\"");
    EXPECT_EQ(back.at("list").asValueVector()[2].asValueMap().at("x").asInt(), 9);
    EXPECT_EQ(back.at("nested").asValueMap().at("deeper").asValueMap().at("y").asString(), "z");
}

TEST_F(PropertyListTest, VectorRoundTripsAndMissingFilesGiveEmpty)
{
    FileUtils* files = FileUtils::getInstance();
    ASSERT_TRUE(files->writeValueVector({Value(1), Value(ValueVector{Value("a")})}, temp.file("v.plist")));
    const ValueVector back = files->readValueVector(temp.file("v.plist"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].asValueVector()[0].asString(), "a");
    // A missing file and an empty list look the same to the caller of these readers.
    EXPECT_TRUE(files->readValueMap(temp.file("missing.plist")).empty());
    EXPECT_TRUE(files->readValueVector(temp.file("missing.plist")).empty());
    // The parent folders do not exist, so the write must report failure.
    EXPECT_FALSE(files->writeValueMap({}, temp.file("no/dir/x.plist")));
}

// Records the events, to show the attribute array's shape.
class RecordingDelegator : public engine2d::SAXDelegator {
public:
    void elementStarted(engine2d::SAXParser*, const char* name, const char** attributes) override
    {
        events += std::string("<") + name;
        // Attributes arrive as one flat array of names and values ended by null, here x, 1, y, 2,
        // null. The array pointer itself is dereferenced at once, so an element without attributes
        // still needs an array holding the null.
        for (const char** a = attributes; *a != nullptr; a += 2)
            events += std::string(" ") + a[0] + "=" + a[1];
        events += ">";
    }
    void elementEnded(engine2d::SAXParser*, const char* name) override { events += std::string("</") + name + ">"; }
    void textFound(engine2d::SAXParser*, const char* text, size_t length) override
    {
        events += "[" + std::string(text, length) + "]";
    }
    std::string events;
};

TEST_F(PropertyListTest, SaxParserReportsElementsAttributesAndText)
{
    // Declared before the parser, which holds a pointer to it, so it is destroyed after the
    // parser.
    RecordingDelegator delegator;
    engine2d::SAXParser parser;
    parser.setDelegator(&delegator);
    const std::string doc = "<a x=\"1\" y=\"2\">t<![CDATA[c]]><b/></a>";
    EXPECT_TRUE(parser.parse(doc.data(), doc.size()));
    // The CDATA section comes as a text event of its own, not joined to the "t" before it, and the
    // self-closed b still produces both a start and an end.
    EXPECT_EQ(delegator.events, "<a x=1 y=2>[t][c]<b></b></a>");
    EXPECT_FALSE(parser.parse(temp.file("missing.xml")));
}

}  // namespace
