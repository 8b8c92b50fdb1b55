// Platform choices of the Win32 window:
//
//   Look: the classic one (common controls 5, no visual styles); see
//   ARCHITECTURE.md for why.
//
//   Fonts: CreateFontW with the described face and character height
//   (lfHeight = -height); "MS Sans Serif" at 10 px when nothing is named.
//   Where the face is missing the system's font mapper picks one.
//
//   Colours: named colours as their RGB values; the system colours through
//   the system's colour table (GetSysColor): clMenu COLOR_MENU, cl3DLight
//   COLOR_3DLIGHT, clBackground COLOR_BACKGROUND (the desktop), clWindow
//   COLOR_WINDOW, clWindowText COLOR_WINDOWTEXT, clBtnFace COLOR_BTNFACE.
//   Backgrounds and text colours go through WM_CTLCOLOR*; changing a
//   background never touches the text colour.
//
//   Containers: the window, each group box and each notebook page is a panel
//   of ours (WS_EX_CONTROLPARENT), so the dialog manager walks into it and
//   its controls' notifications come here. A group box is a native group box
//   frame at the bottom of its panel. A notebook is a tab control holding the
//   tab strip above its pages, on a raised panel.
//
//   Focus order: every container's children are stacked in their tab order,
//   which is the order the dialog manager (IsDialogMessage in the loop)
//   follows.
//
//   Geometry is in pixels and not scaled (the program is not DPI-aware: the
//   system scales the whole window on a high-DPI screen).
#include "ui/win32/win32_host.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

#include "loop/error.h"
#include "ui/controls.h"
#include "ui/mask_engine.h"
#include "ui/pictures.h"
#include "ui/win32/text.h"

namespace ui::win32 {

struct Native {
  ui::Kind kind = ui::Kind::Label;
  ui::Control* control = nullptr;
  ui::Color background = ui::Color::Default;
  ui::Color text = ui::Color::Default;
};

namespace {

constexpr wchar_t kFormClass[] = L"TForm1";
constexpr wchar_t kPanelClass[] = L"BrontevalisPanel";
constexpr wchar_t kSpeedButtonClass[] = L"BrontevalisSpeedButton";
constexpr UINT kCheckMessage = WM_APP + 1;
constexpr UINT_PTR kSubclassId = 1;

COLORREF colorRef(ui::Color c) {
  switch (c) {
    case ui::Color::Default:
      return GetSysColor(COLOR_WINDOW);
    case ui::Color::clRed:
      return RGB(0xff, 0x00, 0x00);
    case ui::Color::clBlack:
      return RGB(0x00, 0x00, 0x00);
    case ui::Color::clSilver:
      return RGB(0xc0, 0xc0, 0xc0);
    case ui::Color::clLime:
      return RGB(0x00, 0xff, 0x00);
    case ui::Color::clYellow:
      return RGB(0xff, 0xff, 0x00);
    case ui::Color::clBlue:
      return RGB(0x00, 0x00, 0xff);
    case ui::Color::clMenu:
      return GetSysColor(COLOR_MENU);
    case ui::Color::cl3DLight:
      return GetSysColor(COLOR_3DLIGHT);
    case ui::Color::clBackground:
      return GetSysColor(COLOR_BACKGROUND);
    case ui::Color::clWindowText:
      return GetSysColor(COLOR_WINDOWTEXT);
    case ui::Color::clWindow:
      return GetSysColor(COLOR_WINDOW);
    case ui::Color::clBtnFace:
      return GetSysColor(COLOR_BTNFACE);
  }
  return GetSysColor(COLOR_WINDOW);
}

int systemColourIndex(ui::Color c) {
  switch (c) {
    case ui::Color::clMenu:
      return COLOR_MENU;
    case ui::Color::cl3DLight:
      return COLOR_3DLIGHT;
    case ui::Color::clBackground:
      return COLOR_BACKGROUND;
    case ui::Color::clWindowText:
      return COLOR_WINDOWTEXT;
    case ui::Color::clWindow:
      return COLOR_WINDOW;
    case ui::Color::clBtnFace:
      return COLOR_BTNFACE;
    default:
      return -1;
  }
}

bool entersText(ui::Kind kind) {
  return kind == ui::Kind::Edit || kind == ui::Kind::MaskEdit || kind == ui::Kind::ComboBox ||
         kind == ui::Kind::Memo;
}

bool isButtonOfType(HWND hwnd, LONG type) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  return lstrcmpiW(cls, WC_BUTTONW) == 0 && (GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) == type;
}

std::wstring windowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

Win32FormHost* hostOf(HWND hwnd) {
  return reinterpret_cast<Win32FormHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Whether a window that takes or gives up the focus is one of ours: a focus
// change to or from another window (a message box, another program) is not
// leaving or entering a field.
bool insideForm(HWND form, HWND other) {
  return other != nullptr && (other == form || IsChild(form, other));
}

// ---- controls ---------------------------------------------------------------

class W32Label final : public ui::Label {
 public:
  W32Label(const ui::ControlDef& d, HWND h) : ui::Label(d.name), h_(h), place_(d.place) { fit(); }
  std::string caption() const override { return utf8(windowText(h_)); }
  void setCaption(const std::string& text) override {
    SetWindowTextW(h_, wide(text).c_str());
    fit();
  }

 private:
  // Labels size themselves to their caption, never below the described box,
  // so a longer computed amount is never clipped.
  void fit() {
    const std::wstring text = windowText(h_);
    HDC dc = GetDC(h_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h_, WM_GETFONT, 0, 0)));
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(h_, dc);
    SetWindowPos(h_, nullptr, 0, 0, std::max<int>(place_.width, size.cx),
                 std::max<int>(place_.height, size.cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HWND h_;
  ui::Rect place_;
};

class W32GroupBox final : public ui::GroupBox {
 public:
  using ui::GroupBox::GroupBox;
};

class W32Page final : public ui::Control {
 public:
  using ui::Control::Control;
};

class W32Button final : public ui::Button {
 public:
  using ui::Button::Button;
};

class W32Edit final : public ui::Edit {
 public:
  W32Edit(const ui::ControlDef& d, HWND h, Native* n) : ui::Edit(d.name), h_(h), n_(n) {}
  std::string text() const override { return utf8(windowText(h_)); }
  void setText(const std::string& text) override {
    // The polling cycle writes the same card type and UID twice a second;
    // an unchanged text must not cost a repaint.
    const std::wstring w = wide(text);
    if (w != windowText(h_)) SetWindowTextW(h_, w.c_str());
  }
  ui::Color color() const override { return n_->background; }
  void setColor(ui::Color c) override {
    if (c == n_->background) return;
    n_->background = c;
    InvalidateRect(h_, nullptr, TRUE);
  }

 private:
  HWND h_;
  Native* n_;
};

class W32ComboBox final : public ui::ComboBox {
 public:
  W32ComboBox(const ui::ControlDef& d, HWND h) : ui::ComboBox(d.name), h_(h), items_(d.items) {}
  std::string text() const override { return utf8(windowText(h_)); }
  void setText(const std::string& text) override {
    // The system's own search ignores case; the item must match exactly.
    int index = -1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i] == text) index = static_cast<int>(i);
    }
    if (index >= 0) SendMessageW(h_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SetWindowTextW(h_, wide(text).c_str());
  }
  std::vector<std::string> items() const override {
    std::vector<std::string> out;
    const auto n = static_cast<int>(SendMessageW(h_, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      const auto len = SendMessageW(h_, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      std::wstring item(static_cast<std::size_t>(std::max<LRESULT>(len, 0)) + 1, L'\0');
      SendMessageW(h_, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
      item.resize(static_cast<std::size_t>(std::max<LRESULT>(len, 0)));
      out.push_back(utf8(item));
    }
    return out;
  }

 private:
  HWND h_;
  std::vector<std::string> items_;
};

// Lines the way the window's memos count them: every line added ends with a
// line break, and a final empty line after the last break is not a line.
class W32Memo final : public ui::Memo {
 public:
  W32Memo(const ui::ControlDef& d, HWND h) : ui::Memo(d.name), h_(h) {}
  std::vector<std::string> lines() const override {
    const std::wstring text = windowText(h_);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) {
        if (start < text.size()) out.push_back(utf8(text.substr(start)));
        return out;
      }
      out.push_back(utf8(text.substr(start, end - start)));
      start = end + 2;
    }
  }
  void addLine(const std::string& line) override {
    const auto length = static_cast<WPARAM>(GetWindowTextLengthW(h_));
    std::wstring insert = wide(line) + L"\r\n";
    // The last visual line is empty exactly when the text is empty or ends
    // with a line break; the whole text need not be read for that.
    const auto lastLine = SendMessageW(h_, EM_GETLINECOUNT, 0, 0) - 1;
    const auto lastStart = SendMessageW(h_, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    if (SendMessageW(h_, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) > 0) {
      insert.insert(0, L"\r\n");
    }
    SendMessageW(h_, EM_SETSEL, length, static_cast<LPARAM>(length));
    SendMessageW(h_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(insert.c_str()));
    SendMessageW(h_, EM_SCROLLCARET, 0, 0);  // the log follows its newest line
  }
  void clear() override { SetWindowTextW(h_, L""); }

 private:
  HWND h_;
};

class W32RadioButton final : public ui::RadioButton {
 public:
  W32RadioButton(const ui::ControlDef& d, HWND h) : ui::RadioButton(d.name), h_(h) {}
  bool checked() const override { return SendMessageW(h_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  void setChecked(bool on) override {
    if (on) {
      // The others of its container come off, as a click would do.
      for (HWND w = GetWindow(GetParent(h_), GW_CHILD); w != nullptr;
           w = GetWindow(w, GW_HWNDNEXT)) {
        if (w != h_ && isButtonOfType(w, BS_AUTORADIOBUTTON)) {
          SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
        }
      }
    }
    SendMessageW(h_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  }

 private:
  HWND h_;
};

class W32StatusBar final : public ui::StatusBar {
 public:
  W32StatusBar(const ui::ControlDef& d, HWND h) : ui::StatusBar(d.name), h_(h) {}
  std::string text() const override {
    const auto len = LOWORD(SendMessageW(h_, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
    SendMessageW(h_, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
    text.resize(len);
    return utf8(text);
  }
  void setText(const std::string& text) override {
    SendMessageW(h_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
  }

 private:
  HWND h_;
};

}  // namespace

// ---- masked field -------------------------------------------------------------

// A masked number field: a native edit whose text is owned by a MaskEngine.
// Every key that would change the text goes to the engine; the edit only
// shows what the engine holds and moves its caret and selection. Paste, cut,
// undo, the context menu and input-method text never reach the edit.
class MaskField final : public ui::MaskEdit {
 public:
  MaskField(const ui::ControlDef& d, HWND h, Win32FormHost& host, Win32System& system)
      : ui::MaskEdit(d.name), h_(h), host_(host), system_(system), engine_(d.mask) {
    SetWindowSubclass(h_, &MaskField::proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    engine_.setText(d.text);
    refresh();
  }
  ~MaskField() override { RemoveWindowSubclass(h_, &MaskField::proc, kSubclassId); }

  std::string text() const override { return engine_.text(); }
  void setText(const std::string& text) override {
    engine_.setText(text);
    refresh();
  }
  std::string displayText() const override { return engine_.displayText(); }

  // Runs a check that a focus change left waiting; false if it failed.
  bool settle() {
    if (!pending_) return true;
    pending_ = false;
    return runCheck();
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                               DWORD_PTR data) {
    auto* self = reinterpret_cast<MaskField*>(data);
    switch (msg) {
      case WM_CHAR:
        self->onChar(static_cast<wchar_t>(wp));
        return 0;
      case WM_KEYDOWN:
        if (self->onKeyDown(wp)) return 0;
        break;
      case WM_GETDLGCODE: {
        // Enter runs the check and Escape reverts: the field wants both
        // rather than the dialog manager.
        LRESULT code = DefSubclassProc(hwnd, msg, wp, lp);
        const auto* m = reinterpret_cast<const MSG*>(lp);
        if (m != nullptr && m->message == WM_KEYDOWN &&
            (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
          code |= DLGC_WANTMESSAGE;
        }
        return code;
      }
      case WM_PASTE:
      case WM_CUT:
      case WM_CLEAR:
      case WM_UNDO:
      case EM_UNDO:
      case WM_CONTEXTMENU:
      case WM_IME_STARTCOMPOSITION:
      case WM_IME_COMPOSITION:
      case WM_IME_ENDCOMPOSITION:
      case WM_IME_CHAR:
        return 0;
      case EM_REPLACESEL:
        return 0;
      case WM_SETTEXT:
        // Only the field itself writes its text.
        if (!self->writing_) return FALSE;
        break;
      case WM_SETFOCUS: {
        const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
        self->onFocusIn(reinterpret_cast<HWND>(wp));
        return r;
      }
      case WM_KILLFOCUS: {
        const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
        self->onFocusOut(reinterpret_cast<HWND>(wp));
        return r;
      }
      case kCheckMessage:
        self->settle();
        return 0;
      default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  void pullSelection() {
    DWORD start = 0, end = 0;
    SendMessageW(h_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (end > start) {
      engine_.setSelection(static_cast<int>(start), static_cast<int>(end - start));
    } else {
      engine_.setCursor(static_cast<int>(start));
    }
  }

  void refresh() {
    const std::wstring shown = wide(engine_.displayText());
    if (windowText(h_) != shown) {
      writing_ = true;
      SetWindowTextW(h_, shown.c_str());
      writing_ = false;
    }
    if (engine_.selectionLength() > 0) {
      SendMessageW(h_, EM_SETSEL, static_cast<WPARAM>(engine_.selectionStart()),
                   engine_.selectionStart() + engine_.selectionLength());
    } else {
      SendMessageW(h_, EM_SETSEL, static_cast<WPARAM>(engine_.cursor()), engine_.cursor());
    }
  }

  void onChar(wchar_t c) {
    switch (c) {
      case 0x01:  // Ctrl+A: select everything, as the other backend does
        SendMessageW(h_, EM_SETSEL, 0, -1);
        return;
      case 0x03:  // Ctrl+C: copying changes nothing
        DefSubclassProc(h_, WM_CHAR, c, 0);
        return;
      case 0x08: {  // Backspace
        pullSelection();
        const bool done = engine_.backspaceKey();
        refresh();
        if (!done) system_.beep();
        return;
      }
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) return;  // Enter, Escape, Tab, Ctrl+V/X/Z…
    char32_t code = c;
    if (c >= 0xD800 && c <= 0xDBFF) {  // the first half of a surrogate pair
      highSurrogate_ = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (highSurrogate_ == 0) return;
      code = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (c - 0xDC00);
      highSurrogate_ = 0;
    }
    pullSelection();
    const bool done = engine_.typeChar(code);
    refresh();
    if (!done) system_.beep();
  }

  bool onKeyDown(WPARAM key) {
    switch (key) {
      case VK_DELETE: {
        pullSelection();
        const bool done = engine_.deleteKey();
        refresh();
        if (!done) system_.beep();
        return true;
      }
      case VK_RETURN:
        runCheck();
        return true;
      case VK_ESCAPE:
        pullSelection();
        if (engine_.escape()) refresh();
        return true;
      case VK_INSERT:
        // Shift+Insert pastes; Ctrl+Insert copies, which changes nothing.
        return (GetKeyState(VK_CONTROL) & 0x8000) == 0;
      default:
        return false;
    }
  }

  void onFocusIn(HWND from) {
    // Coming back from a message box or another program, or being put back
    // after a failed check, is not a new visit: Escape still reverts to what
    // the field held when the operator entered it.
    if (!reEnter_ && insideForm(host_.window(), from)) engine_.focusIn();
    reEnter_ = false;
  }

  void onFocusOut(HWND to) {
    if (!insideForm(host_.window(), to)) return;
    reEnter_ = false;
    if (host_.closing() || !engine_.edited()) return;
    // Check once the focus change has settled: the check moves the focus back
    // and opens a modal box, neither of which may happen inside focus
    // handling. A click that the focus change is part of settles it first.
    pending_ = true;
    host_.checkPending(this, true);
    PostMessageW(h_, kCheckMessage, 0, 0);
  }

  // True when the field may be left.
  bool runCheck() {
    host_.checkPending(this, false);
    if (host_.closing()) return true;
    if (!engine_.check().has_value()) return true;
    host_.checkFailed();
    system_.beep();
    if (GetFocus() != h_ && IsWindowVisible(h_)) {
      reEnter_ = true;
      SetFocus(h_);
    }
    refresh();  // the caret on the first empty must-fill position
    loop::showError(system_, ui::kInvalidInputMessage);
    return false;
  }

  HWND h_;
  Win32FormHost& host_;
  Win32System& system_;
  ui::MaskEngine engine_;
  bool writing_ = false;
  bool reEnter_ = false;
  bool pending_ = false;
  wchar_t highSurrogate_ = 0;
};

// ---- speed buttons ----------------------------------------------------------

// A flat picture button of an exclusive group, drawn by us: a click on the
// button that is up puts it down; a click on the one already down leaves it
// down. Either way the click is reported. It never takes the focus.
class SpeedButtonControl final : public ui::SpeedButton {
 public:
  using Group = std::vector<SpeedButtonControl*>;

  SpeedButtonControl(const ui::ControlDef& d, HWND h, Win32FormHost& host,
                     std::shared_ptr<Group> group)
      : ui::SpeedButton(d.name),
        h_(h),
        host_(host),
        group_(std::move(group)),
        grouped_(d.groupIndex != 0),
        flat_(d.flat) {
    const ui::Picture glyph = ui::glyphPicture(d.glyph);
    normal_ = ui::glyphHalf(glyph, 0);
    disabled_ = ui::glyphHalf(glyph, 1);
    group_->push_back(this);
    SetWindowLongPtrW(h_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~SpeedButtonControl() override { SetWindowLongPtrW(h_, GWLP_USERDATA, 0); }

  bool down() const override { return down_; }
  void setDown(bool down) override {
    // Outside a group a button cannot stay down; inside one, exactly one is
    // down, so a button comes up only when another goes down.
    if (!grouped_) {
      change(false);
      return;
    }
    if (!down) return;
    change(true);
    for (SpeedButtonControl* other : *group_) {
      if (other != this) other->change(false);
    }
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SpeedButtonControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        self->paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEMOVE: {
        if (!self->hot_) {
          self->hot_ = true;
          TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, hwnd, 0};
          TrackMouseEvent(&track);
          InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
      }
      case WM_MOUSELEAVE:
        self->hot_ = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        self->pressed_ = true;
        self->failuresAtPress_ = self->host_.failedChecks();
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      case WM_LBUTTONUP: {
        const bool wasPressed = self->pressed_;
        self->pressed_ = false;
        if (GetCapture() == hwnd) ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        RECT r;
        GetClientRect(hwnd, &r);
        const POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (wasPressed && PtInRect(&r, p) && IsWindowEnabled(hwnd) &&
            self->failuresAtPress_ == self->host_.failedChecks()) {
          self->click();
        }
        return 0;
      }
      case WM_CAPTURECHANGED:
        if (self->pressed_) {
          self->pressed_ = false;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
      case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  // A click as the operator makes it (tests send it through the mouse).
  void click() {
    if (!host_.settleChecks()) return;
    if (!down_) setDown(true);
    host_.dispatchClick([this] {
      if (OnClick) OnClick(this);
    });
  }

 private:
  void change(bool down) {
    if (down == down_) return;
    down_ = down;
    InvalidateRect(h_, nullptr, FALSE);
  }

  // The flat look: no edge at rest, a raised edge under the mouse, a sunken
  // edge on a checkered face while down, the glyph one pixel lower right
  // while down.
  void paint(HDC dc) {
    RECT r;
    GetClientRect(h_, &r);
    const bool sunken = down_ || (pressed_ && hot_);
    if (down_ && !pressed_) {
      const WORD bits[8] = {0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55};
      HBITMAP pattern = CreateBitmap(8, 8, 1, 1, bits);
      HBRUSH checkered = CreatePatternBrush(pattern);
      SetTextColor(dc, GetSysColor(COLOR_BTNFACE));
      SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      FillRect(dc, &r, checkered);
      DeleteObject(checkered);
      DeleteObject(pattern);
    } else {
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
    if (sunken) {
      DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
    } else if (hot_ || !flat_) {
      DrawEdge(dc, &r, flat_ ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
    }
    const ui::Picture& glyph = IsWindowEnabled(h_) ? normal_ : disabled_;
    const int shift = sunken ? 1 : 0;
    const int left = (r.right - glyph.width) / 2 + shift;
    const int top = (r.bottom - glyph.height) / 2 + shift;
    for (int y = 0; y < glyph.height; ++y) {
      for (int x = 0; x < glyph.width; ++x) {
        const ui::Argb c = glyph.at(x, y);
        if ((c >> 24) == 0) continue;  // the transparent olive
        SetPixelV(dc, left + x, top + y, RGB((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff));
      }
    }
  }

  HWND h_;
  Win32FormHost& host_;
  std::shared_ptr<Group> group_;
  bool grouped_;
  bool flat_;
  bool down_ = false;
  bool hot_ = false;
  bool pressed_ = false;
  int failuresAtPress_ = 0;
  ui::Picture normal_;
  ui::Picture disabled_;
};

// ---- notebook ---------------------------------------------------------------

// The tab strip raises the notebook's click after a mouse click anywhere on
// it (the tab already shown included) and after an arrow key, which steps
// through the pages with wrap-around. A page change waits for any masked
// field left by the click to pass its check; if it fails, the page stays.
class NotebookControl final : public ui::Notebook {
 public:
  NotebookControl(const ui::ControlDef& d, HWND panel, HWND tab, Win32FormHost& host)
      : ui::Notebook(d.name), panel_(panel), tab_(tab), host_(host) {
    SetWindowSubclass(tab_, &NotebookControl::proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  ~NotebookControl() override { RemoveWindowSubclass(tab_, &NotebookControl::proc, kSubclassId); }

  HWND tab() const { return tab_; }
  void addPage(HWND page, const std::string& caption, bool shown) {
    std::wstring text = wide(caption);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    const auto index = static_cast<int>(pages_.size());
    SendMessageW(tab_, TCM_INSERTITEMW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
    pages_.push_back(page);
    if (shown) TabCtrl_SetCurSel(tab_, index);
    showPage(TabCtrl_GetCurSel(tab_));
  }

  int pageIndex() const override { return TabCtrl_GetCurSel(tab_); }
  void setPageIndex(int index) override {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    TabCtrl_SetCurSel(tab_, index);
    showPage(index);
  }

  // The tab control's own notifications, from the notebook's panel.
  bool selChanging() { return host_.settleChecks(); }
  void selChanged() { showPage(TabCtrl_GetCurSel(tab_)); }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                               DWORD_PTR data) {
    auto* self = reinterpret_cast<NotebookControl*>(data);
    switch (msg) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        const int failures = self->host_.failedChecks();
        const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);  // the page changes on the press
        self->pressed_ = failures == self->host_.failedChecks();
        return r;
      }
      case WM_LBUTTONUP: {
        const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
        RECT rc;
        GetClientRect(hwnd, &rc);
        const POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        const bool click = self->pressed_ && PtInRect(&rc, p);
        self->pressed_ = false;
        if (click && self->host_.settleChecks()) self->raiseClick();
        return r;
      }
      case WM_KEYDOWN: {
        int step = 0;
        if (wp == VK_LEFT || wp == VK_UP) step = -1;
        if (wp == VK_RIGHT || wp == VK_DOWN) step = 1;
        if (step == 0) break;
        const auto n = static_cast<int>(self->pages_.size());
        if (n > 0) {
          self->setPageIndex((TabCtrl_GetCurSel(hwnd) + step + n) % n);
          self->raiseClick();
        }
        return 0;
      }
      case WM_MOUSEWHEEL:
        return 0;  // the wheel does not turn pages
      default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  void raiseClick() {
    host_.dispatchClick([this] {
      if (OnClick) OnClick(this);
    });
  }

  void showPage(int index) {
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i) {
      if (i != index) ShowWindow(pages_[static_cast<std::size_t>(i)], SW_HIDE);
    }
    if (index >= 0 && index < static_cast<int>(pages_.size())) {
      ShowWindow(pages_[static_cast<std::size_t>(index)], SW_SHOW);
    }
  }

  HWND panel_;
  HWND tab_;
  Win32FormHost& host_;
  std::vector<HWND> pages_;
  bool pressed_ = false;
};

// ---- icons ------------------------------------------------------------------

HICON chipIcon(int size) {
  const ui::Picture picture = ui::resized(ui::chipIconPicture(), size, size);
  BITMAPV5HEADER header = {};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  std::copy(picture.pixels.begin(), picture.pixels.end(), static_cast<ui::Argb*>(bits));
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info = {};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

// ---- host -------------------------------------------------------------------

Win32FormHost::Win32FormHost(const ui::FormDef& def, Win32System& system)
    : system_(system), def_(def) {
  build(def);
}

Win32FormHost::~Win32FormHost() {
  closing_ = true;
  controls_.clear();  // subclasses come off while the windows still exist
  if (window_ != nullptr) {
    if (system_.mainWindow() == window_) system_.setMainWindow(nullptr);
    DestroyWindow(window_);
  }
  for (auto& [key, f] : fonts_) DeleteObject(f);
  for (auto& [c, b] : brushes_) DeleteObject(b);
  if (iconBig_ != nullptr) DestroyIcon(iconBig_);
  if (iconSmall_ != nullptr) DestroyIcon(iconSmall_);
}

ui::Control* Win32FormHost::findControl(const std::string& name) {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second.get();
}

HWND Win32FormHost::hwnd(const std::string& name) const {
  auto it = hwnds_.find(name);
  return it == hwnds_.end() ? nullptr : it->second;
}

void Win32FormHost::show() {
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  // The first tab stop holds the focus when the window opens.
  if (!insideForm(window_, GetFocus()) || GetFocus() == window_) {
    if (HWND first = GetNextDlgTabItem(window_, nullptr, FALSE); first != nullptr) SetFocus(first);
  }
}

void Win32FormHost::close() {
  if (closing_) return;
  closing_ = true;
  ShowWindow(window_, SW_HIDE);
  PostQuitMessage(0);
}

void Win32FormHost::checkPending(MaskField* field, bool pending) {
  pendingChecks_.erase(std::remove(pendingChecks_.begin(), pendingChecks_.end(), field),
                       pendingChecks_.end());
  if (pending) pendingChecks_.push_back(field);
}

bool Win32FormHost::settleChecks() {
  while (!pendingChecks_.empty()) {
    MaskField* field = pendingChecks_.front();
    if (!field->settle()) return false;
    checkPending(field, false);
  }
  return true;
}

void Win32FormHost::dispatchClick(const std::function<void()>& handler) {
  loop::dispatch(system_, handler);
}

Native* Win32FormHost::native(HWND hwnd) {
  auto it = natives_.find(hwnd);
  return it == natives_.end() ? nullptr : it->second;
}

Native* Win32FormHost::addNative(HWND hwnd, const ui::ControlDef& d) {
  auto n = std::make_unique<Native>();
  n->kind = d.kind;
  n->background = d.color;
  n->text = d.font.color;
  Native* raw = n.get();
  nativeStore_.push_back(std::move(n));
  natives_[hwnd] = raw;
  return raw;
}

HFONT Win32FormHost::font(const ui::Font& f) {
  const std::string face =
      f.name.empty() ? (def_.font.name.empty() ? "MS Sans Serif" : def_.font.name) : f.name;
  const int height = f.height > 0 ? f.height : (def_.font.height > 0 ? def_.font.height : 10);
  const std::string key = face + "/" + std::to_string(height) + (f.bold ? "/b" : "");
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  HFONT h = CreateFontW(-height, 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, wide(face).c_str());
  fonts_[key] = h;
  return h;
}

HBRUSH Win32FormHost::brush(ui::Color c) {
  if (const int index = systemColourIndex(c); index >= 0) return GetSysColorBrush(index);
  auto it = brushes_.find(c);
  if (it != brushes_.end()) return it->second;
  HBRUSH b = CreateSolidBrush(colorRef(c));
  brushes_[c] = b;
  return b;
}

LRESULT Win32FormHost::colour(HWND control, HDC dc, bool& handled) {
  Native* n = native(control);
  if (n == nullptr || (n->background == ui::Color::Default && n->text == ui::Color::Default)) {
    return 0;
  }
  handled = true;
  SetTextColor(dc,
               n->text == ui::Color::Default ? GetSysColor(COLOR_WINDOWTEXT) : colorRef(n->text));
  ui::Color back = n->background;
  if (back == ui::Color::Default)
    back = entersText(n->kind) ? ui::Color::clWindow : ui::Color::clBtnFace;
  SetBkColor(dc, colorRef(back));
  return reinterpret_cast<LRESULT>(brush(back));
}

void Win32FormHost::command(HWND control, WORD code, WORD id) {
  if (control == nullptr) {
    // Enter from the dialog manager: a focused push button is pressed.
    if (id == IDOK) {
      HWND focus = GetFocus();
      Native* n = native(focus);
      if (n != nullptr && n->kind == ui::Kind::Button) command(focus, BN_CLICKED, 0);
    }
    return;
  }
  Native* n = native(control);
  if (n == nullptr || n->kind != ui::Kind::Button || code != BN_CLICKED) return;
  if (!settleChecks()) return;
  auto* button = static_cast<ui::Button*>(n->control);
  dispatchClick([button] {
    if (button->OnClick) button->OnClick(button);
  });
}

void Win32FormHost::notify(NMHDR* header, LRESULT& result, bool& handled) {
  Native* n = native(header->hwndFrom);
  if (n == nullptr || n->kind != ui::Kind::Notebook) return;
  auto* notebook = static_cast<NotebookControl*>(n->control);
  if (header->code == TCN_SELCHANGING) {
    handled = true;
    result = notebook->selChanging() ? FALSE : TRUE;  // TRUE keeps the page
  } else if (header->code == TCN_SELCHANGE) {
    handled = true;
    notebook->selChanged();
    result = 0;
  }
}

LRESULT Win32FormHost::containerMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
  switch (msg) {
    case WM_COMMAND:
      handled = true;
      command(reinterpret_cast<HWND>(lp), HIWORD(wp), LOWORD(wp));
      return 0;
    case WM_NOTIFY: {
      LRESULT result = 0;
      notify(reinterpret_cast<NMHDR*>(lp), result, handled);
      return result;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      return colour(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp), handled);
    case WM_PAINT: {
      // A notebook's panel: the raised frame around its pages.
      if (std::find(framedPanels_.begin(), framedPanels_.end(), hwnd) == framedPanels_.end()) {
        return 0;
      }
      handled = true;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      r.top = def_.notebookPageTop - 3;
      DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT CALLBACK Win32FormHost::panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (Win32FormHost* host = hostOf(hwnd); host != nullptr) {
    bool handled = false;
    const LRESULT r = host->containerMessage(hwnd, msg, wp, lp, handled);
    if (handled) return r;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32FormHost::formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32FormHost* host = hostOf(hwnd);
  if (host == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE:
      host->close();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp != FALSE) {
        host->close();
        if (host->onSessionEnd) host->onSessionEnd();
      }
      return 0;
    case WM_SIZE:
      host->placeStatusBars();
      return 0;
    case WM_ACTIVATE:
      // The window is no dialog: keep the focused control over a switch to
      // a message box or another program and back.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (insideForm(hwnd, focus) && focus != hwnd) host->savedFocus_ = focus;
        return 0;
      }
      if (host->savedFocus_ != nullptr && IsWindow(host->savedFocus_) &&
          IsWindowVisible(host->savedFocus_)) {
        SetFocus(host->savedFocus_);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE); first != nullptr) SetFocus(first);
      return 0;
    default: {
      bool handled = false;
      const LRESULT r = host->containerMessage(hwnd, msg, wp, lp, handled);
      if (handled) return r;
      break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND Win32FormHost::createPanel(HWND parent, const ui::Rect& place, bool frame, bool clipChildren) {
  // A group box's frame leaves its inside unpainted: its panel paints that,
  // so it must not clip its children away.
  HWND panel = CreateWindowExW(
      WS_EX_CONTROLPARENT, kPanelClass, L"",
      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | (clipChildren ? WS_CLIPCHILDREN : 0), place.left,
      place.top, place.width, place.height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (frame) framedPanels_.push_back(panel);
  return panel;
}

void Win32FormHost::placeStatusBars() {
  // Attached to the bottom edge across the full width, whatever the size.
  RECT client;
  GetClientRect(window_, &client);
  for (HWND bar : statusBars_) {
    RECT r;
    GetWindowRect(bar, &r);
    const int h = r.bottom - r.top;
    SetWindowPos(bar, nullptr, 0, client.bottom - h, client.right, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Win32FormHost::build(const ui::FormDef& def) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  iconBig_ = chipIcon(GetSystemMetrics(SM_CXICON));
  iconSmall_ = chipIcon(GetSystemMetrics(SM_CXSMICON));

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpfnWndProc = &Win32FormHost::formProc;
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);  // already registered by an earlier window: fine
  wc.lpfnWndProc = &Win32FormHost::panelProc;
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &SpeedButtonControl::proc;
  wc.lpszClassName = kSpeedButtonClass;
  RegisterClassExW(&wc);

  // The described client size; the outer size follows from the system's
  // frame metrics (823 x 451 with the classic ones).
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT outer = {0, 0, def.clientWidth, def.clientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, wide(def.caption).c_str(), style,
                            def.outer.left, def.outer.top, outer.right - outer.left,
                            outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
  if (window_ == nullptr) throw std::runtime_error("cannot create the window");
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(iconBig_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(iconSmall_));
  defaultFont_ = font(def.font);
  SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(defaultFont_), FALSE);
  system_.setMainWindow(window_);

  std::map<std::string, NotebookControl*> notebooks;
  std::map<int, std::shared_ptr<SpeedButtonControl::Group>> groups;
  std::map<std::string, bool> radioGroupStarted;
  int nextId = 100;

  for (const ui::ControlDef& d : def.controls) {
    if (controls_.count(d.name) != 0) throw std::logic_error("duplicate control " + d.name);
    HWND parent = window_;
    if (!d.parent.empty()) {
      parent = hwnd(d.parent);
      if (parent == nullptr) throw std::logic_error(d.name + ": unknown parent " + d.parent);
    }
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++));
    const ui::Rect& p = d.place;
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    auto make = [&](DWORD exStyle, const wchar_t* cls, const std::wstring& text, DWORD styles,
                    int height) {
      HWND h = CreateWindowExW(exStyle, cls, text.c_str(), child | styles, p.left, p.top, p.width,
                               height, parent, id, instance, nullptr);
      if (h == nullptr) throw std::runtime_error(d.name + ": cannot create its window");
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font(d.font)), FALSE);
      return h;
    };
    HWND h = nullptr;
    std::unique_ptr<ui::Control> control;
    Native* n = nullptr;

    switch (d.kind) {
      case ui::Kind::GroupBox: {
        h = createPanel(parent, p, false, false);
        // WS_GROUP: the radio buttons inside form a group that ends here.
        HWND frame =
            CreateWindowExW(0, WC_BUTTONW, wide(d.text).c_str(), child | BS_GROUPBOX | WS_GROUP, 0,
                            0, p.width, p.height, h, nullptr, instance, nullptr);
        SendMessageW(frame, WM_SETFONT, reinterpret_cast<WPARAM>(font(d.font)), FALSE);
        control = std::make_unique<W32GroupBox>(d.name);
        n = addNative(h, d);
        break;
      }
      case ui::Kind::StatusBar: {
        h = make(0, STATUSCLASSNAMEW, L"",
                 SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, p.height);
        int parts[1] = {-1};
        SendMessageW(h, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
        statusBars_.push_back(h);
        auto bar = std::make_unique<W32StatusBar>(d, h);
        bar->setText(d.text);
        control = std::move(bar);
        n = addNative(h, d);
        break;
      }
      case ui::Kind::Notebook: {
        h = createPanel(parent, p, true, true);
        HWND tab =
            CreateWindowExW(0, WC_TABCONTROLW, L"", child | WS_TABSTOP | TCS_FOCUSONBUTTONDOWN, 0,
                            0, p.width, def.notebookPageTop - 2, h, id, instance, nullptr);
        SendMessageW(tab, WM_SETFONT, reinterpret_cast<WPARAM>(font(d.font)), FALSE);
        auto nb = std::make_unique<NotebookControl>(d, h, tab, *this);
        notebooks[d.name] = nb.get();
        control = std::move(nb);
        n = addNative(tab, d);
        hwnds_[d.name + "/tabs"] = tab;
        break;
      }
      case ui::Kind::Page: {
        auto it = notebooks.find(d.parent);
        if (it == notebooks.end()) throw std::logic_error(d.name + ": a page needs a notebook");
        RECT nb;
        GetClientRect(parent, &nb);
        ui::Rect place = p;
        if (place.width <= 0 || place.height <= 0) {
          place = {def.notebookPageLeft, def.notebookPageTop, nb.right - 2 * def.notebookPageLeft,
                   nb.bottom - def.notebookPageTop - def.notebookPageLeft};
        }
        h = createPanel(parent, place, false, true);
        it->second->addPage(h, d.text, d.state);
        control = std::make_unique<W32Page>(d.name);
        break;
      }
      case ui::Kind::Label: {
        h = make(0, WC_STATICW, wide(d.text), SS_LEFT | SS_NOPREFIX, p.height);
        n = addNative(h, d);
        control = std::make_unique<W32Label>(d, h);
        break;
      }
      case ui::Kind::Button: {
        h = make(0, WC_BUTTONW, wide(d.text), BS_PUSHBUTTON | WS_TABSTOP, p.height);
        n = addNative(h, d);
        control = std::make_unique<W32Button>(d.name);
        break;
      }
      case ui::Kind::SpeedButton: {
        h = make(0, kSpeedButtonClass, L"", 0, p.height);
        auto& group = groups[d.groupIndex];
        if (!group || d.groupIndex == 0) group = std::make_shared<SpeedButtonControl::Group>();
        auto sb = std::make_unique<SpeedButtonControl>(d, h, *this, group);
        if (d.state) sb->setDown(true);
        n = addNative(h, d);
        control = std::move(sb);
        break;
      }
      case ui::Kind::ComboBox: {
        // The height given to a combo box is that of its dropped-down list.
        h = make(0, WC_COMBOBOXW, L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
                 p.height + 8 * 16);
        for (const std::string& item : d.items) {
          SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
        }
        // The closed box keeps the described height.
        SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(p.height - 6, 8));
        n = addNative(h, d);
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        if (GetComboBoxInfo(h, &info)) {
          if (info.hwndItem != nullptr) natives_[info.hwndItem] = n;
          if (info.hwndList != nullptr) natives_[info.hwndList] = n;
        }
        auto cb = std::make_unique<W32ComboBox>(d, h);
        cb->setText(d.text);
        control = std::move(cb);
        break;
      }
      case ui::Kind::Edit: {
        h = make(WS_EX_CLIENTEDGE, WC_EDITW, wide(d.text), ES_AUTOHSCROLL | WS_TABSTOP, p.height);
        if (d.maxLength > 0) SendMessageW(h, EM_SETLIMITTEXT, static_cast<WPARAM>(d.maxLength), 0);
        n = addNative(h, d);
        control = std::make_unique<W32Edit>(d, h, n);
        break;
      }
      case ui::Kind::MaskEdit: {
        h = make(WS_EX_CLIENTEDGE, WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP, p.height);
        n = addNative(h, d);
        control = std::make_unique<MaskField>(d, h, *this, system_);
        break;
      }
      case ui::Kind::Memo: {
        std::wstring initial;
        for (const std::string& line : d.items) initial += wide(line) + L"\r\n";
        DWORD styles = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP;
        if (d.verticalScrollBar) styles |= WS_VSCROLL;
        h = make(WS_EX_CLIENTEDGE, WC_EDITW, initial, styles, p.height);
        // The log grows without limit; a native edit stops at 30000
        // characters unless told otherwise.
        SendMessageW(h, EM_SETLIMITTEXT, 0, 0);
        n = addNative(h, d);
        control = std::make_unique<W32Memo>(d, h);
        if (d.wantTabs) {
          SetWindowSubclass(
              h,
              [](HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) -> LRESULT {
                // The Tab key types a tab character here.
                if (msg == WM_GETDLGCODE) return DefSubclassProc(w, msg, wp, lp) | DLGC_WANTTAB;
                return DefSubclassProc(w, msg, wp, lp);
              },
              kSubclassId, 0);
        } else {
          SetWindowSubclass(
              h,
              [](HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) -> LRESULT {
                // Tab and Shift+Tab move the focus on, as in every other
                // control.
                if (msg == WM_GETDLGCODE) {
                  const auto* m = reinterpret_cast<const MSG*>(lp);
                  LRESULT code = DefSubclassProc(w, msg, wp, lp);
                  if (m != nullptr && m->message == WM_KEYDOWN && m->wParam == VK_TAB) {
                    code &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
                  }
                  return code;
                }
                if (msg == WM_CHAR && wp == L'\t') return 0;
                return DefSubclassProc(w, msg, wp, lp);
              },
              kSubclassId, 0);
        }
        break;
      }
      case ui::Kind::RadioButton: {
        DWORD styles = BS_AUTORADIOBUTTON | WS_TABSTOP;
        if (!radioGroupStarted[d.parent]) {
          styles |= WS_GROUP;
          radioGroupStarted[d.parent] = true;
        }
        h = make(0, WC_BUTTONW, wide(d.text), styles, p.height);
        SendMessageW(h, BM_SETCHECK, d.state ? BST_CHECKED : BST_UNCHECKED, 0);
        n = addNative(h, d);
        control = std::make_unique<W32RadioButton>(d, h);
        break;
      }
    }

    if (!d.hint.empty()) {
      HWND tip =
          CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance, nullptr);
      std::wstring hint = wide(d.hint);
      TOOLINFOW info = {};
      info.cbSize = TTTOOLINFOW_V1_SIZE;
      info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      info.hwnd = parent;
      info.uId = reinterpret_cast<UINT_PTR>(h);
      info.lpszText = hint.data();
      SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
      SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    if (n != nullptr) n->control = control.get();
    hwnds_[d.name] = h;
    controls_[d.name] = std::move(control);
  }

  orderChildren(def);
  placeStatusBars();
}

// Stacks each container's children in tab order, which is the order the
// dialog manager moves the focus in: the controls with a tab order, lowest
// first, then the others; a notebook's tab strip before its pages; a group
// box's frame below everything in it.
void Win32FormHost::orderChildren(const ui::FormDef& def) {
  std::map<std::string, std::vector<const ui::ControlDef*>> children;
  for (const ui::ControlDef& d : def.controls) children[d.parent].push_back(&d);
  for (auto& [parent, kids] : children) {
    std::stable_sort(kids.begin(), kids.end(), [](const auto* a, const auto* b) {
      const int ka = a->tabOrder < 0 ? 1 << 30 : a->tabOrder;
      const int kb = b->tabOrder < 0 ? 1 << 30 : b->tabOrder;
      return ka < kb;
    });
    const ui::ControlDef* container = parent.empty() ? nullptr : def.find(parent);
    if (container != nullptr && container->kind == ui::Kind::Notebook) {
      SetWindowPos(hwnd(parent + "/tabs"), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    for (const ui::ControlDef* d : kids) {
      SetWindowPos(hwnd(d->name), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (container != nullptr && container->kind == ui::Kind::GroupBox) {
      HWND panel = hwnd(parent);
      for (HWND w = GetWindow(panel, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (native(w) == nullptr && isButtonOfType(w, BS_GROUPBOX)) {
          SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
          break;
        }
      }
    }
  }
}

std::unique_ptr<Win32FormHost> buildWindow(const ui::FormDef& def, Win32System& system) {
  return std::make_unique<Win32FormHost>(def, system);
}

}  // namespace ui::win32
