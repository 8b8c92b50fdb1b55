// The price list block and the display decoding of a log line: both run on
// the window thread between ticks.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "card/price_list.h"
#include "protocol/codec.h"

namespace {

const card::FormatSettings kComma{','};

// The eight price fields as the window opens, in the order the write takes
// them.
const std::array<std::string, 8> kInitialPrices = {"00,06", "00,20", "00,12", "01,00",
                                                   "00,06", "00,20", "00,12", "01,00"};

void BM_PriceBlock_Initial(benchmark::State& state) {
  std::string block;
  for (auto _ : state) {
    block = card::encodePriceBlock(kInitialPrices, kComma);
    benchmark::DoNotOptimize(block);
  }
  if (block != "00060014000C006400060014000C0064")
    state.SkipWithError(("wrong block " + block).c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriceBlock_Initial);

void BM_TopUp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(card::topUpText(" 12,50", "100,00", kComma));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TopUp);

// The longest line a polling pass logs: the block 08 read reply.
void BM_ToDisplay_LogLine(benchmark::State& state) {
  const std::string line = "bufor:=0500080042524F4E544556414C49532D30303031";
  for (auto _ : state) benchmark::DoNotOptimize(protocol::toDisplay(line));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ToDisplay_LogLine);

// A noisy line: control bytes and the upper half of the code page, every one
// of which becomes a multi-byte UTF-8 character.
void BM_ToDisplay_NoisyLine(benchmark::State& state) {
  std::string line = "bufor:=";
  for (int i = 0; i < 40; ++i) line += static_cast<char>(i % 2 == 0 ? 0x01 + i : 0x80 + i);
  for (auto _ : state) benchmark::DoNotOptimize(protocol::toDisplay(line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToDisplay_NoisyLine);

}  // namespace
