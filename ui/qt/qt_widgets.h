#pragma once
// The widgets behind the window's controls where Qt's own differ from the
// behaviour the window needs: the masked number field, the notebook with its
// tab strip, the grouped picture buttons and the window itself.
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "loop/system.h"
#include "ui/mask_engine.h"

namespace ui::qt {

// A masked number field: a line edit whose text is owned by a MaskEngine.
// Every key that would change the text goes to the engine; the widget only
// shows what the engine holds and moves its cursor and selection.
class MaskField final : public QLineEdit {
 public:
  MaskField(const std::string& mask, loop::System& system, QWidget* parent);

  ui::MaskEngine& engine() { return engine_; }
  const ui::MaskEngine& engine() const { return engine_; }
  // Text set by the program, in the field's layout.
  void setFieldText(const std::string& text);
  // Off while the window is torn down: no check may run then.
  void setChecksEnabled(bool on) { checks_ = on; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void pullSelection();
  void refresh();
  void runCheck();

  ui::MaskEngine engine_;
  loop::System& system_;
  bool checks_ = true;
  bool reEnter_ = false;  // the focus comes back after a failed check
};

// The notebook's tab strip. It raises its click callback after a mouse click
// anywhere on the strip (the tab already shown included) and after an arrow
// key, which steps through the pages with wrap-around.
class TabStrip final : public QTabBar {
 public:
  explicit TabStrip(QWidget* parent);
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool pressed_ = false;
};

// Tab strip on top, a raised panel behind the pages, the pages at a fixed
// origin inside the notebook.
class NotebookWidget final : public QWidget {
 public:
  NotebookWidget(QWidget* parent, QPoint pageOrigin);
  TabStrip* strip() const { return strip_; }
  QWidget* addPage(const QString& caption, const QRect& place);
  int pageCount() const { return static_cast<int>(pages_.size()); }
  QWidget* page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showPage(int index);
  void layoutChrome();

  QPoint pageOrigin_;
  TabStrip* strip_;
  QFrame* panel_;
  std::vector<QWidget*> pages_;
};

// A flat picture button of an exclusive group: a click on the button that is
// up puts it down; a click on the one already down leaves it down. Either way
// the click is reported.
class SpeedButtonWidget final : public QToolButton {
 public:
  explicit SpeedButtonWidget(QWidget* parent);

 protected:
  void nextCheckState() override;
};

// A group box drawn the classic way: an etched frame whose top edge runs
// through the middle of the caption. Qt's own styles put the caption above
// the frame, where the controls placed near the box's top would cover it.
class GroupBoxWidget final : public QGroupBox {
 public:
  GroupBoxWidget(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Combo box metrics of the classic look: a narrower drop-down button leaves
// the edit field room for a whole twelve-digit key in the described width.
class ComboMetricsStyle final : public QProxyStyle {
 public:
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
};

// The top-level window: reports resizes so the bottom-aligned status bar can
// follow the edge.
class FormWindow final : public QWidget {
 public:
  FormWindow() = default;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ui::qt
