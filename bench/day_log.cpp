// A day at the counter, compressed: the real window, its log and block view
// filled through the receive handler with the replies of polling passes, a
// card in the field. Prints the memory the lines cost and what appending one
// costs early in the day and late in it.
//
//   day_log [--lines N] [--sample M] [--batches B]
//
// --lines N    log lines to reach (300000 by default); a pass of the polling
//              cycle adds five log lines and one block line.
// --sample M   receive events per timed batch (200)
// --batches B  timed batches at each point (9); the median is printed. The
//              early batches (one window) are centred on the 1 000th line,
//              the late ones (a second window) end at the last; the two take
//              turns.
//
// Each receive event is followed by a pass of the event loop until it is
// idle, so the layout and the repaint an arriving reply causes are part of
// its cost, as they are on the line. Costs are the process's CPU time (the
// painting helpers' threads included), which on a shared machine is
// steadier than wall time; the spread between batches is printed with it.
#include <malloc.h>
#include <time.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/platform.h"
#include "ui/application.h"

namespace {

// The replies of one polling pass as the simulated reader sends them.
const char* const kPass[] = {
    "$0408*", "$03DEADBEEF*", "$1300*", "$0A0008*", "$0500080042524F4E544556414C49532D30303031*",
};
constexpr int kLogLinesPerPass = 5;

double processCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void settle() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Day {
  TForm1& form;
  long logLines = 0;
  int next = 0;

  // One receive event, then the event loop until idle.
  void event() {
    const char* reply = kPass[next];
    next = (next + 1) % kLogLinesPerPass;
    form.RSReceiveData(form.RS, reply, static_cast<std::int32_t>(std::strlen(reply)));
    ++logLines;
    settle();
  }
  void fillTo(long lines) {
    while (logLines < lines) event();
  }
  // CPU per receive event, in microseconds, over `count` events.
  double batch(int count) {
    const double t0 = processCpuNs();
    for (int i = 0; i < count; ++i) event();
    return (processCpuNs() - t0) / 1e3 / count;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<ui::Application> app = ui::createApplication(argc, argv);
  long lines = 300000;
  int sample = 200;
  int batches = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const long v = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--lines") {
      lines = v;
    } else if (a == "--sample") {
      sample = static_cast<int>(v);
    } else if (a == "--batches") {
      batches = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "day_log: unknown option %s\n", a.c_str());
      return 2;
    }
  }

  // Two windows: one early in its day, one at its end. Their batches take
  // turns, so that what else the machine does falls on both alike.
  std::unique_ptr<ui::FormHost> earlyWindow = app->buildWindow(Form1Description());
  std::unique_ptr<ui::FormHost> lateWindow = app->buildWindow(Form1Description());
  // Never opened: the bench feeds the receive handlers itself.
  std::unique_ptr<serial::Platform> platform = serial::createPlatform();
  TForm1 earlyForm(*earlyWindow, *platform);
  TForm1 lateForm(*lateWindow, *platform);
  earlyWindow->show();
  lateWindow->show();
  for (int i = 0; i < 50; ++i) settle();

  Day early{earlyForm};
  Day late{lateForm};
  const long span = static_cast<long>(sample) * batches;
  const long rss0 = rssKiB();
  late.fillTo(std::max(0L, lines - span));
  early.fillTo(std::max(0L, 1000L - span / 2));
  std::vector<double> earlyCost;
  std::vector<double> lateCost;
  for (int b = 0; b < batches; ++b) {
    earlyCost.push_back(early.batch(sample));
    lateCost.push_back(late.batch(sample));
  }
  const long rss1 = rssKiB();
  const long blockLines = static_cast<long>(lateForm.Memo2.lines().size());

  const auto minmax = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  const auto [eLo, eHi] = minmax(earlyCost);
  const auto [lLo, lHi] = minmax(lateCost);
  std::printf("log_lines\t%ld\n", late.logLines);
  std::printf("block_lines\t%ld\n", blockLines);
  std::printf("rss_start_mib\t%.2f\n", rss0 / 1024.0);
  std::printf("rss_growth_mib\t%.2f\n", (rss1 - rss0) / 1024.0);
  std::printf("bytes_per_log_line\t%.0f\n",
              (rss1 - rss0) * 1024.0 / static_cast<double>(late.logLines + early.logLines));
  std::printf("append_us_at_1000\t%.1f\t(%.1f .. %.1f)\n", median(earlyCost), eLo, eHi);
  std::printf("append_us_at_end\t%.1f\t(%.1f .. %.1f)\n", median(lateCost), lLo, lHi);
  std::printf("append_ratio\t%.2f\n", median(lateCost) / median(earlyCost));
  return 0;
}
