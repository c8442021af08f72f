/*
 * Builds one skin holding each control type of the table below, loads it in a window and then
 * creates the types one after another through the control factory. AllTypesSkin and the test walk
 * the same table in the same order, so an entry's position ties a type to its top-level control:
 * entry 2, Framework.ListBox, sits in "type2". For each type the test first asks for the create
 * function, then builds the top-level control and looks up its child "control". Types that need
 * parts get them as skin text placed inside that child.
 */
#include "ovframework/ControlBase/ControlFactory.h"
#include "tests/ovframework/Controls/ListBoxFixture.h"

#include <cstring>
#include <exception>
#include <gtest/gtest.h>
#include <string>

namespace
{
using Text = OV::StringT<WCHAR, char>;

struct TypeCase
{
    // Must be plain ASCII: the test widens it to UTF-16 by copying char by char.
    const char* type;
    // Parts the type needs to build.
    const char* parts;
};

// The row template for the two list box types with plain rows, found under the child name
// "templateItem".
constexpr const char* kListItem =
    R"(<SubControl Class="Framework.ListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1" YSizeAbs="20">
    <Skin Name="itemSkin" LookList="buttonLooks"/></SubControl>)";
// The same template with a "checkBox" button nested in the row, so the box belongs to the row and
// not to the list.
constexpr const char* kCheckedItem =
    R"(<SubControl Class="Framework.CheckedListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
    YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/><SubControl Class="Framework.Button" Name="checkBox"
    XSizeAbs="12" YSizeAbs="12"><Skin Name="boxSkin" LookList="buttonLooks"/></SubControl></SubControl>)";
constexpr const char* kTreeItem =
    R"(<SubControl Class="Framework.TreeViewItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
    YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/><SubControl Class="Framework.Button" Name="checkBox"
    XSizeAbs="12" YSizeAbs="12"><Skin Name="boxSkin" LookList="buttonLooks"/></SubControl></SubControl>)";
// Two levels deep: the combo menu gets a popup menu, which brings its own "templateItem".
// Framework.PopupMenu on its own is built without parts.
constexpr const char* kPopupMenu =
    R"(<SubControl Class="Framework.PopupMenu" Name="popupMenu" YPositionRel="1" XSizeAbs="100" YSizeAbs="40">
    <Skin Name="menuSkin" LookList="buttonLooks"/><SubControl Class="Framework.MenuItem" Name="templateItem"
    XSizeToControl="Client" XSizeRel="1" YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/></SubControl>
    </SubControl>)";
// A complete checked list with its own row template, for the two checked combo box types. Unlike
// kCheckedItem, the row here has no "checkBox" child.
constexpr const char* kCheckedList =
    R"(<SubControl Class="Framework.CheckedListBox" Name="listBox" XSizeAbs="120" YSizeAbs="40"><Skin Name="listSkin"
    LookList="oneLook"/><SubControl Class="Framework.CheckedListBoxItem" Name="templateItem" XSizeToControl="Client"
    XSizeRel="1" YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/></SubControl></SubControl>)";
// Three levels: the panel holds a slider, and the slider holds the same "thumbStart" button that
// kThumb gives to a slider standing alone.
constexpr const char* kSliderPanel =
    R"(<SubControl Class="Framework.ComboSlider.DropDownPanel" Name="dropDownPanel" XSizeAbs="120" YSizeAbs="30">
    <Skin Name="panelSkin" LookList="oneLook"/><SubControl Class="Framework.Slider" Name="slider" XSizeAbs="120"
    YSizeAbs="30"><Skin Name="sliderSkin" LookList="oneLook"/><SubControl Class="Framework.Button" Name="thumbStart"
    XSizeAbs="10" YSizeAbs="10"><Skin Name="thumbSkin" LookList="buttonLooks"/></SubControl></SubControl>
    </SubControl>)";
constexpr const char* kThumb =
    R"(<SubControl Class="Framework.Button" Name="thumbStart" XSizeAbs="10" YSizeAbs="10"><Skin Name="thumbSkin"
    LookList="buttonLooks"/></SubControl>)";

// Every type the framework registers at start-up, in its registration order.
constexpr TypeCase kTypes[] = {
    {"Framework.Button", ""},
    {"Framework.OverlayButton", ""},
    {"Framework.ListBox", kListItem},
    {"Framework.listboxNoScroll", kListItem},
    {"Framework.ListBoxItem", ""},
    {"Framework.CheckedListBox", kCheckedItem},
    {"Framework.CheckedListBoxItem", ""},
    {"Framework.ListBoxWithIcons", kCheckedItem},
    {"Framework.listbox2ColumnSortable", ""},
    {"Framework.ScrollBar", ""},
    {"Framework.ScrollChannel", ""},
    {"Framework.ComboBox", ""},
    {"Framework.ComboTextBox", ""},
    {"Framework.CheckedComboBox", kCheckedList},
    {"Framework.ComboBoxWithIcons", kCheckedList},
    {"Framework.ComboSlider", kSliderPanel},
    {"Framework.ComboSlider.DropDownPanel", ""},
    {"Framework.Slider", kThumb},
    {"Framework.Knob", ""},
    {"Framework.TabControl", ""},
    {"Framework.Label", ""},
    {"Framework.TextBox", ""},
    {"Framework.NumericUpDown", ""},
    {"Framework.Panel", ""},
    {"Framework.ToolTip", ""},
    {"Framework.PopupMenu", ""},
    {"Framework.MenuItem", ""},
    {"Framework.ComboMenu", kPopupMenu},
    {"Framework.MainMenu", ""},
    {"Framework.FileDropper", ""},
    {"Framework.StatusBar", ""},
    {"Framework.SplitterH", ""},
    {"Framework.SplitterV", ""},
    {"Framework.LevelMeter", ""},
    {"Framework.ProgressBar", ""},
    {"Framework.TreeView", kTreeItem},
    {"Framework.TreeViewItem", ""},
    {"Framework.Dropper", ""},
    {"Framework.CenteredSlider", kThumb},
    {"Framework.CenteredSliderBounds", ""},
};

// One top-level control per type, "type0".."typeN", each holding the type as "control".
std::string AllTypesSkin()
{
    std::string skin = controlstest::SkinWith(R"(<Skin Name="topSkin" LookList="oneLook"/>)");
    std::string tops;
    int index = 0;
    for (const TypeCase& c : kTypes)
    {
        // The index goes up once per row, so the 40 rows give "type0" to "type39".
        tops +=
            R"(<SubControl Class="Test.Panel" Name="type)" + std::to_string(index++) +
            R"(" XSizeAbs="400" YSizeAbs="300"><Skin Name="topSkin" LookList="oneLook"/><SubControl Class=")" +
            c.type +
            R"(" Name="control" XPositionAbs="10" YPositionAbs="10" XSizeAbs="120" YSizeAbs="80">
                <Skin Name="controlSkin" LookList="buttonLooks"/>)" +
            c.parts + "</SubControl></SubControl>";
    }
    // The controls go in just before the closing tags, inside the Skin element that is still open.
    // Without that exact pair of tags find would give npos and insert would throw
    // std::out_of_range.
    skin.insert(skin.find("</Skin></Skins>"), tops);
    return skin;
}

using AllControlTypesTest = listtest::ListBoxFixture;

TEST_F(AllControlTypesTest, EveryRegisteredFrameworkTypeBuildsFromASkin)
{
    LoadInWindow(AllTypesSkin());
    int index = 0;
    for (const TypeCase& c : kTypes)
    {
        SCOPED_TRACE(c.type);
        // Counted up before anything can end this pass early, so an unregistered type does not
        // shift the names of the types after it.
        const Text top = Text::Format(u"type%d", index++);
        OV::ControlCreateFunction creator = nullptr;
        try
        {
            const std::u16string name(c.type, c.type + std::strlen(c.type));
            // An unknown type shows up as an exception, which counts as a failure of that type
            // alone; the loop goes on with the next one.
            m_Factory->GetControlCreateFunction(Text(name.c_str()), creator);
        }
        catch (const std::exception&)
        {
            ADD_FAILURE() << "not registered";
            continue;
        }
        OV::RCPtr<OV::LControl> control;
        // If this throws, control stays null and the assertion below ends the whole test, so the
        // types after it are not tried.
        EXPECT_NO_THROW(control = m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(top), nullptr));
        ASSERT_TRUE(control);
        const OV::RCPtr<OV::LControl>& built = control->FindChild(Text(u"control"));
        ASSERT_TRUE(built);
        EXPECT_TRUE(built->IsBuilt());
        // Comes after the last use of built, which is a reference that may lie inside control.
        control->ReleaseInternalReferences();
    }
}
} // namespace
