// Writes the program's .ico for the Windows build from the window's own chip
// picture (ui/pictures), so Explorer, the Start menu and the window show one
// picture. The .ico is committed: the cross build then needs no program of
// the build machine. The Linux build checks that it is up to date.
//
// usage: make_ico OUT.ico          writes it
//        make_ico --check FILE     exit 1 if FILE differs from what it would write
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ui/pictures.h"

namespace {

// Icon sizes Windows asks for: the small and large icons at 100 to 150 %
// scaling, and the huge one of Explorer's large views.
constexpr int kSizes[] = {16, 24, 32, 48, 256};

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// One image: a BITMAPINFOHEADER of twice the height, the 32-bit colours
// bottom row first, then the 1-bit mask (set where fully transparent), each
// row padded to 32 bits.
std::string image(const ui::Picture& p) {
  std::string out;
  const auto w = static_cast<std::uint32_t>(p.width);
  const auto h = static_cast<std::uint32_t>(p.height);
  const std::uint32_t maskRow = (w + 31) / 32 * 4;
  put32(out, 40);
  put32(out, w);
  put32(out, h * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, w * h * 4 + maskRow * h);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) put32(out, p.at(x, y));  // BGRA in memory
  }
  for (int y = p.height - 1; y >= 0; --y) {
    std::vector<unsigned char> row(maskRow, 0);
    for (int x = 0; x < p.width; ++x) {
      if ((p.at(x, y) >> 24) == 0) row[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
    }
    out.append(row.begin(), row.end());
  }
  return out;
}

std::string icoFile() {
  const ui::Picture chip = ui::chipIconPicture();
  std::vector<std::string> images;
  for (int size : kSizes) images.push_back(image(ui::resized(chip, size, size)));
  std::string out;
  put16(out, 0);
  put16(out, 1);  // an icon
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = kSizes[i];
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& img : images) out += img;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ico = icoFile();
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string current((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (current == ico) return 0;
    std::fprintf(stderr,
                 "make_ico: %s is not what the chip picture gives; run make_ico %s and commit it\n",
                 argv[2], argv[2]);
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ico OUT.ico | make_ico --check FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << ico;
  return out ? 0 : 1;
}
