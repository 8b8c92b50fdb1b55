// The real Win32 window from the window description, with TForm1 and its
// handlers on a recording port, driven through window messages as the
// operator's keys and clicks arrive. Runs under Wine on a display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The serial platform's names before windows.h makes macros of them.
#include "app/tester1.h"
#include "app/tester1_layout.h"
// clang-format off
#include "ui/win32/win32_host.h"
#include "ui/win32/win32_system.h"
#include "win32_support.h"
#include <commctrl.h>
// clang-format on
#undef CreateFile
#undef INVALID_HANDLE_VALUE

namespace {

using win32_support::pump;
using win32_support::pumpUntil;

// A port that records what the driver asks of it.
class RecordingPort : public serial::Platform {
 public:
  // When true, CreateFile hands back 7; when false it hands back -1, the same value
  // Win32Platform::CreateFile returns for a name it refuses. The connect tests set this before
  // clicking SpeedButton1.
  bool present = false;
  // Every name the driver asked to open, in order and with repeats kept; the failed connect
  // expects exactly one entry, "COM1".
  std::vector<std::string> opened;
  // Every byte handed to WriteFile, appended in call order, so a test can read the start of the
  // first frame.
  std::string written;
  // Counts CloseHandle calls; the disconnect and the end of the session each expect exactly one.
  int closes = 0;

  serial::Handle CreateFile(const std::string& name) override {
    // Recorded before the outcome is decided, so refused opens show up too.
    opened.push_back(name);
    return present ? 7 : -1;
  }
  // The setup calls all succeed and do nothing, so once the open succeeds nothing else in the
  // connect fails.
  bool SetCommState(serial::Handle, const serial::Dcb&) override { return true; }
  bool PurgeComm(serial::Handle, std::uint32_t) override { return true; }
  bool SetupComm(serial::Handle, std::uint32_t, std::uint32_t) override { return true; }
  bool SetCommTimeouts(serial::Handle, const serial::CommTimeouts&) override { return true; }
  // Reads succeed with zero bytes, so nothing ever arrives from this port.
  bool ReadFile(serial::Handle, std::uint8_t*, std::uint32_t, std::uint32_t& read) override {
    read = 0;
    return true;
  }
  // Takes the whole buffer at once (count equals length), so a send never sees a partial write.
  bool WriteFile(serial::Handle, const std::uint8_t* data, std::uint32_t length,
                 std::uint32_t& count) override {
    written.append(reinterpret_cast<const char*>(data), length);
    count = length;
    return true;
  }
  // No line errors and a value-initialised ComStat, so both queues read as empty.
  bool ClearCommError(serial::Handle, std::uint32_t& errors, serial::ComStat& stat) override {
    errors = 0;
    stat = {};
    return true;
  }
  bool CloseHandle(serial::Handle) override {
    ++closes;
    return true;
  }
  // The real system tick count, so any timeout the driver measures runs in wall-clock time.
  std::uint32_t GetTickCount() override { return ::GetTickCount(); }
  // Room and drain are reported at once, so a send never waits on them.
  bool WaitOutputRoom(serial::Handle, std::uint32_t) override { return true; }
  bool WaitOutputDrain(serial::Handle, std::uint32_t) override { return true; }
};

// Each test gets a fresh system, a window built from the description, the recording port, the form
// and a box closer. Members initialise in declaration order, so system exists before host is built
// with it.
class Win32Window : public ::testing::Test {
 protected:
  ui::win32::Win32System system;
  std::unique_ptr<ui::win32::Win32FormHost> host =
      ui::win32::buildWindow(Form1Description(), system);
  // Declared before form, so it outlives the form even without TearDown.
  RecordingPort port;
  // Made in SetUp, once the window and the port exist, because the form is built on both.
  std::unique_ptr<TForm1> form;
  // Default closer: any box is answered after about 60 ms, so even a box a test does not expect
  // returns and is recorded.
  win32_support::BoxCloser boxes;

  // The form is given ',' as its decimal separator, so the masked fields' texts below do not
  // depend on the user's locale; one pump then handles the messages of showing the window.
  void SetUp() override {
    form = std::make_unique<TForm1>(*host, port, card::FormatSettings{','});
    host->show();
    pump(host->window());
  }
  // The form goes first, while the window and the port it refers to still exist.
  void TearDown() override { form.reset(); }

  // Native handle by the description's name; "TN1/tabs" names the notebook's tab strip.
  HWND h(const std::string& name) { return host->hwnd(name); }
  HWND tabs() { return host->hwnd("TN1/tabs"); }
  template <class T>
  T& c(const std::string& name) {
    return host->get<T>(name);
  }
  // Pumps through the main window's dialog manager, so Tab, arrows, Enter and Escape take the
  // dialog paths a real run takes.
  void run() { pump(host->window()); }

  // Keys as the loop sees them: the dialog manager first, then the control.
  void key(HWND target, WPARAM vk) {
    // Posted, not sent, so the pump passes them through IsDialogMessageW first. lParam 1 is a
    // repeat count of one; 0xC0000001 adds the previous-state and transition bits a real key-up
    // carries.
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
    run();
  }
  void type(HWND target, const std::wstring& text) {
    // One WM_CHAR per character, all queued before a single pump.
    for (wchar_t ch : text) PostMessageW(target, WM_CHAR, ch, 1);
    run();
  }
  void focus(HWND target) {
    SetFocus(target);
    run();
  }
  // A left click at a point of a control, as the mouse gives it.
  void click(HWND target, int x, int y) {
    // Sent straight to the control, bypassing the queue and the dialog manager; x and y are the
    // target's client coordinates.
    const LPARAM at = MAKELPARAM(x, y);
    SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(target, WM_LBUTTONUP, 0, at);
    run();
  }
  void clickCentre(HWND target) {
    // A 76×25 button, for instance, is clicked at (38, 12).
    RECT r;
    GetClientRect(target, &r);
    click(target, r.right / 2, r.bottom / 2);
  }
  void clickTab(int index) {
    RECT r;
    // The tab's rectangle in the strip's client coordinates, so its centre is a point on that tab.
    TabCtrl_GetItemRect(tabs(), index, &r);
    click(tabs(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  // Where a control lies in the window's client area.
  ui::Rect placeOf(HWND control) {
    RECT r;
    // Screen coordinates; MapWindowPoints with a null source reads the RECT as its two corner
    // POINTs and moves both into the main window's client area.
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, host->window(), reinterpret_cast<POINT*>(&r), 2);
    // Returned as left, top, width, height: corners (13, 27) and (84, 48) give {13, 27, 71, 21}.
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  std::pair<int, int> selection(HWND edit) {
    DWORD start = 0, end = 0;
    // Equal start and end mean a caret with no selection.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
  }
  void waitForBoxes(std::size_t n) {
    // Waits for at least n answered boxes and for the system to report none still open, so the
    // code that runs after a box returns has finished too.
    ASSERT_TRUE(pumpUntil([&] { return boxes.boxes().size() >= n && system.openBoxes() == 0; },
                          host->window()));
  }
  std::wstring windowText(HWND hwnd) {
    wchar_t buf[512] = {};
    // At most 511 characters plus the terminator.
    GetWindowTextW(hwnd, buf, 512);
    return buf;
  }
};

// The two spaces before "Use" belong to the text.
const std::wstring kInvalidInput = L"Invalid input value.  Use escape key to abandon changes.";

// ---- the window -------------------------------------------------------------

TEST_F(Win32Window, CaptionIconClientSizeAndFirstPlace) {
  EXPECT_EQ(windowText(host->window()), L"BRONTEVALIS SYSTEM NALICZANIA OPŁAT V1.1");
  RECT client;
  GetClientRect(host->window(), &client);
  // The described client area is 815×424.
  EXPECT_EQ(client.right, 815);
  EXPECT_EQ(client.bottom, 424);
  RECT outer;
  GetWindowRect(host->window(), &outer);
  EXPECT_EQ(outer.left, 215);
  EXPECT_EQ(outer.top, 183);
  // Only with these frame metrics is the outer size known. 823 − 815 = 8, two 4-pixel frames; 451
  // − 424 = 27, a 19-pixel caption plus two frames.
  if (GetSystemMetrics(SM_CYCAPTION) == 19 && GetSystemMetrics(SM_CXSIZEFRAME) == 4) {
    // The classic frame (Wine's): the outer size is the described one too.
    EXPECT_EQ(outer.right - outer.left, 823);
    EXPECT_EQ(outer.bottom - outer.top, 451);
  }
  // Both the big and the small icon must be set; zero means none.
  EXPECT_NE(SendMessageW(host->window(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(host->window(), WM_GETICON, ICON_SMALL, 0), 0);
  // A thick frame is what lets the user resize the window.
  EXPECT_NE(GetWindowLongW(host->window(), GWL_STYLE) & WS_THICKFRAME, 0) << "resizable";
}

TEST_F(Win32Window, ControlsSitWhereTheDescriptionPutsThem) {
  struct Case {
    const char* name;
    ui::Rect place;  // in the window's client area
  };
  // Group box children are placed in the box; page children in the page,
  // which lies at (4, 24) in the notebook at (8, 56).
  const Case cases[] = {
      {"GroupBox1", {7, 14, 250, 43}},    {"CB1", {13, 27, 71, 21}},
      {"SpeedButton1", {93, 26, 76, 25}}, {"SpeedButton2", {171, 26, 81, 26}},
      {"Edit1", {272, 32, 81, 21}},       {"Edit2", {376, 32, 105, 21}},
      {"TN1", {8, 56, 729, 329}},         {"Button3", {18, 120, 75, 25}},
      {"Memo1", {380, 208, 345, 145}},    {"Edit7", {100, 328, 233, 21}},
      {"MaskEdit3", {276, 120, 121, 32}}, {"MaskEdit6", {484, 224, 41, 21}},
      {"RB5", {244, 208, 33, 17}},
  };
  for (const Case& k : cases) EXPECT_EQ(placeOf(h(k.name)), k.place) << k.name;
  // The bar spans the client width at the bottom: 424 − 15 = 409.
  EXPECT_EQ(placeOf(h("StatusBar")), (ui::Rect{0, 409, 815, 15}));
}

TEST_F(Win32Window, TheStatusBarFollowsTheBottomEdge) {
  RECT outer;
  GetWindowRect(host->window(), &outer);
  // Grows the window by 100×60 without moving it.
  SetWindowPos(host->window(), nullptr, 0, 0, outer.right - outer.left + 100,
               outer.bottom - outer.top + 60, SWP_NOMOVE | SWP_NOZORDER);
  run();
  // The new bottom edge is 424 + 60, so the bar's top is 469 and its width 915.
  EXPECT_EQ(placeOf(h("StatusBar")), (ui::Rect{0, 424 + 60 - 15, 815 + 100, 15}));
  EXPECT_EQ(placeOf(h("CB1")), (ui::Rect{13, 27, 71, 21})) << "the others stay";
}

TEST_F(Win32Window, FontsByNameAndHeight) {
  struct Case {
    const char* name;
    const wchar_t* face;
    int height;
    bool bold;
  };
  const Case cases[] = {
      {"Label1", L"MS Sans Serif", 23, false},
      {"CB1", L"MS Sans Serif", 11, true},
      {"MaskEdit3", L"MS Sans Serif", 19, true},
      {"Button1", L"MS Sans Serif", 16, true},
      {"Memo2", L"Arial", 11, false},
      {"Edit1", L"MS Sans Serif", 10, false},
      {"TN1/tabs", L"MS Sans Serif", 11, false},
  };
  for (const Case& k : cases) {
    LOGFONTW lf = {};
    // A null font would mean the control uses the system font, so the case stops there.
    auto font = reinterpret_cast<HFONT>(SendMessageW(h(k.name), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr) << k.name;
    GetObjectW(font, sizeof lf, &lf);
    EXPECT_STREQ(lf.lfFaceName, k.face) << k.name;
    // A negative lfHeight asks for the character height rather than the cell height, so a
    // described height of 23 reads back as -23.
    EXPECT_EQ(lf.lfHeight, -k.height) << k.name;
    EXPECT_EQ(lf.lfWeight >= FW_BOLD, k.bold) << k.name;
  }
}

// The colours a control is painted with, as it asks its parent for them.
struct Painted {
  COLORREF back;
  COLORREF text;
};
// Seeds the DC with marker colours, sends the control's colour message to its parent and reads
// back what the parent's handler left; a colour the handler does not set still reads as the
// marker.
Painted paintedColours(HWND control, UINT message) {
  HDC dc = GetDC(control);
  SetBkColor(dc, RGB(1, 2, 3));
  SetTextColor(dc, RGB(4, 5, 6));
  SendMessageW(GetParent(control), message, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(control));
  const Painted p{GetBkColor(dc), GetTextColor(dc)};
  ReleaseDC(control, dc);
  return p;
}

TEST_F(Win32Window, SystemColoursComeFromTheSystemsTable) {
  const Painted edit1 = paintedColours(h("Edit1"), WM_CTLCOLOREDIT);
  EXPECT_EQ(edit1.back, GetSysColor(COLOR_MENU));
  EXPECT_EQ(edit1.text, GetSysColor(COLOR_WINDOWTEXT));
  // clRed gives pure red, RGB(0xff, 0, 0).
  c<ui::Edit>("Edit1").setColor(ui::Color::clRed);
  const Painted red = paintedColours(h("Edit1"), WM_CTLCOLOREDIT);
  EXPECT_EQ(red.back, RGB(0xff, 0, 0));
  EXPECT_EQ(red.text, GetSysColor(COLOR_WINDOWTEXT)) << "the text colour never changes";

  EXPECT_EQ(paintedColours(h("MaskEdit3"), WM_CTLCOLOREDIT).back, GetSysColor(COLOR_3DLIGHT));
  const Painted memo1 = paintedColours(h("Memo1"), WM_CTLCOLOREDIT);
  EXPECT_EQ(memo1.back, RGB(0, 0, 0));
  EXPECT_EQ(memo1.text, RGB(0, 0xff, 0));
  const Painted memo2 = paintedColours(h("Memo2"), WM_CTLCOLOREDIT);
  EXPECT_EQ(memo2.back, GetSysColor(COLOR_BACKGROUND));
  EXPECT_EQ(memo2.text, RGB(0xff, 0xff, 0));
  const Painted label1 = paintedColours(h("Label1"), WM_CTLCOLORSTATIC);
  EXPECT_EQ(label1.text, RGB(0, 0, 0xff));
  // The port list's edit asks through the combo box.
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(h("CB1"), &info));
  // GetParent of the combo's inner edit is the combo box itself, so the message goes to CB1, which
  // must answer with CB1's colours.
  const Painted cb1 = paintedColours(info.hwndItem, WM_CTLCOLOREDIT);
  EXPECT_EQ(cb1.back, RGB(0, 0, 0));
  EXPECT_EQ(cb1.text, RGB(0xc0, 0xc0, 0xc0));
}

TEST_F(Win32Window, TabMovesTheFocusInTabOrder) {
  // The window's own controls, then the notebook's strip and the controls of
  // the page shown ("Zaawansowane"), in their tab order.
  const char* order[] = {"CB1",     "Edit1",    "Edit2",   "TN1/tabs", "Button3",
                         "Button4", "Button11", "B5",      "Button10", "Button12",
                         "Button5", "Button8",  "Button7", "Button15"};
  HWND at = h("CB1");
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  GetComboBoxInfo(h("CB1"), &info);
  for (std::size_t i = 1; i < std::size(order); ++i) {
    at = GetNextDlgTabItem(host->window(), at, FALSE);
    // The walk can land on the combo box's own edit; stepping over it makes CB1 count once.
    if (at == info.hwndItem) at = GetNextDlgTabItem(host->window(), at, FALSE);
    EXPECT_EQ(at, h(order[i])) << "after " << order[i - 1];
  }
  // A real Tab key from the block data moves on to the block list.
  focus(h("Edit7"));
  key(h("Edit7"), VK_TAB);
  // CB5's focus may sit in a child of it rather than in CB5 itself, so either is accepted.
  EXPECT_TRUE(GetFocus() == h("CB5") || IsChild(h("CB5"), GetFocus()));
}

TEST_F(Win32Window, TheLogTakesTabsAndTheBlockViewPassesThemOn) {
  MSG tab = {h("Memo1"), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  // The log must claim Tab, or the dialog manager would take it as a focus move.
  EXPECT_NE(SendMessageW(h("Memo1"), WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab)) &
                DLGC_WANTTAB,
            0);
  tab.hwnd = h("Memo2");
  // The block view claims neither Tab nor all keys, so the dialog manager moves the focus on.
  EXPECT_EQ(SendMessageW(h("Memo2"), WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab)) &
                (DLGC_WANTTAB | DLGC_WANTALLKEYS),
            0);
}

TEST_F(Win32Window, TheKeyTypeRadioButtonsAreOneGroup) {
  auto& a = c<ui::RadioButton>("RB4");
  auto& b = c<ui::RadioButton>("RB5");
  ASSERT_TRUE(a.checked());
  clickCentre(h("RB5"));
  EXPECT_TRUE(b.checked());
  EXPECT_FALSE(a.checked()) << "a click checks one and unchecks the other";
  // Up from RB5 moves to RB4 and checks it, as arrows do among a dialog's radio buttons.
  key(h("RB5"), VK_UP);  // the arrows move within the group, as in a dialog
  EXPECT_TRUE(a.checked());
  EXPECT_FALSE(b.checked());
  EXPECT_EQ(GetFocus(), h("RB4"));
  b.setChecked(true);
  EXPECT_FALSE(a.checked()) << "checking by the program unchecks the other too";
}

// The tooltip that belongs to a control, as its tooltip window holds it.
std::wstring tooltipOf(HWND control) {
  // "(none)" is what a control with no matching tool reads as.
  struct Search {
    HWND control;
    std::wstring text;
  } search{control, L"(none)"};
  // A lambda without captures converts to the callback pointer; the search travels through lParam.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        if (lstrcmpiW(cls, TOOLTIPS_CLASSW) != 0) return TRUE;
        wchar_t text[512] = {};
        TOOLINFOW info = {};
        // The first-version size, which leaves out the fields added in later versions of the
        // structure.
        info.cbSize = TTTOOLINFOW_V1_SIZE;
        info.lpszText = text;
        // TTM_ENUMTOOLSW returns zero past the last tool; each call copies that tool's text into
        // the buffer.
        for (int i = 0; SendMessageW(w, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&info)); ++i) {
          // Only tools registered with the control's handle as their id match.
          if (info.uId == reinterpret_cast<UINT_PTR>(s->control)) {
            s->text = text;
            // FALSE stops the enumeration once the control's tool is found.
            return FALSE;
          }
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.text;
}

TEST_F(Win32Window, TwoButtonsCarryTheirTooltips) {
  // The double space is part of the tooltip; Button6's text ends with a space.
  EXPECT_EQ(tooltipOf(h("Button10")),
            L"wcześniej należy  wybrać który sektor będzie czytany (0..3)");
  EXPECT_EQ(tooltipOf(h("Button6")),
            L"Wcześniej należy podać typ - A/B, jeśli wybrany jest klucz w pamięci EEP należy "
            L"podać jego numer ");
  EXPECT_EQ(tooltipOf(h("Button3")), L"(none)");
}

// ---- texts --------------------------------------------------------------------

TEST_F(Win32Window, PolishTextsRoundTrip) {
  auto& status = c<ui::StatusBar>("StatusBar");
  EXPECT_EQ(status.text(), "Program do testowania czytników KOR");
  // Polish letters must survive the conversion to the native text and back.
  status.setText("Połączony   -----<>-----  ŻÓŁW");
  EXPECT_EQ(status.text(), "Połączony   -----<>-----  ŻÓŁW");
  c<ui::Label>("Label2").setCaption("1999,98");
  EXPECT_EQ(c<ui::Label>("Label2").caption(), "1999,98");
  EXPECT_GE(placeOf(h("Label2")).width, 45) << "the label grows to its caption, never shrinks";
}

TEST_F(Win32Window, TheLogGrowsPastTheNativeEditsDefaultLimit) {
  // On a hidden page the log does not repaint for every line, which under
  // Wine on a virtual display costs milliseconds each.
  c<ui::Notebook>("TN1").setPageIndex(0);
  auto& log = c<ui::Memo>("Memo1");
  const std::string line(39, 'x');
  for (int i = 0; i < 1000; ++i) log.addLine(line);  // 41 000 characters
  const std::vector<std::string> lines = log.lines();
  // 1001 lines: the memo's initial "Memo1" line plus the thousand added.
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.front(), "Memo1");
  EXPECT_EQ(lines.back(), line);
  log.clear();
  EXPECT_TRUE(log.lines().empty());
  log.addLine("bufor:=0408");
  // After clear, one addLine leaves exactly that line, with no empty line before it.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"bufor:=0408"});
}

TEST_F(Win32Window, AnEditShowsTheStartOfATextTheProgramSets) {
  auto& edit4 = c<ui::Edit>("Edit4");
  edit4.setText("00060014000C006400060014000C0064");
  run();
  // Character 0's position in client coordinates; x is in the low word and goes negative if the
  // text has scrolled left.
  const auto pos = SendMessageW(h("Edit4"), EM_POSFROMCHAR, 0, 0);
  EXPECT_GE(static_cast<short>(LOWORD(pos)), 0) << "the first digit is in view";
  EXPECT_LT(static_cast<short>(LOWORD(pos)), 8);
}

TEST_F(Win32Window, TheComboBoxKeepsWhatIsTyped) {
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(h("CB1"), &info));
  focus(info.hwndItem);
  // Selects everything, so the typed text replaces what was there.
  SendMessageW(info.hwndItem, EM_SETSEL, 0, -1);
  type(info.hwndItem, L"com3");
  EXPECT_EQ(c<ui::ComboBox>("CB1").text(), "com3");
  c<ui::ComboBox>("CB1").setText("COM3");
  // Setting "COM3" selects the list item with that text, at index 2.
  EXPECT_EQ(SendMessageW(h("CB1"), CB_GETCURSEL, 0, 0), 2);
}

// ---- masked fields ----------------------------------------------------------

TEST_F(Win32Window, AnIncompleteFieldIsCheckedOnLeavingAndEscapeRevertsIt) {
  c<ui::Notebook>("TN1").setPageIndex(0);
  HWND field = h("MaskEdit1");
  focus(field);
  // Caret at the start, so "5" fills the first position.
  SendMessageW(field, EM_SETSEL, 0, 0);
  type(field, L"5");
  // displayText shows '_' for an empty position; text() shows a space there.
  EXPECT_EQ(c<ui::MaskEdit>("MaskEdit1").displayText(), "5__,__");
  // Baseline, so the failed check must add exactly one beep.
  const int beeps = system.beeps();
  key(field, VK_TAB);
  waitForBoxes(1);
  EXPECT_EQ(boxes.boxes()[0].text, kInvalidInput);
  EXPECT_EQ(boxes.boxes()[0].title, L"win32_tests");
  EXPECT_TRUE(boxes.boxes()[0].hasIcon);
  EXPECT_EQ(system.beeps(), beeps + 1);
  EXPECT_EQ(GetFocus(), field) << "the focus is back in the field";
  // After "5" the first empty must-fill position is 1.
  EXPECT_EQ(selection(field), std::make_pair(1, 1)) << "on the first empty must-fill position";
  // Escape brings back the text the field had before editing, here all blank.
  key(field, VK_ESCAPE);
  EXPECT_EQ(c<ui::MaskEdit>("MaskEdit1").text(), "   ,  ");
  key(field, VK_RETURN);  // unedited now: no check
  run();
  EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(Win32Window, EnterChecksTheField) {
  c<ui::Notebook>("TN1").setPageIndex(1);
  HWND field = h("MaskEdit7");
  focus(field);
  // The caret stands after "00,", and Delete blanks that one position.
  SendMessageW(field, EM_SETSEL, 3, 3);
  key(field, VK_DELETE);
  EXPECT_EQ(c<ui::MaskEdit>("MaskEdit7").displayText(), "00,_6");
  key(field, VK_RETURN);
  waitForBoxes(1);
  EXPECT_EQ(boxes.boxes()[0].text, kInvalidInput);
  // The caret returns to the blanked position 3.
  EXPECT_EQ(selection(field), std::make_pair(3, 3));
}

TEST_F(Win32Window, KeysThatWouldEditBehindTheFieldsBackDoNothing) {
  c<ui::Notebook>("TN1").setPageIndex(0);
  HWND field = h("MaskEdit3");
  focus(field);
  SendMessageW(field, EM_SETSEL, 0, 0);
  const int beeps = system.beeps();
  type(field, L"x");
  EXPECT_EQ(system.beeps(), beeps + 1) << "a letter is refused with a beep";
  EXPECT_EQ(c<ui::MaskEdit>("MaskEdit3").text(), "000,00");
  // At position 0 a comma jumps the caret past "000,", to 4.
  type(field, L",");
  EXPECT_EQ(selection(field), std::make_pair(4, 4)) << "\",\" jumps past the comma";

  // Paste (Ctrl+V, Shift+Insert, the message), cut, undo, input-method text
  // and a text set from outside are all refused.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    // Room for "123,45" and its terminator.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 8 * sizeof(wchar_t));
    wcscpy(static_cast<wchar_t*>(GlobalLock(mem)), L"123,45");
    GlobalUnlock(mem);
    SetClipboardData(CF_UNICODETEXT, mem);
    CloseClipboard();
  }
  SendMessageW(field, EM_SETSEL, 0, -1);
  SendMessageW(field, WM_PASTE, 0, 0);
  // \x16 is the character Ctrl+V produces.
  type(field, L"\x16");
  SendMessageW(field, WM_CUT, 0, 0);
  SendMessageW(field, WM_UNDO, 0, 0);
  SendMessageW(field, WM_IME_CHAR, L'7', 1);
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"999,99"));
  SendMessageW(field, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"9"));
  run();
  EXPECT_EQ(c<ui::MaskEdit>("MaskEdit3").text(), "000,00");
  wchar_t shown[16] = {};
  GetWindowTextW(field, shown, 16);
  // The native text agrees with the model, so nothing reached the control behind the field's back.
  EXPECT_STREQ(shown, L"000,00");

  // Ctrl+A selects everything, and typing over it empties the selection first.
  type(field, L"\x01");
  EXPECT_EQ(selection(field), std::make_pair(0, 6));
  type(field, L"7");
  // Every position is blanked first, then 7 fills position 0.
  EXPECT_EQ(c<ui::MaskEdit>("MaskEdit3").displayText(), "7__,__");
}

TEST_F(Win32Window, LeavingAnIncompleteFieldByATabClickKeepsThePage) {
  c<ui::Notebook>("TN1").setPageIndex(0);
  // Enabled here so the test can see that the refused page change did not stop it.
  form->Timer5->setEnabled(true);
  HWND field = h("MaskEdit1");
  focus(field);
  SendMessageW(field, EM_SETSEL, 0, 0);
  type(field, L"5");
  clickTab(1);  // "Cennik" would stop the polling
  waitForBoxes(1);
  EXPECT_EQ(boxes.boxes()[0].text, kInvalidInput);
  // The page stays, because leaving the field failed.
  EXPECT_EQ(c<ui::Notebook>("TN1").pageIndex(), 0);
  EXPECT_TRUE(IsWindowVisible(h("MaskEdit1")));
  EXPECT_TRUE(form->Timer5->enabled()) << "the page shown and the polling agree";
  EXPECT_EQ(GetFocus(), field);
}

TEST_F(Win32Window, LeavingAnIncompleteFieldByAButtonClickRunsNoHandler) {
  c<ui::Notebook>("TN1").setPageIndex(0);
  HWND field = h("MaskEdit1");
  focus(field);
  SendMessageW(field, EM_SETSEL, 0, 0);
  type(field, L"5");
  clickCentre(h("Button1"));  // "Doładuj"
  waitForBoxes(1);
  // "0,00" is still shown, so the top-up handler did not run.
  EXPECT_EQ(c<ui::Label>("Label2").caption(), "0,00") << "the top-up did not run";
  EXPECT_EQ(GetFocus(), field);
  // Once the field is complete, the same click runs.
  type(field, L"0000");
  clickCentre(h("Button1"));
  run();
  EXPECT_EQ(c<ui::Label>("Label2").caption(), "500");
  // The second click raises no new box.
  EXPECT_EQ(boxes.boxes().size(), 1u);
}

// ---- notebook -----------------------------------------------------------------

TEST_F(Win32Window, ArrowKeysTurnPagesWithWrapAroundAndRaiseTheClick) {
  // The notebook starts on its last page, index 2.
  ASSERT_EQ(c<ui::Notebook>("TN1").pageIndex(), 2);
  // Disabled first, so only the page click can enable it again.
  form->Timer5->setEnabled(false);
  focus(tabs());
  // Right from the last page wraps to the first.
  key(tabs(), VK_RIGHT);
  EXPECT_EQ(c<ui::Notebook>("TN1").pageIndex(), 0);
  EXPECT_TRUE(form->Timer5->enabled()) << "the click ran with \"Doładowanie\" shown";
  EXPECT_TRUE(IsWindowVisible(h("MaskEdit1")));
  EXPECT_FALSE(IsWindowVisible(h("Button3")));
  // Left from the first wraps to the last; Up and Down below act as Left and Right.
  key(tabs(), VK_LEFT);
  EXPECT_EQ(c<ui::Notebook>("TN1").pageIndex(), 2);
  key(tabs(), VK_UP);
  EXPECT_EQ(c<ui::Notebook>("TN1").pageIndex(), 1);
  EXPECT_FALSE(form->Timer5->enabled()) << "the click ran with \"Cennik\" shown";
  key(tabs(), VK_DOWN);
  EXPECT_EQ(c<ui::Notebook>("TN1").pageIndex(), 2);
}

TEST_F(Win32Window, AClickOnTheTabShownRaisesTheClick) {
  clickTab(0);
  ASSERT_EQ(c<ui::Notebook>("TN1").pageIndex(), 0);
  std::string lastReply = "04";
  // One tick with the reply "04" moves the pass off step 0.
  form->Polling.tick(lastReply);
  ASSERT_NE(form->Polling.step(), 0);
  clickTab(0);
  EXPECT_EQ(form->Polling.step(), 0) << "the pass restarts";
  // The click leaves the focus on the tab strip.
  EXPECT_EQ(GetFocus(), tabs());
}

// ---- connection ---------------------------------------------------------------

TEST_F(Win32Window, AFailedConnectShowsItsBoxCentredAndPutsTheDisconnectButtonDown) {
  // present is false, so the open fails.
  clickCentre(h("SpeedButton1"));
  waitForBoxes(1);
  const win32_support::Box& box = boxes.boxes()[0];
  EXPECT_EQ(box.text, L"błąd połączenia");
  EXPECT_EQ(box.title, L"win32_tests");
  EXPECT_FALSE(box.hasIcon);
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Centred on the work area within one pixel, allowing for halving odd sizes.
  EXPECT_NEAR((box.rect.left + box.rect.right) / 2, (area.left + area.right) / 2, 1);
  EXPECT_NEAR((box.rect.top + box.rect.bottom) / 2, (area.top + area.bottom) / 2, 1);
  EXPECT_TRUE(c<ui::SpeedButton>("SpeedButton2").down());
  EXPECT_FALSE(c<ui::SpeedButton>("SpeedButton1").down());
  EXPECT_EQ(c<ui::StatusBar>("StatusBar").text(), "Rozłączony ---<      >---- błąd portu COM!");
  // One open attempt, of COM1 only.
  EXPECT_EQ(port.opened, std::vector<std::string>{"COM1"});
}

TEST_F(Win32Window, ConnectAndDisconnectThroughTheFlatButtons) {
  // Opens succeed from here on.
  port.present = true;
  clickCentre(h("SpeedButton1"));
  EXPECT_TRUE(c<ui::SpeedButton>("SpeedButton1").down());
  EXPECT_FALSE(c<ui::SpeedButton>("SpeedButton2").down());
  // The first frame the driver sends on connecting starts with these six characters.
  EXPECT_EQ(port.written.substr(0, 6), "$1201*");
  EXPECT_EQ(c<ui::StatusBar>("StatusBar").text(), "Połączony   -----<>-----  XXX");
  EXPECT_NE(GetFocus(), h("SpeedButton1")) << "a flat button never takes the focus";
  clickCentre(h("SpeedButton2"));
  EXPECT_TRUE(c<ui::SpeedButton>("SpeedButton2").down());
  // Disconnecting closes the handle opened by the connect.
  EXPECT_EQ(port.closes, 1);
  EXPECT_EQ(c<ui::StatusBar>("StatusBar").text(), "Rozłączony ---<      >----");
  // A click on a button that is already down still runs its handler.
  clickCentre(h("SpeedButton2"));  // already down: stays down, runs again
  EXPECT_TRUE(c<ui::SpeedButton>("SpeedButton2").down());
  EXPECT_EQ(boxes.boxes().size(), 0u);
}

// ---- the ways the program is asked to end -------------------------------------

TEST_F(Win32Window, CloseEndsTheLoopWithoutCheckingTheField) {
  c<ui::Notebook>("TN1").setPageIndex(0);
  HWND field = h("MaskEdit1");
  focus(field);
  SendMessageW(field, EM_SETSEL, 0, 0);
  type(field, L"5");
  // Posted, so the close runs inside the pump as a message from outside would.
  PostMessageW(host->window(), WM_CLOSE, 0, 0);  // what taskkill without /F sends
  run();
  EXPECT_TRUE(host->closing());
  EXPECT_FALSE(IsWindowVisible(host->window()));
  MSG quit;
  // The close posted a quit with exit code 0; removing it keeps the next pump from re-posting it.
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 0u) << "the exit code";
  // A second pump gives any box raised on the way out time to appear; none must.
  run();
  EXPECT_TRUE(boxes.boxes().empty()) << "no check on the way out";
}

TEST_F(Win32Window, TheEndOfTheSessionTearsDownInsideTheLoop) {
  bool tornDown = false;
  // The port is closed only here, inside the end-session message.
  host->onSessionEnd = [&] {
    tornDown = true;
    form.reset();  // what the program does there: the port closes
  };
  port.present = true;
  // Connect first, so there is an open handle for the session's end to close.
  clickCentre(h("SpeedButton1"));
  ASSERT_EQ(port.closes, 0);
  // TRUE lets the session end.
  EXPECT_EQ(SendMessageW(host->window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(tornDown) << "asking is not ending";
  // wParam TRUE means the session really ends.
  SendMessageW(host->window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(tornDown);
  EXPECT_EQ(port.closes, 1);
  MSG quit;
  // The end of the session leaves a quit in the queue.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
