// The window on the headless backend: initial state, the port group and the
// status line, the command buttons, CLR, the notebook's click event and the
// masked fields' check.
#include <gtest/gtest.h>

#include "support/form_fixture.h"

namespace {

using serial::MemoryLine;
using testing_support::FormFixture;
using ui::Color;
using ui::headless::HSpeedButton;
using ui::headless::Key;

using Window = FormFixture;

TEST_F(Window, StartsAsDescribed) {
  // The form starts on page 2 with Timer5 already running. Page 2 leaves Timer5 as it was (see the
  // notebook test), so nothing stops it at start-up.
  EXPECT_EQ(notebook().pageIndex(), 2);
  EXPECT_TRUE(c<HSpeedButton>("SpeedButton2").down());
  EXPECT_FALSE(c<HSpeedButton>("SpeedButton1").down());
  EXPECT_EQ(form->StatusBar.text(), "Program do testowania czytników KOR");
  EXPECT_EQ(form->Edit1.text(), "NO TAG");
  EXPECT_EQ(form->Edit1.color(), Color::clMenu);
  EXPECT_EQ(form->Edit2.text(), "X-X-X-X");
  EXPECT_EQ(form->Edit2.color(), Color::clMenu);
  EXPECT_EQ(form->Edit3.text(), "Edit3");
  EXPECT_EQ(form->Edit4.text(), "Edit4");
  EXPECT_EQ(form->Edit7.text(), "52525252525252525252525252525252");
  EXPECT_EQ(form->CB1.text(), "COM1");
  EXPECT_EQ(form->CB5.text(), "00");
  // The block-number list holds the two-digit hex values 00 through 3F, 0x3F + 1 = 64 entries,
  // with 00 preselected.
  EXPECT_EQ(form->CB5.items().size(), 64u);
  EXPECT_EQ(form->CB5.items().front(), "00");
  EXPECT_EQ(form->CB5.items().back(), "3F");
  EXPECT_EQ(form->CB2.text(), "FFFFFFFFFFFF");
  EXPECT_EQ(form->CB2.items(), (std::vector<std::string>{"A0A1A2A3A4A5", "FFFFFFFFFFFF",
                                                         "3D915B07E2F4", "58C0A7D31E96"}));
  EXPECT_TRUE(form->RB4.checked());
  EXPECT_FALSE(form->RB5.checked());
  // The log and the block view start with one line each: the memo's own name, and an empty line.
  // ClrEmptiesLog… relies on this when it expects two block lines after one reply.
  EXPECT_EQ(log(), (std::vector<std::string>{"Memo1"}));
  EXPECT_EQ(blocks(), (std::vector<std::string>{""}));
  EXPECT_EQ(form->Label2.caption(), "0,00");
  EXPECT_EQ(form->MaskEdit3.text(), "000,00");
  // text() gives blank mask positions as spaces, while displayText() on the next line shows the
  // same positions as underscores.
  EXPECT_EQ(form->MaskEdit1.text(), "   ,  ");
  EXPECT_EQ(form->MaskEdit1.displayText(), "___,__");
  const std::pair<const char*, const char*> prices[] = {
      {"MaskEdit7", "00,06"},  {"MaskEdit9", "00,20"}, {"MaskEdit8", "00,12"},
      {"MaskEdit10", "01,00"}, {"MaskEdit2", "00,06"}, {"MaskEdit5", "00,20"},
      {"MaskEdit4", "00,12"},  {"MaskEdit6", "01,00"}};
  for (const auto& [name, text] : prices) EXPECT_EQ(mask(name).text(), text) << name;
  EXPECT_TRUE(form->Timer3->enabled());
  EXPECT_TRUE(form->Timer5->enabled());
  EXPECT_FALSE(form->Timer2->enabled());
  EXPECT_EQ(form->Timer2->interval(), 1000u);
  EXPECT_EQ(form->Timer3->interval(), 150u);
  EXPECT_EQ(form->Timer5->interval(), 100u);
  EXPECT_FALSE(form->RS->Connected());
  EXPECT_EQ(form->RS->ComPortPollingDelay(), 10);
  EXPECT_FALSE(form->RS->EnableDTROnOpen());
  EXPECT_EQ(form->RS->OutputTimeout(), 8000);
  // COM2 is the port the form falls back to when the typed port name matches nothing, as
  // PortTextMustMatchExactly… shows.
  EXPECT_EQ(form->RS->ComPort(), serial::TComPortNumber::pnCOM2);
}

TEST_F(Window, ConnectOpensTheChosenPortAndSendsAutoOffFirst) {
  connect("COM3");
  EXPECT_TRUE(line.isOpen("COM3"));
  EXPECT_TRUE(c<HSpeedButton>("SpeedButton1").down());
  EXPECT_FALSE(c<HSpeedButton>("SpeedButton2").down());
  EXPECT_EQ(form->StatusBar.text(), "Połączony   -----<>-----  XXX");
  ASSERT_FALSE(written("COM3").empty());
  // The auto-off frame ($1201*) is the first thing written after opening, before any polling frame
  // from Timer5 or Timer3.
  EXPECT_EQ(written("COM3").front(), "$1201*");
  // The identification replaces the placeholder.
  button("Button14").click();
  reply("$02RDR-0042*", "COM3");
  loop.runFor(50);
  // The XXX placeholder stays in the status line until a $02 identification reply arrives. The
  // reader name is then both shown and kept in Reply.
  EXPECT_EQ(form->StatusBar.text(), "Połączony   -----<>-----  RDR-0042");
  EXPECT_EQ(form->Reply.ReaderIdentification, "RDR-0042");
}

TEST_F(Window, PortTextMustMatchExactlyElseTheLastMatchedPortIsUsed) {
  struct Case {
    const char* text;
    const char* opened;
  } cases[] = {{"com3", "COM2"}, {"COM10", "COM2"}, {"COM3 ", "COM2"}, {"COM1", "COM1"}};
  for (const Case& k : cases) {
    // Each case builds its own loop, line, host and form. Each therefore starts from the default
    // COM2 and not from a port an earlier case matched.
    ui::headless::Loop l;
    serial::MemoryLine m{l};
    for (int i = 1; i <= 3; ++i) m.addPort("COM" + std::to_string(i));
    ui::headless::Host h{Form1Description(), l};
    TForm1 f{h, m, card::FormatSettings{','}};
    f.CB1.setText(k.text);
    h.get<HSpeedButton>("SpeedButton1").click();
    EXPECT_TRUE(m.isOpen(k.opened)) << k.text;
  }
  // After a match, an unknown text keeps the port that last matched.
  connect("COM3");
  c<HSpeedButton>("SpeedButton2").click();
  // An unmatched name does not reset the choice to COM2: the port kept from the last match (COM3)
  // is reopened.
  connect("nonsense");
  EXPECT_TRUE(line.isOpen("COM3"));
}

TEST_F(Window, AFailedConnectShowsTheBoxWhileTimersTickThenReportsThePort) {
  line.setInUse("COM1", true);
  loop.setBoxOpenMs(450);
  // Tick counts are read through the headless VirtualTimer, so the timers must be of that type
  // here.
  auto ticks = [](loop::Timer& t) { return dynamic_cast<ui::headless::VirtualTimer&>(t).ticks(); };
  const auto pollTicks = ticks(*form->Timer5);
  const auto burstTicks = ticks(*form->Timer3);
  connect("COM1");
  ASSERT_EQ(loop.boxes().size(), 1u);
  const auto& box = loop.boxes()[0];
  EXPECT_EQ(box.request.text, "błąd połączenia");
  EXPECT_EQ(box.request.icon, loop::MsgIcon::None);
  EXPECT_EQ(box.request.title, "Project1");
  EXPECT_TRUE(box.request.centredOnScreen);
  // The box stays open for exactly the 450 ms set on the loop, measured in microseconds.
  EXPECT_EQ(box.closedUs - box.openedUs, 450000);
  // The polling cycle and the burst went on while the box was open.
  EXPECT_EQ(ticks(*form->Timer5) - pollTicks, 4u);
  EXPECT_EQ(ticks(*form->Timer3) - burstTicks, 3u);
  EXPECT_TRUE(c<HSpeedButton>("SpeedButton2").down());
  EXPECT_FALSE(c<HSpeedButton>("SpeedButton1").down());
  // After a failed open, the disconnected status gets a port-error suffix, and the buttons are set
  // back to the disconnected state.
  EXPECT_EQ(form->StatusBar.text(), "Rozłączony ---<      >---- błąd portu COM!");
  EXPECT_FALSE(form->RS->Connected());
}

TEST_F(Window, DisconnectAndRepeatedClicks) {
  connect("COM1");
  // A second connect click while connected does not reopen or switch ports. It does run again,
  // since the auto-off frame is counted twice below.
  connect("COM2");  // again while connected: the port choice is ignored
  EXPECT_TRUE(line.isOpen("COM1"));
  EXPECT_FALSE(line.isOpen("COM2"));
  EXPECT_EQ(form->StatusBar.text(), "Połączony   -----<>-----  XXX");
  std::vector<std::string> autoOff;
  for (const auto& w : written()) {
    if (w == "$1201*") autoOff.push_back(w);
  }
  EXPECT_EQ(autoOff.size(), 2u);
  EXPECT_TRUE(c<HSpeedButton>("SpeedButton1").down());

  c<HSpeedButton>("SpeedButton2").click();
  EXPECT_FALSE(line.isOpen("COM1"));
  EXPECT_EQ(form->StatusBar.text(), "Rozłączony ---<      >----");
  form->StatusBar.setText("x");
  // Clicking SpeedButton2 while it is already down still runs its handler, which rewrites the
  // status text over the "x".
  c<HSpeedButton>("SpeedButton2").click();  // already down: still runs
  EXPECT_TRUE(c<HSpeedButton>("SpeedButton2").down());
  EXPECT_EQ(form->StatusBar.text(), "Rozłączony ---<      >----");
}

TEST_F(Window, CommandButtonsSendTheirFramesVerbatim) {
  connect("COM1");
  struct Case {
    std::function<void(TForm1&)> prepare;
    const char* button;
    std::string frame;
  } cases[] = {
      {nullptr, "Button16", "$01*"},
      {nullptr, "Button14", "$02*"},
      {nullptr, "Button4", "$03*"},
      {nullptr, "Button3", "$04*"},
      {nullptr, "Button11", "$13*"},
      {nullptr, "Button7", "$1200*"},
      {nullptr, "Button8", "$1201*"},
      {nullptr, "Button10", "$0500*"},
      {[](TForm1& f) { f.CB5.setText(""); }, "Button10", "$05*"},
      {[](TForm1& f) { f.CB5.setText("3F"); }, "Button5", "$063F52525252525252525252525252525252*"},
      {[](TForm1& f) { f.CB5.setText("08"); }, "B5", "$0A0802*"},
      {[](TForm1& f) { f.RB5.setChecked(true); }, "B5", "$0A0803*"},
      {[](TForm1&) {}, "Button6", "$0CFFFFFFFFFFFF*"},
      {[](TForm1& f) { f.CB2.setText("a0a1a2a3a4a5"); }, "Button6", "$0Ca0a1a2a3a4a5*"},
      {[](TForm1& f) { f.CB5.setText(" 1x"); }, "Button10", "$05 1x*"},
      {[](TForm1& f) { f.CB2.setText("klucz ł€"); }, "Button6", "$0Cklucz \xB3\x80*"},
  };
  for (const Case& k : cases) {
    if (k.prepare) k.prepare(*form);
    // Both timers are disabled just before each count so that no polling or burst frame lands
    // between the count and the click. This keeps the one-frame check exact.
    form->Timer3->setEnabled(false);
    form->Timer5->setEnabled(false);
    const auto before = written().size();
    button(k.button).click();
    // Each command button writes exactly one frame per click.
    ASSERT_EQ(written().size(), before + 1) << k.button;
    EXPECT_EQ(written().back(), k.frame) << k.button;
  }
}

// RB4 checked adds 02 and RB5 adds 03 to the $0A frame. With neither checked, nothing follows the
// block number.
TEST_F(Window, NeitherRadioCheckedGivesAnEmptyKeyType) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  form->RB4.setChecked(false);
  // RB4 is cleared both through the form and on the host's control. The two asserts below confirm
  // that neither radio button ends up checked.
  c<ui::headless::HRadioButton>("RB4").setChecked(false);
  ASSERT_FALSE(form->RB4.checked());
  ASSERT_FALSE(form->RB5.checked());
  form->CB5.setText("08");
  button("B5").click();
  // The CB5 text goes into the frame without a suffix. The command cases also show it goes in
  // unvalidated: an empty text gives "$05*" and " 1x" gives "$05 1x*".
  EXPECT_EQ(written().back(), "$0A08*");
}

TEST_F(Window, CommandsWhileDisconnectedPutNothingOnTheLine) {
  // Clicking every command button while disconnected, then running a full second of timers, must
  // neither write to the line nor raise a message box.
  for (const char* b : {"Button16", "Button14", "Button4", "Button3", "Button11", "Button7",
                        "Button8", "Button10", "Button5", "B5", "Button6"}) {
    button(b).click();
  }
  loop.runFor(1000);
  EXPECT_TRUE(line.callsOf(serial::MemoryLine::Op::WriteFile).empty());
  EXPECT_TRUE(loop.boxes().empty());
}

TEST_F(Window, ClrEmptiesLogAndBlockViewAndButton2DoesNothing) {
  connect("COM1");
  reply("$0500080000112233445566778899AABBCCDDEEFF*");
  loop.runFor(100);
  // One block reply adds one line to the single initial line, giving two.
  ASSERT_EQ(blocks().size(), 2u);
  button("Button2").click();
  // Button2 leaves the block view as it was. Button15 then empties both the log and the block
  // view, leaving no lines at all.
  EXPECT_EQ(blocks().size(), 2u);
  button("Button15").click();
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(blocks().empty());
}

TEST_F(Window, RepliesShowOnTheWindowAndTheDisplayTimesOut) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  form->Timer3->setEnabled(false);
  reply("$0444*");
  // A $04 card-type reply shows its text in Edit1 and turns it red. A $03 UID reply does the same
  // for Edit2, prefixed with "0x ".
  loop.runFor(20);
  EXPECT_EQ(form->Edit1.text(), "44");
  EXPECT_EQ(form->Edit1.color(), Color::clRed);
  const double shownAt = loop.nowMs();
  reply("$03DEADBEEF*");
  loop.runFor(30);
  EXPECT_EQ(form->Edit2.text(), "0x DEADBEEF");
  EXPECT_EQ(form->Edit2.color(), Color::clRed);
  // A further card type 900 ms after the first postpones the timeout.
  loop.runUntilUs(static_cast<std::int64_t>((shownAt + 900) * 1000));
  reply("$0455*");
  loop.runFor(20);
  const double secondAt = loop.nowMs();
  loop.runUntilUs(static_cast<std::int64_t>((secondAt + 950) * 1000));
  EXPECT_EQ(form->Edit1.text(), "55");
  loop.runFor(100);
  // About one second after the last card type, both fields return to clMenu and Edit1 to "NO TAG".
  // Edit2 keeps its last UID text, and Timer2 ends disabled.
  EXPECT_EQ(form->Edit1.text(), "NO TAG");
  EXPECT_EQ(form->Edit1.color(), Color::clMenu);
  EXPECT_EQ(form->Edit2.color(), Color::clMenu);
  EXPECT_EQ(form->Edit2.text(), "0x DEADBEEF");
  EXPECT_FALSE(form->Timer2->enabled());
  reply("$01READY-MAN*");
  reply("$0500080000112233445566778899AABBCCDDEEFF*");
  reply("$05FF01E3*");
  loop.runFor(200);
  EXPECT_EQ(form->Edit3.text(), "READY-MAN");
  // Block replies append formatted lines to the block view in arrival order, and each raw reply is
  // logged as "bufor:=" plus its body.
  EXPECT_EQ(blocks().back(), "BLOK: 01->    ERROR");
  EXPECT_EQ(blocks()[blocks().size() - 2], "BLOK: 08->    0011 2233 4455 6677 8899 AABB CCDD EEFF");
  EXPECT_EQ(log().back(), "bufor:=05FF01E3");
}

// Replies that arrive in one receive event are each shown and logged, in
// order, a reply right behind a status reply included.
TEST_F(Window, RepliesArrivingTogetherAreAllShown) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  form->Timer3->setEnabled(false);
  loop.runFor(50);
  // Already in the port when the next tick reads it.
  line.deviceSend("COM1", "$01READY*$03DEADBEEF*$0408*", loop.nowUs() - 40'000);
  loop.runFor(10);
  EXPECT_EQ(form->Edit3.text(), "READY");
  EXPECT_EQ(form->Edit2.text(), "0x DEADBEEF");
  EXPECT_EQ(form->Edit2.color(), Color::clRed);
  EXPECT_EQ(form->Edit1.text(), "08");
  const auto lines = log();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"bufor:=01READY", "bufor:=03DEADBEEF", "bufor:=0408"}));
  // LastReplyCode holds the code of the last reply handled in that event.
  EXPECT_EQ(form->Reply.LastReplyCode, "04");
}

// A lone UID reply keeps the card fields red for one second too.
TEST_F(Window, AUidReplyAloneRestartsTheDisplayTimeout) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  form->Timer3->setEnabled(false);
  reply("$0444*");
  loop.runFor(500);
  reply("$03DEADBEEF*");
  // "$03DEADBEEF*" is 12 characters, so its last byte reaches the port 12 × kCharUs after it
  // starts.
  loop.runFor(12 * MemoryLine::kCharUs / 1000.0);
  loop.runFor(10);  // the tick after the last byte shows it
  ASSERT_EQ(form->Edit2.text(), "0x DEADBEEF");
  const double shownAt = loop.nowMs();
  loop.runUntilUs(static_cast<std::int64_t>((shownAt + 950) * 1000));
  // The UID reply alone restarts the one-second timeout. At 950 ms both fields are still as shown,
  // and by 1050 ms both are reset.
  EXPECT_EQ(form->Edit2.color(), Color::clRed);
  EXPECT_EQ(form->Edit1.text(), "44");
  loop.runUntilUs(static_cast<std::int64_t>((shownAt + 1050) * 1000));
  EXPECT_EQ(form->Edit2.color(), Color::clMenu);
  EXPECT_EQ(form->Edit1.text(), "NO TAG");
}

// The receive buffer outlives the connection: a partial reply left at a
// disconnect is completed by the first bytes after the next connect.
TEST_F(Window, APartialReplyLeftAtADisconnectIsJoinedAfterTheNextConnect) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  form->Timer3->setEnabled(false);
  reply("$03DEAD");
  loop.runFor(20);
  // The partial reply stays in Reply.ReceiveBuffer until its closing "*" arrives.
  ASSERT_EQ(form->Reply.ReceiveBuffer, "$03DEAD");
  c<HSpeedButton>("SpeedButton2").click();
  loop.runFor(100);
  connect("COM2");
  // The first bytes after reconnecting, even on another port, complete the buffered partial reply
  // into one frame.
  reply("BEEF*", "COM2");
  loop.runFor(20);
  EXPECT_EQ(form->Edit2.text(), "0x DEADBEEF");
  EXPECT_EQ(log().back(), "bufor:=03DEADBEEF");
}

// A reply is on the window no later than the first receive tick after its
// last byte reached the port, wherever that byte falls between two ticks.
TEST_F(Window, AReplyIsShownByTheFirstReceiveTickAfterItsLastByte) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  form->Timer3->setEnabled(false);
  const auto& tick = dynamic_cast<const ui::headless::VirtualTimer&>(form->RS->TickReceiver());
  loop.runFor(50);
  // The loop tries 15 offsets from 0 to 9800 µs, so the last byte falls at varied points inside
  // the 10 ms receive period. The reply alternates between AB and CD so that each iteration
  // changes Edit1.
  for (int offsetUs = 0; offsetUs < 10000; offsetUs += 700) {
    loop.runFor(offsetUs / 1000.0);
    const std::string type = offsetUs % 1400 == 0 ? "AB" : "CD";
    // "$04AB*" is 6 characters, so its last byte arrives 6 × kCharUs after sending starts.
    const std::int64_t lastByteUs = loop.nowUs() + 6 * MemoryLine::kCharUs;
    reply("$04" + type + "*");
    // The tick due at or after the last byte.
    std::int64_t due = tick.dueUs();
    while (due < lastByteUs) due += 10'000;
    while (form->Edit1.text() != type && loop.nowUs() < lastByteUs + 50'000) loop.runFor(0.1);
    EXPECT_EQ(form->Edit1.text(), type);
    // The reply must be shown no later than the first receive tick at or after its last byte, with
    // 100 µs of slack.
    EXPECT_LE(loop.nowUs(), due + 100) << "offset " << offsetUs << " us";
    loop.runFor(20);
  }
}

TEST_F(Window, ControlBytesNeitherCutNorBreakTheDisplayedLine) {
  connect("COM1");
  form->Timer5->setEnabled(false);
  // The explicit length keeps the embedded NUL byte in the string.
  reply(std::string("$04\0\n*", 6));
  loop.runFor(20);
  // Control bytes are replaced by the Unicode control pictures U+2400 and U+240A. The field and
  // the log line therefore stay one line and are not cut at the NUL.
  EXPECT_EQ(form->Edit1.text(), "\u2400\u240A");
  EXPECT_EQ(log().back(), "bufor:=04\u2400\u240A");
  reply("$03\xB3\xB9zz1234*");
  loop.runFor(30);
  // Non-ASCII bytes in a UID reply are shown as characters, as the expected text shows, not as raw
  // bytes.
  EXPECT_EQ(form->Edit2.text(), "0x łązz1234");
}

TEST_F(Window, NotebookClickEventsDriveThePollingCycle) {
  struct Case {
    std::function<void(ui::headless::HNotebook&)> act;
    int page;
    bool timer5;
  } cases[] = {
      {[](auto& n) { n.clickTab(1); }, 1, false},
      {[](auto& n) { n.clickTab(2); }, 2, false},          // "Zaawansowane" leaves it stopped
      {[](auto& n) { n.arrowKey(Key::Right); }, 0, true},  // wraps from the last
      {[](auto& n) { n.arrowKey(Key::Left); }, 2, true},   // wraps from the first
      {[](auto& n) { n.arrowKey(Key::Up); }, 1, false},
      {[](auto& n) { n.arrowKey(Key::Down); }, 2, false},
      {[](auto& n) { n.clickTab(0); }, 0, true},
  };
  // The cases run in order, and each starts on the page the previous one left. Page 0 starts
  // Timer5, page 1 stops it, and page 2 leaves it unchanged. The arrow keys wrap across the three
  // pages.
  for (const Case& k : cases) {
    k.act(notebook());
    EXPECT_EQ(notebook().pageIndex(), k.page);
    EXPECT_EQ(form->Timer5->enabled(), k.timer5) << "page " << k.page;
  }
}

TEST_F(Window, MaskedFieldCheckOnLeavingKeepsTheFocusAndExplains) {
  auto& amount = mask("MaskEdit1");
  ASSERT_TRUE(host.setFocus(&amount));
  amount.type("5");
  // One digit typed leaves the amount mask incomplete.
  EXPECT_EQ(amount.displayText(), "5__,__");
  EXPECT_FALSE(host.setFocus(&mask("MaskEdit3")));
  EXPECT_EQ(host.focused(), &amount);
  // The refused focus change leaves the cursor after the typed digit, beeps, and shows the error
  // box with its fixed text.
  EXPECT_EQ(amount.engine().cursor(), 1);
  EXPECT_GE(loop.beeps(), 1);
  ASSERT_EQ(loop.boxes().size(), 1u);
  EXPECT_EQ(loop.boxes()[0].request.text,
            "Invalid input value.  Use escape key to abandon changes.");
  EXPECT_EQ(loop.boxes()[0].request.icon, loop::MsgIcon::Error);
  amount.key(Key::Escape);
  // Escape reverts the field to its blank text. The field then counts as unedited, so leaving it
  // passes with no further box.
  EXPECT_EQ(amount.text(), "   ,  ");
  EXPECT_TRUE(host.setFocus(&mask("MaskEdit3")));  // not edited since: no check
  // A field left untouched passes without a check.
  EXPECT_TRUE(host.setFocus(&amount));
  EXPECT_TRUE(host.setFocus(nullptr));
  EXPECT_EQ(loop.boxes().size(), 1u);
}

// A click elsewhere leaves the field as any other way does: refused, and
// the click does nothing else. The page shown and the polling cycle agree.
TEST_F(Window, AClickAwayFromAnIncompleteFieldIsRefused) {
  // Starting on page 0 means Timer5 is running. A refused click must leave it running, and must
  // leave the page, the price label and the radio buttons unchanged.
  notebook().clickTab(0);
  auto& amount = mask("MaskEdit1");
  ASSERT_TRUE(host.setFocus(&amount));
  amount.type("5");
  struct Case {
    const char* what;
    std::function<void()> click;
  } cases[] = {
      {"the Cennik tab", [this] { notebook().clickTab(1); }},
      {"the Doladuj button", [this] { button("Button1").click(); }},
      {"a key radio button", [this] { c<ui::headless::HRadioButton>("RB5").click(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each refused click adds exactly one beep and one box. Clearing the boxes first lets each
    // case count its own.
    loop.clearBoxes();
    const int beeps = loop.beeps();
    k.click();
    EXPECT_EQ(host.focused(), &amount);
    EXPECT_EQ(loop.beeps(), beeps + 1);
    ASSERT_EQ(loop.boxes().size(), 1u);
    EXPECT_EQ(loop.boxes()[0].request.text,
              "Invalid input value.  Use escape key to abandon changes.");
    EXPECT_EQ(notebook().pageIndex(), 0);
    EXPECT_TRUE(form->Timer5->enabled());
    EXPECT_EQ(form->Label2.caption(), "0,00");
    EXPECT_TRUE(form->RB4.checked());
  }
  // Once the field is whole again, the same click goes through.
  amount.type("0000");
  loop.clearBoxes();
  notebook().clickTab(1);
  EXPECT_TRUE(loop.boxes().empty());
  EXPECT_EQ(notebook().pageIndex(), 1);
  EXPECT_FALSE(form->Timer5->enabled());
}

TEST_F(Window, PriceFieldWithAnEmptyFirstPositionPassesAndReadsASpace) {
  auto& price = mask("MaskEdit7");
  ASSERT_TRUE(host.setFocus(&price));
  price.engine().setCursor(0);
  price.key(Key::Delete);
  price.engine().setCursor(1);
  price.type("5");
  EXPECT_EQ(price.displayText(), "_5,06");
  // A price field with a blank first position still passes the check. Its text then reads that
  // position as a space.
  EXPECT_TRUE(host.setFocus(nullptr));
  EXPECT_EQ(price.text(), " 5,06");
  EXPECT_TRUE(loop.boxes().empty());
}

TEST_F(Window, TabInTheLogTypesATab) {
  auto& memo = c<ui::headless::HMemo>("Memo1");
  ASSERT_TRUE(host.setFocus(&memo));
  // Inside the log, Tab types a tab character into the last line instead of moving the focus.
  host.pressTab();
  EXPECT_EQ(host.focused(), &memo);
  EXPECT_EQ(memo.lines().back(), "Memo1\t");
}

TEST_F(Window, ClosingTheWindowClosesThePort) {
  connect("COM1");
  ASSERT_TRUE(line.isOpen("COM1"));
  // Destroying the form closes the port, and no timer of the window touches the line afterwards.
  form.reset();
  EXPECT_FALSE(line.isOpen("COM1"));
  line.clearCalls();
  loop.runFor(500);
  EXPECT_TRUE(line.calls().empty());  // nothing of the window ticks any more
}

}  // namespace
