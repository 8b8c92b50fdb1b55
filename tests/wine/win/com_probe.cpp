// A Windows program for the COM tests under Wine: the serial driver on the
// Win32 platform, with the main window's settings, driven by commands on
// standard input, one per line, each answered with one line:
//
//   open COMn        connect          -> "open 1" / "open 0 ERR"
//   state            what the port holds (GetCommState, GetCommTimeouts)
//                                      -> "state BAUD BYTESIZE PARITY STOPBITS FLAGS
//                                           XONLIM XOFFLIM TIMEOUTS a/b/c/d/e"
//   send TEXT        SendString       -> "send OK SENT writes=N waits=N failed=N"
//   read MS          the receive events of MS ms of the message loop
//                                      -> "read BYTES" (escaped as \xNN)
//   open2 COMn       a second CreateFile of the port -> "open2 1" / "open2 0 ERR"
//   quit             disconnect and end
//
// The counts tell how a send ended: at once on a failed write, or by waiting
// for the output time-out.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "serial/SerialPortDriver.h"
// clang-format off
#include "serial/win32/native_dcb.h"
#include "serial/win32/win32_platform.h"
#include "ui/win32/win32_system.h"
// clang-format on

namespace {

// The Win32 platform, counting what a send asks of it.
class CountingPlatform : public serial::Win32Platform {
 public:
  int writes = 0, waits = 0, failed = 0;
  bool WriteFile(serial::Handle h, const std::uint8_t* data, std::uint32_t length,
                 std::uint32_t& written) override {
    ++writes;
    const bool ok = serial::Win32Platform::WriteFile(h, data, length, written);
    if (!ok) ++failed;
    return ok;
  }
  bool WaitOutputRoom(serial::Handle h, std::uint32_t timeoutMs) override {
    ++waits;
    return serial::Win32Platform::WaitOutputRoom(h, timeoutMs);
  }
  bool WaitOutputDrain(serial::Handle h, std::uint32_t timeoutMs) override {
    ++waits;
    return serial::Win32Platform::WaitOutputDrain(h, timeoutMs);
  }
};

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

serial::TComPortNumber portOf(const std::string& name) {
  return static_cast<serial::TComPortNumber>(name.size() == 4 ? name[3] - '1' : 1);
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
  ui::win32::Win32System system;
  CountingPlatform platform;
  serial::TSerialPortDriver driver(nullptr, platform, system);
  driver.setComPortPollingDelay(10);
  driver.setEnableDTROnOpen(false);
  driver.setOutputTimeout(8000);
  std::string received;
  driver.setOnReceiveData([&](loop::TObject*, const void* data, std::int32_t size) {
    received.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  });

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, arg;
    in >> command;
    std::getline(in >> std::ws, arg);
    if (command == "open") {
      driver.setComPort(portOf(arg));
      const bool ok = driver.Connect();
      std::printf("open %d", ok ? 1 : 0);
      if (!ok) std::printf(" %lu", static_cast<unsigned long>(GetLastError()));
      std::printf("\n");
    } else if (command == "state") {
      serial::Dcb d;
      serial::CommTimeouts t;
      const bool ok = platform.GetCommState(driver.PortHandle(), d) &&
                      platform.GetCommTimeouts(driver.PortHandle(), t);
      std::printf("state %s %u %u %u %u %04X %u %u timeouts %u/%u/%u/%u/%u\n", ok ? "ok" : "failed",
                  d.BaudRate, d.ByteSize, d.Parity, d.StopBits, d.flags, d.XonLim, d.XoffLim,
                  t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                  t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
    } else if (command == "send") {
      platform.writes = platform.waits = platform.failed = 0;
      const bool ok = driver.SendString(arg);
      std::printf("send %d writes=%d waits=%d failed=%d\n", ok ? 1 : 0, platform.writes,
                  platform.waits, platform.failed);
    } else if (command == "read") {
      received.clear();
      const DWORD until = GetTickCount() + static_cast<DWORD>(std::stoul(arg.empty() ? "0" : arg));
      while (static_cast<LONG>(until - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      }
      std::printf("read %s\n", escaped(received).c_str());
    } else if (command == "open2") {
      const serial::Handle h = platform.CreateFile(arg);
      std::printf("open2 %d", h > 0 ? 1 : 0);
      if (h <= 0) std::printf(" %lu", static_cast<unsigned long>(GetLastError()));
      std::printf("\n");
      if (h > 0) platform.CloseHandle(h);
    } else if (command == "quit") {
      break;
    } else {
      std::printf("unknown %s\n", command.c_str());
    }
    std::fflush(stdout);
  }
  driver.Disconnect();
  return 0;
}
