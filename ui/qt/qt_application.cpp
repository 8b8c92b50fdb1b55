#include <QApplication>

#include "ui/application.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_system.h"

namespace ui {
namespace {

class QtApplication final : public Application {
 public:
  QtApplication(int& argc, char** argv) : app_(argc, argv) {}
  loop::System& system() override { return system_; }
  std::unique_ptr<FormHost> buildWindow(const FormDef& def) override {
    return qt::buildWindow(def, system_);
  }
  int run() override { return QApplication::exec(); }

 private:
  QApplication app_;  // before everything that uses Qt
  qt::QtSystem system_;
};

}  // namespace

std::unique_ptr<Application> createApplication(int& argc, char** argv) {
  return std::make_unique<QtApplication>(argc, argv);
}

}  // namespace ui
