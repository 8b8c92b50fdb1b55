// The event loop's services on Win32: timers of the window thread, message
// boxes whose loop keeps the timers going, the program's title and the
// regional settings.
#include <gtest/gtest.h>

#include <memory>

#include "card/decimal.h"
#include "ui/win32/win32_system.h"
#include "win32_support.h"

namespace {

using win32_support::pump;
using win32_support::pumpUntil;

class Win32Timers : public ::testing::Test {
 protected:
  ui::win32::Win32System system;
  std::unique_ptr<loop::Timer> timer = system.createTimer();
  int ticks = 0;

  void SetUp() override {
    timer->setInterval(10);
    timer->OnTimer = [this](loop::TObject*) { ++ticks; };
  }
};

TEST_F(Win32Timers, TicksThatFellDueWhileTheThreadWasBusyComeOnce) {
  timer->setEnabled(true);
  Sleep(80);  // the thread is busy for several periods
  pump();
  EXPECT_EQ(ticks, 1);
  ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
}

TEST_F(Win32Timers, AStoppedTimerDeliversNoTickThatWasAlreadyDue) {
  timer->setEnabled(true);
  Sleep(30);
  timer->setEnabled(false);
  pump();
  EXPECT_EQ(ticks, 0);
  // Stopped and started again within one busy stretch: the old tick is
  // dropped and the new one comes a full interval later.
  timer->setInterval(200);
  timer->setEnabled(true);
  Sleep(30);
  timer->setEnabled(false);
  timer->setEnabled(true);
  pump();
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(timer->enabled());
}

TEST_F(Win32Timers, AnErrorInATickIsShownAndTheTimerGoesOn) {
  win32_support::BoxCloser boxes(20);
  timer->OnTimer = [this](loop::TObject*) {
    ++ticks;
    if (ticks == 1) throw std::runtime_error("'x' is not a valid floating point value");
  };
  timer->setEnabled(true);
  ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, L"'x' is not a valid floating point value.");
  EXPECT_TRUE(boxes.boxes()[0].hasIcon);
}

TEST_F(Win32Timers, TimersTickWhileAMessageBoxIsOpen) {
  win32_support::BoxCloser boxes(150);
  timer->setEnabled(true);
  int ticksWhileOpen = 0;
  boxes.whileOpen = [&](HWND) { ticksWhileOpen = ticks; };
  loop::MessageBoxRequest request;
  request.text = "błąd połączenia";
  request.title = system.applicationTitle();
  system.messageBox(request);  // returns when the closer answers it
  EXPECT_GE(ticksWhileOpen, 3);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, L"błąd połączenia");
  EXPECT_FALSE(boxes.boxes()[0].hasIcon);
}

TEST(Win32System, TheTitleIsTheProgramsNameCutAtItsFirstDot) {
  ui::win32::Win32System system;
  // The first character stays as it is.
  EXPECT_EQ(system.applicationTitle(), "win32_tests");
  EXPECT_EQ(loop::titleFromExecutablePath("C:\\Program Files\\Brontevalis\\PROJECT1.EXE"),
            "Project1");
  EXPECT_EQ(loop::titleFromExecutablePath("C:/tools/my.tool.exe"), "my");
}

TEST(Win32System, TheBlockingSleepDeliversNothing) {
  ui::win32::Win32System system;
  auto timer = system.createTimer();
  int ticks = 0;
  timer->setInterval(10);
  timer->OnTimer = [&](loop::TObject*) { ++ticks; };
  timer->setEnabled(true);
  system.sleep(50);
  EXPECT_EQ(ticks, 0);
}

// The decimal symbol is the user's, read again when the system announces a
// change of the regional settings. Under Wine the user's locale comes from
// LC_ALL, which the test command sets to Polish.
TEST(Win32RegionalSettings, TheDecimalSymbolIsReadAgainOnTheAnnouncement) {
  ui::win32::Win32System system;
  char separator = card::FormatSettings::fromEnvironment().DecimalSeparator;
  ASSERT_EQ(separator, ',') << "the test command runs this with a Polish locale";
  system.onLocaleChange = [&] {
    separator = card::FormatSettings::fromEnvironment().DecimalSeparator;
  };

  ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L"."));
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"),
                      SMTO_ABORTIFHUNG, 2000, &result);
  const bool changed = pumpUntil([&] { return separator == '.'; });
  SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L",");  // put it back
  EXPECT_TRUE(changed);
  EXPECT_EQ(card::FormatSettings::fromEnvironment().DecimalSeparator, ',');

  // Other announcements leave it alone.
  separator = 'x';
  SendMessageW(system.timerWindow(), WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER,
               reinterpret_cast<LPARAM>(L"Control Panel\\Desktop"));
  EXPECT_EQ(separator, 'x');
}

}  // namespace
