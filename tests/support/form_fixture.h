#pragma once
// The whole window on the headless backend: TForm1 built from the real
// window description, its serial driver on the in-memory line, in virtual
// time. Optionally the simulated reader stands at the far end of COM1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/memory/memory_line.h"
#include "ui/headless/headless.h"

namespace testing_support {

class FormFixture : public ::testing::Test {
 protected:
  ui::headless::Loop loop;
  serial::MemoryLine line{loop};
  ui::headless::Host host{Form1Description(), loop};
  std::unique_ptr<TForm1> form;

  void SetUp() override {
    for (int i = 1; i <= 3; ++i) line.addPort("COM" + std::to_string(i));
    form = std::make_unique<TForm1>(host, line, card::FormatSettings{','});
  }
  void TearDown() override { form.reset(); }

  template <class T>
  T& c(const std::string& name) {
    return host.get<T>(name);
  }
  ui::headless::HButton& button(const std::string& name) { return c<ui::headless::HButton>(name); }
  ui::headless::HMaskEdit& mask(const std::string& name) {
    return c<ui::headless::HMaskEdit>(name);
  }
  ui::headless::HNotebook& notebook() { return c<ui::headless::HNotebook>("TN1"); }

  // Connect through the window to the port named in CB1.
  void connect(const std::string& port = "COM1") {
    c<ui::ComboBox>("CB1").setText(port);
    c<ui::headless::HSpeedButton>("SpeedButton1").click();
  }
  // Bytes as the reader would send them, starting now.
  void reply(const std::string& bytes, const std::string& port = "COM1") {
    line.deviceSend(port, bytes);
  }
  std::vector<std::string> written(const std::string& port = "COM1") { return line.written(port); }
  std::vector<std::string> log() { return form->Memo1.lines(); }
  std::vector<std::string> blocks() { return form->Memo2.lines(); }
};

}  // namespace testing_support
