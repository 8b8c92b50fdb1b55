/*
 * Builds the main window's fixed description once: its size and font, then every control as a
 * ControlDef with a kind, name, parent name, rectangle, text and tab order. Parents are named, not
 * pointed to. An empty parent means the window itself; otherwise it is a group box, the notebook,
 * or one of the notebook's pages. Small helpers fill the common fields and the repeated item
 * lists, and the price page is generated from a row table. Form1Description keeps the result in a
 * function-local static, and TForm1 looks its controls up by these same names.
 */
#include "app/tester1_layout.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ui/mask_engine.h"

namespace {

using ui::Color;
using ui::ControlDef;
using ui::Font;
using ui::Glyph;
using ui::Kind;
using ui::Rect;

// tabOrder defaults to -1 for controls that the layout gives no tab position.
ControlDef control(Kind kind, std::string name, std::string parent, Rect place, std::string text,
                   int tabOrder = -1) {
  ControlDef d;
  d.kind = kind;
  d.name = std::move(name);
  d.parent = std::move(parent);
  d.place = place;
  d.text = std::move(text);
  d.tabOrder = tabOrder;
  return d;
}

Font font(int height, Color color = Color::Default, bool bold = false, std::string name = {}) {
  Font f;
  f.name = std::move(name);
  f.height = height;
  f.color = color;
  f.bold = bold;
  return f;
}

// Yields exactly COM1 to COM9, the nine names SpeedButton1Click compares against the port numbers.
std::vector<std::string> portNames() {
  std::vector<std::string> out;
  for (int i = 1; i <= 9; ++i) out.push_back("COM" + std::to_string(i));
  return out;
}

// Makes 64 two-digit uppercase hex strings, 00 to 3F. buf holds two digits plus the terminator;
// for example, i = 47 gives 2F.
std::vector<std::string> blockNumbers() {
  std::vector<std::string> out;
  for (int i = 0; i < 0x40; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", i);
    out.emplace_back(buf);
  }
  return out;
}

// Amount fields on the top-up page get kAmountMask and six characters, as in 000,00. Price fields
// get kPriceMask and five, as in 00,06.
ControlDef maskEdit(std::string name, std::string parent, Rect place, std::string text,
                    int tabOrder, bool amount) {
  ControlDef d =
      control(Kind::MaskEdit, std::move(name), std::move(parent), place, std::move(text), tabOrder);
  d.mask = amount ? ui::kAmountMask : ui::kPriceMask;
  d.maxLength = amount ? 6 : 5;
  return d;
}

ui::FormDef build() {
  ui::FormDef f;
  f.name = "Form1";
  f.caption = "BRONTEVALIS SYSTEM NALICZANIA OPŁAT V1.1";
  // Controls are placed as {left, top, width, height} within the 815 by 424 client area. For
  // example, the status bar at {0, 409, 815, 15} ends at 409 + 15 = 424, so it fills the bottom
  // edge.
  f.outer = {215, 183, 823, 451};
  f.clientWidth = 815;
  f.clientHeight = 424;
  f.font = font(10, Color::clWindowText, false, "MS Sans Serif");
  f.notebookPageLeft = 4;
  f.notebookPageTop = 24;
  auto& c = f.controls;

  // ---- directly on the window, in tab order --------------------------------
  c.push_back(control(Kind::GroupBox, "GroupBox1", "", {7, 14, 250, 43}, "PORT", 0));
  c.push_back(control(Kind::StatusBar, "StatusBar", "", {0, 409, 815, 15},
                      "Program do testowania czytników KOR"));
  c.push_back(control(Kind::GroupBox, "GroupBox2", "", {264, 16, 233, 41}, "UID", 2));
  {
    ControlDef tn = control(Kind::Notebook, "TN1", "", {8, 56, 729, 329}, "", 3);
    tn.font = font(11, Color::Default, false, "MS Sans Serif");  // the tab captions
    c.push_back(tn);
  }
  {
    ControlDef l = control(Kind::Label, "Label1", "", {504, 24, 153, 29}, "Mifare Reader");
    l.font = font(23, Color::clBlue);
    c.push_back(l);
  }

  // ---- port group ----------------------------------------------------------
  {
    ControlDef cb = control(Kind::ComboBox, "CB1", "GroupBox1", {6, 13, 71, 21}, "COM1", 0);
    cb.items = portNames();
    cb.color = Color::clBlack;
    cb.font = font(11, Color::clSilver, true);
    c.push_back(cb);
  }
  {
    // sb is pushed, then changed and pushed again, so SpeedButton2 keeps flat and group index 1.
    // Its state true makes it the button that is down at start.
    ControlDef sb = control(Kind::SpeedButton, "SpeedButton1", "GroupBox1", {86, 12, 76, 25}, "");
    sb.flat = true;
    sb.groupIndex = 1;
    sb.state = false;
    sb.glyph = Glyph::PhoneLifted;
    c.push_back(sb);
    sb.name = "SpeedButton2";
    sb.place = {164, 12, 81, 26};
    sb.state = true;
    sb.glyph = Glyph::PhoneOnCradle;
    c.push_back(sb);
  }

  // ---- card shown by the reader --------------------------------------------
  {
    // Edit2 is a modified copy, so it also starts with clMenu, the colour Timer2Timer restores to
    // both edits.
    ControlDef e = control(Kind::Edit, "Edit1", "GroupBox2", {8, 16, 81, 21}, "NO TAG", 0);
    e.color = Color::clMenu;
    c.push_back(e);
    e.name = "Edit2";
    e.place = {112, 16, 105, 21};
    e.text = "X-X-X-X";
    e.tabOrder = 1;
    c.push_back(e);
  }

  // ---- notebook pages ------------------------------------------------------
  // A page's place is its rectangle inside the notebook; the page shown when
  // the window opens has state set.
  const Rect pageRect{f.notebookPageLeft, f.notebookPageTop, 729 - 2 * f.notebookPageLeft,
                      329 - f.notebookPageTop - f.notebookPageLeft};
  // pageRect works out to {4, 24, 721, 301}: an inset of 4 on the left, right and bottom, and 24
  // at the top for the tab captions.
  c.push_back(control(Kind::Page, "TabSheet0", "TN1", pageRect, "Doładowanie"));
  c.push_back(control(Kind::Page, "TabSheet1", "TN1", pageRect, "Cennik"));
  {
    // The window opens on this third page.
    ControlDef p = control(Kind::Page, "TabSheet2", "TN1", pageRect, "Zaawansowane");
    p.state = true;
    c.push_back(p);
  }

  // ---- page 0: top-up ------------------------------------------------------
  const std::string p0 = "TabSheet0";
  {
    ControlDef l = control(Kind::Label, "Label9", p0, {96, 49, 117, 20}, "Kwota zapisana");
    l.font = font(16);
    c.push_back(l);
    // Each reassignment from control() starts from a fresh ControlDef, so the font must be set
    // again for every label.
    l = control(Kind::Label, "Label10", p0, {96, 97, 133, 20}, "Kwota dładowania");
    l.font = font(16);
    c.push_back(l);
    // Button1Click replaces this placeholder with the top-up text.
    l = control(Kind::Label, "Label2", p0, {280, 120, 45, 29}, "0,00");
    l.font = font(23, Color::clBlue);
    c.push_back(l);
  }
  {
    ControlDef m = maskEdit("MaskEdit3", p0, {264, 40, 121, 32}, "000,00", 0, true);
    m.font = font(19, Color::Default, true);
    m.color = Color::cl3DLight;
    c.push_back(m);
  }
  {
    ControlDef b = control(Kind::Button, "Button2", p0, {400, 184, 129, 53}, "Wykasuj", 1);
    b.font = font(16, Color::Default, true);
    c.push_back(b);
    b = control(Kind::Button, "Button1", p0, {264, 184, 129, 53}, "Doładuj", 2);
    b.font = font(16, Color::Default, true);
    c.push_back(b);
  }
  {
    // Six characters, matching the amount mask's length, left blank for the operator to fill in.
    ControlDef m = maskEdit("MaskEdit1", p0, {264, 80, 121, 32}, "   ,  ", 3, true);
    m.font = font(19, Color::Default, true);
    c.push_back(m);
  }

  // ---- page 1: price list --------------------------------------------------
  // Label sizes are those of the texts in the window's default font; the
  // labels only ever show their fixed captions.
  const std::string p1 = "TabSheet1";
  struct Price {
    const char* label;
    const char* labelName;
    Rect labelPlace;
    const char* field;
    int fieldLeft;
    int fieldTop;
    const char* text;
    int tabOrder;
  };
  // Tab order runs 0 to 3 over the A4 fields, then 4 for Button13, then 5 to 8 over the A3 fields,
  // with 9 for Edit4.
  const Price prices[] = {
      {"Czarno-białe A4", "Label3", {152, 56, 78, 13}, "MaskEdit7", 280, 48, "00,06", 0},
      {"Czarno-białe A4 duplex", "Label4", {152, 88, 113, 13}, "MaskEdit8", 280, 80, "00,12", 1},
      {"Kolorowe A4", "Label7", {152, 120, 60, 13}, "MaskEdit9", 280, 112, "00,20", 2},
      {"Kolorowe A4 duplex", "Label11", {152, 152, 95, 13}, "MaskEdit10", 280, 144, "01,00", 3},
      {"Czarno-białe A3", "Label5", {336, 48, 78, 13}, "MaskEdit2", 472, 48, "00,06", 5},
      {"Czarno-białe A3 duplex", "Label6", {336, 80, 113, 13}, "MaskEdit4", 472, 80, "00,12", 6},
      {"Kolorowe A3", "Label8", {336, 112, 60, 13}, "MaskEdit5", 472, 112, "00,20", 7},
      {"Kolorowe A3 duplex", "Label12", {336, 144, 95, 13}, "MaskEdit6", 472, 144, "01,00", 8},
  };
  // Each row adds its label and then its field; every field is 41 wide and 21 high at the row's
  // position.
  for (const Price& p : prices) {
    c.push_back(control(Kind::Label, p.labelName, p1, p.labelPlace, p.label));
    c.push_back(
        maskEdit(p.field, p1, {p.fieldLeft, p.fieldTop, 41, 21}, p.text, p.tabOrder, false));
  }
  c.push_back(
      control(Kind::Button, "Button13", p1, {544, 256, 139, 25}, "Zapisz cennik w karcie", 4));
  c.push_back(control(Kind::Edit, "Edit4", p1, {152, 240, 121, 21}, "Edit4", 9));

  // ---- page 2: advanced commands -------------------------------------------
  const std::string p2 = "TabSheet2";
  c.push_back(control(Kind::Label, "Label13", p2, {120, 0, 21, 13}, "Blok"));
  c.push_back(control(Kind::Label, "Label14", p2, {216, 0, 30, 13}, "Status"));
  c.push_back(control(Kind::Button, "Button14", p2, {8, 16, 75, 25}, "serial", 17));
  {
    // The items are the 64 block numbers; B5Click, Button10Click and Button5Click send this box's
    // text through toWire.
    ControlDef cb = control(Kind::ComboBox, "CB5", p2, {120, 16, 65, 21}, "00", 15);
    cb.items = blockNumbers();
    c.push_back(cb);
  }
  c.push_back(control(Kind::Edit, "Edit3", p2, {216, 16, 81, 21}, "Edit3", 16));
  c.push_back(control(Kind::Button, "Button16", p2, {216, 40, 75, 25}, "status", 18));
  c.push_back(control(Kind::Button, "Button3", p2, {6, 40, 75, 25}, "TYP KARTY", 0));
  c.push_back(control(Kind::Button, "Button4", p2, {6, 64, 75, 25}, "UID KARTY", 1));
  c.push_back(control(Kind::Button, "Button11", p2, {8, 88, 73, 25}, "UNLOCK", 2));
  {
    ControlDef b = control(Kind::Button, "Button6", p2, {112, 84, 89, 25}, "ZAPISZ KLUCZ", 13);
    b.hint =
        "Wcześniej należy podać typ - A/B, jeśli wybrany jest klucz w pamięci EEP należy podać "
        "jego numer ";
    c.push_back(b);
  }
  c.push_back(control(Kind::GroupBox, "GroupBox6", p2, {216, 88, 57, 65}, "KLUCZE", 10));
  {
    // RB4 starts checked, so B5Click's key type comes from the A button until the operator picks
    // B.
    ControlDef r = control(Kind::RadioButton, "RB4", "GroupBox6", {16, 16, 33, 17}, "A", 0);
    r.state = true;
    c.push_back(r);
    c.push_back(control(Kind::RadioButton, "RB5", "GroupBox6", {16, 40, 33, 17}, "B", 1));
  }
  c.push_back(control(Kind::Button, "B5", p2, {8, 112, 73, 25}, "AUT A", 3));
  {
    ControlDef cb = control(Kind::ComboBox, "CB2", p2, {112, 112, 97, 21}, "FFFFFFFFFFFF", 19);
    // Two published keys (directory key A, factory transport key), then the
    // site's own two.
    cb.items = {"A0A1A2A3A4A5", "FFFFFFFFFFFF", "3D915B07E2F4", "58C0A7D31E96"};
    // Button6Click sends this box's current text through toWire.
    c.push_back(cb);
  }
  {
    ControlDef b = control(Kind::Button, "Button10", p2, {6, 136, 75, 25}, "Odczyt bloku", 4);
    b.hint = "wcześniej należy  wybrać który sektor będzie czytany (0..3)";
    c.push_back(b);
  }
  c.push_back(control(Kind::Button, "Button12", p2, {8, 168, 73, 25}, "MAD1", 5));
  c.push_back(control(Kind::Button, "Button7", p2, {110, 168, 75, 25}, "Auto On", 8));
  c.push_back(control(Kind::Button, "Button8", p2, {190, 168, 75, 25}, "Auto OFF", 7));
  c.push_back(control(Kind::Button, "Button15", p2, {248, 216, 73, 25}, "CLR", 9));
  c.push_back(control(Kind::Button, "Button5", p2, {6, 248, 75, 25}, "WRITE 16", 6));
  // 32 hex digits, the default text that Button5Click passes through toWire as block data.
  c.push_back(
      control(Kind::Edit, "Edit7", p2, {88, 248, 233, 21}, "52525252525252525252525252525252", 14));
  c.push_back(control(Kind::Edit, "Edit5", p2, {136, 280, 121, 21}, "Edit5", 20));
  {
    ControlDef m = control(Kind::Memo, "Memo2", p2, {368, 8, 345, 113}, "", 12);
    // Memo2 starts with one empty line and Memo1 with one line of text; Button15Click clears both.
    m.items = {""};
    m.color = Color::clBackground;
    m.font = font(11, Color::clYellow, false, "Arial");
    c.push_back(m);
  }
  {
    ControlDef m = control(Kind::Memo, "Memo1", p2, {368, 128, 345, 145}, "", 11);
    m.items = {"Memo1"};
    m.color = Color::clBlack;
    m.font = font(11, Color::clLime, false, "MS Sans Serif");
    m.verticalScrollBar = true;
    m.wantTabs = true;
    c.push_back(m);
  }
  return f;
}

}  // namespace

const ui::FormDef& Form1Description() {
  // Built on the first call. The language runs this initialisation only once, even if first calls
  // overlap, and the reference stays valid until the program exits.
  static const ui::FormDef def = build();
  return def;
}
