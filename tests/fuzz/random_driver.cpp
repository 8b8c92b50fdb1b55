// Stand-in for libFuzzer where the toolchain lacks it: replays the given corpus
// files, then feeds inputs generated from a fixed seed to the same target.
// Usage: random_driver RUNS [corpus files...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 200000;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // Bytes rich in frame marks and reply codes reach the interesting paths far
  // more often than uniform noise.
  static const char kInteresting[] = "$$$***000012345AF";
  std::mt19937 rng(12345);
  std::vector<std::uint8_t> input;
  for (long run = 0; run < runs; ++run) {
    input.clear();
    const unsigned events = 1 + rng() % 24;
    for (unsigned e = 0; e < events; ++e) {
      const unsigned len = (rng() % 8 == 0) ? rng() % 128 : rng() % 12;
      input.push_back(static_cast<std::uint8_t>(len));
      for (unsigned i = 0; i <= len; ++i) {
        input.push_back(rng() % 4 == 0 ? static_cast<std::uint8_t>(rng())
                                       : static_cast<std::uint8_t>(
                                             kInteresting[rng() % (sizeof kInteresting - 1)]));
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("random_driver: %ld generated inputs and %d corpus files, no failure\n", runs,
              argc - 2);
  return 0;
}
