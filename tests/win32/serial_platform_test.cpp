// The Windows COM platform without a port: the DCB it hands the system, the
// names it opens, and which failures end a send.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serial/win32/native_dcb.h"
#include "serial/win32/win32_platform.h"

namespace {

using serial::Dcb;

// The system's DCB flag word, read as the bit fields lie in memory.
DWORD flagWord(const DCB& n) {
  DWORD word = 0;
  static_assert(sizeof(DCB) == 28, "the DCB of the Windows API");
  std::memcpy(&word, reinterpret_cast<const char*>(&n) + 8, sizeof word);
  return word & 0x7fff;
}

TEST(Win32Dcb, TheFlagWordReachesTheSystemBitForBit) {
  // The words the driver builds (0x0001 for the main window; DTR on adds
  // 0x0010; RTS/CTS adds 0x2004; XON/XOFF adds 0x0300), and every single bit.
  std::vector<std::uint32_t> words = {0x0001, 0x0011, 0x2005, 0x0301, 0x2315};
  for (std::uint32_t bit = 1; bit < 0x8000; bit <<= 1) words.push_back(bit);
  for (std::uint32_t word : words) {
    Dcb d;
    d.flags = word;
    const DCB n = serial::toNativeDcb(d);
    EXPECT_EQ(flagWord(n), word) << std::hex << word;
    EXPECT_EQ(serial::fromNativeDcb(n).flags, word) << std::hex << word;
  }
}

TEST(Win32Dcb, TheMainWindowsSettings) {
  Dcb d;
  d.DCBlength = sizeof(Dcb);
  d.BaudRate = 9600;
  d.flags = serial::fBinary;
  d.XonLim = 512;
  d.XoffLim = 1;
  d.ByteSize = 8;
  d.Parity = NOPARITY;  // windows.h's names, the platform's values
  d.StopBits = ONESTOPBIT;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  const DCB n = serial::toNativeDcb(d);
  EXPECT_EQ(n.DCBlength, sizeof(DCB));
  EXPECT_EQ(n.BaudRate, 9600u);
  EXPECT_EQ(n.fBinary, 1u);
  EXPECT_EQ(n.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(n.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(n.fOutxCtsFlow, 0u);
  EXPECT_EQ(n.fOutX, 0u);
  EXPECT_EQ(n.fInX, 0u);
  EXPECT_EQ(n.fParity, 0u);
  EXPECT_EQ(n.fAbortOnError, 0u);
  EXPECT_EQ(n.XonLim, 512);
  EXPECT_EQ(n.XoffLim, 1);
  EXPECT_EQ(n.ByteSize, 8);
  EXPECT_EQ(n.Parity, NOPARITY);
  EXPECT_EQ(n.StopBits, ONESTOPBIT);
  EXPECT_EQ(n.XonChar, 0x11);
  EXPECT_EQ(n.XoffChar, 0x13);
  EXPECT_EQ(n.ErrorChar, 0);
  EXPECT_EQ(n.EofChar, 0);
  EXPECT_EQ(n.EvtChar, 0);
}

TEST(Win32Ports, OnlyCom1ToCom9AreOpened) {
  EXPECT_EQ(serial::Win32Platform::devicePath("COM1"), L"\\\\.\\COM1");
  EXPECT_EQ(serial::Win32Platform::devicePath("COM9"), L"\\\\.\\COM9");
  serial::Win32Platform platform;
  for (const char* name :
       {"COM0", "COM10", "com1", "COM", "LPT1", "COM1:", "C:\\COM1", "..\\COM1", "NUL", ""}) {
    EXPECT_TRUE(serial::Win32Platform::devicePath(name).empty()) << name;
    EXPECT_EQ(platform.CreateFile(name), serial::Handle{-1}) << name;
  }
}

TEST(Win32Ports, TheErrorsOfAVanishedDeviceEndASend) {
  for (DWORD gone : std::initializer_list<DWORD>{
           ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE, ERROR_DEVICE_REMOVED,
           ERROR_DEVICE_NOT_CONNECTED, 433, ERROR_DEV_NOT_EXIST, ERROR_NOT_READY,
           ERROR_OPERATION_ABORTED, ERROR_INVALID_HANDLE}) {
    EXPECT_TRUE(serial::Win32Platform::isDeviceGone(gone)) << gone;
  }
  for (DWORD passing :
       std::initializer_list<DWORD>{ERROR_SUCCESS, ERROR_IO_PENDING, ERROR_COUNTER_TIMEOUT,
                                    ERROR_SEM_TIMEOUT, ERROR_MORE_DATA}) {
    EXPECT_FALSE(serial::Win32Platform::isDeviceGone(passing)) << passing;
  }
}

TEST(Win32Ports, AClosedHandleFailsAsAGoneDevice) {
  // What a handle whose device went away does on Windows: every call fails.
  serial::Win32Platform platform;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const auto h = reinterpret_cast<serial::Handle>(event);
  CloseHandle(event);
  std::uint32_t written = 0;
  const std::uint8_t byte = '$';
  EXPECT_FALSE(platform.WriteFile(h, &byte, 1, written));
  EXPECT_EQ(written, 0u);
  std::uint32_t errors = 0;
  serial::ComStat stat;
  EXPECT_FALSE(platform.ClearCommError(h, errors, stat));
  EXPECT_FALSE(platform.WaitOutputRoom(h, 5));
}

}  // namespace
