// Stand-in for libFuzzer where the toolchain lacks it: replays the given corpus
// (files, or every file in a given folder), then feeds inputs generated from a
// fixed seed to the same target. It takes libFuzzer's command line, so one
// script runs either kind of target:
//   random_driver [-runs=N] [-seed=S] [-other_libfuzzer_flag=V ...] [corpus...]
// Flags it has no use for (-max_len, -artifact_prefix, ...) are accepted and
// ignored. -seed=0 picks a seed at random, as libFuzzer does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The value of "-name=value", or nullptr when `arg` is not that flag.
const char* flagValue(std::string_view arg, std::string_view name) {
  if (arg.size() <= name.size() + 2 || arg[0] != '-' || arg.substr(1, name.size()) != name ||
      arg[name.size() + 1] != '=') {
    return nullptr;
  }
  return arg.data() + name.size() + 2;
}

// A whole decimal number, or false.
bool parseNumber(const char* text, unsigned long long& out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return *end == '\0';
}

void replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long runs = 200000;
  unsigned long long seed = 12345;
  std::vector<std::filesystem::path> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const char* v = flagValue(arg, "runs")) {
      if (!parseNumber(v, runs)) {
        std::fprintf(stderr, "random_driver: bad -runs value '%s'\n", v);
        return 2;
      }
    } else if (const char* v = flagValue(arg, "seed")) {
      if (!parseNumber(v, seed)) {
        std::fprintf(stderr, "random_driver: bad -seed value '%s'\n", v);
        return 2;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      continue;  // a libFuzzer flag that means nothing here
    } else {
      std::error_code ec;
      if (std::filesystem::is_directory(argv[i], ec)) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
          if (entry.is_regular_file()) files.push_back(entry.path());
        }
        // The same order on every file system, so a run can be repeated.
        std::sort(files.begin(), files.end());
        corpus.insert(corpus.end(), files.begin(), files.end());
      } else if (std::filesystem::is_regular_file(argv[i], ec)) {
        corpus.emplace_back(argv[i]);
      } else {
        // A mistyped corpus path must not pass as a run over an empty corpus.
        std::fprintf(stderr, "random_driver: no corpus file or folder '%s'\n", argv[i]);
        return 2;
      }
    }
  }
  if (seed == 0) seed = std::random_device{}();

  for (const auto& file : corpus) replay(file);

  // Bytes rich in frame marks and reply codes reach the interesting paths far
  // more often than uniform noise.
  static const char kInteresting[] = "$$$***000012345AF";
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  std::vector<std::uint8_t> input;
  for (unsigned long long run = 0; run < runs; ++run) {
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
  std::printf("random_driver: %llu generated inputs (seed %llu) and %zu corpus files, no failure\n",
              runs, seed, corpus.size());
  return 0;
}
