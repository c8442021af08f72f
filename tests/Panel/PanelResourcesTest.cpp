// The control panel's embedded documents read back through the framework's reader: the tree the
// views look up, the rules the skin keeps, its images and the texts of both string tables.

#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/DockedPart.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/SkinDescriptor.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "tests/support/graphics/GdiplusSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using OV::ConstRCPtr;
using OV::LControlDescriptor;
using OV::LControlFactory;
using Text = LControlFactory::Text;

// Copies by explicit length, so the result does not depend on a terminator and can be compared by
// value with the u"..." literals in the tests.
std::u16string Str(const Text& text)
{
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Converts one UTF-16 unit to one char with no encoding step, so only ASCII comes through intact.
// That is enough for control names, class names and failure messages. Texts that are themselves
// under test are compared as UTF-16 through Str instead.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class PanelResourcesTest : public sim::GdiplusFixture
{
protected:
    // The check on the load result is not fatal, because a fatal gtest assertion cannot be used in
    // a function that returns a value. After a failed load the caller still gets the factory, and
    // its own checks go on to run. Each call builds a new factory, so tests and locales do not
    // share one.
    OV::RCPtr<LControlFactory> Load(LONG locale)
    {
        auto factory = LControlFactory::Create(u"Pexlo Q6M");
        EXPECT_EQ(0, factory->LoadStringTablesAndSkins(u"::", locale));
        return factory;
    }

    // Every descriptor below root with its path ("mainControl/viewDevice/...").
    static void Walk(const LControlDescriptor& node, const std::string& path,
                     const std::function<void(const LControlDescriptor&, const std::string&)>& visit)
    {
        // Depth first, with a parent visited before its children. The node passed in is never
        // visited itself: calling this on a root with an empty path reports "mainControl" first
        // and then "mainControl/viewDevice", with no name for the root in front.
        for (int i = 0; i < node.GetChildCount(); ++i)
        {
            const LControlDescriptor& child = *node.GetChild(i);
            // The slash is added only when there is a parent path, so top-level names carry no
            // leading slash and match the keys the tests write out.
            const std::string childPath = (path.empty() ? "" : path + "/") + Narrow(Str(child.GetName()));
            visit(child, childPath);
            Walk(child, childPath, visit);
        }
    }
};

// Loads everything afresh for three locales and holds each to the same English expectations, so a
// locale that picked up different or missing texts would fail here.
TEST_F(PanelResourcesTest, EveryLocaleReadsBothSkinsAndTheEnglishTexts)
{
    // These are the Windows locale identifiers for US English, Japanese and German.
    for (LONG locale : {0x0409, 0x0411, 0x0407})
    {
        // The trace prints the locale in decimal, so a failure under 0x0409 is reported as 1033,
        // 0x0411 as 1041 and 0x0407 as 1031.
        SCOPED_TRACE(locale);
        auto factory = Load(locale);
        EXPECT_EQ(2, factory->GetSkinCount());
        EXPECT_EQ(u"PexloQ6", Str(factory->GetApplicationName()));

        auto framework = factory->GetFrameworkStringTable();
        // Fatal because the table is dereferenced next. A failure leaves the whole test, so the
        // remaining locales are not tried.
        ASSERT_NE(nullptr, framework.Get());
        EXPECT_EQ(35, framework->GetCount());
        // One Text is reused for every lookup in this pass. Each lookup's result is therefore
        // checked before the text is compared, or a failed lookup could be judged by what an
        // earlier one left behind.
        Text text;
        ASSERT_TRUE(framework->GetString(u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS", text));
        // In the literal, \\\" stands for a backslash followed by a quote. The table is thus
        // expected to hold the backslashes as part of the text, not to have them resolved into
        // plain quotes.
        EXPECT_EQ(u"wglGetProcAddress(\\\"wglGetExtensionsStringARB\\\") failed with error %d: %s.", Str(text));
        ASSERT_TRUE(framework->GetString(u"EXCEPTION_ID", text));
        EXPECT_EQ(u"The application has encountered Error ID %d.  Please contact Orvane Technical Support.",
                  Str(text));

        auto application = factory->GetApplicationStringTable();
        ASSERT_NE(nullptr, application.Get());
        // Texts that must match exactly. The value of LABEL is itself the name of another entry,
        // and it is expected back as that name, not replaced by the "Word Clock" which that entry
        // holds.
        const std::map<std::u16string, std::u16string> expected = {
            {u"ATTACHED_STATE_ATTACHED", u"Hardware Connected"},
            {u"ATTACHED_STATE_NOT_ATTACHED", u"Hardware Not Connected"},
            {u"STREAMING_STATUS_STREAMING", u"Streaming"},
            {u"STREAMING_STATUS_NOT_STREAMING", u"Not Streaming"},
            {u"SAMPLE_RATE_LABEL_STREAMING", u"Streaming Sample Rate"},
            {u"SAMPLE_RATE_LABEL_NOT_STREAMING", u"ASIO Sample Rate"},
            {u"CLOCK_SOURCE_INTERNAL", u"Internal"},
            {u"CLOCK_SOURCE_SPDIF", u"S/PDIF Coax"},
            {u"CLOCK_SOURCE_SPDIF_OPTICAL", u"S/PDIF Optical"},
            {u"CLOCK_SOURCE_WORDCLOCK", u"Word Clock"},
            {u"CLOCK_SOURCE_ADAT", u"ADAT"},
            {u"CLOCK_SOURCE_AES", u"AES"},
            {u"HARDWARE_CONFIG_ERROR_TITLE", u"Error"},
            {u"SAMPLE_RATE_NOT_SUPPORTED_TITLE", u"Orvane Pexlo Q6M Error"},
            {u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", u"The Sample Rate"},
            {u"LABEL", u"CLOCK_SOURCE_WORDCLOCK"},
        };
        for (const auto& [id, value] : expected)
        {
            ASSERT_TRUE(application->GetString(id.c_str(), text)) << Narrow(id);
            EXPECT_EQ(value, Str(text)) << Narrow(id);
        }
        // For these entries only their presence is required; their wording can change without
        // touching this test.
        for (const char16_t* id : {u"HARDWARE_CONFIG_ERROR_MESSAGE", u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2",
                                   u"URL_SUPPORT"})
        {
            EXPECT_TRUE(application->GetString(id, text)) << Narrow(id);
        }

        // Each key names a string table of its own, written as a class and a control joined by a
        // bar, and the value is that table's LABEL text. A label of " " is one space, so an empty
        // string would not match it.
        const std::map<std::u16string, std::u16string> labels = {
            {u"PexloQ6|mainControl", u"Orvane Pexlo Q6M"},
            {u"ControlPanel.View.Device|labelProductName", u" "},
            {u"ControlPanel.View.Device|labelStreamingStatus", u"Not Streaming"},
            {u"ControlPanel.View.Device|labelAttachedState", u"Hardware Not Connected"},
            {u"ControlPanel.View.Device|labelVersion", u"Version"},
            {u"ControlPanel.View.Device|labelVersionNumber", u"N/A"},
            {u"ControlPanel.Panel.BufferSize|labelBufferSize", u"Preferred Buffer Size"},
            {u"ControlPanel.Panel.BufferSize|labelBufferSizePow2", u"Preferred Buffer Size"},
            {u"ControlPanel.Panel.BufferSize|labelValue", u"4096"},
            {u"ControlPanel.Panel.BufferSize|labelValueUnit", u"samples"},
            {u"ControlPanel.Panel.SampleRate|comboBoxSampleRate", u" "},
            {u"ControlPanel.Panel.SampleRate|labelSampleRate", u"ASIO Sample Rate"},
            {u"Framework.PopupMenu|templateItem", u"Context Menu"},
        };
        for (const auto& [table, label] : labels)
        {
            auto strings = factory->GetStringTable(table.c_str());
            ASSERT_NE(nullptr, strings.Get()) << Narrow(table);
            ASSERT_TRUE(strings->GetString(u"LABEL", text)) << Narrow(table);
            EXPECT_EQ(label, Str(text)) << Narrow(table);
        }
        // The support button must have a label, but its wording is left open.
        auto support = factory->GetStringTable(u"ControlPanel.View.Device|buttonSupport");
        ASSERT_NE(nullptr, support.Get());
        EXPECT_TRUE(support->GetString(u"LABEL", text));
    }
}

// Flattens each skin's tree into a map from path to class name, then checks that map. Renaming or
// moving a control changes its path and fails here, even if its class stays the same.
TEST_F(PanelResourcesTest, EachSkinHoldsTheTreeTheViewsLookUp)
{
    auto factory = Load(0x0409);
    // Paths start below the root, so contextMenu stands beside mainControl and not inside it.
    const std::map<std::string, std::string> required = {
        {"mainControl", "ControlPanel.MainControl"},
        {"mainControl/viewDevice", "ControlPanel.View.Device"},
        {"mainControl/viewDevice/labelProductName", "Framework.Label"},
        // Display buttons, so that each state has its own look.
        {"mainControl/viewDevice/labelStreamingStatus", "Framework.Button"},
        {"mainControl/viewDevice/labelAttachedState", "Framework.Button"},
        {"mainControl/viewDevice/labelVersionNumber", "Framework.Label"},
        {"mainControl/viewDevice/labelVersion", "Framework.Label"},
        {"mainControl/viewDevice/labelProductPicture", "Framework.Label"},
        {"mainControl/viewDevice/buttonSupport", "Framework.Button"},
        {"mainControl/viewDevice/panelDriverStandardProperties", "ControlPanel.Panel.DriverStandardProperties"},
        {"mainControl/viewDevice/panelDriverStandardProperties/comboBoxClockSource", "Framework.ComboBox"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelSampleRate", "ControlPanel.Panel.SampleRate"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelSampleRate/comboBoxSampleRate",
         "Framework.ComboBox"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelSampleRate/labelSampleRate", "Framework.Label"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize", "ControlPanel.Panel.BufferSize"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/comboBoxBuffer", "Framework.ComboBox"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/slider", "Framework.Slider"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/slider/thumbStart",
         "Framework.Button"},
        {"mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/slider/thumbEnd", "Framework.Button"},
        {"contextMenu", "Framework.PopupMenu"},
        {"contextMenu/templateItem", "Framework.MenuItem"},
    };
    // Names relative to panelBufferSize. Only their presence is checked, not their class.
    const std::vector<std::string> bufferParts = {"labelValue", "labelValueUnit", "labelBufferSize",
                                                  "labelBufferSizePow2", "buttonInc", "buttonDec"};
    // Names relative to panelDriverStandardProperties. Each must also be a Framework.Label.
    const std::vector<std::string> propertyLabels = {
        "labelBufferInfo",         "labelClockExternalAbsent", "labelClockRateMismatch",
        "labelInputLatencyLabel",  "labelInputLatency",        "labelOutputLatencyLabel",
        "labelOutputLatency",      "labelRoundTripLatencyLabel", "labelRoundTripLatency"};

    for (LONG index = 0; index < 2; ++index)
    {
        SCOPED_TRACE(index);
        std::map<std::string, std::string> classes;
        // Counted apart from the map, since the map would show neither a second label under
        // another parent nor two siblings of one name, which share a key.
        int sampleRateLabels = 0;
        Walk(*factory->GetRootDescriptor(index), "", [&](const LControlDescriptor& node, const std::string& path) {
            classes[path] = Narrow(Str(node.GetClassName()));
            // Calling rfind with position 0 can match only at the start, which makes it a prefix
            // test. The name is then compared alone, so the label counts at whatever depth it lies
            // below viewDevice.
            if (path.rfind("mainControl/viewDevice/", 0) == 0 && Narrow(Str(node.GetName())) == "labelSampleRate")
            {
                ++sampleRateLabels;
            }
        });
        for (const auto& [path, cls] : required)
        {
            // Indexing a missing path inserts an empty class name, so an absent control shows up
            // as a mismatch against the empty string and the loop carries on.
            EXPECT_EQ(cls, classes[path]) << path;
        }
        const std::string properties = "mainControl/viewDevice/panelDriverStandardProperties/";
        for (const auto& name : bufferParts)
        {
            // Uses count, as indexing would create the very entry whose presence is being tested.
            EXPECT_EQ(1u, classes.count(properties + "panelBufferSize/" + name)) << name;
        }
        for (const auto& name : propertyLabels)
        {
            EXPECT_EQ("Framework.Label", classes[properties + name]) << name;
        }
        // The required tree already names one such label, in panelSampleRate, so a total of one
        // rules out another elsewhere in the view.
        EXPECT_EQ(1, sampleRateLabels);
        for (const char* absent : {"mainControl/viewStatus", "mainControl/panelDeviceSelector", "toolTip",
                                   "contextMenu/templateItem/checkBox", "contextMenu/templateItem/hotKeyLabel"})
        {
            // Must also use count: indexing would add the path and return an empty class.
            EXPECT_EQ(0u, classes.count(absent)) << absent;
        }
        // Every combo box's list and every scroll bar's parts.
        for (const auto& [path, cls] : classes)
        {
            // The lookups below may insert missing paths while the loop runs over the same map.
            // That is sound for std::map, whose iterators and references survive insertion; a
            // vector or hash map would not give the same guarantee. Inserted entries have an empty
            // class and match none of these branches. The checks chain by class: a combo box
            // demands its list box, which has its own turn and demands its scroll bars, which in
            // turn demand their buttons and channel.
            if (cls == "Framework.ComboBox")
            {
                EXPECT_EQ("Framework.ListBox", classes[path + "/listBox"]) << path;
                EXPECT_EQ("Framework.ListBoxItem", classes[path + "/listBox/templateItem"]) << path;
                EXPECT_EQ(0u, classes.count(path + "/textBox")) << path;
            }
            if (cls == "Framework.ListBox" || cls == "Framework.PopupMenu")
            {
                EXPECT_EQ("Framework.ScrollBar", classes[path + "/hBar"]) << path;
                EXPECT_EQ("Framework.ScrollBar", classes[path + "/vBar"]) << path;
            }
            if (cls == "Framework.ScrollBar")
            {
                EXPECT_EQ("Framework.Button", classes[path + "/dec"]) << path;
                EXPECT_EQ("Framework.Button", classes[path + "/inc"]) << path;
                EXPECT_EQ("Framework.ScrollChannel", classes[path + "/channel"]) << path;
                EXPECT_EQ("Framework.Button", classes[path + "/channel/thumb"]) << path;
            }
        }
    }
}

// Checks each node's rules during the walk while gathering class totals and image paths over both
// skins, then judges the totals and loads the images once both walks are done.
TEST_F(PanelResourcesTest, SkinKeepsItsCountsLooksAndLayoutRules)
{
    auto factory = Load(0x0409);
    std::map<std::string, int> counts;
    // Number of looks each class must have. Classes not listed here may have any number, though
    // their looks still go through the other checks.
    const std::map<std::string, int> looksPerClass = {
        {"Framework.Button", 14}, {"Framework.ListBoxItem", 14}, {"Framework.MenuItem", 14},
        {"Framework.ComboBox", 7}, {"Framework.ListBox", 3},     {"Framework.Label", 1},
        {"Framework.Slider", 3},   {"Framework.ScrollBar", 2},   {"Framework.ScrollChannel", 3}};
    // A set shared by both skins, so an image used by many looks is loaded only once below.
    std::set<std::u16string> images;

    for (LONG index = 0; index < 2; ++index)
    {
        const LControlDescriptor& root = *factory->GetRootDescriptor(index);
        Walk(root, "", [&](const LControlDescriptor& node, const std::string& path) {
            const std::string cls = Narrow(Str(node.GetClassName()));
            ++counts[cls];

            // Made anew for each node, so an order has to be unique among siblings only; controls
            // under different parents may share one.
            std::set<LONG> orders;
            for (int i = 0; i < node.GetChildCount(); ++i)
            {
                // The second member of insert's result is false when the value was already there.
                // With orders 0, 1, 1 the third child fails.
                EXPECT_TRUE(orders.insert(node.GetChild(i)->GetLayoutDescriptor()->GetLayoutOrder()).second)
                    << path << ": two children share a layout order";
            }
            for (int axis = 0; axis < 2; ++axis)
            {
                OV::LayoutSizeLimit minimum, maximum;
                // Fatal assertions in this lambda return from the lambda alone: the rest of this
                // node's checks are skipped, but the walk goes on to its children and siblings.
                ASSERT_EQ(0, node.GetLayoutDescriptor()->GetAxisSizeLimits(axis, minimum, maximum));
                EXPECT_FALSE(minimum.toControl) << path;
                EXPECT_FALSE(maximum.toControl) << path;
            }

            ASSERT_NE(nullptr, node.GetSkin().Get()) << path;
            const auto& looks = node.GetSkin()->GetLookList();
            ASSERT_NE(nullptr, looks.Get()) << path;
            // Uses find because the map is const and cannot be indexed, and because a class
            // without an entry is allowed.
            auto expected = looksPerClass.find(cls);
            if (expected != looksPerClass.end())
            {
                EXPECT_EQ(expected->second, looks->GetCount()) << path;
            }
            for (int i = 0; i < looks->GetCount(); ++i)
            {
                const auto& look = looks->ElementAt(static_cast<unsigned>(i));
                ASSERT_NE(nullptr, look.Get()) << path << " look " << i;
                // A look with text must have a foreground part that carries no image and has a
                // colorizer of type 0. Looks without text are not held to this.
                if (look->HasTextProperties())
                {
                    const auto& foreground = look->GetTextForegroundPart();
                    ASSERT_NE(nullptr, foreground.Get()) << path;
                    EXPECT_TRUE(foreground->GetImage().IsEmpty()) << path;
                    ASSERT_NE(nullptr, foreground->GetColorizer().Get()) << path;
                    EXPECT_EQ(0, foreground->GetColorizer()->GetType()) << path;
                }
                // Skips an absent part and a part without an image, so a look made of plain
                // colours adds nothing. The image belongs to the inner part, one step inside the
                // docked one.
                auto collect = [&](const ConstRCPtr<OV::LDockedPart>& part) {
                    if (part.Get() && !part->GetPart()->GetImage().IsEmpty())
                    {
                        images.insert(Str(part->GetPart()->GetImage().path));
                    }
                };
                // The client part and the surrounding parts are the sources of images here; the
                // text foreground was required above to have none.
                collect(look->GetClientPart());
                const auto& nonClient = look->GetNonClientParts();
                for (int j = 0; j < nonClient.GetCount(); ++j)
                {
                    collect(nonClient.ElementAt(static_cast<unsigned>(j)));
                }
            }
        });
    }

    // Totals over both skins. Each skin has 8 scroll bars with 3 buttons apiece, making 24, plus
    // the two status displays, the support button, two slider thumbs and the buffer's inc and dec,
    // making 31; twice that is 62. Adding or removing one button in both skins moves the total by
    // 2.
    EXPECT_EQ(62, counts["Framework.Button"]);
    EXPECT_EQ(38, counts["Framework.Label"]);
    EXPECT_EQ(6, counts["Framework.ComboBox"]);
    EXPECT_EQ(6, counts["Framework.ListBox"]);
    // Three list boxes and one popup menu per skin, with a horizontal and a vertical bar each,
    // give 8, and two skins give 16.
    EXPECT_EQ(16, counts["Framework.ScrollBar"]);

    // Without this, a walk that found no images would let the loop below pass having tested
    // nothing.
    ASSERT_FALSE(images.empty());
    for (const auto& path : images)
    {
        // Image paths must begin with the same prefix that Load passes when it reads the skins.
        EXPECT_EQ(u"::", path.substr(0, 2));
        auto bitmap = OV::LBitmap::LoadCached(path.c_str());
        // In the test body a fatal failure ends the test, so the first image that cannot be loaded
        // hides the ones after it.
        ASSERT_NE(nullptr, bitmap.Get()) << Narrow(path);
        EXPECT_GT(bitmap->GetWidth(), 0) << Narrow(path);
    }
}
} // namespace
