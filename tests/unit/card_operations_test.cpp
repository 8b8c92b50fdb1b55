// The card operations running against the simulated reader on the modelled
// 9600-baud line, in virtual time: the polling cycle, the block burst, the
// price list write and the top-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/line/line_adapter.h"
#include "support/form_fixture.h"

namespace {

using serial::MemoryLine;
using ui::headless::HMaskEdit;

struct Sent {
  double atMs;
  std::string frame;
  friend bool operator==(const Sent&, const Sent&) = default;
};
std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << s.atMs << "ms " << s.frame;
}

const std::vector<std::string> kPass = {"$04*", "$03*", "$13*", "$0A0802*", "$0508*"};

class CardOps : public testing_support::FormFixture {
 protected:
  sim::LineAdapter reader;

  void SetUp() override {
    FormFixture::SetUp();
    line.addPort("COM1", &reader);
    reader.attach(line, "COM1");
    reader.insertCard(sim::Card::defaultCard());
  }
  // The start-up burst runs to a closed port; the operator connects after it.
  void connectAt700() {
    loop.runUntilUs(700'000);
    connect("COM1");
  }
  std::vector<Sent> sentSince(double fromMs, const std::string& port = "COM1") {
    std::vector<Sent> out;
    for (const auto& c : line.callsOf(MemoryLine::Op::WriteFile)) {
      const double at = static_cast<double>(c.atUs / 1000);  // whole ms of the tick
      if (at >= fromMs && line.isOpen(port)) out.push_back({at, c.data});
    }
    return out;
  }
  std::vector<std::string> framesSince(double fromMs) {
    std::vector<std::string> out;
    for (const auto& s : sentSince(fromMs)) out.push_back(s.frame);
    return out;
  }
  // When the first whole polling pass sent at or after fromMs began; -1 if
  // none went out.
  double firstPassSince(double fromMs) {
    const auto sent = sentSince(fromMs);
    for (std::size_t i = 0; i + kPass.size() <= sent.size(); ++i) {
      bool whole = true;
      for (std::size_t k = 0; k < kPass.size() && whole; ++k) whole = sent[i + k].frame == kPass[k];
      if (whole) return sent[i].atMs;
    }
    return -1;
  }
};

TEST_F(CardOps, AFullPollingPassWithACardAnswering) {
  connectAt700();
  loop.runUntilUs(2'100'000);
  const std::vector<Sent> expected = {
      {700, "$1201*"},  {800, "$04*"},      {900, "$04*"},    {1000, "$03*"},
      {1100, "$13*"},   {1200, "$0A0802*"}, {1300, "$0508*"},  // 1400: silent
      {1500, "$04*"},   {1600, "$03*"},     {1700, "$13*"},   {1800, "$0A0802*"},
      {1900, "$0508*"}, {2100, "$04*"},
  };
  EXPECT_EQ(sentSince(700), expected);
  EXPECT_EQ(form->Edit1.text(), "08");
  EXPECT_EQ(form->Edit1.color(), ui::Color::clRed);
  EXPECT_EQ(form->Edit2.text(), "0x DEADBEEF");
  EXPECT_EQ(form->Edit2.color(), ui::Color::clRed);
  ASSERT_GE(blocks().size(), 2u);
  EXPECT_EQ(blocks()[1], "BLOK: 08->    4252 4F4E 5445 5641 4C49 532D 3030 3031");
  // Taking the card out: one second after the last answer the fields go idle.
  reader.removeCard();
  loop.runFor(1200);
  EXPECT_EQ(form->Edit1.text(), "NO TAG");
  EXPECT_EQ(form->Edit1.color(), ui::Color::clMenu);
  EXPECT_EQ(form->Edit2.text(), "0x DEADBEEF");
}

TEST_F(CardOps, AReplyArrivesSplitOverSeveralReceiveTicks) {
  connectAt700();
  int events = 0;
  auto handler = form->RS->OnReceiveData();
  form->RS->setOnReceiveData([&](loop::TObject* s, const void* p, std::int32_t n) {
    ++events;
    handler(s, p, n);
  });
  form->Timer5->setEnabled(false);
  loop.runFor(100);
  events = 0;
  form->CB5.setText("08");
  button("Button11").click();
  button("B5").click();
  button("Button10").click();
  loop.runFor(200);
  // "$0500080042…*" is 44 characters: about 46 ms on the line, 10 ms ticks.
  EXPECT_GE(events, 4);
  EXPECT_EQ(blocks().back(), "BLOK: 08->    4252 4F4E 5445 5641 4C49 532D 3030 3031");
}

TEST_F(CardOps, WithNoReaderTheCycleSendsCardTypeOnEveryTick) {
  loop.runUntilUs(700'000);
  connect("COM2");  // nothing at the far end
  loop.runUntilUs(1'500'000);
  std::vector<std::string> frames;
  for (const auto& c : line.callsOf(MemoryLine::Op::WriteFile)) frames.push_back(c.data);
  const std::vector<std::string> expected = {"$1201*", "$04*", "$04*", "$04*", "$04*",
                                             "$04*",   "$04*", "$04*", "$04*"};
  EXPECT_EQ(frames, expected);
  // Ticks alternate between step 1 and a failing step 2.
  const auto step = form->Polling.step();
  loop.runFor(100);
  EXPECT_NE(form->Polling.step(), step);
  EXPECT_TRUE(form->Polling.step() == 0 || form->Polling.step() == 1);
}

TEST_F(CardOps, AReaderAnsweringLateNeverGetsPastTheUid) {
  reader.setReplyDelayUs(150'000);
  connectAt700();
  loop.runUntilUs(3'000'000);
  const auto frames = framesSince(750);
  for (const auto& f : frames) EXPECT_TRUE(f == "$04*" || f == "$03*") << f;
  // The pattern repeats "$04*", "$04*", "$03*".
  std::string joined;
  for (const auto& f : frames) joined += f;
  EXPECT_NE(joined.find("$04*$04*$03*$04*$04*$03*"), std::string::npos) << joined;
}

TEST_F(CardOps, ATabClickMidPassRestartsAtStepOne) {
  connectAt700();
  loop.runUntilUs(1'150'000);  // step 3 was at 1100
  ASSERT_EQ(form->Polling.step(), 3);
  notebook().clickTab(0);  // "Doładowanie": also the click on the shown page later
  loop.runUntilUs(1'200'000);
  EXPECT_EQ(sentSince(1150), (std::vector<Sent>{{1200, "$04*"}}));
  notebook().clickTab(0);
  EXPECT_EQ(form->Polling.step(), 0);
  EXPECT_TRUE(form->Timer5->enabled());
  // The rhythm is kept: the next tick is still at 1300.
  loop.runUntilUs(1'300'000);
  EXPECT_EQ(sentSince(1250), (std::vector<Sent>{{1300, "$04*"}}));
}

TEST_F(CardOps, CennikStopsThePollingAndZaawansowaneKeepsItsState) {
  connectAt700();
  loop.runUntilUs(1'000'000);
  notebook().clickTab(2);
  EXPECT_TRUE(form->Timer5->enabled());
  notebook().clickTab(1);
  EXPECT_FALSE(form->Timer5->enabled());
  const auto step = form->Polling.step();
  loop.runUntilUs(2'000'000);
  EXPECT_TRUE(sentSince(1001).empty());
  notebook().clickTab(2);
  EXPECT_FALSE(form->Timer5->enabled());
  EXPECT_EQ(form->Polling.step(), step);
}

TEST_F(CardOps, Mad1SendsFourFrames150msApartThenStops) {
  connectAt700();
  form->Timer5->setEnabled(false);
  form->CB5.setText("00");
  button("Button11").click();
  button("B5").click();  // sector 0 under the transport key
  loop.runUntilUs(1'000'000);
  button("Button12").click();
  loop.runUntilUs(1'200'000);
  button("Button12").click();  // during the burst: changes nothing
  loop.runUntilUs(2'500'000);
  const std::vector<Sent> expected = {
      {1150, "$0500*"}, {1300, "$0501*"}, {1450, "$0502*"}, {1600, "$0503*"}};
  EXPECT_EQ(sentSince(1001), expected);
  EXPECT_FALSE(form->Timer3->enabled());
  EXPECT_EQ(form->Burst.step(), 0);
  // Block 0 carries the UID and its check byte.
  EXPECT_EQ(blocks()[1].substr(0, 24), "BLOK: 00->    DEAD BEEF ");
}

TEST_F(CardOps, ThePriceListIsEncodedAndWrittenWithBlockingPauses) {
  connectAt700();
  loop.runUntilUs(1'050'000);
  const auto stepBefore = form->Polling.step();
  notebook().clickTab(1);
  ASSERT_FALSE(form->Timer5->enabled());
  const auto logBefore = log().size();
  button("Button13").click();
  EXPECT_EQ(form->Edit4.text(), "00060014000C006400060014000C0064");
  EXPECT_EQ(loop.sleeps(), (std::vector<unsigned>{150, 150, 150, 150, 150}));
  const std::vector<std::string> frames = {"$04*", "$03*", "$13*", "$0A0902*",
                                           "$0609"
                                           "00060014000C006400060014000C0064"
                                           "*"};
  EXPECT_EQ(framesSince(1050), frames);
  // Each pause starts once its frame has gone out on the line: the frames
  // start 150 ms plus the previous frame's time on the wire apart.
  std::vector<std::int64_t> startUs;
  for (const auto& c : line.callsOf(MemoryLine::Op::WriteFile)) {
    if (c.atUs >= 1'050'000) startUs.push_back(c.atUs);
  }
  ASSERT_EQ(startUs.size(), frames.size());
  EXPECT_EQ(startUs[0] / 1000, 1050);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto wire = static_cast<std::int64_t>(frames[i - 1].size()) * MemoryLine::kCharUs;
    const auto gap = startUs[i] - startUs[i - 1] - 150'000;
    EXPECT_GE(gap, wire) << frames[i];
    EXPECT_LT(gap, wire + 1000) << frames[i];  // the queue queries cost a little
  }
  const std::int64_t writeEndUs = loop.nowUs();
  EXPECT_GE(writeEndUs - startUs.back(),
            static_cast<std::int64_t>(frames.back().size()) * MemoryLine::kCharUs + 150'000);
  // Nothing was handled during the pauses: the replies wait in the port.
  EXPECT_EQ(log().size(), logBefore);
  EXPECT_TRUE(form->Timer5->enabled());
  EXPECT_EQ(form->Polling.step(), stepBefore);
  // The polling resumes from the kept step one full interval after the write.
  loop.runUntilUs(writeEndUs + 101'000);
  std::vector<std::int64_t> afterUs;
  for (const auto& c : line.callsOf(MemoryLine::Op::WriteFile)) {
    if (c.atUs > writeEndUs) afterUs.push_back(c.atUs);
  }
  ASSERT_EQ(afterUs.size(), 1u);
  EXPECT_GE(afterUs[0], writeEndUs + 100'000);
  EXPECT_LT(afterUs[0], writeEndUs + 101'000);
  // The card now holds what was written.
  EXPECT_GT(log().size(), logBefore);
  std::string block9;
  for (int i = 0; i < 16; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", reader.reader().card()->bytes[9 * 16 + i]);
    block9 += hex;
  }
  EXPECT_EQ(block9, "00060014000C006400060014000C0064");
}

// The replies that pile up while the window thread is held, or that a reader
// sends back to back, reach the window in one receive event. Each of them is
// handled, so the polling cycle reads fresh codes and its next pass goes
// through instead of restarting on stale ones for good.
TEST_F(CardOps, AfterAPriceListWriteTheNextPollingPassGoesThrough) {
  connectAt700();
  loop.runUntilUs(1'050'000);
  notebook().clickTab(1);
  button("Button13").click();
  const double writeEnd = loop.nowMs();
  // The cycle resumes at step 3 and sees the write's reply, not a UID: it
  // restarts, and the pass after that goes through.
  loop.runFor(1000);
  const double pass = firstPassSince(writeEnd);
  EXPECT_GT(pass, writeEnd);
  EXPECT_LE(pass, writeEnd + 200) << ::testing::PrintToString(sentSince(writeEnd));
  EXPECT_EQ(blocks().back(), "BLOK: 08->    4252 4F4E 5445 5641 4C49 532D 3030 3031");
}

// On a pseudo-terminal (reader-sim) or behind a USB adapter a reply arrives
// whole, so replies to frames sent on the same tick arrive together.
TEST_F(CardOps, AfterMad1WhilePollingTheNextPollingPassGoesThrough) {
  line.setCharacterUs("COM1", 0);
  connectAt700();
  loop.runUntilUs(1'000'000);
  button("Button12").click();
  loop.runUntilUs(1'800'000);  // four frames 150 ms apart, then the burst stops
  ASSERT_FALSE(form->Timer3->enabled());
  loop.runFor(1200);
  const double pass = firstPassSince(1800);
  EXPECT_GE(pass, 1800);
  EXPECT_LE(pass, 1800 + 600) << ::testing::PrintToString(sentSince(1000));
  // Each burst read was answered and logged (block number at characters 5 to 6).
  const auto lines = log();
  for (const char* block : {"00", "01", "02", "03"}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.rfind("bufor:=05", 0) == 0 && l.substr(11, 2) == block;
                            }),
              1)
        << block;
  }
}

TEST_F(CardOps, AConnectDuringTheStartUpBurstLeavesNoReplyBehind) {
  line.setCharacterUs("COM1", 0);
  loop.runUntilUs(200'000);  // the burst's first frame went to the closed port
  connect("COM1");
  loop.runUntilUs(1'600'000);
  const double pass = firstPassSince(200);
  EXPECT_GT(pass, 200);
  EXPECT_LE(pass, 200 + 600) << ::testing::PrintToString(sentSince(200));
}

// The adapter is unplugged while the polling cycle runs, with the window's
// own OutputTimeout of 8000 ms: every send fails at once instead of holding
// the window thread, so a click is handled within one polling interval.
TEST_F(CardOps, AnUnplugDuringPollingHoldsNothingUp) {
  connectAt700();
  loop.runUntilUs(1'550'000);
  ASSERT_EQ(form->RS->OutputTimeout(), 8000);
  line.vanish("COM1");
  std::vector<std::int64_t> tickUs;  // how long each polling tick took
  auto poll = form->Timer5->OnTimer;
  form->Timer5->OnTimer = [&, poll](loop::TObject* sender) {
    const auto start = loop.nowUs();
    poll(sender);
    tickUs.push_back(loop.nowUs() - start);
  };
  const auto writesBefore = line.callsOf(MemoryLine::Op::WriteFile).size();
  loop.runUntilUs(2'550'000);
  EXPECT_EQ(loop.nowUs(), 2'550'000);  // nothing ran past the end
  ASSERT_EQ(tickUs.size(), 10u);
  for (const auto us : tickUs) EXPECT_LE(us, 1000);
  // Nothing reached the line, and nothing was waited for.
  EXPECT_EQ(line.callsOf(MemoryLine::Op::WriteFile).size(), writesBefore);
  EXPECT_TRUE(line.callsOf(MemoryLine::Op::WaitOutputRoom).empty());
  // The operator disconnects; the window is free to take the click.
  c<ui::headless::HSpeedButton>("SpeedButton2").click();
  EXPECT_FALSE(form->RS->Connected());
  EXPECT_EQ(form->StatusBar.text(), "Rozłączony ---<      >----");
}

TEST_F(CardOps, PriceEncodingCases) {
  struct Case {
    const char* field;
    const char* text;
    std::size_t at;
    const char* hex;
  } cases[] = {
      {"MaskEdit6", "99,99", 28, "270F"},
      {"MaskEdit7", "00,29", 0, "001D"},
      {"MaskEdit7", " 0,50", 0, "0032"},
      {"MaskEdit9", " 5,00", 4, "01F4"},
  };
  for (const Case& k : cases) {
    mask(k.field).setText(k.text);
    button("Button13").click();
    EXPECT_EQ(form->Edit4.text().substr(k.at, 4), k.hex) << k.text;
  }
}

// Every field lands in its own slot: a swap of any two would show.
TEST_F(CardOps, EightDistinctPricesPinEverySlotOfTheBlock) {
  const std::pair<const char*, const char*> slots[] = {
      {"MaskEdit7", "00,01"},  {"MaskEdit9", "00,02"}, {"MaskEdit8", "00,03"},
      {"MaskEdit10", "00,04"}, {"MaskEdit2", "00,05"}, {"MaskEdit5", "00,06"},
      {"MaskEdit4", "00,07"},  {"MaskEdit6", "99,99"}};
  for (const auto& [field, text] : slots) mask(field).setText(text);
  connectAt700();
  button("Button13").click();
  EXPECT_EQ(form->Edit4.text(), "0001000200030004000500060007270F");
  EXPECT_EQ(written().back(), "$06090001000200030004000500060007270F*");
}

TEST_F(CardOps, APriceThatDoesNotConvertStopsBeforeAnythingIsSent) {
  form->FormatSettings.DecimalSeparator = '.';
  connectAt700();
  loop.runUntilUs(1'050'000);
  button("Button13").click();
  ASSERT_EQ(loop.boxes().size(), 1u);
  EXPECT_EQ(loop.boxes()[0].request.text, "'00,06' is not a valid floating point value.");
  EXPECT_EQ(loop.boxes()[0].request.icon, loop::MsgIcon::Error);
  EXPECT_EQ(loop.boxes()[0].request.title, "Project1");
  EXPECT_EQ(form->Edit4.text(), "Edit4");
  EXPECT_TRUE(loop.sleeps().empty());
  EXPECT_FALSE(form->Timer5->enabled());
  loop.runUntilUs(2'000'000);
  EXPECT_TRUE(sentSince(1001).empty());
  // "Doładowanie" brings the polling back.
  notebook().clickTab(0);
  EXPECT_TRUE(form->Timer5->enabled());
}

TEST_F(CardOps, TopUp) {
  struct Case {
    const char* stored;
    const char* topUp;
    const char* result;
  } cases[] = {
      {"000,00", "   ,  ", "0"},   {"012,50", "005,25", "17,75"},   {"000,10", "000,20", "0,3"},
      {"100,00", "050,00", "150"}, {"999,99", "999,99", "1999,98"}, {"000,00", " 20,00", "20"},
  };
  connectAt700();
  const auto writesBefore = line.callsOf(MemoryLine::Op::WriteFile).size();
  form->Timer5->setEnabled(false);
  for (const Case& k : cases) {
    form->MaskEdit3.setText(k.stored);
    form->MaskEdit1.setText(k.topUp);
    button("Button1").click();
    EXPECT_EQ(form->Label2.caption(), k.result) << k.stored << " + " << k.topUp;
    EXPECT_EQ(form->MaskEdit3.text(), k.stored);
    EXPECT_EQ(form->MaskEdit1.text(), k.topUp);
  }
  EXPECT_EQ(form->MaskEdit1.displayText(), "_20,00");
  EXPECT_EQ(line.callsOf(MemoryLine::Op::WriteFile).size(), writesBefore);
  // A stored amount that does not convert is named first; the label stays.
  form->FormatSettings.DecimalSeparator = '.';
  button("Button1").click();
  ASSERT_EQ(loop.boxes().size(), 1u);
  EXPECT_EQ(loop.boxes()[0].request.text, "'000,00' is not a valid floating point value.");
  EXPECT_EQ(form->Label2.caption(), "20");
}

TEST_F(CardOps, RightAfterStartTopUpGivesZero) {
  button("Button1").click();
  EXPECT_EQ(form->Label2.caption(), "0");
  EXPECT_EQ(form->MaskEdit1.displayText(), "___,__");
}

}  // namespace
