// Platform choices of the Qt window (Linux has neither the Windows fonts nor
// the Windows system colours the window description names):
//
//   Fonts (pixel size = the described character height; 10 px by default)
//     "MS Sans Serif"  -> "Liberation Sans", falling back to "DejaVu Sans".
//                         Liberation Sans is narrow enough for every caption
//                         to fit the fixed control sizes.
//     "Arial"          -> "Liberation Sans" (metric-compatible), then
//                         "DejaVu Sans".
//     any other name   -> that name, then "Liberation Sans", "DejaVu Sans".
//     The "EASTEUROPE" character set needs nothing: texts are Unicode.
//
//   Colours (fixed RGB, so the window looks the same under every desktop
//   theme; the values of the classic Windows scheme the window was drawn in)
//     clMenu        #D4D0C8   idle card type / UID fields
//     cl3DLight     #D4D0C8   stored-amount field
//     clBackground  #3A6EA5   block view (desktop blue; keeps yellow legible)
//     clBtnFace     #D4D0C8
//     clWindow      #FFFFFF
//     clWindowText  #000000
//     clRed #FF0000, clBlack #000000, clSilver #C0C0C0, clLime #00FF00,
//     clYellow #FFFF00, clBlue #0000FF
//   A background goes to the palette's Base role for text-entry controls
//   (edits, masked fields, combo boxes, memos) and to Window (auto-filled)
//   for the others; a font colour goes to WindowText, Text and ButtonText.
//   Changing a background never touches the text colour.
//
//   Geometry is in device-independent pixels and is not scaled further.
#include "ui/qt/qt_host.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "loop/error.h"
#include "ui/controls.h"
#include "ui/qt/memo_view.h"
#include "ui/qt/pictures.h"
#include "ui/qt/qt_widgets.h"

namespace ui::qt {

namespace {

QColor qtColor(ui::Color c) {
  switch (c) {
    case ui::Color::Default:
      return {};
    case ui::Color::clRed:
      return QColor(0xff, 0x00, 0x00);
    case ui::Color::clMenu:
      return QColor(0xd4, 0xd0, 0xc8);
    case ui::Color::clBlack:
      return QColor(0x00, 0x00, 0x00);
    case ui::Color::clSilver:
      return QColor(0xc0, 0xc0, 0xc0);
    case ui::Color::clLime:
      return QColor(0x00, 0xff, 0x00);
    case ui::Color::clYellow:
      return QColor(0xff, 0xff, 0x00);
    case ui::Color::clBlue:
      return QColor(0x00, 0x00, 0xff);
    case ui::Color::cl3DLight:
      return QColor(0xd4, 0xd0, 0xc8);
    case ui::Color::clBackground:
      return QColor(0x3a, 0x6e, 0xa5);
    case ui::Color::clWindowText:
      return QColor(0x00, 0x00, 0x00);
    case ui::Color::clWindow:
      return QColor(0xff, 0xff, 0xff);
    case ui::Color::clBtnFace:
      return QColor(0xd4, 0xd0, 0xc8);
  }
  return {};
}

QStringList families(const std::string& name) {
  if (name == "MS Sans Serif" || name == "Arial") return {"Liberation Sans", "DejaVu Sans"};
  return {QString::fromStdString(name), "Liberation Sans", "DejaVu Sans"};
}

bool entersText(ui::Kind kind) {
  return kind == ui::Kind::Edit || kind == ui::Kind::MaskEdit || kind == ui::Kind::ComboBox ||
         kind == ui::Kind::Memo;
}

void applyFont(QWidget* w, const ui::Font& font) {
  if (font.name.empty() && font.height == 0 && !font.bold) return;
  QFont f = w->font();
  if (!font.name.empty()) f.setFamilies(families(font.name));
  if (font.height > 0) f.setPixelSize(font.height);
  f.setBold(font.bold);
  w->setFont(f);
}

void applyTextColour(QWidget* w, ui::Color c) {
  if (c == ui::Color::Default) return;
  QPalette p = w->palette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(role, qtColor(c));
  }
  w->setPalette(p);
}

void applyBackground(QWidget* w, ui::Kind kind, ui::Color c) {
  if (c == ui::Color::Default) return;
  QPalette p = w->palette();
  if (entersText(kind)) {
    p.setColor(QPalette::Base, qtColor(c));
  } else {
    p.setColor(QPalette::Window, qtColor(c));
    w->setAutoFillBackground(true);
  }
  w->setPalette(p);
}

QRect qrect(const ui::Rect& r) {
  return {r.left, r.top, r.width, r.height};
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Labels size themselves to their caption, never below the described box, so
// a substitute font or a longer computed amount is never clipped.
void fitLabel(QLabel* label, const ui::Rect& place) {
  const QSize hint = label->sizeHint();
  label->resize(std::max(place.width, hint.width()), std::max(place.height, hint.height()));
}

// ---- controls ---------------------------------------------------------------

class QtPage final : public ui::Control {
 public:
  using ui::Control::Control;
};

class QtLabel final : public ui::Label {
 public:
  QtLabel(const ui::ControlDef& d, QLabel* w) : ui::Label(d.name), w_(w), place_(d.place) {}
  std::string caption() const override { return w_->text().toStdString(); }
  void setCaption(const std::string& text) override {
    w_->setText(qs(text));
    fitLabel(w_, place_);
  }

 private:
  QLabel* w_;
  ui::Rect place_;
};

class QtGroupBox final : public ui::GroupBox {
 public:
  using ui::GroupBox::GroupBox;
};

class QtButton final : public ui::Button {
 public:
  QtButton(const ui::ControlDef& d, QPushButton* w, loop::System& system) : ui::Button(d.name) {
    QObject::connect(w, &QPushButton::clicked, w, [this, &system] {
      loop::dispatch(system, [this] {
        if (OnClick) OnClick(this);
      });
    });
  }
};

class QtSpeedButton final : public ui::SpeedButton {
 public:
  using Group = std::vector<QtSpeedButton*>;

  QtSpeedButton(const ui::ControlDef& d, SpeedButtonWidget* w, loop::System& system,
                std::shared_ptr<Group> group)
      : ui::SpeedButton(d.name), w_(w), group_(std::move(group)), grouped_(d.groupIndex != 0) {
    group_->push_back(this);
    QObject::connect(w, &QAbstractButton::toggled, w, [this](bool on) {
      if (on) raiseOthers();
    });
    QObject::connect(w, &QAbstractButton::clicked, w, [this, &system] {
      loop::dispatch(system, [this] {
        if (OnClick) OnClick(this);
      });
    });
  }

  bool down() const override { return w_->isChecked(); }
  void setDown(bool down) override {
    // Outside a group a button cannot stay down; inside one, exactly one is
    // down, so a button comes up only when another goes down.
    if (!grouped_) {
      w_->setChecked(false);
      return;
    }
    if (down) w_->setChecked(true);
  }

 private:
  void raiseOthers() {
    if (!grouped_) return;
    for (QtSpeedButton* other : *group_) {
      if (other != this) other->w_->setChecked(false);
    }
  }

  SpeedButtonWidget* w_;
  std::shared_ptr<Group> group_;
  bool grouped_;
};

class QtEdit final : public ui::Edit {
 public:
  QtEdit(const ui::ControlDef& d, QLineEdit* w) : ui::Edit(d.name), w_(w), color_(d.color) {}
  std::string text() const override { return w_->text().toStdString(); }
  void setText(const std::string& text) override {
    // The polling cycle writes the same card type and UID twice a second;
    // an unchanged text must not cost a repaint.
    const QString q = qs(text);
    if (q == w_->text()) return;
    w_->setText(q);
    // A native edit shows the start of a text the program sets (the price
    // block's 32 digits are wider than Edit4); Qt's would show its end.
    w_->setCursorPosition(0);
  }
  ui::Color color() const override { return color_; }
  void setColor(ui::Color c) override {
    if (c == color_) return;
    color_ = c;
    QPalette p = w_->palette();
    p.setColor(QPalette::Base,
               c == ui::Color::Default ? QPalette().color(QPalette::Base) : qtColor(c));
    w_->setPalette(p);
  }

 private:
  QLineEdit* w_;
  ui::Color color_;
};

class QtComboBox final : public ui::ComboBox {
 public:
  QtComboBox(const ui::ControlDef& d, QComboBox* w) : ui::ComboBox(d.name), w_(w) {}
  std::string text() const override { return w_->currentText().toStdString(); }
  void setText(const std::string& text) override {
    const int index = w_->findText(qs(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) w_->setCurrentIndex(index);
    w_->setEditText(qs(text));
  }
  std::vector<std::string> items() const override {
    std::vector<std::string> out;
    for (int i = 0; i < w_->count(); ++i) out.push_back(w_->itemText(i).toStdString());
    return out;
  }

 private:
  QComboBox* w_;
};

class QtMaskEdit final : public ui::MaskEdit {
 public:
  QtMaskEdit(const ui::ControlDef& d, MaskField* w) : ui::MaskEdit(d.name), w_(w) {}
  std::string text() const override { return w_->engine().text(); }
  void setText(const std::string& text) override { w_->setFieldText(text); }
  std::string displayText() const override { return w_->engine().displayText(); }

 private:
  MaskField* w_;
};

class QtMemo final : public ui::Memo {
 public:
  QtMemo(const ui::ControlDef& d, MemoView* w) : ui::Memo(d.name), w_(w) {}
  std::vector<std::string> lines() const override { return w_->lines(); }
  void addLine(const std::string& line) override { w_->appendLine(line); }
  void clear() override { w_->clear(); }

 private:
  MemoView* w_;
};

class QtRadioButton final : public ui::RadioButton {
 public:
  QtRadioButton(const ui::ControlDef& d, QRadioButton* w) : ui::RadioButton(d.name), w_(w) {}
  bool checked() const override { return w_->isChecked(); }
  void setChecked(bool on) override {
    if (on) {
      w_->setChecked(true);  // auto-exclusive: the others in the parent come off
      return;
    }
    // An auto-exclusive button refuses to come off by itself.
    const bool exclusive = w_->autoExclusive();
    w_->setAutoExclusive(false);
    w_->setChecked(false);
    w_->setAutoExclusive(exclusive);
  }

 private:
  QRadioButton* w_;
};

class QtNotebook final : public ui::Notebook {
 public:
  QtNotebook(const ui::ControlDef& d, NotebookWidget* w, loop::System& system)
      : ui::Notebook(d.name), w_(w) {
    w->strip()->onClick = [this, &system] {
      loop::dispatch(system, [this] {
        if (OnClick) OnClick(this);
      });
    };
  }
  int pageIndex() const override { return w_->strip()->currentIndex(); }
  void setPageIndex(int index) override {
    if (index >= 0 && index < w_->pageCount()) w_->strip()->setCurrentIndex(index);
  }

 private:
  NotebookWidget* w_;
};

class QtStatusBar final : public ui::StatusBar {
 public:
  QtStatusBar(const ui::ControlDef& d, QLabel* w) : ui::StatusBar(d.name), w_(w) {}
  std::string text() const override { return w_->text().toStdString(); }
  void setText(const std::string& text) override { w_->setText(qs(text)); }

 private:
  QLabel* w_;
};

bool isContainer(ui::Kind k) {
  return k == ui::Kind::GroupBox || k == ui::Kind::Page;
}

bool isTabStop(ui::Kind k) {
  switch (k) {
    case ui::Kind::Button:
    case ui::Kind::ComboBox:
    case ui::Kind::Edit:
    case ui::Kind::MaskEdit:
    case ui::Kind::Memo:
    case ui::Kind::RadioButton:
    case ui::Kind::Notebook:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- host -------------------------------------------------------------------

QtFormHost::QtFormHost(const ui::FormDef& def, QtSystem& system) : system_(system) {
  build(def);
}

QtFormHost::~QtFormHost() {
  for (MaskField* field : maskFields_) field->setChecksEnabled(false);
  window_.reset();
}

ui::Control* QtFormHost::findControl(const std::string& name) {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second.get();
}

QWidget* QtFormHost::window() const {
  return window_.get();
}

QWidget* QtFormHost::widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

void QtFormHost::show() {
  // The first tab stop holds the focus when the window opens.
  if (window_->focusWidget() == nullptr && firstFocus_ != nullptr) firstFocus_->setFocus();
  window_->show();
}

void QtFormHost::placeStatusBars() {
  // Attached to the bottom edge across the full width, whatever the size.
  for (QWidget* bar : statusBars_) {
    const int h = bar->height();
    bar->setGeometry(0, window_->height() - h, window_->width(), h);
  }
}

void QtFormHost::build(const ui::FormDef& def) {
  comboStyle_ = std::make_unique<ComboMetricsStyle>();
  window_ = std::make_unique<FormWindow>();
  window_->setObjectName(qs(def.name));
  window_->setWindowTitle(qs(def.caption));
  window_->setWindowIcon(QIcon(QPixmap::fromImage(chipIconImage())));
  {
    QFont f = window_->font();
    f.setFamilies(families(def.font.name.empty() ? "MS Sans Serif" : def.font.name));
    f.setPixelSize(def.font.height > 0 ? def.font.height : 10);
    f.setBold(def.font.bold);
    window_->setFont(f);
    applyTextColour(window_.get(), def.font.color);
  }

  std::map<std::string, NotebookWidget*> notebooks;
  std::map<int, std::shared_ptr<QtSpeedButton::Group>> groups;

  for (const ui::ControlDef& d : def.controls) {
    if (controls_.count(d.name) != 0) throw std::logic_error("duplicate control " + d.name);
    QWidget* parent = window_.get();
    if (!d.parent.empty()) {
      parent = widget(d.parent);
      if (parent == nullptr) throw std::logic_error(d.name + ": unknown parent " + d.parent);
    }
    QWidget* w = nullptr;
    std::unique_ptr<ui::Control> control;
    QWidget* styled = nullptr;  // where font and colours go

    switch (d.kind) {
      case ui::Kind::GroupBox: {
        w = new GroupBoxWidget(qs(d.text), parent);
        control = std::make_unique<QtGroupBox>(d.name);
        break;
      }
      case ui::Kind::StatusBar: {
        auto* bar = new QLabel(parent);
        bar->setTextFormat(Qt::PlainText);
        bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->setIndent(3);
        bar->setText(qs(d.text));
        statusBars_.push_back(bar);
        control = std::make_unique<QtStatusBar>(d, bar);
        w = bar;
        break;
      }
      case ui::Kind::Notebook: {
        auto* nb = new NotebookWidget(parent, QPoint(def.notebookPageLeft, def.notebookPageTop));
        nb->setGeometry(qrect(d.place));
        applyFont(nb->strip(), d.font);  // the tab captions
        notebooks[d.name] = nb;
        control = std::make_unique<QtNotebook>(d, nb, system_);
        w = nb;
        break;
      }
      case ui::Kind::Page: {
        auto it = notebooks.find(d.parent);
        if (it == notebooks.end()) throw std::logic_error(d.name + ": a page needs a notebook");
        NotebookWidget* nb = it->second;
        QRect place = qrect(d.place);
        if (place.width() <= 0 || place.height() <= 0) {
          place = QRect(def.notebookPageLeft, def.notebookPageTop,
                        nb->width() - 2 * def.notebookPageLeft,
                        nb->height() - def.notebookPageTop - def.notebookPageLeft);
        }
        w = nb->addPage(qs(d.text), place);
        if (d.state) nb->strip()->setCurrentIndex(nb->pageCount() - 1);
        control = std::make_unique<QtPage>(d.name);
        widgets_[d.name] = w;
        w->setObjectName(qs(d.name));
        controls_[d.name] = std::move(control);
        continue;  // placed by the notebook
      }
      case ui::Kind::Label: {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setText(qs(d.text));
        control = std::make_unique<QtLabel>(d, label);
        w = styled = label;
        break;
      }
      case ui::Kind::Button: {
        auto* button = new QPushButton(qs(d.text), parent);
        button->setAutoDefault(true);  // Enter on a focused button presses it
        control = std::make_unique<QtButton>(d, button, system_);
        w = button;
        break;
      }
      case ui::Kind::SpeedButton: {
        auto* button = new SpeedButtonWidget(parent);
        button->setIcon(glyphIcon(glyphImage(d.glyph)));
        button->setIconSize(QSize(16, 16));
        button->setAutoRaise(d.flat);
        auto& group = groups[d.groupIndex];
        if (!group || d.groupIndex == 0) group = std::make_shared<QtSpeedButton::Group>();
        auto sb = std::make_unique<QtSpeedButton>(d, button, system_, group);
        if (d.state) sb->setDown(true);
        control = std::move(sb);
        w = button;
        break;
      }
      case ui::Kind::ComboBox: {
        auto* combo = new QComboBox(parent);
        combo->setStyle(comboStyle_.get());
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);  // typing never adds items
        combo->setCompleter(nullptr);                 // nor rewrites what is typed ("com3" stays)
        // The text field fills all of itself, so the box, its group and the
        // page beneath need not be painted first each time its cursor
        // blinks (twice a second for as long as it has the focus).
        combo->lineEdit()->setAttribute(Qt::WA_OpaquePaintEvent);
        for (const std::string& item : d.items) combo->addItem(qs(item));
        auto cb = std::make_unique<QtComboBox>(d, combo);
        cb->setText(d.text);
        combo->lineEdit()->setCursorPosition(0);
        control = std::move(cb);
        w = combo;
        break;
      }
      case ui::Kind::Edit: {
        auto* edit = new QLineEdit(qs(d.text), parent);
        if (d.maxLength > 0) edit->setMaxLength(d.maxLength);
        edit->setCursorPosition(0);
        control = std::make_unique<QtEdit>(d, edit);
        w = edit;
        break;
      }
      case ui::Kind::MaskEdit: {
        auto* field = new MaskField(d.mask, system_, parent);
        if (d.maxLength >= field->engine().length()) field->setMaxLength(d.maxLength);
        field->setFieldText(d.text);
        field->setCursorPosition(0);
        maskFields_.push_back(field);
        control = std::make_unique<QtMaskEdit>(d, field);
        w = field;
        break;
      }
      case ui::Kind::Memo: {
        auto* memo = new MemoView(parent);
        memo->setVerticalScrollBarPolicy(d.verticalScrollBar ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setTabTyping(d.wantTabs);
        std::string initial;
        for (const std::string& line : d.items) initial += line + '\n';
        memo->setPlainText(initial);
        control = std::make_unique<QtMemo>(d, memo);
        w = memo;
        break;
      }
      case ui::Kind::RadioButton: {
        auto* radio = new QRadioButton(qs(d.text), parent);
        radio->setAutoExclusive(true);
        radio->setChecked(d.state);
        control = std::make_unique<QtRadioButton>(d, radio);
        w = radio;
        break;
      }
    }

    w->setObjectName(qs(d.name));
    if (d.kind != ui::Kind::Notebook) w->setGeometry(qrect(d.place));
    if (!d.hint.empty()) w->setToolTip(qs(d.hint));
    if (d.kind != ui::Kind::Notebook) applyFont(styled != nullptr ? styled : w, d.font);
    applyTextColour(w, d.font.color);
    applyBackground(w, d.kind, d.color);
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && d.kind == ui::Kind::Label) {
      fitLabel(label, d.place);
    }
    widgets_[d.name] = w;
    controls_[d.name] = std::move(control);
  }

  buildTabOrder(def);

  window_->resize(def.clientWidth, def.clientHeight);
  window_->move(def.outer.left, def.outer.top);
  window_->onResize = [this] { placeStatusBars(); };
  placeStatusBars();
}

// The focus chain: the window's controls in ascending tab order; a group box
// or page contributes its own controls in their tab order at its place; a
// notebook is its tab strip followed by its pages. Qt skips hidden pages.
void QtFormHost::buildTabOrder(const ui::FormDef& def) {
  std::map<std::string, std::vector<const ui::ControlDef*>> children;
  for (const ui::ControlDef& d : def.controls) children[d.parent].push_back(&d);

  std::vector<QWidget*> chain;
  std::function<void(const std::string&)> walk = [&](const std::string& parent) {
    std::vector<const ui::ControlDef*> kids;
    for (const ui::ControlDef* d : children[parent]) {
      if (d->kind == ui::Kind::Page) continue;  // visited through the notebook
      if (d->tabOrder >= 0 || isContainer(d->kind)) kids.push_back(d);
    }
    std::stable_sort(kids.begin(), kids.end(), [](const auto* a, const auto* b) {
      const int ka = a->tabOrder < 0 ? 1 << 30 : a->tabOrder;
      const int kb = b->tabOrder < 0 ? 1 << 30 : b->tabOrder;
      return ka < kb;
    });
    for (const ui::ControlDef* d : kids) {
      if (d->kind == ui::Kind::Notebook) {
        chain.push_back(static_cast<NotebookWidget*>(widget(d->name))->strip());
        for (const ui::ControlDef* page : children[d->name]) {
          if (page->kind == ui::Kind::Page) walk(page->name);
        }
      } else if (isContainer(d->kind)) {
        walk(d->name);
      } else if (isTabStop(d->kind)) {
        chain.push_back(widget(d->name));
      }
    }
  };
  walk("");

  for (std::size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
  firstFocus_ = chain.empty() ? nullptr : chain.front();
}

std::unique_ptr<ui::FormHost> buildWindow(const ui::FormDef& def, QtSystem& system) {
  return std::make_unique<QtFormHost>(def, system);
}

}  // namespace ui::qt
