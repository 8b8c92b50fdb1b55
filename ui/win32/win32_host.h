#pragma once
// Builds the real window from its description on native Win32 controls,
// through the wide-character API.
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/form_def.h"
#include "ui/host.h"
#include "ui/win32/win32_system.h"

namespace ui::win32 {

class MaskField;
class SpeedButtonControl;
class NotebookControl;
struct Native;

class Win32FormHost final : public ui::FormHost {
 public:
  Win32FormHost(const ui::FormDef& def, Win32System& system);
  ~Win32FormHost() override;
  Win32FormHost(const Win32FormHost&) = delete;
  Win32FormHost& operator=(const Win32FormHost&) = delete;

  loop::System& system() override { return system_; }
  ui::Control* findControl(const std::string& name) override;
  void show() override;

  // The top-level window, and the native window that stands for a control
  // (for a group box, a page or a notebook, its panel; a notebook's tab
  // strip is NAME + "/tabs").
  HWND window() const { return window_; }
  HWND hwnd(const std::string& name) const;

  // Asked to close (the close box, WM_CLOSE, the end of the session, a
  // console's close): the loop ends, with no masked-field check on the way.
  void close();
  bool closing() const { return closing_; }
  // Called from inside the loop when the session ends; the program must be
  // gone when it returns.
  std::function<void()> onSessionEnd;

  // Masked-field checks that a focus change left waiting run now; false if
  // one failed (its box has been shown and the focus is back in the field).
  // A click or a page change that would follow is then dropped.
  bool settleChecks();
  // How many checks have failed so far: a press and its release that see
  // different counts do not make a click.
  int failedChecks() const { return failedChecks_; }

  // For the controls.
  void checkPending(MaskField* field, bool pending);
  void checkFailed() { ++failedChecks_; }
  void dispatchClick(const std::function<void()>& handler);
  LRESULT containerMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool& handled);

 private:
  static LRESULT CALLBACK formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void build(const ui::FormDef& def);
  HWND createPanel(HWND parent, const ui::Rect& place, bool frame, bool clipChildren);
  void orderChildren(const ui::FormDef& def);
  void placeStatusBars();
  Native* native(HWND hwnd);
  HFONT font(const ui::Font& f);
  HBRUSH brush(ui::Color c);
  LRESULT colour(HWND control, HDC dc, bool& handled);
  void notify(NMHDR* header, LRESULT& result, bool& handled);
  void command(HWND control, WORD code, WORD id);
  Native* addNative(HWND hwnd, const ui::ControlDef& d);

  Win32System& system_;
  ui::FormDef def_;
  HWND window_ = nullptr;
  HICON iconBig_ = nullptr;
  HICON iconSmall_ = nullptr;
  HWND savedFocus_ = nullptr;
  bool closing_ = false;
  int failedChecks_ = 0;
  std::vector<MaskField*> pendingChecks_;

  std::map<std::string, std::unique_ptr<ui::Control>> controls_;
  std::map<std::string, HWND> hwnds_;
  std::vector<std::unique_ptr<Native>> nativeStore_;
  std::map<HWND, Native*> natives_;  // a combo box's edit and list too
  std::vector<HWND> statusBars_;
  std::vector<HWND> framedPanels_;
  std::map<std::string, HFONT> fonts_;
  std::map<ui::Color, HBRUSH> brushes_;
  HFONT defaultFont_ = nullptr;
};

std::unique_ptr<Win32FormHost> buildWindow(const ui::FormDef& def, Win32System& system);

// The window's icon at a size, made from the shared picture data.
HICON chipIcon(int size);

}  // namespace ui::win32
