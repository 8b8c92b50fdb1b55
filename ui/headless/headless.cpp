/*
 * Simulates the window system in memory on a virtual clock that moves only through runUntilUs,
 * runFor, sleep, spendUs and open message boxes. The loop holds a pointer to each live timer and
 * fires them one at a time in due order; a fired timer reschedules itself before its handler runs.
 * Host builds and owns one control per description entry and guards the focus: button, radio and
 * tab clicks and the Tab key go through setFocus, where a masked field that fails its check keeps
 * the focus and cancels the action.
 */
#include "ui/headless/headless.h"

#include <algorithm>
#include <stdexcept>

#include "loop/error.h"

namespace ui::headless {

// ---- timers ---------------------------------------------------------------

VirtualTimer::VirtualTimer(Loop& loop) : loop_(loop) {
  // The loop must outlive the timer, since the destructor reaches back into it to unregister.
  loop_.add(this);
}

VirtualTimer::~VirtualTimer() {
  loop_.remove(this);
}

void VirtualTimer::setInterval(unsigned ms) {
  // An unchanged interval keeps the phase; a new one on an enabled timer restarts from now:
  // enabled at 0 ms with 1000, set to 500 at 300 ms, it falls due at 800 ms.
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) dueUs_ = loop_.nowUs() + static_cast<std::int64_t>(interval_) * 1000;
}

void VirtualTimer::setEnabled(bool on) {
  if (on == enabled_) return;  // a running timer keeps its rhythm
  enabled_ = on;
  if (on) dueUs_ = loop_.nowUs() + static_cast<std::int64_t>(interval_) * 1000;
}

void VirtualTimer::fire() {
  // Overdue ticks coalesce: the next one falls on the timer's own rhythm
  // after the present moment.
  const std::int64_t period = static_cast<std::int64_t>(interval_) * 1000;
  const std::int64_t now = loop_.nowUs();
  // runUntilUs fires only with dueUs_ at or before now and skips zero intervals. Due at 100 ms,
  // period 100 ms, now 350 ms: 250000/100000+1 = 3 periods give 400 ms, one tick for three missed.
  // Moving the due time before the handler keeps a nested run from firing this tick again.
  if (dueUs_ <= now) dueUs_ += ((now - dueUs_) / period + 1) * period;
  ++ticks_;
  loop::dispatch(loop_, [this] {
    if (OnTimer) OnTimer(this);
  });
}

// ---- loop -----------------------------------------------------------------

Loop::Loop() = default;

Loop::~Loop() = default;

void Loop::add(VirtualTimer* t) {
  t->order_ = nextOrder_++;
  timers_.push_back(t);
}

void Loop::remove(VirtualTimer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

std::unique_ptr<loop::Timer> Loop::createTimer() {
  return std::make_unique<VirtualTimer>(*this);
}

std::uint32_t Loop::tickCount() {
  return static_cast<std::uint32_t>(nowUs_ / 1000);
}

void Loop::sleep(unsigned ms) {
  // No timer fires during a sleep; ticks that fell due meanwhile come, coalesced, on the next run.
  sleeps_.push_back(ms);
  nowUs_ += static_cast<std::int64_t>(ms) * 1000;
}

void Loop::runUntilUs(std::int64_t targetUs) {
  for (;;) {
    VirtualTimer* next = nullptr;
    for (VirtualTimer* t : timers_) {
      // The scan repeats every round because a handler may create, remove, retime or disable
      // timers; disabled, zero-interval and later-than-target timers are passed over.
      if (!t->enabled_ || t->interval_ == 0 || t->dueUs_ > targetUs) continue;
      if (next == nullptr || t->dueUs_ < next->dueUs_ ||
          (t->dueUs_ == next->dueUs_ && t->order_ < next->order_)) {
        next = t;
      }
    }
    if (next == nullptr) break;
    // The clock never goes back, so a timer made overdue by a sleep fires at the present time.
    // Timers A then B, both 100 ms, run to 250 ms: A, B at 100, A, B at 200, clock 250.
    if (next->dueUs_ > nowUs_) nowUs_ = next->dueUs_;
    next->fire();
  }
  // A handler that ran past the target, by a sleep or a nested run, leaves the clock where it got
  // to.
  if (targetUs > nowUs_) nowUs_ = targetUs;
}

void Loop::runFor(double ms) {
  runUntilUs(nowUs_ + static_cast<std::int64_t>(ms * 1000.0));
}

void Loop::messageBox(const loop::MessageBoxRequest& request) {
  // An index rather than a reference marks the record, because a box opened from a tick during the
  // wait appends to boxes_ and may move it; openBoxes_ counts such nesting.
  const std::size_t index = boxes_.size();
  boxes_.push_back(RecordedBox{request, nowUs_, -1});
  ++openBoxes_;
  // The box's own loop goes on delivering ticks while it is open.
  if (boxPolicy_) {
    boxPolicy_(*this, request);
  } else {
    // With no policy the box stays open boxOpenMs_ virtual ms; at the default 0 only ticks due at
    // exactly now fire.
    runFor(boxOpenMs_);
  }
  --openBoxes_;
  boxes_[index].closedUs = nowUs_;
}

// ---- controls -------------------------------------------------------------

// A click gives the focus to what was clicked first; a masked field that
// refuses to be left keeps it, and the click does nothing else.
void HButton::click() {
  if (!host().setFocus(this)) return;
  loop::dispatch(host().system(), [this] {
    if (OnClick) OnClick(this);
  });
}

void HSpeedButton::setDown(bool down) {
  if (down == down_) return;
  // In a group only putting another button down raises this one; with groupIndex 0 the button goes
  // up and down alone. Group members share both parent and group index.
  if (!down && def().groupIndex != 0) return;  // a group never has all buttons up
  down_ = down;
  if (down_ && def().groupIndex != 0) {
    for (HSpeedButton* other : host().siblingsOf<HSpeedButton>(*this)) {
      if (other != this && other->def().groupIndex == def().groupIndex) other->down_ = false;
    }
  }
}

void HSpeedButton::click() {
  // Unlike the other clicks this takes no focus, so a focused masked field runs no check; a button
  // already down still fires OnClick.
  setDown(true);
  loop::dispatch(host().system(), [this] {
    if (OnClick) OnClick(this);
  });
}

HMaskEdit::HMaskEdit(const ControlDef& d, Host& h)
    : MaskEdit(d.name), Described(d, h), engine_(d.mask) {
  engine_.setText(d.text);
}

void HMaskEdit::type(const std::string& chars) {
  for (char c : chars) {
    if (!engine_.typeChar(static_cast<unsigned char>(c))) host().system().beep();
  }
}

void HMaskEdit::key(Key k) {
  bool ok = true;
  switch (k) {
    case Key::Delete:
      ok = engine_.deleteKey();
      break;
    case Key::Backspace:
      ok = engine_.backspaceKey();
      break;
    case Key::Escape:
      engine_.escape();
      break;
    case Key::Enter:
      checkOnLeave();
      break;
    case Key::Left:
      engine_.setCursor(std::max(0, engine_.cursor() - 1));
      break;
    case Key::Right:
      engine_.setCursor(std::min(engine_.length(), engine_.cursor() + 1));
      break;
    case Key::Home:
      engine_.setCursor(0);
      break;
    case Key::End:
      engine_.setCursor(engine_.length());
      break;
    case Key::Tab:
      host().pressTab();
      break;
    case Key::Up:
    case Key::Down:
      break;
  }
  if (!ok) host().system().beep();
}

bool HMaskEdit::checkOnLeave() {
  // An empty result from check() passes; any value refuses, with a beep and the error box.
  if (!engine_.check().has_value()) return true;
  host().system().beep();
  loop::showError(host().system(), kInvalidInputMessage);
  return false;
}

void HMemo::type(const std::string& chars) {
  // An empty memo gets a first line; each newline opens another: {"ab"} typed with "c\nd" gives
  // {"abc", "d"}.
  if (lines_.empty()) lines_.emplace_back();
  for (char c : chars) {
    if (c == '\n') {
      lines_.emplace_back();
    } else {
      lines_.back().push_back(c);
    }
  }
}

void HRadioButton::setChecked(bool on) {
  // Unchecking clears only this button and may leave the parent with none checked; checking
  // unchecks every other radio button of the same parent.
  if (on == checked_) return;
  checked_ = on;
  if (on) {
    for (HRadioButton* other : host().siblingsOf<HRadioButton>(*this)) {
      if (other != this) other->checked_ = false;
    }
  }
}

void HRadioButton::click() {
  if (host().setFocus(this)) setChecked(true);
}

void HNotebook::setPageIndex(int index) {
  if (index >= 0 && index < pages_) index_ = index;
}

void HNotebook::clickTab(int index) {
  if (!host().setFocus(this)) return;
  // The click event fires even for the page already shown or an index that setPageIndex ignores.
  setPageIndex(index);
  loop::dispatch(host().system(), [this] {
    if (OnClick) OnClick(this);
  });
}

void HNotebook::arrowKey(Key k) {
  if (pages_ == 0) return;
  if (k == Key::Left || k == Key::Up) {
    // Adding pages_ - 1 keeps the sum non-negative: with 3 pages, Left from 0 gives 2 and Right
    // from 2 gives 0; other keys change nothing and fire no event.
    index_ = (index_ + pages_ - 1) % pages_;
  } else if (k == Key::Right || k == Key::Down) {
    index_ = (index_ + 1) % pages_;
  } else {
    return;
  }
  loop::dispatch(host().system(), [this] {
    if (OnClick) OnClick(this);
  });
}

// ---- host -----------------------------------------------------------------

Host::Host(const FormDef& def, Loop& loop) : def_(def), loop_(loop) {
  for (const ControlDef& d : def_.controls) {
    std::unique_ptr<Control> c;
    switch (d.kind) {
      case Kind::GroupBox:
        c = std::make_unique<HGroupBox>(d, *this);
        break;
      case Kind::StatusBar:
        c = std::make_unique<HStatusBar>(d, *this);
        break;
      case Kind::Notebook:
        c = std::make_unique<HNotebook>(d, *this);
        break;
      case Kind::Page:
        c = std::make_unique<HPage>(d, *this);
        break;
      case Kind::Label:
        c = std::make_unique<HLabel>(d, *this);
        break;
      case Kind::Button:
        c = std::make_unique<HButton>(d, *this);
        break;
      case Kind::SpeedButton:
        c = std::make_unique<HSpeedButton>(d, *this);
        break;
      case Kind::ComboBox:
        c = std::make_unique<HComboBox>(d, *this);
        break;
      case Kind::Edit:
        c = std::make_unique<HEdit>(d, *this);
        break;
      case Kind::MaskEdit:
        c = std::make_unique<HMaskEdit>(d, *this);
        break;
      case Kind::Memo:
        c = std::make_unique<HMemo>(d, *this);
        break;
      case Kind::RadioButton:
        c = std::make_unique<HRadioButton>(d, *this);
        break;
    }
    // A repeated name throws; the control just built and those before it are freed as the
    // constructor unwinds.
    if (byName_.count(d.name) != 0) throw std::logic_error("duplicate control " + d.name);
    byName_[d.name] = c.get();
    controls_.push_back(std::move(c));
  }
  // A second pass lets a page come before its notebook in the description. Pages P0, P1 (state
  // set), P2 give 3 pages shown at index 1; a page whose parent is no notebook is not counted.
  for (const ControlDef& d : def_.controls) {
    if (d.kind != Kind::Page) continue;
    if (auto* nb = dynamic_cast<HNotebook*>(findControl(d.parent))) {
      if (d.state) nb->index_ = nb->pages_;  // the page shown when the window opens
      ++nb->pages_;
    }
  }
}

Host::~Host() = default;

Control* Host::findControl(const std::string& name) {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

std::vector<Control*> Host::controls() const {
  std::vector<Control*> out;
  for (const auto& c : controls_) out.push_back(c.get());
  return out;
}

bool Host::setFocus(Control* c) {
  if (c == focused_) return true;
  if (auto* mask = dynamic_cast<HMaskEdit*>(focused_)) {
    if (!mask->checkOnLeave()) return false;
  }
  focused_ = c;
  if (auto* mask = dynamic_cast<HMaskEdit*>(focused_)) mask->focusIn();
  return true;
}

void Host::pressTab() {
  if (auto* memo = dynamic_cast<HMemo*>(focused_)) {
    if (memo->def().wantTabs) {
      memo->type("\t");
      return;
    }
  }
  auto* cur = dynamic_cast<Described*>(focused_);
  if (cur == nullptr) return;
  // Next tab stop in the same parent, wrapping.
  Control* best = nullptr;
  Control* first = nullptr;
  int bestOrder = 0;
  int firstOrder = 0;
  for (const auto& c : controls_) {
    auto* d = dynamic_cast<Described*>(c.get());
    if (d == nullptr || d->def().parent != cur->def().parent || d->def().tabOrder < 0) continue;
    const int order = d->def().tabOrder;
    // The smallest order above the current one wins, else the smallest overall: with stops 0, 2
    // and 5 in one parent, Tab from 2 goes to 5 and from 5 to 0. Equal orders keep the earlier
    // entry.
    if (order > cur->def().tabOrder && (best == nullptr || order < bestOrder)) {
      best = c.get();
      bestOrder = order;
    }
    if (first == nullptr || order < firstOrder) {
      first = c.get();
      firstOrder = order;
    }
  }
  // Going through setFocus means a masked field that fails its check keeps the focus.
  setFocus(best != nullptr ? best : first);
}

}  // namespace ui::headless
