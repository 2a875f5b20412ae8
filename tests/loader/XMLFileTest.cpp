#include "loader/XMLFile.h"

#include "LoaderTestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

struct TToken {
    int kind;
    std::string tag;
    std::string text;
    bool operator==(const TToken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TToken& token) {
    return out << "{" << token.kind << ", '" << token.tag << "', '" << token.text << "'}";
}

// Every token of the file, then the end: kind 0 with the text after the last token.
std::vector<TToken> ReadTokens(const std::string& bytes) {
    TTestFolder folder;
    CXMLFile reader;
    EXPECT_TRUE(reader.Open(folder.Write("t.xml", bytes)));
    std::vector<TToken> tokens;
    TToken token;
    while (reader.ReadTag(token.tag, token.text, token.kind))
        tokens.push_back(token);
    tokens.push_back(token);
    return tokens;
}

TEST(XMLFile, SplitsTheFileIntoTokens) {
    const struct {
        std::string bytes;
        std::vector<TToken> tokens;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<Project>\r\n",
         {{2, "?xml version=\"1.0\"?", ""}, {1, "Project", ""}, {0, "", ""}}},
        // A comment ends at its first '>'; the rest is text of the next token.
        {"<!-- a > b -->\n<X>", {{3, "!-- a ", ""}, {1, "X", "b -->"}, {0, "", ""}}},
        // Line ends are dropped, not turned into blanks.
        {"<Item\nName=\"A\"/>", {{1, "ItemName=\"A\"/", ""}, {0, "", ""}}},
        // Only LF (with one CR before it) ends a line: a lone CR is a character of the line.
        {"<Item\rName=\"A\"/>", {{1, "Item\rName=\"A\"/", ""}, {0, "", ""}}},
        {"<a>\n  some\ntext \n</a>", {{1, "a", ""}, {1, "/a", "sometext"}, {0, "", ""}}},
        {"<a>  tail  ", {{1, "a", ""}, {0, "", "tail"}}},
        // A token cut by the end of the file is dropped.
        {"<a>\n<b x=\"1\"", {{1, "a", ""}, {0, "", ""}}},
        {"", {{0, "", ""}}},
        {"<a>&lt;</a>", {{1, "a", ""}, {1, "/a", "&lt;"}, {0, "", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadTokens(c.bytes), c.tokens) << c.bytes;
}

TEST(XMLFile, CountsLinesAndStaysClosedWhenTheFileIsMissing) {
    TTestFolder folder;
    CXMLFile reader;
    EXPECT_FALSE(reader.Open(folder.Path("none.xml")));
    std::string tag, text;
    int kind = 5;
    EXPECT_FALSE(reader.ReadTag(tag, text, kind));
    EXPECT_EQ(kind, 0);

    ASSERT_TRUE(reader.Open(folder.Write("t.xml", "<a>\r\n\r\n<b\r\n>\r\n<c")));
    EXPECT_TRUE(reader.ReadTag(tag, text, kind));
    EXPECT_EQ(reader.GetLineNumber(), 1);
    EXPECT_TRUE(reader.ReadTag(tag, text, kind));
    EXPECT_EQ(reader.GetLineNumber(), 4);
    EXPECT_FALSE(reader.ReadTag(tag, text, kind));
    EXPECT_TRUE(reader.IsInMarkup());

    ASSERT_TRUE(reader.Open(folder.Write("cr.xml", "<a>\r<b>\r<c>")));
    while (reader.ReadTag(tag, text, kind)) {
    }
    EXPECT_EQ(reader.GetLineNumber(), 1); // lone CRs end no line
    EXPECT_FALSE(reader.HasName(""));
}

TEST(XMLFile, OpensOnlyRegularFiles) {
    TTestFolder folder;
    const std::string fifo = folder.Path("pipe.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CXMLFile reader;
    EXPECT_FALSE(reader.Open(fifo));        // no waiting for a writer
    EXPECT_FALSE(reader.Open("/dev/zero")); // nor reading without end
    EXPECT_FALSE(reader.IsOpen());
}

TEST(XMLTagInfo, ParsesNamesFlagsAndAttributes) {
    const struct {
        const char* tag;
        bool ok;
        const char* name;
        bool end;
        bool empty;
        std::vector<std::pair<std::string, std::string>> attributes;
    } cases[] = {
        {"Project", true, "Project", false, false, {}},
        {"/ Items", true, "Items", true, false, {}},
        {"my-tag", false, "my", false, false, {}},
        {"ItemName=\"A\"/", false, "ItemName", false, true, {}},
        // The character after an attribute is passed over unread.
        {"a x=\"1\"yy=\"2\"", true, "a", false, false, {{"x", "1"}, {"y", "2"}}},
        {"a x=\"1\"y=\"2\"", false, "a", false, false, {{"x", "1"}, {"", ""}}},
        {"a b=\"&lt;\"", true, "a", false, false, {{"b", "&lt;"}}},
        {" Item Name=\"A\" / ", true, "Item", false, true, {{"Name", "A"}}},
        {"Item Name=\"A B\" Type = \"basic\"/",
         true,
         "Item",
         false,
         true,
         {{"Name", "A B"}, {"Type", "basic"}}},
        {"a x='1'", false, "a", false, false, {{"x", ""}}},
        {"a bare", true, "a", false, false, {{"bare", ""}}},
        {"a x=\"open", true, "a", false, false, {{"x", "open"}}},
        {"/", false, "", false, true, {}},
        {"", false, "", false, false, {}},
        {"1a", false, "", false, false, {}},
        {"a\xC3\xA9", false, "a", false, false, {}},
    };
    for (const auto& c : cases) {
        CXMLTagInfo tag;
        EXPECT_EQ(tag.Parse(c.tag), c.ok) << c.tag;
        EXPECT_EQ(tag.GetName(), c.name) << c.tag;
        EXPECT_EQ(tag.m_bEndTag, c.end) << c.tag;
        EXPECT_EQ(tag.m_bEmptyTag, c.empty) << c.tag;
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const CXMLAttributeInfo* a = tag.GetFirstAttribute(); a; a = tag.m_Attributes.GetNextItem(a))
            attributes.emplace_back(a->m_strName, a->m_strValue);
        EXPECT_EQ(attributes, c.attributes) << c.tag;
    }
}

TEST(XMLTagInfo, ATagOfManyAttributesIsReadInOnePass) {
    // Each attribute is read where it stands, not from a copy of the rest of the tag, so a
    // malformed file with one huge tag is read as fast as its size allows.
    constexpr int Count = 100000;
    std::string text = "Item";
    for (int i = 0; i < Count; ++i)
        text += " a=\"1\"";
    CXMLTagInfo tag;
    EXPECT_TRUE(tag.Parse(text));
    EXPECT_EQ(tag.m_Attributes.GetCount(), Count);
}

TEST(XMLAttributeInfo, CountsWhatItConsumed) {
    CXMLAttributeInfo attribute;
    int consumed = 0;
    EXPECT_TRUE(attribute.Parse("x=\"1\" rest", consumed));
    EXPECT_EQ(consumed, 5);
    EXPECT_FALSE(attribute.Parse("=\"2\"", consumed));
    EXPECT_EQ(consumed, 1);
    EXPECT_TRUE(attribute.Parse("  n1_ = \"v\"", consumed));
    EXPECT_EQ(attribute.m_strName, "n1_");
    EXPECT_EQ(consumed, 11);
}

} // namespace
