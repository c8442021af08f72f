#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/ScrollView.h"
#include "ovframework/ControlBase/SkinTemplate.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationID.h"
#include "tests/ovframework/ControlBase/ControlBuildFixture.h"
#include "tests/support/PanelStack.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "win32/DebugOutput.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using controlbuild::ControlBuildTest;
using controlbuild::TestLabel;
using controlbuild::TestPanel;
using controlbuild::Text;
using OV::LControl;
using OV::LControlFactory;

// A skin whose top-level control "mainControl" holds controls; each control may use the look list
// "looks" of looks entries, the first of them a look.
std::string SkinAround(const std::string& controls, int looks = 1)
{
    return R"(<R><Colorizers><Colorizer Name="fill" ColorType="SolidFill" Color="0xFF202020"/></Colorizers>
        <Parts><Part Name="part" Width="8" Height="8" ResizeType="Stretch" ColorizerName="fill"/></Parts>
        <Looks><Look Name="look"><ClientPart Name="part" OffsetLeft="1" OffsetTop="1" OffsetRight="-1"
            OffsetBottom="-1"/></Look></Looks>
        <LookLists><LookList Name="looks" NumLooks=")" +
           std::to_string(looks) +
           R"("><Look Name="look" Index="0"/></LookList></LookLists><Skins><Skin Name="S">
        <SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="100" YSizeAbs="50">
        <Skin Name="s" LookList="looks"/>)" +
           controls + "</SubControl></Skin></Skins></R>";
}

// The start tag of a control of the class and name, width x height, with the look list.
std::string Open(const char* className, const std::string& name, int width = 100, int height = 50)
{
    return std::string(R"(<SubControl Class=")") + className + R"(" Name=")" + name + R"(" XSizeAbs=")" +
           std::to_string(width) + R"(" YSizeAbs=")" + std::to_string(height) +
           R"("><Skin Name="s" LookList="looks"/>)";
}

std::string Close(int count)
{
    std::string tags;
    for (int i = 0; i < count; ++i)
    {
        tags += "</SubControl>";
    }
    return tags;
}

// A skin of width chains of depth nested controls under "mainControl", with looks entries in each
// control's look list.
std::string NestedSkin(int depth, int width, int looks)
{
    std::string controls;
    for (int i = 0; i < width; ++i)
    {
        controls += Open("Test.Panel", "c" + std::to_string(i));
        for (int level = 1; level < depth; ++level)
        {
            controls += Open("Test.Panel", "c");
        }
        controls += Close(depth);
    }
    return SkinAround(controls, looks);
}

// SubControl elements nested levels deep, "mainControl" the outermost.
std::string Chain(int levels)
{
    return NestedSkin(levels - 1, 1, 1);
}

// A list whose template row holds a list with a template of its own, depth lists deep; each list
// is tall enough for 100 rows.
std::string NestedListTemplates(int depth)
{
    std::string controls;
    for (int level = 0; level < depth; ++level)
    {
        controls += Open("Framework.ListBox", "list", 100, 2000) +
                    Open("Framework.ListBoxItem", "templateItem", 100, 20);
    }
    return SkinAround(controls + Close(2 * depth));
}

// A slider whose thumbStart is a slider whose thumbStart is a slider, depth deep, down to a button.
std::string NestedSliderThumbs(int depth)
{
    std::string controls = Open("Framework.Slider", "slider");
    for (int level = 0; level < depth; ++level)
    {
        controls +=
            Open("Framework.Slider", "thumbStart") + Open("Framework.Button", "thumbEnd", 10, 10) + Close(1);
    }
    controls += Open("Framework.Button", "thumbStart", 10, 10) + Close(1) + Close(depth + 1);
    return SkinAround(controls);
}

// width panels side by side under "mainControl": each registers with its parent for the keys its
// siblings leave.
std::string PanelRow(int width)
{
    std::string controls;
    for (int i = 0; i < width; ++i)
    {
        controls += Open("Framework.Panel", "p" + std::to_string(i)) + Close(1);
    }
    return SkinAround(controls);
}

// Wrapped labels with long texts: a renderer that counts what it measures (each character 6
// pixels wide in the skin's 10-point font), and skins of a 120-pixel label that wraps its text,
// given by the document's own string table, and grows to its lines.
class CountingMeasurer : public OV::LRecordingRenderer
{
public:
    OV::RectT<float> MeasureText(const Text& text, const OV::ConstRCPtr<OV::LFont>& font) const override
    {
        characters += static_cast<std::uint64_t>(text.GetLength());
        return LRecordingRenderer::MeasureText(text, font);
    }

    mutable std::uint64_t characters = 0;
};

std::string WrappedLabel(const std::string& text)
{
    return R"(<R><Colorizers><Colorizer Name="fill" ColorType="SolidFill" Color="0xFF202020"/></Colorizers>
        <Parts><Part Name="part" Width="8" Height="8" ResizeType="Stretch" ColorizerName="fill"/></Parts>
        <Looks><Look Name="look"><ClientPart Name="part" OffsetLeft="0" OffsetTop="0" OffsetRight="0"
            OffsetBottom="0"/><TextProperties TextLeftRel="0" TextLeftAbs="0" TextRightRel="1" TextRightAbs="0"
            TextHAlign="0" TextTopRel="0" TextTopAbs="0" TextBottomRel="1" TextBottomAbs="0" TextVAlign="0"
            TextForegroundPart="part"/></Look></Looks>
        <LookLists><LookList Name="looks" NumLooks="1"><Look Name="look" Index="0"/></LookList></LookLists>
        <Skins><Skin Name="S" FontName="Fixture Sans" FontSize="10" FontStyle="0">
        <SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="200" YSizeAbs="50"><Skin Name="s" LookList="looks"/>
        <SubControl Class="Framework.Label" Name="label" XSizeAbs="120" YSizeAbs="20" TextOverflowXType="Wrap"
            TextOverflowYType="Expand" YMinSizeToControl="Self"><Skin Name="s" LookList="looks"/></SubControl>
        </SubControl></Skin></Skins>
        <StringTable ID="Test.Panel|label"><String ID="LABEL"><Locale LCID="9">)" +
           text + "</Locale></String></StringTable></R>";
}

// Runs of 1 to 9 letters joined by separator, characters long.
std::string LetterRuns(int characters, const char* separator)
{
    std::string text;
    for (int i = 0; static_cast<int>(text.size()) < characters; ++i)
    {
        text += (i > 0 ? separator : "") +
                std::string(static_cast<size_t>(1 + i * 7 % 9), static_cast<char>('a' + i % 26));
    }
    text.resize(static_cast<size_t>(characters));
    return text;
}

std::string WrappedHyphenatedLabel(int characters)
{
    return WrappedLabel(LetterRuns(characters, "-"));
}

std::string WrappedUnbreakableLabel(int characters)
{
    return WrappedLabel(LetterRuns(characters, ""));
}

// The document's string tables, read as the program reads them: from a file.
void LoadStringTablesOf(LControlFactory& factory, const std::string& document)
{
    const Text folder(u"C:\\Skins");
    ASSERT_GE(OV::EnsureDirectory(folder), 0);
    {
        OV::File file(folder, Text(u"Strings.xml"),
                      OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        file.Write(document.data(), static_cast<std::uint32_t>(document.size()));
    }
    EXPECT_EQ(0, factory.LoadStringTables(folder + Text(u"\\Strings.xml"), folder + Text(u"\\None.xml"), 9));
}

// The row of panels, and a second skin whose "mainControl" holds nothing.
std::string PanelRowThenNone(int width)
{
    std::string document = PanelRow(width);
    document.insert(
        document.rfind("</Skins>"),
        R"(<Skin Name="T"><SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="100" YSizeAbs="50">)"
        R"(<Skin Name="s" LookList="looks"/></SubControl></Skin>)");
    return document;
}

// width controls side by side under "mainControl", and a second skin that names the same ones in
// the reverse order.
std::string RowThenReversed(int width)
{
    std::string row;
    std::string reversed;
    for (int i = 0; i < width; ++i)
    {
        row += Open("Test.Label", "c" + std::to_string(i), 10, 10) + Close(1);
        reversed = Open("Test.Label", "c" + std::to_string(i), 10, 10) + Close(1) + reversed;
    }
    std::string document = SkinAround(row);
    document.insert(
        document.rfind("</Skins>"),
        R"(<Skin Name="T"><SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="100" YSizeAbs="50">)"
        R"(<Skin Name="s" LookList="looks"/>)" +
            reversed + "</SubControl></Skin>");
    return document;
}

// Skins whose controls copy a template once per entry (a list's rows, a menu bar's menus).

// The creation parameters of a menu bar of menus one-item menus, labelled m0, m1, ...
std::string MenuBarParameters(int menus)
{
    std::string parameters = "<CreateParamList>";
    for (int i = 0; i < menus; ++i)
    {
        const std::string n = std::to_string(i);
        parameters += "<CreateParam ID=\"CONTEXT_MENU_" + n + ".0.NID_OPEN\">Open</CreateParam>" +
                      "<CreateParam ID=\"MENU_LABEL." + n + "\">m" + n + "</CreateParam>";
    }
    return parameters + "</CreateParamList>";
}

// A menu bar of menus menus whose menu, named menuName, holds a menu bar of menus menus, depth
// bars deep.
std::string NestedMenuBars(int depth, int menus, const char* menuName)
{
    std::string controls;
    for (int level = 0; level < depth; ++level)
    {
        controls += Open("Framework.MainMenu", "bar", 400, 30) + MenuBarParameters(menus) +
                    Open("Framework.ComboMenu", menuName, 60, 20);
    }
    return controls + Close(2 * depth);
}

// Menu bars of eight menus nested through their menu templates.
std::string MenuTemplatesInMenuTemplates(int depth)
{
    return SkinAround(NestedMenuBars(depth, 8, "templateMenu"));
}

// Three menu bars of menus menus nested through their own menus, which a bar without a menu
// template copies instead.
std::string MenuBarsInTheirOwnMenus(int menus)
{
    return SkinAround(NestedMenuBars(3, menus, "file"));
}

// A list whose row template holds menu bars of eight menus nested through their templates, depth
// bars deep.
std::string MenuTemplatesInARowTemplate(int depth)
{
    return SkinAround(Open("Framework.ListBox", "list", 100, 2000) +
                      Open("Framework.ListBoxItem", "templateItem", 100, 20) +
                      NestedMenuBars(depth, 8, "templateMenu") + Close(2));
}

// A menu bar of menus menus from its menu template, each with a pop-up menu of rows (a check box
// and a key label each): templates in a template, as every menu bar has them.
std::string MenuBarWithPopupRows(int menus)
{
    return SkinAround(Open("Framework.MainMenu", "bar", 400, 30) + MenuBarParameters(menus) +
                      Open("Framework.ComboMenu", "templateMenu", 60, 20) +
                      Open("Framework.PopupMenu", "popupMenu", 100, 60) +
                      Open("Framework.MenuItem", "templateItem", 100, 20) +
                      Open("Framework.Button", "checkBox", 16, 16) + Close(1) +
                      Open("Framework.Label", "hotKeyLabel", 40, 20) + Close(5));
}

// Lists of the names, tall enough for their most rows, each row a panel holding children panels.
std::string RowLists(const std::vector<std::string>& names, int children)
{
    std::string controls;
    for (const std::string& name : names)
    {
        controls += Open("Framework.ListBox", name, 100, 6000) +
                    Open("Framework.ListBoxItem", "templateItem", 100, 20);
        for (int child = 0; child < children; ++child)
        {
            controls += Open("Framework.Panel", "p" + std::to_string(child), 10, 10) + Close(1);
        }
        controls += Close(2);
    }
    return controls;
}

// A list whose row template holds children panels.
std::string FatRowTemplate(int children)
{
    return SkinAround(RowLists({"list"}, children));
}

// n siblings under "holder" that follow its client width, and after them a wider one that the
// holder grows to: once they are built, the holder's growth moves each of the others in turn.
std::string ParentSizedSiblings(int n)
{
    std::string controls = R"(<SubControl Class="Test.Panel" Name="holder" XSizeAbs="100" YSizeAbs="50"
        XMinSizeToControl="wide" XMinSizeRel="1"><Skin Name="s" LookList="looks"/>)";
    for (int i = 0; i < n; ++i)
    {
        controls += R"(<SubControl Class="Test.Panel" Name="c)" + std::to_string(i) +
                    R"(" XSizeToControl="Client" XSizeRel="1" XSizeAbs="0" YSizeAbs="10">)" +
                    R"(<Skin Name="s" LookList="looks"/></SubControl>)";
    }
    return SkinAround(controls + Open("Test.Panel", "wide", 200, 10) + Close(2));
}

// n siblings under "stack", a control of the class, each below the one before, and the stack grows
// to hold them; parameters are the stack's creation parameters.
std::string Stack(int n, const char* className, const std::string& parameters)
{
    std::string controls = R"(<SubControl Class=")" + std::string(className) +
                           R"(" Name="stack" XSizeAbs="100" YSizeAbs="10" YMinSizeToControl="Children"
        YMinSizeRel="1"><Skin Name="s" LookList="looks"/>)" +
                           parameters;
    for (int i = 0; i < n; ++i)
    {
        const std::string below =
            i == 0 ? "" : R"(" YPositionToControl="s)" + std::to_string(i - 1) + R"(" YPositionRel="1)";
        controls += R"(<SubControl Class="Test.Panel" Name="s)" + std::to_string(i) +
                    R"(" XSizeAbs="50" YSizeAbs="10)" + below +
                    R"("><Skin Name="s" LookList="looks"/></SubControl>)";
    }
    return SkinAround(controls + Close(1));
}

std::string StackedSiblings(int n)
{
    return Stack(n, "Test.Panel", "");
}

// The stack as a view whose client extent follows its children.
std::string StackedSiblingsInAMeasuringView(int n)
{
    return Stack(n, "Framework.Panel",
                 R"(<CreateParamList><CreateParam ID="AUTO_CLIENT_EXTENT_X">true</CreateParam>
                    <CreateParam ID="AUTO_CLIENT_EXTENT_Y">true</CreateParam></CreateParamList>)");
}

// A list of n fixed items (no row template): each row is made as wide as the widest.
std::string FixedItemList(int n)
{
    std::string items;
    for (int i = 1; i <= n; ++i)
    {
        items += Open("Framework.ListBoxItem", "item" + std::to_string(i), 10, 10) + Close(1);
    }
    return SkinAround(Open("Framework.ListBox", "list", 100, 200) + items + Close(1));
}

// A list of n fixed items, in the reverse order when reversed; a second skin that names the same,
// and a third whose list has none.
std::string FixedItemsThenNone(int n, bool reversed)
{
    std::string items;
    for (int i = 1; i <= n; ++i)
    {
        const std::string item = Open("Framework.ListBoxItem", "item" + std::to_string(i), 10, 10) + Close(1);
        items = reversed ? item + items : items + item;
    }
    const std::string list = Open("Framework.ListBox", "list", 100, 200);
    std::string document = SkinAround(list + items + Close(1));
    const char* const main =
        R"(<SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="100" YSizeAbs="50"><Skin Name="s" LookList="looks"/>)";
    document.insert(document.rfind("</Skins>"), R"(<Skin Name="T">)" + std::string(main) + list + items +
                                                    Close(2) + R"(</Skin><Skin Name="U">)" + main + list +
                                                    Close(2) + "</Skin>");
    return document;
}

std::string FixedItemsInOrderThenNone(int n)
{
    return FixedItemsThenNone(n, false);
}

std::string FixedItemsInReverseThenNone(int n)
{
    return FixedItemsThenNone(n, true);
}

// Every control below top lies where its own layout puts it: placing it again changes nothing.
bool IsSettled(LControl& top)
{
    bool settled = true;
    for (int i = 0; i < top.GetChildCount(); ++i)
    {
        LControl& child = *top.GetChildren().GetAt(static_cast<unsigned>(i), LControl::InsertionOrder);
        settled = child.UpdatePlacement() == 1 && IsSettled(child) && settled;
    }
    return settled;
}

// count image parts of the 10 x 10 test image, their rectangles cycling through places and sizes
// anywhere in the int range: the first is the client part of "mainControl"'s look, the others
// its non-client parts.
std::string FarImageParts(int count)
{
    static const char* const rects[][4] = {
        {"2147483647", "2147483647", "4", "4"}, {"1", "2", "2147483647", "2147483647"},
        {"2147483600", "2", "2147483647", "3"}, {"-2147483648", "-2147483648", "2147483647", "2147483647"},
        {"-3", "-3", "2147483647", "5"},        {"5", "5", "-2147483648", "3"},
    };
    std::string parts;
    std::string nonClient;
    for (int i = 0; i < count; ++i)
    {
        const char* const* rect = rects[i % 6];
        const std::string name = "p" + std::to_string(i);
        parts += R"(<Part Name=")" + name +
                 R"(" ResizeType="Tile" ImageFile="::pattern_10x10.png" ImageLocX=")" + rect[0] +
                 R"(" ImageLocY=")" + rect[1] + R"(" Width=")" + rect[2] + R"(" Height=")" + rect[3] +
                 R"("/>)";
        if (i > 0)
        {
            nonClient += R"(<NonClientPart Name=")" + name + R"(" OffsetLeft="0" OffsetTop="0"/>)";
        }
    }
    return "<R><Parts>" + parts + R"(</Parts><Looks><Look Name="look"><ClientPart Name="p0" OffsetLeft="0"
        OffsetTop="0" OffsetRight="0" OffsetBottom="0"/><NonClientParts>)" +
           nonClient + R"(</NonClientParts></Look></Looks>
        <LookLists><LookList Name="looks" NumLooks="1"><Look Name="look" Index="0"/></LookList></LookLists>
        <Skins><Skin Name="S"><SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="100" YSizeAbs="50">
        <Skin Name="s" LookList="looks"/></SubControl></Skin></Skins></R>)";
}

// Parts of every kind that makes a bitmap of its own, at sizes up to the end of the int range:
// fills (a gradient of one colour alone) thin on one axis, and an image and a mask tinted beyond
// their file.
std::string FarFillParts(int count)
{
    static const char* const parts[] = {
        R"(ColorizerName="one" Width="2147483647" Height="1" ResizeType="Stretch")",
        R"(ColorizerName="one" Width="1" Height="2147483647" ResizeType="Tile")",
        R"(ColorizerName="one" Width="20000" Height="3" ResizeType="Center")",
        R"(ColorizerName="tint" ImageFile="::pattern_10x10.png" ImageLocX="0" ImageLocY="0" Width="2147483647"
            Height="2147483647" ResizeType="Stretch")",
        R"(ColorizerName="tint" ColorizerMaskFile="::pattern_10x10.png" MaskLocX="0" MaskLocY="0"
            Width="2147483647" Height="2147483647" ResizeType="Stretch")",
    };
    std::string text;
    std::string nonClient;
    for (int i = 0; i < count; ++i)
    {
        const std::string name = "p" + std::to_string(i);
        text += R"(<Part Name=")" + name + R"(" )" + parts[i % 5] + "/>";
        if (i > 0)
        {
            nonClient += R"(<NonClientPart Name=")" + name + R"(" OffsetLeft="0" OffsetTop="0"/>)";
        }
    }
    return R"(<R><Colorizers><Colorizer Name="one" ColorType="LinearGradient" Color="0xFF102030"
        GradientEndColor="0xFF102030" GradientStartX="0" GradientStartY="0" GradientEndX="1" GradientEndY="1"/>
        <Colorizer Name="tint" ColorType="SolidFill" Color="0x80FF0000"/></Colorizers><Parts>)" +
           text + R"(</Parts><Looks><Look Name="look"><ClientPart Name="p0" OffsetLeft="0"
        OffsetTop="0" OffsetRight="0" OffsetBottom="0"/><NonClientParts>)" +
           nonClient + R"(</NonClientParts></Look></Looks>
        <LookLists><LookList Name="looks" NumLooks="1"><Look Name="look" Index="0"/></LookList></LookLists>
        <Skins><Skin Name="S"><SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="100" YSizeAbs="50">
        <Skin Name="s" LookList="looks"/></SubControl></Skin></Skins></R>)";
}

// The visual parts of a control's first look: its client part, then its non-client parts.
std::vector<OV::ConstRCPtr<OV::LVisualPart>> LookParts(const LControl& control)
{
    const OV::RCPtr<OV::LLook>& look = control.GetLook(0);
    if (!look)
    {
        ADD_FAILURE() << "no look";
        return {};
    }
    std::vector<OV::ConstRCPtr<OV::LVisualPart>> parts{look->GetClientPart()};
    const auto& nonClient = look->GetDescriptor()->GetNonClientParts();
    for (int i = 0; i < nonClient.GetCount(); ++i)
    {
        parts.push_back(nonClient.ElementAt(static_cast<unsigned>(i))->GetVisualPart());
    }
    return parts;
}

// Parts of count one-colour fills, each larger than the bound on a part's own bitmap.
std::string ManyLargeFills(int count)
{
    std::string skin = FarFillParts(0);
    std::string parts;
    std::string nonClient;
    for (int i = 0; i < count; ++i)
    {
        const std::string name = "p" + std::to_string(i);
        parts += R"(<Part Name=")" + name + R"(" ColorizerName="one" Width="5000" Height="5000" ResizeType="Tile"/>)";
        if (i > 0)
        {
            nonClient += R"(<NonClientPart Name=")" + name + R"(" OffsetLeft="0" OffsetTop="0"/>)";
        }
    }
    skin.insert(skin.find("</Parts>"), parts);
    skin.insert(skin.find("</NonClientParts>"), nonClient);
    return skin;
}

int CountControls(const LControl& top)
{
    int count = 0;
    std::vector<const LControl*> pending{&top};
    while (!pending.empty())
    {
        const LControl* control = pending.back();
        pending.pop_back();
        ++count;
        for (int i = 0; i < control->GetChildCount(); ++i)
        {
            pending.push_back(
                control->GetChildren().GetAt(static_cast<unsigned>(i), LControl::InsertionOrder).Get());
        }
    }
    return count;
}

// Skins a careless or hostile author may write, one shape a row, each built at size n and again
// four times as large. A document nested past the limit or with a template inside another is
// refused as it is read, its reason on the debug output; every other is built (rebuilt or let go
// where its check says so) in work that grows in step with it, as the framework's own counters
// count it: four times the skin takes about four times the work, where a quadratic path takes
// sixteen and one that multiplies at every level far more. Each generator above says its shape.
TEST_F(ControlBuildTest, HostileSkinsAreRefusedOrBuiltInWorkThatGrowsWithThem)
{
    enum Check
    {
        kRefused,
        kDepth,
        kControlsBuilt,
        kSiblingRegistrations,
        kTextMeasured,
        kSiblingsLeaveFirstFirst,
        kRebuiltInTheReverseOrder,
        kTemplateBudget,
        kPlacements,
        kPlacementsAsTheFirstGrows,
        kImagesInsideTheirFile,
        kPartPixels,
        kPixelsHeld,
        kFixedItemsComeAndGo,
    };
    const char* const tooDeep = "SubControl elements nest deeper than 256 levels; skin document refused";
    const std::string budgetSpent = "the copies of a skin's templates hold " +
                                    std::to_string(OV::LTemplateBudget::kMaxControls) +
                                    " controls; no more copies are built";
    const struct Case
    {
        const char* name;
        std::string (*skin)(int size);
        int size;
        Check check;
        const char* refusal;
    } cases[] = {
        {"a chain at the nesting limit", Chain, 256, kDepth, nullptr},
        {"a chain one level past it", Chain, 257, kRefused, tooDeep},
        {"a chain of 10 000 levels", Chain, 10000, kRefused, tooDeep},
        {"list templates holding lists with templates", NestedListTemplates, 2, kRefused,
         "a templateItem SubControl lies inside another templateItem; skin document refused"},
        {"slider thumbs holding sliders", NestedSliderThumbs, 2, kControlsBuilt, nullptr},
        {"a row of panels", PanelRow, 250, kSiblingRegistrations, nullptr},
        {"a wrapped label of hyphenated text without a space", WrappedHyphenatedLabel, 500, kTextMeasured,
         nullptr},
        {"a wrapped label of one word without a break", WrappedUnbreakableLabel, 500, kTextMeasured, nullptr},
        {"a row of panels the next skin leaves out", PanelRowThenNone, 250, kSiblingsLeaveFirstFirst,
         nullptr},
        {"a row the next skin names in the reverse order", RowThenReversed, 250, kRebuiltInTheReverseOrder,
         nullptr},
        {"menu templates holding menu bars", MenuTemplatesInMenuTemplates, 2, kRefused,
         "a templateMenu SubControl lies inside another templateMenu; skin document refused"},
        {"a menu template in a list's row template", MenuTemplatesInARowTemplate, 1, kRefused,
         "a templateMenu SubControl lies inside a templateItem; skin document refused"},
        {"menu bars in the menus they copy", MenuBarsInTheirOwnMenus, 2, kControlsBuilt,
         "a template other than a list's row is copied inside another template's copy; such copies are "
         "refused"},
        {"a menu bar whose menus have rows", MenuBarWithPopupRows, 8, kControlsBuilt, nullptr},
        {"a list whose row template is large", FatRowTemplate, 16, kTemplateBudget, budgetSpent.c_str()},
        {"siblings that follow their parent's size", ParentSizedSiblings, 250, kPlacements, nullptr},
        {"siblings stacked under a parent that grows to them", StackedSiblings, 250, kPlacements, nullptr},
        {"siblings stacked in a view that measures them, the first growing", StackedSiblingsInAMeasuringView,
         250, kPlacementsAsTheFirstGrows, nullptr},
        {"a list of fixed items, each as wide as the widest", FixedItemList, 250, kPlacements, nullptr},
        {"image parts anywhere in the int range", FarImageParts, 6, kImagesInsideTheirFile, nullptr},
        {"parts with bitmaps of their own anywhere in the int range", FarFillParts, 5, kPartPixels, nullptr},
        {"fills as large as the bound, many of them", ManyLargeFills, 6, kPixelsHeld,
         "\" is not made: the bitmaps of the parts alive hold 67108864 pixels"},
        {"a list of fixed items, rebuilt, rebuilt without them and released", FixedItemsInOrderThenNone, 250,
         kFixedItemsComeAndGo, nullptr},
        {"a list of fixed items named in the reverse order, rebuilt, rebuilt without them and released",
         FixedItemsInReverseThenNone, 250, kFixedItemsComeAndGo, nullptr},
    };
    struct Work
    {
        std::uint64_t visits = 0;
        std::uint64_t reallocations = 0;
        std::uint64_t moves = 0;
    };
    // Image parts decode their image as they are built.
    sim::StartGdiplus();
    // Builds the skin of size with the framework's controls and lets it go again.
    const auto build = [&](const Case& c, int size) {
        Work work;
        OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
        const std::string skin = c.skin(size);
        EXPECT_EQ(0, factory->ParseXml(skin.c_str(), skin.size()));
        const OV::RCPtr<CountingMeasurer> measurer = new CountingMeasurer();
        if (c.check == kTextMeasured)
        {
            LoadStringTablesOf(*factory, skin);
        }
        MakeApp(factory);
        if (c.check == kTextMeasured)
        {
            App().measurementRenderer = measurer;
        }
        EXPECT_EQ(0, App().RunApplicationStartup());
        Register(*factory);
        // Placements, and the children looked at to measure a view's content.
        const auto placing = [] {
            return LControl::GetPlacementSteps() + OV::LScrollView::GetContentSteps();
        };
        // The steps of the lists' walks over their items and rows, and of finding the registrations
        // of a client with many distributors.
        const auto registering = [] {
            return OV::LListBox::GetItemSteps() + OV::LNotificationClient::GetDistributorSteps() +
                   OV::GetActiveDistributorSteps();
        };
        const std::uint64_t registeringBefore = registering();
        const std::uint64_t placementsBefore = placing();
        const std::uint64_t pixelsBefore = OV::LBitmap::GetPixelsRequested();
        OV::RCPtr<LControl> main = factory->CreateRootControl(Text(u"mainControl"), nullptr);
        const std::uint64_t placements = placing() - placementsBefore;
        const std::uint64_t pixels = OV::LBitmap::GetPixelsRequested() - pixelsBefore;
        if (!main)
        {
            ADD_FAILURE() << "no mainControl";
            return work;
        }
        const OV::RCPtr<OV::LNotificationDistributor::LNotificationClientPool> siblingKeys =
            main->FindClientPool(OV::InternNotificationID(u"NID_SIBLING_KEY"));
        if (c.refusal != nullptr)
        {
            EXPECT_NE(std::string::npos, sim::DebugOutput::Text().find(c.refusal));
        }
        switch (c.check)
        {
        case kDepth:
            for (const LControl* control = main.Get(); control->GetChildCount() > 0;
                 control = control->GetChildren().GetAt(0, LControl::InsertionOrder).Get())
            {
                ++work.visits;
            }
            EXPECT_EQ(size - 1, static_cast<int>(work.visits));
            break;
        case kControlsBuilt:
            work.visits = static_cast<std::uint64_t>(CountControls(*main));
            break;
        case kTextMeasured:
            EXPECT_EQ(size, main->FindChild(Text(u"label"))->GetText().GetLength());
            work.visits = measurer->characters;
            break;
        case kTemplateBudget: {
            // What the skin names is built, and copies of its templates up to the budget.
            work.visits = static_cast<std::uint64_t>(CountControls(*main));
            std::uint64_t named = 0;
            for (size_t at = skin.find("<SubControl"); at != std::string::npos;
                 at = skin.find("<SubControl", at + 1))
            {
                ++named;
            }
            EXPECT_LE(work.visits, OV::LTemplateBudget::kMaxControls + 2 * named);
            break;
        }
        case kPlacements:
            work.visits = placements;
            EXPECT_TRUE(IsSettled(*main));
            break;
        case kPlacementsAsTheFirstGrows: {
            // As a label given a longer text: the siblings after it move, and the view measures
            // its content once they have, not once for each.
            const auto* view = dynamic_cast<const OV::LScrollView*>(main->GetChildren().GetAt(0, 0).Get());
            if (view == nullptr)
            {
                ADD_FAILURE() << "no view";
                break;
            }
            LControl& first = *view->GetChildren().GetAt(0, LControl::InsertionOrder);
            OV::LayoutPosition position;
            OV::LayoutSize height;
            EXPECT_EQ(0, first.GetLayout()->GetAxisLayout(1, position, height));
            height.abs += 20;
            const std::uint64_t before = placing();
            EXPECT_EQ(0, first.SetAxisLayout(1, position, height));
            work.visits = placements + placing() - before;
            EXPECT_TRUE(IsSettled(*main));
            EXPECT_EQ(10.0 * size + 20, view->GetClientExtent().y);
            break;
        }
        case kRebuiltInTheReverseOrder: {
            // The rebuild keeps every control, each found among the old ones in one step.
            const LControl* first = main->GetChildren().GetAt(0, LControl::InsertionOrder).Get();
            const std::uint64_t before = LControl::GetRebuildMatchSteps();
            factory->SetCurrentSkinIndex(1);
            EXPECT_EQ(0, main->BuildFromDescriptor(factory->FindTopLevelDescriptor(Text(u"mainControl"))));
            work.visits = LControl::GetRebuildMatchSteps() - before;
            EXPECT_EQ(size, main->GetChildCount());
            EXPECT_EQ(
                first,
                main->GetChildren().GetAt(static_cast<unsigned>(size - 1), LControl::InsertionOrder).Get());
            break;
        }
        case kImagesInsideTheirFile:
            for (const OV::ConstRCPtr<OV::LVisualPart>& part : LookParts(*main))
            {
                if (!part || !part->GetBitmap())
                {
                    ADD_FAILURE() << "an image part without its image";
                    continue;
                }
                const OV::RectT<LONG>& rect = part->GetBitmap()->GetRect();
                EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.width >= 0 && rect.height >= 0 &&
                            std::int64_t{rect.x} + rect.width <= 10 &&
                            std::int64_t{rect.y} + rect.height <= 10)
                    << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height;
                ++work.visits;
            }
            EXPECT_EQ(size, static_cast<int>(work.visits));
            break;
        case kPartPixels: {
            const std::vector<OV::ConstRCPtr<OV::LVisualPart>> parts = LookParts(*main);
            EXPECT_EQ(size, std::count_if(parts.begin(), parts.end(), [](const auto& part) {
                          return part && part->GetBitmap();
                      }));
            // Each part's bitmap at most 4096 pixels on its long axis times 3 on its short one, or
            // its image file's 10 x 10.
            work.visits = pixels;
            EXPECT_LE(pixels, static_cast<std::uint64_t>(size) * 4096 * 3);
            break;
        }
        case kPixelsHeld:
            work.visits = pixels;
            EXPECT_LE(pixels, OV::LVisualPart::kMaxPixelsHeld);
            break;
        case kFixedItemsComeAndGo: {
            const OV::RCPtr<OV::LListBox> list(
                dynamic_cast<OV::LListBox*>(main->FindChild(Text(u"list")).Get()));
            if (!list)
            {
                ADD_FAILURE() << "no list";
                break;
            }
            EXPECT_EQ(size, list->GetItemControlCount());
            EXPECT_EQ(size, list->GetDistributorCount());
            EXPECT_TRUE(list->GetItemControl(size - 1)->GetName() == Text::Format(u"item%d", size));
            // Kept and rebuilt: in the skin's order each takes its slot again; in the reverse order
            // only item1 finds its slot free.
            factory->SetCurrentSkinIndex(1);
            EXPECT_EQ(0, main->BuildFromDescriptor(factory->FindTopLevelDescriptor(Text(u"mainControl"))));
            EXPECT_EQ(list.Get(), main->FindChild(Text(u"list")).Get());
            const bool reversed = c.skin == FixedItemsInReverseThenNone;
            EXPECT_EQ(reversed ? 1 : size, list->GetItemControlCount());
            EXPECT_EQ(size, list->GetItemCount());
            // Let go of, the first first.
            factory->SetCurrentSkinIndex(2);
            EXPECT_EQ(0, main->BuildFromDescriptor(factory->FindTopLevelDescriptor(Text(u"mainControl"))));
            EXPECT_EQ(0, list->GetItemControlCount());
            EXPECT_EQ(0, list->GetChildCount());
            EXPECT_EQ(0, list->GetDistributorCount());
            EXPECT_EQ(size, list->GetItemCount());
            break;
        }
        default:
            EXPECT_EQ(size, main->GetChildCount());
            break;
        }
        if (c.check == kSiblingsLeaveFirstFirst)
        {
            // The rebuild lets go of the panels in their order.
            factory->SetCurrentSkinIndex(1);
            EXPECT_EQ(0, main->BuildFromDescriptor(factory->FindTopLevelDescriptor(Text(u"mainControl"))));
            EXPECT_EQ(0, main->GetChildCount());
        }
        main = nullptr;
        if (c.check == kFixedItemsComeAndGo)
        {
            work.visits = registering() - registeringBefore + placing() - placementsBefore;
        }
        if ((c.check == kSiblingRegistrations || c.check == kSiblingsLeaveFirstFirst) && siblingKeys)
        {
            EXPECT_EQ(0, siblingKeys->GetClientCount());
            work.visits = siblingKeys->GetStatistics().comparisons;
            work.reallocations = siblingKeys->GetStatistics().reallocations;
            work.moves = siblingKeys->GetStatistics().moves;
        }
        return work;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::DebugOutput::Clear();
        if (c.check == kRefused)
        {
            OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
            const std::string skin = c.skin(c.size);
            EXPECT_EQ(E_FAIL, factory->ParseXml(skin.c_str(), skin.size()));
            EXPECT_NE(std::string::npos, sim::DebugOutput::Text().find(c.refusal));
            // The refused document leaves nothing open that would take in the next one's elements.
            EXPECT_EQ(0, factory->ParseXml(Chain(2).c_str(), 0));
            continue;
        }
        // A row whose size n already fails is not built four times as large.
        const auto results = [] {
            return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int resultsBefore = results();
        const Work n = build(c, c.size);
        if (c.check == kDepth || c.check == kImagesInsideTheirFile || results() != resultsBefore)
        {
            continue;
        }
        const Work fourN = build(c, 4 * c.size);
        // Four times the skin: about four times the work, where a quadratic path takes sixteen.
        EXPECT_LT(fourN.visits, 6 * n.visits);
        // A list that grows geometrically moves to a larger block a few more times, not four times as often.
        EXPECT_LE(fourN.reallocations, n.reallocations + 3);
        EXPECT_LE(fourN.moves, 6 * n.moves);
    }
}

// The copies of a skin's templates hold at most the budget's controls, and give them back as they
// go: rebuilt after another skin, a skin copies its templates as it did the first time. Each skin
// has a budget of its own: rebuilt into a skin of a second document whose rows are larger, the
// lists it keeps get all their rows while the rows of the lists it drops still live.
TEST_F(ControlBuildTest, TemplateCopiesDrawOnTheirSkinsBudgetAndGiveItBack)
{
    constexpr int kRows = OV::LListBox::kMaxItemControls;
    // Rows of three controls; the sixth list's pass the budget.
    const std::string first = SkinAround(RowLists({"keep0", "keep1", "gone0", "gone1", "gone2", "gone3"}, 2));
    // Rows of five controls.
    const std::string second = SkinAround(RowLists({"keep0", "keep1"}, 4));
    OV::RCPtr<LControlFactory> factory = StartWithSkins({first, second});
    OV::RCPtr<LControl> main = factory->CreateRootControl(Text(u"mainControl"), nullptr);
    ASSERT_TRUE(main);
    const auto rows = [&](const char16_t* name) {
        const auto* list = dynamic_cast<const OV::LListBox*>(main->FindChild(Text(name)).Get());
        return list != nullptr ? list->GetItemControlCount() : -1;
    };
    const auto rowControls = [&](const char16_t* name) {
        const auto* list = dynamic_cast<const OV::LListBox*>(main->FindChild(Text(name)).Get());
        return list != nullptr && list->GetItemControl(0) ? CountControls(*list->GetItemControl(0)) : -1;
    };
    for (const char16_t* name : {u"keep0", u"keep1", u"gone0", u"gone1", u"gone2"})
    {
        EXPECT_EQ(kRows, rows(name));
    }
    // The last row begins below the budget.
    EXPECT_EQ((OV::LTemplateBudget::kMaxControls - 5 * kRows * 3 + 2) / 3, rows(u"gone3"));

    factory->SetCurrentSkinIndex(1);
    ASSERT_EQ(0, factory->RebuildControlForSkin(main));
    EXPECT_FALSE(main->FindChild(Text(u"gone0")));
    for (const char16_t* name : {u"keep0", u"keep1"})
    {
        EXPECT_EQ(kRows, rows(name));
        EXPECT_EQ(5, rowControls(name));
    }

    factory->SetCurrentSkinIndex(0);
    ASSERT_EQ(0, factory->RebuildControlForSkin(main));
    for (const char16_t* name : {u"keep0", u"keep1"})
    {
        EXPECT_EQ(kRows, rows(name));
        EXPECT_EQ(3, rowControls(name));
    }
}

// Rows of four controls: four lists at their full pool spend the budget to its last control, and a
// fifth list gets no row.
TEST_F(ControlBuildTest, TemplateCopiesSpendTheWholeBudgetAndNoMore)
{
    constexpr int kRows = OV::LListBox::kMaxItemControls;
    static_assert(4 * kRows * 4 == OV::LTemplateBudget::kMaxControls);
    const std::string skin = SkinAround(RowLists({"full0", "full1", "full2", "full3", "over"}, 3));
    OV::RCPtr<LControlFactory> factory = StartWithSkins({skin});
    OV::RCPtr<LControl> main = factory->CreateRootControl(Text(u"mainControl"), nullptr);
    ASSERT_TRUE(main);
    const auto list = [&](const char16_t* name) {
        return dynamic_cast<const OV::LListBox*>(main->FindChild(Text(name)).Get());
    };
    for (const char16_t* name : {u"full0", u"full1", u"full2", u"full3"})
    {
        const OV::LListBox* full = list(name);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(kRows, full->GetItemControlCount());
        EXPECT_EQ(4, CountControls(*full->GetItemControl(kRows - 1)));
    }
    ASSERT_NE(list(u"over"), nullptr);
    EXPECT_EQ(0, list(u"over")->GetItemControlCount());
}

// Each pass over a control's children ends in one notice to it, however many children the pass
// places: when its children are built, when the first of a stack grows and the walk after it moves
// the two below, and when a rebuild re-attaches them.
TEST_F(ControlBuildTest, EachPassOverTheChildrenEndsInOneNotice)
{
    const std::string skin = StackedSiblings(3);
    OV::RCPtr<LControlFactory> factory = StartWithSkins({skin});
    OV::RCPtr<LControl> main = factory->CreateRootControl(Text(u"mainControl"), nullptr);
    ASSERT_TRUE(main);
    auto* stack = dynamic_cast<TestPanel*>(main->FindChild(Text(u"stack")).Get());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(1, stack->childrenPlacedCalls) << "built";

    LControl& first = *stack->FindChild(Text(u"s0"));
    OV::LayoutPosition position;
    OV::LayoutSize height;
    ASSERT_EQ(0, first.GetLayout()->GetAxisLayout(1, position, height));
    height.abs += 20;
    stack->childrenPlacedCalls = 0;
    ASSERT_EQ(0, first.SetAxisLayout(1, position, height));
    EXPECT_EQ(40.0, stack->FindChild(Text(u"s2"))->GetY());
    EXPECT_EQ(1, stack->childrenPlacedCalls) << "the first grew";

    stack->childrenPlacedCalls = 0;
    ASSERT_EQ(0, factory->RebuildControlForSkin(main));
    EXPECT_EQ(1, stack->childrenPlacedCalls) << "rebuilt";
}

// When their parent grows, a long row of siblings that follow its size move one after another:
// they are placed in a loop, not each from inside the placement of the one before (a stack frame
// per sibling), so however long the row, it fits the user-interface thread's stack.
TEST_F(ControlBuildTest, SiblingsThatFollowTheirParentMoveInALoopOnTheUserInterfaceStack)
{
    constexpr int kSiblings = 6000;
    const std::string skin = ParentSizedSiblings(kSiblings);
    OV::RCPtr<LControlFactory> factory = StartWithSkins({skin});
    OV::RCPtr<LControl> main;
    // The holder grows to its wide sibling once the row is built.
    sim::OnPanelStack([&] { main = factory->CreateRootControl(Text(u"mainControl"), nullptr); });
    ASSERT_TRUE(main);
    const OV::RCPtr<LControl> holder = main->FindChild(Text(u"holder"));
    ASSERT_TRUE(holder);
    // The siblings of the row not as wide as the holder's client area.
    const auto behind = [&] {
        int count = 0;
        for (int i = 0; i < kSiblings; ++i)
        {
            const OV::RCPtr<LControl>& sibling =
                holder->GetChildren().GetAt(static_cast<unsigned>(i), LControl::InsertionOrder);
            count += sibling->GetWidth() == holder->GetWidth() - 2 ? 0 : 1;
        }
        return count;
    };
    EXPECT_EQ(202.0, holder->GetWidth());
    EXPECT_EQ(0, behind());
    OV::LayoutPosition position;
    OV::LayoutSize size;
    ASSERT_EQ(0, holder->GetLayout()->GetAxisLayout(0, position, size));
    size.abs = 500;
    sim::OnPanelStack([&] { holder->SetAxisLayout(0, position, size); });
    EXPECT_EQ(500.0, holder->GetWidth());
    EXPECT_EQ(0, behind());
}

// A control's release nests no deeper than once, however deep its chain of descendants.
class NestingLabel : public TestLabel
{
public:
    NestingLabel(const OV::ConstRCPtr<LControl>& parent, const Text& name) : TestLabel(parent, name) {}

    OV::OVRESULT ReleaseInternalReferences() override
    {
        deepest = std::max(deepest, ++depth);
        const OV::OVRESULT result = TestLabel::ReleaseInternalReferences();
        --depth;
        return result;
    }

    static int depth;
    static int deepest;
};

int NestingLabel::depth = 0;
int NestingLabel::deepest = 0;

// A chain made by hand is not bounded by the skin. It is built without a walk up the chain per
// level (a new control at its end looks no further than its parent), and it goes away in a loop,
// without a release nested in its parent's per level (which a deep enough chain would overflow the
// stack with).
TEST_F(ControlBuildTest, AHandMadeChainIsBuiltWithoutAWalkUpItAndGoesAwayWithoutANestedRelease)
{
    struct Cost
    {
        std::uint64_t buildSteps;
        int deepestRelease;
    };
    const auto chain = [](int levels) {
        NestingLabel::deepest = 0;
        const std::uint64_t before = LControl::GetAncestorSteps();
        OV::RCPtr<LControl> top(new NestingLabel(nullptr, Text(u"top")));
        OV::RCPtr<LControl> bottom = top;
        for (int level = 0; level < levels; ++level)
        {
            bottom = new NestingLabel(bottom, Text(u"c"));
        }
        const std::uint64_t buildSteps = LControl::GetAncestorSteps() - before;
        bottom = nullptr;
        top = nullptr;
        EXPECT_EQ(0, NestingLabel::depth);
        return Cost{buildSteps, NestingLabel::deepest};
    };
    const Cost n = chain(250);
    const Cost n4 = chain(1000);
    ASSERT_LE(n.deepestRelease, 2);
    EXPECT_EQ(n.deepestRelease, n4.deepestRelease);
    EXPECT_GE(n.buildSteps, 250u);
    EXPECT_LE(n4.buildSteps, 4 * n.buildSteps + 4);
}

// Looks are appended one at a time, as many as the longest look list a skin may give: the looks
// grow geometrically, so 4n appends move them to a larger block a few more times than n appends
// do, not four times as often (a move shows as a new address of the first look).
TEST_F(ControlBuildTest, LongestLookListsAppendInLinearTime)
{
    const OV::RCPtr<OV::LLook> look = OV::LLook::Create(OV::LLookDescriptor::Create(u"look"), false);
    const auto moves = [&](int looks) {
        OV::RCPtr<LControl> parent(new TestLabel(nullptr, Text(u"parent")));
        OV::RCPtr<LControl> child(new TestLabel(parent, Text(u"child")));
        int moved = 0;
        const OV::RCPtr<OV::LLook>* first = nullptr;
        for (int i = 0; i < looks; ++i)
        {
            EXPECT_EQ(i, child->AddLook(i % 2 == 0 ? look : OV::RCPtr<OV::LLook>()));
            if (&child->GetLook(0) != first)
            {
                first = &child->GetLook(0);
                ++moved;
            }
        }
        EXPECT_EQ(looks, child->GetLookCount());
        EXPECT_EQ(look.Get(), child->GetLook(looks - 2).Get());
        EXPECT_EQ(0.0f, child->GetLookWeight(looks - 1));
        return moved;
    };
    const int n = moves(0x1000);
    ASSERT_LE(moves(0x4000), n + 3);
    // The longest list a skin may give.
    moves(0x10000);
}
} // namespace
