// The program's own window end to end: real widgets clicked with the mouse,
// the driver on a pseudo-terminal, reader-sim answering as the reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QPushButton>

#include "support.h"

namespace realstack {
namespace {

const std::string kBlock08Line = "BLOK: 08->    4252 4F4E 5445 5641 4C49 532D 3030 3031";

class WindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  void TearDown() override {
    window.reset();
    sim.reset();
    EXPECT_TRUE(guard.unexpected.empty())
        << "unexpected message box: " << (guard.unexpected.empty() ? "" : guard.unexpected[0]);
  }

  TempPortsDir dir;
  ModalGuard guard;
  std::unique_ptr<ReaderSim> sim;
  std::unique_ptr<RealWindow> window;
};

TEST_F(WindowEndToEnd, ACardIsPolledShownAndDroppedAfterItLeaves) {
  sim = std::make_unique<ReaderSim>(dir.path(), "COM1");
  ASSERT_TRUE(sim->waitReady()) << sim->log();
  window = std::make_unique<RealWindow>();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
  TForm1& f = window->form();

  ASSERT_EQ(f.CB1.text(), "COM1");  // the window's initial choice
  std::size_t framesBefore = 0;
  ASSERT_TRUE(window->connectWhenQuiet("COM1", [&] {
    framesBefore = sim->framesReceived().size();
    return sim->ensureNotTakenByOthers();
  }));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(f.RS->Connected()) << describePort(dir.path(), "COM1") << "\n" << sim->log();
  EXPECT_TRUE(f.SpeedButton1.down());
  EXPECT_FALSE(f.SpeedButton2.down());
  EXPECT_EQ(f.StatusBar.text(), "Połączony   -----<>-----  XXX");

  ASSERT_TRUE(waitUntil(
      [&] {
        return f.Edit1.text() == "08" && f.Edit1.color() == ui::Color::clRed &&
               f.Edit2.text() == "0x DEADBEEF" && f.Edit2.color() == ui::Color::clRed;
      },
      5000))
      << "Edit1 '" << f.Edit1.text() << "', Edit2 '" << f.Edit2.text() << "'";
  std::cout << "[ info ] card type and UID shown " << clock.elapsed() << " ms after connect\n";

  ASSERT_TRUE(waitUntil([&] { return hasLine(f.Memo2.lines(), kBlock08Line); }, 5000))
      << "block view: " << ::testing::PrintToString(f.Memo2.lines()) << "\n"
      << sim->log();
  EXPECT_TRUE(hasLine(f.Memo1.lines(), "bufor:=0408"));
  EXPECT_TRUE(hasLine(f.Memo1.lines(), "bufor:=03DEADBEEF"));

  // On the line: the automatic mode goes off first, then the polling pass.
  std::vector<std::string> frames = sim->framesReceived();
  frames.erase(frames.begin(), frames.begin() + static_cast<long>(framesBefore));
  ASSERT_GE(frames.size(), 6u) << sim->log();
  EXPECT_EQ(frames[0], "$1201*");
  const std::vector<std::string> pass = {"$04*", "$03*", "$13*", "$0A0802*", "$0508*"};
  bool sawPass = false;
  for (std::size_t i = 0; i + pass.size() <= frames.size() && !sawPass; ++i) {
    sawPass = std::equal(pass.begin(), pass.end(), frames.begin() + static_cast<long>(i));
  }
  EXPECT_TRUE(sawPass) << ::testing::PrintToString(frames);

  // The card leaves: about a second after the last answer the card type falls
  // back to "NO TAG"; the last UID stays, both fields back on the idle colour.
  sim->command("out");
  ASSERT_TRUE(waitUntil([&] { return f.Edit1.text() == "NO TAG"; }, 3000))
      << "Edit1 '" << f.Edit1.text() << "'";
  EXPECT_EQ(f.Edit1.color(), ui::Color::clMenu);
  EXPECT_EQ(f.Edit2.text(), "0x DEADBEEF");
  EXPECT_EQ(f.Edit2.color(), ui::Color::clMenu);

  // And comes back: the polling cycle, which kept asking, finds it again.
  sim->command("in");
  EXPECT_TRUE(waitUntil([&] { return f.Edit1.text() == "08"; }, 5000));

  window->click("SpeedButton2");
  EXPECT_FALSE(f.RS->Connected());
  EXPECT_TRUE(f.SpeedButton2.down());
  EXPECT_EQ(f.StatusBar.text(), "Rozłączony ---<      >----");
}

TEST_F(WindowEndToEnd, TheSerialButtonPutsTheReaderIdentificationOnTheStatusLine) {
  sim = std::make_unique<ReaderSim>(dir.path(), "COM2", std::vector<std::string>{"--id", "RS-42"});
  ASSERT_TRUE(sim->waitReady()) << sim->log();
  window = std::make_unique<RealWindow>();
  TForm1& f = window->form();
  ASSERT_TRUE(window->connectWhenQuiet("COM2", [&] { return sim->ensureNotTakenByOthers(); }));
  ASSERT_TRUE(f.RS->Connected()) << describePort(dir.path(), "COM2");
  f.TN1.setPageIndex(2);      // "Zaawansowane", where the button lives
  window->click("Button14");  // "serial"
  EXPECT_TRUE(
      waitUntil([&] { return f.StatusBar.text() == "Połączony   -----<>-----  RS-42"; }, 5000))
      << f.StatusBar.text();
}

// A failed connect: the box "błąd połączenia" comes up modal, its own loop
// keeps the timers going, and once it is closed with Enter the window is
// back to disconnected with the port error on the status line.
TEST_F(WindowEndToEnd, AFailedConnectShowsTheBoxAndEndsDisconnected) {
  struct Case {
    const char* name;
    bool danglingLink;
  };
  const Case cases[] = {
      {"no link and no device", false},
      {"a link whose device is gone", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.danglingLink) {
      pointLink(dir.path() + "/COM5", dir.path() + "/unplugged-adapter");
    } else {
      ::unlink((dir.path() + "/COM5").c_str());
      struct stat st {};
      // Without a link the name falls back to the machine's own fifth port.
      if (::stat("/dev/ttyS4", &st) == 0) {
        std::cout << "[ info ] /dev/ttyS4 exists here; the no-link case is not run\n";
        continue;
      }
    }
    window = std::make_unique<RealWindow>();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    TForm1& f = window->form();

    struct Seen {
      bool box = false;
      std::string text, title;
      QMessageBox::Icon icon = QMessageBox::Information;
      int buttons = 0;
      bool okIsDefault = false;
      bool okIsEscape = false;
      int ticksAtOpen = -1;
      int ticksAtClose = -1;
      bool statusWhileOpen = false;
      int polls = 0;
    } seen;
    guard.enabled = false;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (!seen.box) {
        seen.box = true;
        seen.text = box->text().toStdString();
        seen.title = box->windowTitle().toStdString();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okIsDefault = ok != nullptr && box->defaultButton() == ok;
        seen.okIsEscape = ok != nullptr && box->escapeButton() == ok;
        seen.ticksAtOpen = window->timer5Ticks;
        seen.statusWhileOpen = f.StatusBar.text() == "Połączony   -----<>-----  XXX";
      }
      // Held open until the polling timer has ticked twice inside the box's
      // loop (or, should it never tick, a while: the test then fails below).
      if (window->timer5Ticks - seen.ticksAtOpen >= 2 || ++seen.polls > 250) {
        seen.ticksAtClose = window->timer5Ticks;
        QTest::keyClick(box, Qt::Key_Enter);
      }
    });
    watcher.start();

    window->connect("COM5");
    watcher.stop();
    guard.enabled = true;

    ASSERT_TRUE(seen.box) << "no message box";
    EXPECT_EQ(seen.text, "błąd połączenia");
    EXPECT_EQ(seen.title, "realstack_tests");  // the executable's name, as the title
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_TRUE(seen.okIsEscape);
    EXPECT_TRUE(seen.statusWhileOpen);
    EXPECT_GE(seen.ticksAtClose - seen.ticksAtOpen, 2) << "timers stood still under the box";

    EXPECT_FALSE(f.RS->Connected());
    EXPECT_TRUE(f.SpeedButton2.down());
    EXPECT_FALSE(f.SpeedButton1.down());
    EXPECT_EQ(f.StatusBar.text(), "Rozłączony ---<      >---- błąd portu COM!");
    window.reset();
  }
}

}  // namespace
}  // namespace realstack
