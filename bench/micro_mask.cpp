// Masked number fields per key: the engine runs on every key press in an
// amount or price field, so a key must cost far less than a frame of paint.
#include <benchmark/benchmark.h>

#include "ui/mask_engine.h"

namespace {

// Typing a whole amount from the first position: "123", skipping the fixed
// ",", "45". Per key.
void BM_Mask_TypeAmount(benchmark::State& state) {
  ui::MaskEngine m(ui::kAmountMask);
  static constexpr char32_t kKeys[] = {U'1', U'2', U'3', U',', U'4', U'5'};
  for (auto _ : state) {
    m.setText("   ,  ");
    m.focusIn();
    m.setCursor(0);
    for (char32_t k : kKeys) benchmark::DoNotOptimize(m.typeChar(k));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kKeys)));
}
BENCHMARK(BM_Mask_TypeAmount);

// A price field: select all and type over it.
void BM_Mask_TypePriceOverSelection(benchmark::State& state) {
  ui::MaskEngine m(ui::kPriceMask);
  static constexpr char32_t kKeys[] = {U'0', U'7', U'5', U'0'};
  for (auto _ : state) {
    m.setText("00,06");
    m.focusIn();
    m.setSelection(0, m.length());
    for (char32_t k : kKeys) benchmark::DoNotOptimize(m.typeChar(k));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kKeys)));
}
BENCHMARK(BM_Mask_TypePriceOverSelection);

// Delete pressed once per position over a filled amount field, then the
// check on leaving.
void BM_Mask_DeleteAcrossField(benchmark::State& state) {
  ui::MaskEngine m(ui::kAmountMask);
  int keys = 0;
  for (auto _ : state) {
    m.setText("123,45");
    m.focusIn();
    m.setCursor(0);
    keys = 0;
    for (int i = 0; i < m.length(); ++i) {
      benchmark::DoNotOptimize(m.deleteKey());
      ++keys;
    }
    benchmark::DoNotOptimize(m.check());
  }
  state.SetItemsProcessed(state.iterations() * (keys + 1));
}
BENCHMARK(BM_Mask_DeleteAcrossField);

// Reading the field's text, as the price list write and the top-up do.
void BM_Mask_Text(benchmark::State& state) {
  ui::MaskEngine m(ui::kAmountMask);
  m.setText("123,45");
  for (auto _ : state) benchmark::DoNotOptimize(m.text());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mask_Text);

}  // namespace
