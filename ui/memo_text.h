#pragma once
// The text of a memo, held compactly: a day of polling adds some 300 000 log
// lines, and a general text document spends several hundred bytes of
// bookkeeping on each (its text in UTF-16, a fragment for the text and one
// for the line break, a block record, a layout once shown). Here a line
// costs its UTF-8 bytes and a 4-byte offset; lines live in chunks of a few
// hundred, so appending never moves the text already there and an edit
// moves at most the lines of the chunks it touches.
//
// The text is a list of blocks: what lies between line breaks, the way a
// plain-text editor holds it. An empty memo has one empty block; text that
// ends with a line break ends with an empty block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class MemoText {
 public:
  // A place in the text: a block and a byte offset into it.
  struct Position {
    std::size_t block = 0;
    std::size_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
    friend auto operator<=>(const Position&, const Position&) = default;
  };

  MemoText();

  std::size_t blockCount() const { return count_; }
  // Valid until the next change.
  std::string_view block(std::size_t index) const;
  Position end() const;

  // Replaces the text between two places (from <= to) with `text`, in which
  // "\n" separates blocks. Returns the place just after the new text.
  Position replace(Position from, Position to, std::string_view text);
  // The text between two places, blocks joined by "\n".
  std::string text(Position from, Position to) const;
  void clear();

  // Bytes held, the text and its bookkeeping (for benchmarks).
  std::size_t memoryUse() const;

 private:
  struct Chunk {
    std::string text;                 // the blocks, back to back
    std::vector<std::uint32_t> ends;  // where each block ends in text
    std::size_t size() const { return ends.size(); }
    std::size_t begin(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
  };
  // The chunk holding a block, and the block's index in it.
  std::pair<std::size_t, std::size_t> locate(std::size_t block) const;
  void recount(std::size_t fromChunk);
  void split(std::size_t chunk);

  std::vector<Chunk> chunks_;
  std::vector<std::size_t> first_;  // the first block of each chunk
  std::size_t count_ = 0;
};

}  // namespace ui
