#include "ui/memo_text.h"

#include <algorithm>
#include <stdexcept>

namespace ui {

namespace {

// Blocks per chunk: a chunk full of log lines holds some 10 KiB, small
// enough that an edit in it moves little, large enough that the chunks'
// own bookkeeping stays a few bytes a line.
constexpr std::size_t kChunkBlocks = 512;

}  // namespace

MemoText::MemoText() {
  clear();
}

void MemoText::clear() {
  // Fresh containers give the memory of a long day back.
  std::vector<Chunk>(1).swap(chunks_);
  chunks_[0].ends.push_back(0);
  std::vector<std::size_t>{0}.swap(first_);
  count_ = 1;
}

std::pair<std::size_t, std::size_t> MemoText::locate(std::size_t block) const {
  if (block >= count_) throw std::out_of_range("MemoText: no such block");
  const auto it = std::upper_bound(first_.begin(), first_.end(), block);
  const auto chunk = static_cast<std::size_t>(it - first_.begin()) - 1;
  return {chunk, block - first_[chunk]};
}

std::string_view MemoText::block(std::size_t index) const {
  const auto [c, i] = locate(index);
  const Chunk& chunk = chunks_[c];
  const std::size_t begin = chunk.begin(i);
  return std::string_view(chunk.text).substr(begin, chunk.ends[i] - begin);
}

MemoText::Position MemoText::end() const {
  return {count_ - 1, block(count_ - 1).size()};
}

void MemoText::recount(std::size_t fromChunk) {
  first_.resize(chunks_.size());
  for (std::size_t c = fromChunk; c < chunks_.size(); ++c) {
    first_[c] = c == 0 ? 0 : first_[c - 1] + chunks_[c - 1].size();
  }
  count_ = first_.back() + chunks_.back().size();
}

// Cuts an overfull chunk into full ones and a remainder. The full ones are
// trimmed to size: appending fills a chunk once and never touches it again.
void MemoText::split(std::size_t c) {
  while (chunks_[c].size() > kChunkBlocks) {
    Chunk& full = chunks_[c];
    const std::uint32_t cut = full.ends[kChunkBlocks - 1];
    Chunk rest;
    rest.text.assign(full.text, cut, std::string::npos);
    rest.ends.reserve(full.size() - kChunkBlocks);
    for (std::size_t i = kChunkBlocks; i < full.size(); ++i)
      rest.ends.push_back(full.ends[i] - cut);
    full.text.resize(cut);
    full.text.shrink_to_fit();
    full.ends.resize(kChunkBlocks);
    full.ends.shrink_to_fit();
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(rest));
    ++c;
  }
}

MemoText::Position MemoText::replace(Position from, Position to, std::string_view text) {
  if (to < from) std::swap(from, to);
  if (from.offset > block(from.block).size() || to.offset > block(to.block).size()) {
    throw std::out_of_range("MemoText: no such place");
  }
  auto [c, first] = locate(from.block);
  auto [c2, last] = locate(to.block);
  // An edit across chunks joins them first; only an operator's selection
  // spans that far, and it is rare.
  if (c2 != c) {
    Chunk& into = chunks_[c];
    for (std::size_t k = c + 1; k <= c2; ++k) {
      const auto base = static_cast<std::uint32_t>(into.text.size());
      into.text += chunks_[k].text;
      for (std::uint32_t e : chunks_[k].ends) into.ends.push_back(base + e);
    }
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1,
                  chunks_.begin() + static_cast<std::ptrdiff_t>(c2) + 1);
    last = to.block - first_[c];
  }
  Chunk& chunk = chunks_[c];

  // The blocks first..last become the pieces of (head of first) + text +
  // (tail of last). Line breaks are not kept in the bytes; the block ends
  // say where they were.
  const std::size_t cutBegin = chunk.begin(first) + from.offset;
  const std::size_t cutEnd = chunk.begin(last) + to.offset;
  std::string bytes;
  bytes.reserve(text.size());
  std::vector<std::uint32_t> newEnds;
  for (std::size_t pos = 0;;) {
    const std::size_t nl = text.find('\n', pos);
    bytes.append(
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    newEnds.push_back(static_cast<std::uint32_t>(cutBegin + bytes.size()));
    pos = nl + 1;
  }
  chunk.text.replace(cutBegin, cutEnd - cutBegin, bytes);
  const std::int64_t delta =
      static_cast<std::int64_t>(bytes.size()) - static_cast<std::int64_t>(cutEnd - cutBegin);
  const auto moved = [delta](std::uint32_t e) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(e) + delta);
  };
  newEnds.push_back(moved(chunk.ends[last]));
  for (std::size_t i = last + 1; i < chunk.size(); ++i) chunk.ends[i] = moved(chunk.ends[i]);
  const auto firstAt = chunk.ends.begin() + static_cast<std::ptrdiff_t>(first);
  chunk.ends.erase(firstAt, chunk.ends.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  chunk.ends.insert(chunk.ends.begin() + static_cast<std::ptrdiff_t>(first), newEnds.begin(),
                    newEnds.end());

  const std::size_t breaks = newEnds.size() - 1;
  const Position after{from.block + breaks, breaks == 0 ? from.offset + text.size()
                                                        : text.size() - text.rfind('\n') - 1};
  split(c);
  recount(c);
  return after;
}

std::string MemoText::text(Position from, Position to) const {
  if (to < from) std::swap(from, to);
  std::string out;
  for (std::size_t b = from.block; b <= to.block; ++b) {
    const std::string_view line = block(b);
    const std::size_t begin = b == from.block ? std::min(from.offset, line.size()) : 0;
    const std::size_t end = b == to.block ? std::min(to.offset, line.size()) : line.size();
    if (begin < end) out.append(line.substr(begin, end - begin));
    if (b != to.block) out += '\n';
  }
  return out;
}

std::size_t MemoText::memoryUse() const {
  std::size_t bytes = chunks_.capacity() * sizeof(Chunk) + first_.capacity() * sizeof(std::size_t);
  for (const Chunk& c : chunks_) {
    bytes += c.text.capacity() + c.ends.capacity() * sizeof(std::uint32_t);
  }
  return bytes;
}

}  // namespace ui
