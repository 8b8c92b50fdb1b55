#pragma once
// Builds the real window from its description on Qt widgets.
#include <QStyle>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/form_def.h"
#include "ui/host.h"
#include "ui/qt/qt_system.h"

namespace ui::qt {

class FormWindow;
class MaskField;

class QtFormHost final : public ui::FormHost {
 public:
  QtFormHost(const ui::FormDef& def, QtSystem& system);
  ~QtFormHost() override;
  QtFormHost(const QtFormHost&) = delete;
  QtFormHost& operator=(const QtFormHost&) = delete;

  loop::System& system() override { return system_; }
  ui::Control* findControl(const std::string& name) override;
  void show() override;

  // The top-level window and the widget that stands for a control (for a
  // notebook, the notebook; its tab strip is the focus target).
  QWidget* window() const;
  QWidget* widget(const std::string& name) const;

 private:
  void build(const ui::FormDef& def);
  void buildTabOrder(const ui::FormDef& def);
  void placeStatusBars();

  QtSystem& system_;
  // Declared before the window so the window (and every widget, whose
  // signals reach these adapters) goes first.
  std::map<std::string, std::unique_ptr<ui::Control>> controls_;
  std::map<std::string, QWidget*> widgets_;
  std::vector<QWidget*> statusBars_;
  std::vector<MaskField*> maskFields_;
  QWidget* firstFocus_ = nullptr;
  std::unique_ptr<QStyle> comboStyle_;  // outlives the widgets that use it
  std::unique_ptr<FormWindow> window_;
};

std::unique_ptr<ui::FormHost> buildWindow(const ui::FormDef& def, QtSystem& system);

}  // namespace ui::qt
