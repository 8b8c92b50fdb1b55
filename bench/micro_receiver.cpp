// Reply framing per receive event. The driver hands over whatever arrived in
// one 10 ms tick, which at 9600 baud is about ten bytes, so the typical event
// is a 10-byte piece of the replies of a polling pass. The worst cases bound
// what one event can cost whatever the reader or the line does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/receiver.h"

namespace {

// The replies of one polling pass with the default card in the field, as the
// simulated reader sends them, plus the answer to the "automatic mode off"
// frame sent on connecting.
const std::string kPassReplies =
    "$0408*"
    "$03DEADBEEF*"
    "$1300*"
    "$0A0008*"
    "$0500080042524F4E544556414C49532D30303031*"
    "$120001*";

std::vector<std::string> pieces(const std::string& stream, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < stream.size(); at += size) out.push_back(stream.substr(at, size));
  return out;
}

const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::int32_t size32(const std::string& s) {
  return static_cast<std::int32_t>(s.size());
}

// A polling pass's replies cut into pieces of the given size, fed in order
// over and over: the frames are completed across events as on the line.
void BM_Receive_PassPieces(benchmark::State& state) {
  const auto chunks = pieces(kPassReplies, static_cast<std::size_t>(state.range(0)));
  protocol::ReceiveState rs;
  std::size_t i = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const std::string& c = chunks[i];
    const auto fx = protocol::receive(rs, bytes(c), size32(c));
    frames += static_cast<std::int64_t>(fx.size());
    benchmark::DoNotOptimize(fx);
    if (++i == chunks.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(state.range(0)));
  state.counters["frames/event"] =
      benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Receive_PassPieces)->Arg(1)->Arg(10)->Arg(64);

// One whole reply per event, each kind on its own: what each dispatch case
// costs once its frame is complete.
void BM_Receive_WholeReply(benchmark::State& state) {
  static const std::vector<std::string> replies = {"$0408*",
                                                   "$03DEADBEEF*",
                                                   "$1300*",
                                                   "$0A0008*",
                                                   "$0500080042524F4E544556414C49532D30303031*",
                                                   "$01READY-MAN*",
                                                   "$02SIM00001*"};
  const std::string& reply = replies[static_cast<std::size_t>(state.range(0))];
  protocol::ReceiveState rs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::receive(rs, bytes(reply), size32(reply)));
  }
  state.SetLabel(reply);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Receive_WholeReply)->DenseRange(0, 6);

// Worst case: line noise with no "$" in it; every event resynchronises and
// empties the buffer.
void BM_Receive_NoiseOnly(benchmark::State& state) {
  const std::string noise(static_cast<std::size_t>(state.range(0)), 'x');
  protocol::ReceiveState rs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::receive(rs, bytes(noise), size32(noise)));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Receive_NoiseOnly)->Arg(10)->Arg(2048);

// Worst case: a partial frame of 59 characters waits in the buffer; one byte
// more makes 60, which stays (the longest leftover allowed), so the event
// searches the longest buffer that survives. The byte is taken back after
// each event to keep the case steady.
void BM_Receive_LongestLeftoverStays(benchmark::State& state) {
  protocol::ReceiveState rs;
  rs.ReceiveBuffer = "$" + std::string(58, 'A');
  const std::uint8_t one = 'B';
  for (auto _ : state) {
    const auto fx = protocol::receive(rs, &one, 1);
    benchmark::DoNotOptimize(fx);
    if (rs.ReceiveBuffer.size() != protocol::kReceiveBufferLimit) {
      state.SkipWithError("leftover did not stay at the limit");
      break;
    }
    rs.ReceiveBuffer.pop_back();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Receive_LongestLeftoverStays);

// Worst case: every event leaves more than the limit behind and the buffer
// is emptied: a "$" and no "*", in a piece of 61 bytes or in a full read
// buffer of 2048 bytes.
void BM_Receive_OverflowEveryEvent(benchmark::State& state) {
  const std::string chunk = "$" + std::string(static_cast<std::size_t>(state.range(0)) - 1, 'A');
  protocol::ReceiveState rs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::receive(rs, bytes(chunk), size32(chunk)));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Receive_OverflowEveryEvent)->Arg(61)->Arg(2048);

// A full read buffer of complete frames, as after the price list write's
// pauses: every frame is cut and handled.
void BM_Receive_FullBufferOfFrames(benchmark::State& state) {
  std::string chunk;
  while (chunk.size() + kPassReplies.size() <= 2048) chunk += kPassReplies;
  protocol::ReceiveState rs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::receive(rs, bytes(chunk), size32(chunk)));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size32(chunk));
}
BENCHMARK(BM_Receive_FullBufferOfFrames);

}  // namespace
