// The headless window system keeps the real one's timer, sleep and modal box
// semantics; every behaviour test of the window relies on them.
#include <gtest/gtest.h>

#include <vector>

#include "loop/error.h"
#include "ui/headless/headless.h"

namespace {

using ui::headless::Loop;

// One timer whose ticks are logged with their virtual times.
class HeadlessTimer : public ::testing::Test {
 protected:
  Loop loop;
  std::unique_ptr<loop::Timer> t = loop.createTimer();
  std::vector<double> ticks;

  void SetUp() override {
    t->OnTimer = [this](loop::TObject*) { ticks.push_back(loop.nowMs()); };
  }
};

TEST_F(HeadlessTimer, EnablingAStoppedTimerStartsAFullInterval) {
  t->setInterval(100);
  loop.runFor(30);
  t->setEnabled(true);
  loop.runFor(250);
  EXPECT_EQ(ticks, (std::vector<double>{130, 230}));
}

TEST_F(HeadlessTimer, EnablingARunningTimerKeepsItsRhythm) {
  t->setInterval(100);
  t->setEnabled(true);
  loop.runFor(60);
  t->setEnabled(true);
  loop.runFor(100);
  EXPECT_EQ(ticks, (std::vector<double>{100}));
}

TEST_F(HeadlessTimer, DisableThenEnableRestartsTheInterval) {
  t->setInterval(1000);
  t->setEnabled(true);
  loop.runFor(900);
  t->setEnabled(false);
  t->setEnabled(true);
  loop.runFor(1500);
  EXPECT_EQ(ticks, (std::vector<double>{1900}));
}

TEST_F(HeadlessTimer, OverdueTicksCoalesceAfterABlockingSleep) {
  auto busy = loop.createTimer();
  t->setInterval(10);
  t->setEnabled(true);
  busy->setInterval(25);
  busy->setEnabled(true);
  // At 25 ms a handler blocks the thread for 95 ms: nothing is delivered
  // meanwhile, then the overdue timer ticks once and resumes its rhythm.
  busy->OnTimer = [&](loop::TObject*) {
    busy->setEnabled(false);
    loop.sleep(95);
  };
  loop.runFor(150);
  EXPECT_EQ(ticks, (std::vector<double>{10, 20, 120, 130, 140, 150}));
  EXPECT_EQ(loop.sleeps(), (std::vector<unsigned>{95}));
}

TEST_F(HeadlessTimer, TimersKeepTickingWhileAModalBoxIsOpen) {
  auto opener = loop.createTimer();
  t->setInterval(100);
  t->setEnabled(true);
  opener->setInterval(50);
  opener->setEnabled(true);
  bool returned = false;
  double returnedAt = 0;
  opener->OnTimer = [&](loop::TObject*) {
    opener->setEnabled(false);
    loop.setBoxOpenMs(300);
    loop::showError(loop, "'x' is not a valid floating point value");
    returned = true;
    returnedAt = loop.nowMs();
  };
  loop.runFor(500);
  EXPECT_TRUE(returned);
  EXPECT_EQ(returnedAt, 350);
  EXPECT_EQ(ticks, (std::vector<double>{100, 200, 300, 400, 500}));
  ASSERT_EQ(loop.boxes().size(), 1u);
  EXPECT_EQ(loop.boxes()[0].request.text, "'x' is not a valid floating point value.");
  EXPECT_EQ(loop.boxes()[0].request.icon, loop::MsgIcon::Error);
  EXPECT_EQ(loop.boxes()[0].request.title, "Project1");
  EXPECT_EQ(loop.boxes()[0].openedUs, 50000);
  EXPECT_EQ(loop.boxes()[0].closedUs, 350000);
}

TEST_F(HeadlessTimer, IntervalChangeOfARunningTimerRestartsIt) {
  t->setInterval(100);
  t->setEnabled(true);
  loop.runFor(70);
  t->setInterval(100);  // same value: nothing changes
  t->setInterval(50);
  loop.runFor(130);
  EXPECT_EQ(ticks, (std::vector<double>{120, 170}));
}

TEST(ErrorBox, DotIsAppendedOnlyAfterCharactersSortingAfterDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Invalid input value.  Use escape key to abandon changes",
       "Invalid input value.  Use escape key to abandon changes."},
      {"'00,06' is not a valid floating point value",
       "'00,06' is not a valid floating point value."},
      {"ends with digit 5", "ends with digit 5."},
      {"already.", "already."},
      {"quoted'", "quoted'"},
      {"bracket)", "bracket)"},
      {"Polish ł", "Polish ł."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(loop::errorBoxText(c.in), c.out) << c.in;
}

TEST(ErrorBox, ApplicationTitleFromExecutableName) {
  EXPECT_EQ(loop::titleFromExecutablePath("/usr/bin/Project1"), "Project1");
  EXPECT_EQ(loop::titleFromExecutablePath("/x/PROJECT1.EXE"), "Project1");
  EXPECT_EQ(loop::titleFromExecutablePath("reader.tool.bin"), "reader");
}

TEST(ErrorBox, AHandlerErrorIsShownAndTheLoopCarriesOn) {
  Loop loop;
  auto t = loop.createTimer();
  int ticks = 0;
  t->setInterval(10);
  t->setEnabled(true);
  t->OnTimer = [&](loop::TObject*) {
    ++ticks;
    if (ticks == 1) throw std::runtime_error("boom");
  };
  loop.runFor(30);
  EXPECT_EQ(ticks, 3);
  ASSERT_EQ(loop.boxes().size(), 1u);
  EXPECT_EQ(loop.boxes()[0].request.text, "boom.");
}

}  // namespace
