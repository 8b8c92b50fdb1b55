#pragma once
// The headless window system: the same controls and services as the real
// window, on a virtual clock that moves only when a test says so. Timers,
// message boxes and sleeps keep the real window system's semantics, so every
// behaviour of the window can be tested deterministically.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loop/system.h"
#include "loop/virtual_time.h"
#include "ui/controls.h"
#include "ui/form_def.h"
#include "ui/host.h"
#include "ui/mask_engine.h"

namespace ui::headless {

class Loop;

class VirtualTimer final : public loop::Timer {
 public:
  explicit VirtualTimer(Loop& loop);
  ~VirtualTimer() override;
  void setInterval(unsigned ms) override;
  unsigned interval() const override { return interval_; }
  void setEnabled(bool on) override;
  bool enabled() const override { return enabled_; }

  std::int64_t dueUs() const { return dueUs_; }
  std::uint64_t ticks() const { return ticks_; }

 private:
  friend class Loop;
  void fire();

  Loop& loop_;
  unsigned interval_ = 1000;
  bool enabled_ = false;
  std::int64_t dueUs_ = 0;
  std::uint64_t ticks_ = 0;
  std::uint64_t order_ = 0;
};

struct RecordedBox {
  loop::MessageBoxRequest request;
  std::int64_t openedUs = 0;
  std::int64_t closedUs = -1;
};

class Loop final : public loop::System, public loop::VirtualTime {
 public:
  Loop();
  ~Loop() override;

  // System.
  std::unique_ptr<loop::Timer> createTimer() override;
  std::uint32_t tickCount() override;
  void sleep(unsigned ms) override;
  void messageBox(const loop::MessageBoxRequest& request) override;
  void beep() override { ++beeps_; }
  std::string applicationTitle() const override { return title_; }

  // VirtualTime.
  std::int64_t nowUs() const override { return nowUs_; }
  void spendUs(std::int64_t us) override { nowUs_ += us; }

  // Test control.
  // Delivers every timer tick that falls due up to now + ms, in time order.
  void runFor(double ms);
  void runUntilUs(std::int64_t targetUs);
  double nowMs() const { return static_cast<double>(nowUs_) / 1000.0; }
  void setTitle(std::string title) { title_ = std::move(title); }
  // How long each message box stays open (virtual ms; timers tick meanwhile)
  // unless a policy is set. A policy runs while the box is open and decides.
  void setBoxOpenMs(double ms) { boxOpenMs_ = ms; }
  void setBoxPolicy(std::function<void(Loop&, const loop::MessageBoxRequest&)> policy) {
    boxPolicy_ = std::move(policy);
  }
  const std::vector<RecordedBox>& boxes() const { return boxes_; }
  void clearBoxes() { boxes_.clear(); }
  int beeps() const { return beeps_; }
  // Every blocking sleep, in ms, in order.
  const std::vector<unsigned>& sleeps() const { return sleeps_; }
  bool boxOpen() const { return openBoxes_ > 0; }

 private:
  friend class VirtualTimer;
  void add(VirtualTimer* t);
  void remove(VirtualTimer* t);

  std::int64_t nowUs_ = 0;
  std::vector<VirtualTimer*> timers_;
  std::uint64_t nextOrder_ = 0;
  std::string title_ = "Project1";
  double boxOpenMs_ = 0;
  std::function<void(Loop&, const loop::MessageBoxRequest&)> boxPolicy_;
  std::vector<RecordedBox> boxes_;
  int openBoxes_ = 0;
  int beeps_ = 0;
  std::vector<unsigned> sleeps_;
};

class Host;

// Every headless control keeps its description, so tests can read places,
// fonts, colours, tab order and tooltips.
class Described {
 public:
  explicit Described(const ControlDef& def, Host& host) : def_(def), host_(host) {}
  virtual ~Described() = default;
  const ControlDef& def() const { return def_; }

 protected:
  Host& host() { return host_; }

 private:
  ControlDef def_;
  Host& host_;
};

class HLabel final : public Label, public Described {
 public:
  HLabel(const ControlDef& d, Host& h) : Label(d.name), Described(d, h), caption_(d.text) {}
  std::string caption() const override { return caption_; }
  void setCaption(const std::string& text) override { caption_ = text; }

 private:
  std::string caption_;
};

class HGroupBox final : public GroupBox, public Described {
 public:
  HGroupBox(const ControlDef& d, Host& h) : GroupBox(d.name), Described(d, h) {}
};

class HPage final : public Control, public Described {
 public:
  HPage(const ControlDef& d, Host& h) : Control(d.name), Described(d, h) {}
};

class HButton final : public Button, public Described {
 public:
  HButton(const ControlDef& d, Host& h) : Button(d.name), Described(d, h) {}
  void click();
};

class HSpeedButton final : public SpeedButton, public Described {
 public:
  HSpeedButton(const ControlDef& d, Host& h)
      : SpeedButton(d.name), Described(d, h), down_(d.state) {}
  bool down() const override { return down_; }
  void setDown(bool down) override;
  void click();

 private:
  bool down_;
};

class HEdit final : public Edit, public Described {
 public:
  HEdit(const ControlDef& d, Host& h)
      : Edit(d.name), Described(d, h), text_(d.text), color_(d.color) {}
  std::string text() const override { return text_; }
  void setText(const std::string& text) override { text_ = text; }
  Color color() const override { return color_; }
  void setColor(Color c) override { color_ = c; }

 private:
  std::string text_;
  Color color_;
};

class HComboBox final : public ComboBox, public Described {
 public:
  HComboBox(const ControlDef& d, Host& h) : ComboBox(d.name), Described(d, h), text_(d.text) {}
  std::string text() const override { return text_; }
  void setText(const std::string& text) override { text_ = text; }
  std::vector<std::string> items() const override { return def().items; }
  void select(int index) { text_ = def().items.at(static_cast<std::size_t>(index)); }

 private:
  std::string text_;
};

enum class Key { Delete, Backspace, Escape, Enter, Tab, Left, Right, Up, Down, Home, End };

class HMaskEdit final : public MaskEdit, public Described {
 public:
  HMaskEdit(const ControlDef& d, Host& h);
  std::string text() const override { return engine_.text(); }
  void setText(const std::string& text) override { engine_.setText(text); }
  std::string displayText() const override { return engine_.displayText(); }

  MaskEngine& engine() { return engine_; }
  // Operator input while the field has the focus (the host gives it focus).
  void type(const std::string& chars);
  void key(Key k);
  void focusIn() { engine_.focusIn(); }
  // The check on leaving; false (with beep and message) when it refuses.
  bool checkOnLeave();

 private:
  MaskEngine engine_;
};

class HMemo final : public Memo, public Described {
 public:
  HMemo(const ControlDef& d, Host& h) : Memo(d.name), Described(d, h), lines_(d.items) {}
  std::vector<std::string> lines() const override { return lines_; }
  void addLine(const std::string& line) override { lines_.push_back(line); }
  void clear() override { lines_.clear(); }
  // Typing at the end of the text.
  void type(const std::string& chars);

 private:
  std::vector<std::string> lines_;
};

class HRadioButton final : public RadioButton, public Described {
 public:
  HRadioButton(const ControlDef& d, Host& h)
      : RadioButton(d.name), Described(d, h), checked_(d.state) {}
  bool checked() const override { return checked_; }
  void setChecked(bool on) override;
  void click();

 private:
  friend class Host;
  bool checked_;
};

class HNotebook final : public Notebook, public Described {
 public:
  HNotebook(const ControlDef& d, Host& h) : Notebook(d.name), Described(d, h) {}
  int pageIndex() const override { return index_; }
  void setPageIndex(int index) override;
  int pageCount() const { return pages_; }
  // A mouse click on a tab (also the one shown), then the click event; the
  // notebook takes the focus first, and a field that refuses to be left
  // keeps the page as it was.
  void clickTab(int index);
  // An arrow key while the notebook has the focus, wrapping around.
  void arrowKey(Key k);

 private:
  friend class Host;
  int index_ = 0;
  int pages_ = 0;
};

class HStatusBar final : public StatusBar, public Described {
 public:
  HStatusBar(const ControlDef& d, Host& h) : StatusBar(d.name), Described(d, h), text_(d.text) {}
  std::string text() const override { return text_; }
  void setText(const std::string& text) override { text_ = text; }

 private:
  std::string text_;
};

class Host final : public FormHost {
 public:
  Host(const FormDef& def, Loop& loop);
  ~Host() override;

  loop::System& system() override { return loop_; }
  Loop& loop() { return loop_; }
  Control* findControl(const std::string& name) override;
  void show() override { shown_ = true; }
  bool shown() const { return shown_; }
  const FormDef& def() const { return def_; }
  std::vector<Control*> controls() const;

  // Focus: moving it away from a masked field runs the field's check, which
  // may refuse and keep the focus.
  bool setFocus(Control* c);
  Control* focused() const { return focused_; }
  // Tab: a memo that wants tabs types one; otherwise the focus moves on in
  // tab order (within the focused control's parent).
  void pressTab();

  // Siblings of kind T in the same parent.
  template <class T>
  std::vector<T*> siblingsOf(const Described& d);

 private:
  FormDef def_;
  Loop& loop_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::map<std::string, Control*> byName_;
  Control* focused_ = nullptr;
  bool shown_ = false;
};

template <class T>
std::vector<T*> Host::siblingsOf(const Described& d) {
  std::vector<T*> out;
  for (auto& c : controls_) {
    auto* t = dynamic_cast<T*>(c.get());
    auto* desc = dynamic_cast<Described*>(c.get());
    if (t != nullptr && desc != nullptr && desc->def().parent == d.def().parent) out.push_back(t);
  }
  return out;
}

}  // namespace ui::headless
