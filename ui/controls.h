#pragma once
// The controls of the window, with exactly the properties the program reads
// and writes. Texts are UTF-8. Each backend (Qt, headless) implements them.
#include <functional>
#include <string>
#include <vector>

#include "loop/object.h"
#include "ui/types.h"

namespace ui {

class Control : public loop::TObject {
 public:
  explicit Control(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class Label : public Control {
 public:
  using Control::Control;
  virtual std::string caption() const = 0;
  virtual void setCaption(const std::string& text) = 0;
};

class GroupBox : public Control {
 public:
  using Control::Control;
};

class Button : public Control {
 public:
  using Control::Control;
  std::function<void(loop::TObject* Sender)> OnClick;
};

// Flat picture button of an exclusive group in which exactly one is down.
class SpeedButton : public Control {
 public:
  using Control::Control;
  virtual bool down() const = 0;
  // Putting a button down raises the other buttons of its group.
  virtual void setDown(bool down) = 0;
  std::function<void(loop::TObject* Sender)> OnClick;
};

class Edit : public Control {
 public:
  using Control::Control;
  virtual std::string text() const = 0;
  virtual void setText(const std::string& text) = 0;
  virtual Color color() const = 0;
  virtual void setColor(Color c) = 0;
};

class ComboBox : public Control {
 public:
  using Control::Control;
  virtual std::string text() const = 0;
  virtual void setText(const std::string& text) = 0;
  virtual std::vector<std::string> items() const = 0;
};

// Masked number field. text() reads the full layout with a space for every
// empty digit position; setText() takes the same layout.
class MaskEdit : public Control {
 public:
  using Control::Control;
  virtual std::string text() const = 0;
  virtual void setText(const std::string& text) = 0;
  // What the field displays ("_" for an empty position).
  virtual std::string displayText() const = 0;
};

class Memo : public Control {
 public:
  using Control::Control;
  virtual std::vector<std::string> lines() const = 0;
  virtual void addLine(const std::string& line) = 0;
  virtual void clear() = 0;
};

class RadioButton : public Control {
 public:
  using Control::Control;
  virtual bool checked() const = 0;
  // Checking one radio button unchecks the others in the same parent.
  virtual void setChecked(bool on) = 0;
};

// Tabbed notebook. OnClick runs after any page change the click or key made.
class Notebook : public Control {
 public:
  using Control::Control;
  virtual int pageIndex() const = 0;
  virtual void setPageIndex(int index) = 0;
  std::function<void(loop::TObject* Sender)> OnClick;
};

class StatusBar : public Control {
 public:
  using Control::Control;
  virtual std::string text() const = 0;
  virtual void setText(const std::string& text) = 0;
};

}  // namespace ui
