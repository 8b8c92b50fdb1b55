// A Windows program for the end-to-end tests under Wine: prints what a
// window of another program shows, read black-box through the window-text
// messages, one line per control:
//
//   CLASS LEFT TOP WIDTH HEIGHT VISIBLE TEXT
//
// with the place in the window's client area and the text in UTF-8. The
// window is the first top-level window whose title starts with the
// argument. Exit code 1 when there is none.
//
// usage: window_texts TITLE-PREFIX
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

struct Search {
  std::wstring prefix;
  HWND found = nullptr;
};

BOOL CALLBACK findTop(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  if (std::wstring(title).rfind(s->prefix, 0) == 0) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND gTop = nullptr;

BOOL CALLBACK printChild(HWND hwnd, LPARAM) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, gTop, reinterpret_cast<POINT*>(&r), 2);
  wchar_t text[1024] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, &copied);
  std::string line = utf8(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = '|';
  }
  std::printf("%s %ld %ld %ld %ld %d %s\n", utf8(cls).c_str(), r.left, r.top, r.right - r.left,
              r.bottom - r.top, IsWindowVisible(hwnd) ? 1 : 0, line.c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_texts TITLE-PREFIX\n");
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
  Search search{argv[1]};
  EnumWindows(&findTop, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  gTop = search.found;
  wchar_t title[256] = {};
  GetWindowTextW(gTop, title, 256);
  std::printf("window %s\n", utf8(title).c_str());
  EnumChildWindows(gTop, &printChild, 0);
  return 0;
}
