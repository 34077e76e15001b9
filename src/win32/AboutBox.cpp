/*
 * Builds the About box and closes it through its one button. The constructor makes the window,
 * then the fonts, then the controls that need both; a click arrives in Command and goes by way of
 * Button1Click to OKClick. The labels are measured in their font so that each can be centred.
 */
#include "AboutBox.h"

#include "Controls.h"

#include <string>

AboutBox* aboutBox = nullptr;

namespace {

constexpr int GroupBoxWidth = 457;

// A label that sizes itself to its text and stands centred on the group box's centre line.
HWND AddCentredLabel(HWND parent, int id, const std::wstring& text, int top, HFONT font) {
    const HDC dc = GetDC(parent);
    // The text is measured in whichever font the context holds, so the label's font goes in first;
    // the old one is put back before the context is released.
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(parent, dc);
    // The extent is in this display's pixels; the geometry is designed at 96 pixels per inch.
    const int width = MulDiv(extent.cx, 96, Scaled(96));
    const int height = MulDiv(extent.cy, 96, Scaled(96));
    return AddControl(parent, id, L"STATIC", text.c_str(), SS_LEFT | SS_NOPREFIX,
                      {(GroupBoxWidth - width) / 2, top, width, height}, font);
}

} // namespace

AboutBox::AboutBox() {
    CreateDialogWindow(L"About Tavlik", {279, 147}, {458, 254});
    // The fonts are members because the controls go on drawing with them after the constructor
    // ends.
    labelFont_ = MakeFont(L"MS Sans Serif", -32, ANSI_CHARSET);
    buttonFont_ = MakeFont(L"Lucida Handwriting", -16, ANSI_CHARSET);
    GroupBox1 = AddControl(hwnd_, ControlId::GroupBox1, L"BUTTON", L"", BS_GROUPBOX,
                           {0, 0, GroupBoxWidth, 193}, FormFont());
    Label1 = AddCentredLabel(hwnd_, ControlId::Label1, L"Tavlik", 16, labelFont_.get());
    Label4 =
        AddCentredLabel(hwnd_, ControlId::Label4, L"V " TAVLIK_VERSION_W, 48, labelFont_.get());
    Label2 = AddCentredLabel(hwnd_, ControlId::Label2, L"By the Tavlik team", 80, labelFont_.get());
    Label3 =
        AddCentredLabel(hwnd_, ControlId::Label3, L"tavlik.example.org", 112, labelFont_.get());
    Label5 = AddCentredLabel(hwnd_, ControlId::Label5, L"Source available upon request", 152,
                             labelFont_.get());
    Button1 =
        AddControl(hwnd_, ControlId::Button1, L"BUTTON", L"Whoop De Doo",
                   WS_TABSTOP | BS_PUSHBUTTON, {0, 200, GroupBoxWidth, 49}, buttonFont_.get());
    aboutBox = this;
}

void AboutBox::Button1Click() {
    OKClick();
}

// Buttons send other notifications too, so the code is tested as well as the id.
void AboutBox::Command(int id, int code) {
    if (id == ControlId::Button1 && code == BN_CLICKED)
        Button1Click();
}
