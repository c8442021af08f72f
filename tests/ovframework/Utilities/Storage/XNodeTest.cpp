/*
 * Takes XNode trees through property-list XML and back, and pins down path lookup, dirty marking
 * and the failure of malformed input. Trees are built by FindPath with a create flag or by
 * constructing a node under its parent, then written through a string-backed output and parsed
 * again from that string. The written form is compared as whole text, so the order of children,
 * the tabs and the line ends are part of what callers can rely on.
 */
#include "ovframework/Utilities/Storage/XNode.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace
{
using OV::XNode;

// Appends instead of assigning, so a document that arrives in several Write calls still ends up
// whole in text.
class StringOutput : public XNode::Output
{
public:
    void Write(const char* bytes, size_t length) override { text.append(bytes, length); }
    std::string text;
};

// Shared by the tests that compare exact output; a change to the declaration, the DOCTYPE or the
// line ends shows up in them at once.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n";

// The caller owns the tree through the returned pointer. It is null when parsing fails, and with
// no error node passed the reason is lost, so tests assert the pointer before they use it.
std::unique_ptr<XNode> Parse(const std::string& text)
{
    return std::unique_ptr<XNode>(XNode::Parse(text.c_str(), text.size(), nullptr, nullptr));
}

// The check on Write does not stop the test: after a failure the text written so far is still
// returned, and the caller's comparison shows how far it got.
std::string Written(const XNode& node, std::uint32_t flags)
{
    StringOutput output;
    EXPECT_EQ(0, node.Write(output, flags));
    return output.text;
}

TEST(XNode, WritesWholeDocument)
{
    XNode root(nullptr, XNode::kDictionary);
    // The parent argument links the node into root, which is why it appears in the output without
    // a separate call to add it.
    XNode* application = new XNode(&root, XNode::kString);
    application->SetName("Application");
    application->SetString("X");
    // The dot separates levels. This first call makes the dictionary 1_0_0 and the following ones
    // find it again, so the output has that key once, with its children in the order they were
    // created.
    root.FindPath("1_0_0.Count", XNode::kCreate)->SetInt(42);
    root.FindPath("1_0_0.Ratio", XNode::kCreate)->SetReal(0.5f);
    root.FindPath("1_0_0.On", XNode::kCreate)->SetBool(true);
    root.FindPath("1_0_0.Text", XNode::kCreate)->SetString("a<b&c");
    root.FindPath("1_0_0.Empty", XNode::kCreate)->SetType(XNode::kDictionary);
    XNode* list = root.FindPath("1_0_0.List", XNode::kCreate);
    list->SetType(XNode::kArray);
    // An array element gets no name, and so is written without a key in front of it.
    XNode* element = new XNode(list, XNode::kString);
    element->SetString("e");

    EXPECT_EQ(kHeader + "<dict>\n"
                        "\t<key>Application</key><string>X</string>\n"
                        "\t<key>1_0_0</key><dict>\n"
                        "\t\t<key>Count</key><integer>42</integer>\n"
                        "\t\t<key>Ratio</key><real>0.500000</real>\n"
                        "\t\t<key>On</key><true/>\n"
                        "\t\t<key>Text</key><string>a&lt;b&amp;c</string>\n"
                        "\t\t<key>Empty</key><dict/>\n"
                        "\t\t<key>List</key><array>\n"
                        "\t\t\t<string>e</string>\n"
                        "\t\t</array>\n"
                        "\t</dict>\n"
                        "</dict>\n"
                        "</plist>\n",
              Written(root, XNode::kWholeDocument));
}

TEST(XNode, ReadsWhatItWrites)
{
    XNode root(nullptr, XNode::kDictionary);
    // The special characters stand in the key as well as in the value, so both must be escaped on
    // writing for the parse below to succeed.
    root.FindPath("a<b&c", XNode::kCreate)->SetString("a<b&c");
    XNode* flagged = root.FindPath("Flagged", XNode::kCreate);
    flagged->SetInt(-3);
    flagged->SetVisible(true);
    flagged->SetLocked(true);
    std::unique_ptr<XNode> read = Parse(Written(root, XNode::kWholeDocument));
    ASSERT_TRUE(read);
    EXPECT_EQ(XNode::kDictionary, read->GetType());
    // Parsing fills the tree but must not count as a change to it.
    EXPECT_FALSE(read->IsDirty());
    ASSERT_TRUE(read->FindChild("a<b&c"));
    EXPECT_EQ("a<b&c", read->FindChild("a<b&c")->GetText());
    // Created as "Flagged" and found as "flagged": lookup by name ignores case.
    ASSERT_TRUE(read->FindChild("flagged"));
    EXPECT_EQ(-3, read->FindChild("flagged")->GetInt());

    // Data read from a file keeps its text, base64 or not, and writes back readable.
    std::unique_ptr<XNode> data = Parse("<plist><dict><key>d</key><data>A&lt;wQF&amp;</data></dict></plist>");
    ASSERT_TRUE(data);
    // The text holds a bare < and & once parsed, so this second parse works only if data is
    // escaped again on writing.
    std::unique_ptr<XNode> again = Parse(Written(*data, XNode::kWholeDocument));
    ASSERT_TRUE(again) << Written(*data, XNode::kWholeDocument);
    ASSERT_TRUE(again->FindChild("d"));
    EXPECT_EQ(XNode::kData, again->FindChild("d")->GetType());
    EXPECT_EQ("A<wQF&", again->FindChild("d")->GetText());
    // The mask drops whatever other bits the flags hold; just these two are required to survive
    // the write.
    EXPECT_EQ(XNode::kVisible | XNode::kLocked,
              read->FindChild("flagged")->GetFlags() & (XNode::kVisible | XNode::kLocked));
}

TEST(XNode, ReadsValueTexts)
{
    struct Case
    {
        const char* element;
        XNode::Type type;
        std::int32_t integer;
        bool boolean;
    };
    // The prefix picks the base: 0x1F is 16 + 15 = 31, and 010 is octal, so 8. Simple truncation
    // to 32 bits would turn 4294967296 into 0 and 0xFFFFFFFF into -1, which the clamped results
    // rule out.
    const Case cases[] = {
        {"<integer>0x1F</integer>", XNode::kInteger, 31, false},
        {"<integer>010</integer>", XNode::kInteger, 8, false},
        {"<integer>-12</integer>", XNode::kInteger, -12, false},
        // Beyond 32 bits: the nearest 32-bit limit, as on a platform with a 32-bit long.
        {"<integer>2147483647</integer>", XNode::kInteger, 2147483647, false},
        {"<integer>4294967296</integer>", XNode::kInteger, 2147483647, false},
        {"<integer>0xFFFFFFFF</integer>", XNode::kInteger, 2147483647, false},
        {"<integer>-3000000000</integer>", XNode::kInteger, INT32_MIN, false},
        {"<integer>99999999999999999999999</integer>", XNode::kInteger, 2147483647, false},
        {"<true/>", XNode::kBoolean, 0, true},
        {"<false/>", XNode::kBoolean, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        // The root here is a bare dict without a plist around it, which Parse accepts too.
        std::unique_ptr<XNode> root = Parse(std::string("<dict><key>v</key>") + c.element + "</dict>");
        ASSERT_TRUE(root);
        XNode* value = root->FindChild("V");
        ASSERT_TRUE(value);
        EXPECT_EQ(c.type, value->GetType());
        // Reads do not convert between types: a true boolean gives 0 as an integer, and a nonzero
        // integer gives false as a boolean.
        EXPECT_EQ(c.integer, value->GetInt());
        EXPECT_EQ(c.boolean, value->GetBool());
    }
    std::unique_ptr<XNode> real = Parse("<plist><dict><key>r</key><real>2.25</real></dict></plist>");
    ASSERT_TRUE(real);
    EXPECT_FLOAT_EQ(2.25f, real->FindChild("r")->GetReal());
}

TEST(XNode, FindPathCreatesRemovesAndLooksUp)
{
    XNode root;
    XNode* b = root.FindPath("a.b", XNode::kCreate);
    ASSERT_TRUE(b);
    // Making a child turned the untyped root, and the step "a" on the way, into dictionaries. The
    // last node of the path stays untyped until a setter gives it a type.
    EXPECT_EQ(XNode::kDictionary, root.GetType());
    EXPECT_EQ(XNode::kDictionary, root.FindChild("a")->GetType());
    EXPECT_EQ(XNode::kUntyped, b->GetType());
    EXPECT_EQ(b, root.FindPath("A.B"));

    // Indices count from zero, so asking for [2] in a new array makes three elements.
    XNode* third = root.FindPath("list[2]", XNode::kCreate);
    XNode* list = root.FindChild("list");
    ASSERT_TRUE(third);
    EXPECT_EQ(XNode::kArray, list->GetType());
    EXPECT_EQ(3, list->GetChildCount());
    EXPECT_EQ(third, list->GetChild(2));
    // An element made by index is a dictionary, unlike the untyped node made by a name.
    EXPECT_EQ(XNode::kDictionary, third->GetType());
    EXPECT_EQ(nullptr, root.FindPath("list[1]", XNode::kCreate)->FindPath("x"));

    EXPECT_EQ(nullptr, root.FindPath("x"));
    // The failed lookup above must not have created the node as a side effect.
    EXPECT_EQ(nullptr, root.FindChild("x"));
    // A path grows an array by a few thousand elements at most, whatever index it names.
    const struct
    {
        const char* array;
        const char* path;
        bool found;
        int count;
    } growths[] = {
        {"grown", "grown[4095]", true, 4096},
        {"huge", "huge[1048575]", false, 0},
        {"list", "list[9000000]", false, 3},
    };
    for (const auto& g : growths)
    {
        SCOPED_TRACE(g.path);
        EXPECT_EQ(g.found, root.FindPath(g.path, XNode::kCreate) != nullptr);
        EXPECT_EQ(g.count, root.FindChild(g.array)->GetChildCount());
    }

    // Removal answers null even though the node was there, so the result cannot tell whether
    // anything was removed.
    EXPECT_EQ(nullptr, root.FindPath("a.b", XNode::kRemove));
    EXPECT_EQ(nullptr, root.FindPath("a.b"));
}

TEST(XNode, VolatileNodesAreNotWrittenAndDoNotDirty)
{
    XNode root(nullptr, XNode::kDictionary);
    // Clears the mark first, so that only the work on the volatile node could set it again.
    root.SetDirty(false);
    XNode* hidden = root.FindPath("Hidden", XNode::kCreateVolatile);
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->IsVolatile());
    hidden->SetInt(5);
    EXPECT_FALSE(root.IsDirty());
    // A dictionary whose only child is volatile is written in the short form of an empty one.
    EXPECT_EQ(kHeader + "<dict/>\n</plist>\n", Written(root, XNode::kWholeDocument));
    EXPECT_NE(std::string::npos, Written(root, XNode::kWholeDocument | XNode::kWriteVolatile).find("Hidden"));
}

TEST(XNode, MalformedDocumentsFailWithAMessage)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* ending;
    };
    std::string deep;
    for (int i = 0; i < XNode::kMaxLevels; ++i)
    {
        deep += "<array>";
    }
    const Case cases[] = {
        {"not xml", "not xml", "line 1"},
        {"unterminated", "<plist><dict><key>a</key>\n<string>b", "line 2"},
        {"too deep", deep, "line 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XNode error;
        EXPECT_EQ(nullptr, XNode::Parse(c.text.c_str(), c.text.size(), "file.ini", &error));
        std::string text = error.GetText();
        EXPECT_EQ(0u, text.find("XML Load Error \"")) << text;
        // The last occurrence of the ending must start exactly its own length before the end of
        // the message, which means the message ends with it.
        EXPECT_EQ(text.size() - std::string(c.ending).size(), text.rfind(c.ending)) << text;
    }
    // One level below kMaxLevels, with its arrays closed, must still parse; this marks the
    // accepted side of the limit.
    std::string shallow;
    for (int i = 0; i < XNode::kMaxLevels - 1; ++i)
    {
        shallow += "<array>";
    }
    for (int i = 0; i < XNode::kMaxLevels - 1; ++i)
    {
        shallow += "</array>";
    }
    EXPECT_TRUE(Parse(shallow));
}
} // namespace
