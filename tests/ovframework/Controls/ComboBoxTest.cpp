/*
 * Tests the combo box in a simulated window, from its skin and string table to its drawing. The
 * helpers at the top compose the skin text, and the fixture loads several boxes that differ in
 * their room, entries and parts, then records notifications from two of them. The tests open and
 * close the lists by mouse, keys and code and compare the chosen index, the shown text, the list's
 * place and the order of notifications. Heard empties the record as it reads it, so a test sees
 * what happened since the previous call. A derived fixture repeats the setup with another renderer
 * to compare pixels.
 */
#include "ovframework/Controls/ComboBox.h"

#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/TextBox.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"
#include "tests/support/graphics/GdiplusSession.h"

#include <gtest/gtest.h>

namespace
{
using OV::LComboBox;
using OV::LControl;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// The value goes into the markup unescaped, so it must not contain characters that XML reserves.
std::string Param(const std::string& id, const std::string& value)
{
    return "<CreateParam ID=\"" + id + "\">" + value + "</CreateParam>";
}

// The string table of the top control's child name.
std::string Strings(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The table is tied to its control through the ID, so name must equal the name given to Combo.
    std::string table = "<StringTable ID=\"Test.Panel|" + name + "\">";
    for (const auto& [id, text] : entries)
    {
        table += "<String ID=\"" + id + "\"><Locale LCID=\"9\">" + text + "</Locale></String>";
    }
    return table + "</StringTable>";
}

// The number in the ID is the entry's position: {"32000", "44100"} becomes ITEM.0 and ITEM.1.
std::vector<std::pair<std::string, std::string>> Items(std::vector<std::string> texts)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        entries.emplace_back("ITEM." + std::to_string(i), texts[i]);
    }
    return entries;
}

std::vector<std::pair<std::string, std::string>> NumberedItems(int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
    {
        texts.push_back("entry " + std::to_string(i));
    }
    return Items(texts);
}

// A combo box of 100 x 20 at (x, y) whose list, 100 wide with 20-pixel rows, floats above its
// siblings; listLayout adds to the list's layout, a text box is given for the typing kind.
std::string Combo(const char* name, int x, int y, const std::string& params,
                  const std::string& listLayout = "", bool withTextBox = false)
{
    // The text box is 80 wide in a box of 100, which leaves a 20-pixel strip at the right where a
    // press reaches the combo box itself. The parameter list is left out altogether when there are
    // no parameters.
    return std::string("<SubControl Class=\"") +
           (withTextBox ? "Framework.ComboTextBox" : "Framework.ComboBox") + "\" Name=\"" + name +
           "\" XPositionAbs=\"" + std::to_string(x) + "\" YPositionAbs=\"" + std::to_string(y) +
           "\" XSizeAbs=\"100\" YSizeAbs=\"20\"><Skin Name=\"comboSkin\" LookList=\"buttonLooks\"/>" +
           (params.empty() ? std::string() : "<CreateParamList>" + params + "</CreateParamList>") +
           "<SubControl Class=\"Framework.ListBox\" Name=\"listBox\" XSizeAbs=\"100\" YSizeAbs=\"60\" "
           "ClipToParent=\"false\" Z_Order=\"10\" " +
           listLayout +
           "><Skin Name=\"listSkin\" LookList=\"oneLook\"/>"
           "<SubControl Class=\"Framework.ListBoxItem\" Name=\"templateItem\" XSizeToControl=\"Client\" "
           "XSizeRel=\"1\" YSizeAbs=\"20\"><Skin Name=\"itemSkin\" LookList=\"redLooks\"/></SubControl>"
           "</SubControl>" +
           (withTextBox
                ? "<SubControl Class=\"Framework.TextBox\" Name=\"textBox\" XSizeAbs=\"80\" YSizeAbs=\"20\">"
                  "<Skin Name=\"textSkin\" LookList=\"buttonLooks\"/></SubControl>"
                : "") +
           "</SubControl>";
}

// The skin with the look list "redLooks": the plain look in red, for the lists' rows.
std::string WithRedRows(std::string skin)
{
    // Replacing zero characters inserts the text in front of the marker. A marker that the skin
    // lacks makes find return npos, and replace then throws std::out_of_range.
    auto replace = [&skin](const std::string& marker, const std::string& before) {
        skin.replace(skin.find(marker), 0, before);
    };
    // Copies the plain look as a whole; 7 is the length of "</Look>", so that the closing tag is
    // included.
    const size_t plain = skin.find("<Look Name=\"plain\">");
    std::string red = skin.substr(plain, skin.find("</Look>", plain) + 7 - plain);
    // The counts 5 and 8 are the lengths of "plain" and "fillPart". Just the first occurrence of
    // each is renamed, which is the look's name and its client part.
    red.replace(red.find("plain"), 5, "red");
    red.replace(red.find("fillPart"), 8, "redPart");
    std::string entries;
    // Indexes 0 to 13 all show the same look, so a row is red whatever its state, selected or
    // under the pointer included.
    for (int i = 0; i < 14; ++i)
    {
        entries += "<Look Name=\"red\" Index=\"" + std::to_string(i) + "\"/>";
    }
    replace("</Colorizers>", "<Colorizer Name=\"red\" ColorType=\"SolidFill\" Color=\"0xFFFF0000\"/>");
    replace("</Parts>",
            "<Part Name=\"redPart\" Width=\"4\" Height=\"4\" ResizeType=\"Stretch\" ColorizerName=\"red\"/>");
    replace("</Looks>", red);
    replace("</LookLists>", "<LookList Name=\"redLooks\" NumLooks=\"14\">" + entries + "</LookList>");
    return skin;
}

class ComboBoxTest : public controlstest::WindowInputFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before Load is called.
        controlstest::WindowInputFixture::SetUp();
        const auto rates = Items({"32000", "44100", "48000"});
        // The controls are placed so that the tests can click at fixed window coordinates. "rates"
        // starts on its third entry, while "typed" asks for index 5 of three entries and so starts
        // with no choice.
        Load(WithRedRows(controlstest::WindowSkinWith(
                 Combo("rates", 10, 10, Param("INITIAL_SELECTED_INDEX", "2")) +
                 Combo("typed", 150, 10, Param("INITIAL_SELECTED_INDEX", "5"), "", true) +
                 // 40 pixels above the window's bottom, ten entries: no room below.
                 Combo("low", 150, 240, "") +
                 // 120 pixels free below, at most 100 high by the skin.
                 Combo("capped", 270, 155, "", "YMaxSizeAbs=\"100\"") +
                 "<SubControl Class=\"Framework.ComboBox\" Name=\"listless\" XPositionAbs=\"300\" "
                 "YPositionAbs=\"60\" XSizeAbs=\"60\" YSizeAbs=\"20\"><Skin Name=\"comboSkin\" "
                 "LookList=\"buttonLooks\"/></SubControl>"
                 // Beneath where the first box's list opens.
                 "<SubControl Class=\"Framework.Button\" Name=\"under\" XPositionAbs=\"10\" "
                 "YPositionAbs=\"40\" "
                 "XSizeAbs=\"100\" YSizeAbs=\"40\"><Skin Name=\"underSkin\" "
                 "LookList=\"buttonLooks\"/></SubControl>"
                 "<SubControl Class=\"Framework.Button\" Name=\"other\" XPositionAbs=\"300\" "
                 "YPositionAbs=\"10\" "
                 "XSizeAbs=\"40\" YSizeAbs=\"20\"><Skin Name=\"otherSkin\" "
                 "LookList=\"buttonLooks\"/></SubControl>")),
             Strings("rates", rates) + Strings("typed", rates) + Strings("low", NumberedItems(10)) +
                 Strings("capped", NumberedItems(10)),
             m_RendererKind);
        // Tests use this box without looking it up again; the assertions stop the setup if the box
        // or its list was not built.
        m_Rates = Find<LComboBox>(u"rates");
        ASSERT_TRUE(m_Rates);
        ASSERT_TRUE(m_Rates->GetListBox());
        // "low" and "capped" are not listened to, so opening them leaves no trace in Heard.
        for (const char16_t* name : {u"rates", u"typed"})
        {
            for (const char16_t* id :
                 {u"NID_SELECTION_CHANGE", u"NID_DROPDOWN_OPENING", u"NID_TEXTBOX_VALIDATED"})
            {
                Log().Listen(Find<LControl>(name), id);
            }
        }
    }
    void TearDown() override
    {
        // The reference is dropped first, as it would otherwise keep the combo box alive while the
        // base fixture takes the window down.
        m_Rates = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    // Returns the record as "sender id" strings in order of arrival and clears it. Some tests call
    // it just to discard what came before.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> heard;
        for (const controlstest::Heard& entry : Log().heard)
        {
            heard.push_back(entry.sender + " " + entry.id);
        }
        Log().heard.clear();
        return heard;
    }
    static std::string Shown(const LControl& control) { return control.GetText().ToUTF8().GetString(); }

    RCPtr<LComboBox> m_Rates;
    // Must be set before SetUp runs, which hands it to Load; ComboBoxPixels does so.
    int m_RendererKind = -1;
};

TEST_F(ComboBoxTest, TheEntriesComeFromTheAttributesWithTheInitialChoiceShownQuietly)
{
    EXPECT_EQ(m_Rates->GetListBox()->GetItemCount(), 3);
    EXPECT_EQ(m_Rates->GetSelectedIndex(), 2);
    EXPECT_EQ(Shown(*m_Rates), "48000");
    RCPtr<LComboBox> typed = Find<LComboBox>(u"typed");
    // The initial index 5 is out of range and leaves the box without a choice and without text.
    EXPECT_EQ(typed->GetSelectedIndex(), -1);
    EXPECT_EQ(Shown(*typed), "");
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    // Focus is moved away first, so that look 0 is seen before look 1 shows the focus.
    Find<LControl>(u"other")->SetFocus(true);
    EXPECT_EQ(m_Rates->GetVisibleLookIndex(), 0);
    m_Rates->SetFocus(true);
    EXPECT_EQ(m_Rates->GetVisibleLookIndex(), 1);

    // The current index again raises nothing; -1 keeps the text.
    EXPECT_EQ(m_Rates->SetSelection(2), 2);
    EXPECT_EQ(m_Rates->SetSelection(-1), -1);
    EXPECT_EQ(Shown(*m_Rates), "48000");
    EXPECT_TRUE(Heard().empty());
    // Index -1 cleared the choice silently, so this is a real change and the one notification
    // heard below. Index 7 is refused with -1 and raises nothing.
    EXPECT_EQ(m_Rates->SetSelection(1), 1);
    EXPECT_EQ(Shown(*m_Rates), "44100");
    EXPECT_EQ(m_Rates->SetSelection(7), -1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"rates NID_SELECTION_CHANGE"}));

    // Text set from code selects the entry of that text, ignoring case.
    m_Rates->SetItemText(0, Text(u"Auto"));
    EXPECT_EQ(m_Rates->SetText(Text(u"AUTO")), 0);
    EXPECT_EQ(m_Rates->GetSelectedIndex(), 0);
    EXPECT_EQ(Shown(*m_Rates), "Auto");
    // Renaming the chosen entry renames the text.
    EXPECT_EQ(m_Rates->SetItemText(0, Text(u"Internal")), 0);
    EXPECT_EQ(Shown(*m_Rates), "Internal");
    // Three entries end at index 2, so index 3 is refused; so is null item data.
    EXPECT_EQ(m_Rates->SetItemText(3, Text(u"x")), E_INVALIDARG);
    EXPECT_EQ(m_Rates->SetItemData(0, nullptr), E_INVALIDARG);
    // Shrinking the entries below the choice drops it.
    m_Rates->SetSelection(2);
    // Two entries leave the indexes 0 and 1, and the chosen index 2 no longer exists.
    EXPECT_EQ(m_Rates->SetItemCount(2), 2);
    EXPECT_EQ(m_Rates->GetSelectedIndex(), -1);

    // Without its list a box refuses everything.
    RCPtr<LComboBox> listless = Find<LComboBox>(u"listless");
    ASSERT_TRUE(listless);
    // The calls that work on the list fail with E_FAIL, SetSelection answers -1 and SetItemText
    // E_INVALIDARG: the codes differ, and callers can't test for a single one.
    EXPECT_EQ(listless->Initialize(), E_FAIL);
    EXPECT_EQ(listless->SetSelection(0), -1);
    EXPECT_EQ(listless->SetItemCount(3), E_FAIL);
    EXPECT_EQ(listless->ShowDropDown(true), E_FAIL);
    EXPECT_EQ(listless->ApplyListSizeLimits(), E_FAIL);
    EXPECT_EQ(listless->SetItemText(0, Text(u"x")), E_INVALIDARG);
    EXPECT_FALSE(listless->IsDroppedDown());
    // The middle of the listless box: a press must not mark it as dropped down either.
    Click(330, 70);
    EXPECT_FALSE(listless->IsDroppedDown());
}

TEST_F(ComboBoxTest, TheListOpensBelowOrAboveAsHighAsTheSpaceAllows)
{
    struct Row
    {
        const char16_t* combo;
        double top; // of the list, in the window
        double height;
    } rows[] = {
        {u"rates", 30, 60},    // three entries, room below
        {u"low", 40, 200},     // no room below: above, all ten entries
        {u"capped", 175, 100}, // the skin's maximum, below
    };
    for (const Row& row : rows)
    {
        RCPtr<LComboBox> combo = Find<LComboBox>(row.combo);
        SCOPED_TRACE(Shown(*combo) + std::string(Text(row.combo).ToUTF8().GetString()));
        // The click goes to the middle of the 100 x 20 box, wherever the row's box stands.
        const OV::PointT<double> corner = combo->GetRootRect();
        Click(static_cast<LONG>(corner.x) + 50, static_cast<LONG>(corner.y) + 10);
        ASSERT_TRUE(combo->IsDroppedDown());
        EXPECT_EQ(combo->GetListBox()->GetRootRect().y, row.top);
        EXPECT_EQ(combo->GetListBox()->GetHeight(), row.height);
        // Closed again before the next row, so that no open list affects the following click.
        Keys({VK_ESCAPE});
        EXPECT_FALSE(combo->IsDroppedDown());
    }
    // Three lists were opened, but one opening is heard, since of these boxes just "rates" has a
    // listener. Escape adds no selection change.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"rates NID_DROPDOWN_OPENING"}));

    // More entries while open: placed again, taller.
    Click(60, 20);
    ASSERT_TRUE(m_Rates->IsDroppedDown());
    // Five rows of 20 make 100, where three made 60; the list stays open meanwhile.
    EXPECT_EQ(m_Rates->SetItemCount(5), 5);
    EXPECT_TRUE(m_Rates->IsDroppedDown());
    EXPECT_EQ(m_Rates->GetListBox()->GetHeight(), 100);
}

TEST_F(ComboBoxTest, APressOpensAnotherClosesAndLeavingTheBoxCloses)
{
    RCPtr<OV::LListBox> list = m_Rates->GetListBox();
    Click(60, 20);
    ASSERT_TRUE(m_Rates->IsDroppedDown());
    // The list opens on the shown entry and takes the focus.
    EXPECT_TRUE(list->HasFocus());
    // The caret starts on index 2, the initial choice, so the arrow keys move on from the shown
    // entry.
    EXPECT_EQ(list->m_Caret, 2);
    EXPECT_EQ(m_Rates->GetVisibleLookIndex(), 5);
    // The same press that opened the list closes it. The pointer still rests on the box, and the
    // closed look is 3, not the 1 that a focused box shows without the pointer.
    Click(60, 20);
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    EXPECT_EQ(m_Rates->GetVisibleLookIndex(), 3);
    Click(60, 20);
    EXPECT_TRUE(m_Rates->IsDroppedDown());

    Click(320, 20); // another control
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    EXPECT_EQ(m_Rates->GetVisibleLookIndex(), 0);

    Click(60, 20);
    sim::Input::Deactivate(); // another program
    Pump();
    EXPECT_FALSE(m_Rates->IsDroppedDown());

    // The focus given to the box from code closes it; the next press opens again.
    sim::Input::Activate(m_Handle);
    Click(60, 20);
    m_Rates->SetFocus(true);
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    Click(60, 20);
    EXPECT_TRUE(m_Rates->IsDroppedDown());
    // None of the ways of closing tried so far has changed the choice.
    EXPECT_EQ(Shown(*m_Rates), "48000");
    m_Rates->SetEnabled(false);
    EXPECT_EQ(m_Rates->GetVisibleLookIndex(), 6);
}

TEST_F(ComboBoxTest, AnEntryIsChosenByDraggingOrClickingOntoIt)
{
    // Pressed on the box, dragged onto the second entry (y 50 to 70) and let go there.
    Press(60, 20);
    // The first move enters the first row, y 30 to 50, the second one the next row.
    MoveTo(60, 45);
    MoveTo(60, 60);
    // While the button is held the caret follows the pointer; the choice is made at the release.
    EXPECT_EQ(m_Rates->GetListBox()->m_Caret, 1);
    Release();
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    EXPECT_EQ(m_Rates->GetSelectedIndex(), 1);
    EXPECT_EQ(Shown(*m_Rates), "44100");
    // Discards the notifications of the drag, so that the later comparison covers the second
    // gesture alone.
    Heard();

    // Opened by a click, chosen by another: the list floats over the button beneath, which is
    // drawn first and hit last.
    Find<LControl>(u"under")->SetText(Text(u"beneath"));
    Click(60, 20);
    ASSERT_TRUE(m_Rates->IsDroppedDown());
    // Clearing the calls and then forcing a paint with UpdateWindow leaves the calls of this
    // repaint in the record.
    m_Renderer->ClearCalls();
    InvalidateRect(m_Handle, nullptr, FALSE);
    UpdateWindow(m_Handle);
    std::vector<std::string> texts;
    for (const std::string& call : m_Renderer->Texts("DrawText"))
    {
        // Cuts a call down to its quoted text. The prefix DrawText, a space and the opening quote
        // take up 10 characters, so the search from 10 finds the closing quote: for "32000" that
        // is position 15, and 16 characters are kept.
        texts.push_back(call.substr(0, call.find('"', 10) + 1));
    }
    // Three entries and the button's text make four; the check also keeps end() - 3 below within
    // the vector.
    ASSERT_GE(texts.size(), 4u);
    // What is drawn last lies on top, so the three entries must be the last texts, after the
    // button's "beneath".
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"DrawText \"32000\"", "DrawText \"44100\"", "DrawText \"48000\""}));
    EXPECT_NE(std::find(texts.begin(), texts.end() - 3, "DrawText \"beneath\""), texts.end() - 3);
    MoveTo(60, 40);
    // At y 40 the first entry (30 to 50) and the button (from 40) overlap, so the choice proves
    // that the list is hit first.
    Click(60, 40);
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    EXPECT_EQ(Shown(*m_Rates), "32000");
    EXPECT_EQ(Heard(),
              (std::vector<std::string>{"rates NID_DROPDOWN_OPENING", "rates NID_SELECTION_CHANGE"}));
}

TEST_F(ComboBoxTest, TheListTakesOverTheHeldPressWhereItWentDownOnTheBox)
{
    // The list's press point is kept in the box's client coordinates, where the box's own
    // press lies too; each opening press hands over itself, not the press before it.
    RCPtr<OV::LListBox> list = m_Rates->GetListBox();
    // The box stands at (10, 10), so the presses become (50, 10) and (10, 15) in its client
    // coordinates. Two different points are needed to notice a press point left over from the
    // previous opening.
    const POINT presses[] = {{60, 20}, {20, 25}};
    for (const POINT& press : presses)
    {
        SCOPED_TRACE(press.x);
        Press(press.x, press.y);
        ASSERT_TRUE(m_Rates->IsDroppedDown());
        EXPECT_TRUE(list->HasCapture());
        EXPECT_EQ(list->GetPressPoint(), (OV::PointT<double>{press.x - 10.0, press.y - 10.0}));
        // Letting go on the box leaves the list open; the click after it closes the list, so that
        // the next press opens it afresh.
        Release();
        Click(press.x, press.y);
        ASSERT_FALSE(m_Rates->IsDroppedDown());
    }
}

TEST_F(ComboBoxTest, DownOpensAFocusedBoxArrowsAndEnterChooseEscapeCloses)
{
    m_Rates->SetFocus(true);
    ASSERT_TRUE(m_Rates->HasFocus());
    Keys({VK_DOWN});
    ASSERT_TRUE(m_Rates->IsDroppedDown());
    // The caret moves from index 2 to 1 and Enter chooses it, which gives "44100".
    Keys({VK_UP});
    Keys({VK_RETURN});
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    EXPECT_EQ(Shown(*m_Rates), "44100");
    EXPECT_EQ(m_Rates->GetSelectedIndex(), 1);

    // With the list closed, Enter opens it just as the down arrow does.
    Keys({VK_RETURN});
    ASSERT_TRUE(m_Rates->IsDroppedDown());
    // Moves the caret without choosing; Escape then drops the move, so index 1 stays and no second
    // selection change is heard.
    Keys({VK_DOWN});
    Keys({VK_ESCAPE});
    EXPECT_FALSE(m_Rates->IsDroppedDown());
    EXPECT_EQ(m_Rates->GetSelectedIndex(), 1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"rates NID_DROPDOWN_OPENING", "rates NID_SELECTION_CHANGE",
                                                 "rates NID_DROPDOWN_OPENING"}));
}

TEST_F(ComboBoxTest, TypedTextChoosesTheMatchingEntryOrKeepsTheText)
{
    RCPtr<LComboBox> typed = Find<LComboBox>(u"typed");
    RCPtr<OV::LTextBox> textBox = typed->GetTextBox();
    ASSERT_TRUE(textBox);
    // The text box's typing and validation reach the combo box's own listeners.
    Log().Listen(typed, u"NID_TEXTBOX_TEXT_CHANGE");
    Log().Listen(typed, u"NID_TEXTBOX_VALIDATING");
    // Opened beside the text box, closed by going into it.
    Click(240, 20);
    ASSERT_TRUE(typed->IsDroppedDown());
    Click(170, 20);
    EXPECT_FALSE(typed->IsDroppedDown());
    struct Row
    {
        const char16_t* text;
        // -1 stands for text that matches no entry: the typed text stays, but nothing is chosen.
        int selected;
    } rows[] = {{u"44100", 1}, {u"12345", -1}, {u"48000", 2}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Text(row.text).ToUTF8().GetString());
        Click(170, 20); // into the text box
        ASSERT_TRUE(textBox->HasFocus());
        // Selects the old text so that typing replaces it; otherwise the characters would be added
        // to the previous row's.
        Keys({VK_CONTROL, 'A'});
        Heard();
        for (const char16_t* c = row.text; *c != 0; ++c)
        {
            sim::Input::Character(*c);
        }
        sim::PumpUntilIdle();
        // Five characters must give five changes. The first one replaces the selected text and
        // still counts as one.
        EXPECT_EQ(Heard(), std::vector<std::string>(std::char_traits<char16_t>::length(row.text),
                                                    "typed NID_TEXTBOX_TEXT_CHANGE"))
            << "one text change a character";
        Keys({VK_RETURN});
        EXPECT_EQ(typed->GetSelectedIndex(), row.selected);
        EXPECT_EQ(Shown(*textBox), Text(row.text).ToUTF8().GetString());
        // The combo box chooses first, then passes the validation on.
        std::vector<std::string> heard{"typed NID_TEXTBOX_VALIDATING", "typed NID_TEXTBOX_VALIDATED"};
        // The selection change goes between the other two. For "12345" the choice falls from 1 to
        // -1 without a selection change.
        if (row.selected >= 0)
        {
            heard.insert(heard.begin() + 1, "typed NID_SELECTION_CHANGE");
        }
        EXPECT_EQ(Heard(), heard);
    }
}
} // namespace

namespace
{
// Runs the same setup with a renderer whose output can be read back from the window.
class ComboBoxPixels : public ComboBoxTest
{
protected:
    void SetUp() override
    {
        // GDI+ and the renderer kind have to be in place before the base SetUp, since that loads
        // the skin and uses the kind.
        sim::StartGdiplus();
        m_RendererKind = 1;
        ComboBoxTest::SetUp();
    }
};

TEST_F(ComboBoxPixels, TheOpenListIsDrawnOverTheControlsBeneathIt)
{
    // Repaints the window and reads one point. (60, 50) lies on the button "under" while the list
    // is closed, and on the rows of the first box's list while it is open.
    auto pixel = [this] {
        InvalidateRect(m_Handle, nullptr, FALSE);
        Pump();
        return sim::WindowImage::Capture(m_Handle).At(60, 50);
    };
    EXPECT_EQ(pixel(), 0xFF808080u);
    Click(60, 20);
    ASSERT_TRUE(m_Rates->IsDroppedDown());
    // Red comes from the rows' look list made by WithRedRows, grey from the button, so the change
    // of colour shows that the list was painted on top.
    EXPECT_EQ(pixel(), 0xFFFF0000u);
}
} // namespace
