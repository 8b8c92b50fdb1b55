#pragma once
// A window described as data: every control with its kind, parent, place,
// content, font, colours, tab order and tooltip. Both backends build the same
// window from one description.
#include <string>
#include <vector>

#include "ui/types.h"

namespace ui {

enum class Kind {
  GroupBox,
  StatusBar,
  Notebook,
  Page,  // a page of the notebook named as parent; text = tab caption
  Label,
  Button,
  SpeedButton,
  ComboBox,
  Edit,
  MaskEdit,
  Memo,
  RadioButton,
};

enum class Glyph { None, PhoneLifted, PhoneOnCradle };

struct ControlDef {
  Kind kind = Kind::Label;
  std::string name;
  std::string parent;              // empty: the window's client area
  Rect place;                      // relative to the parent's client area / page origin
  std::string text;                // caption, text or tab caption
  std::vector<std::string> items;  // combo box items; memo initial lines
  int tabOrder = -1;               // -1: not a tab stop
  Font font;
  Color color = Color::Default;  // background
  std::string hint;              // tooltip
  bool state = false;            // SpeedButton down, RadioButton checked, Page shown first
  int groupIndex = 0;            // SpeedButton group
  std::string mask;              // MaskEdit edit mask
  int maxLength = 0;
  bool flat = false;
  bool verticalScrollBar = false;
  bool wantTabs = false;
  Glyph glyph = Glyph::None;
};

struct FormDef {
  std::string name;  // "Form1"
  std::string caption;
  Rect outer;  // first shown place and outer size
  int clientWidth = 0;
  int clientHeight = 0;
  Font font;                 // default text font
  int notebookPageLeft = 4;  // page origin inside a notebook
  int notebookPageTop = 24;
  std::vector<ControlDef> controls;

  const ControlDef* find(const std::string& controlName) const;
};

}  // namespace ui
