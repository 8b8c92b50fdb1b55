#include "serial/posix/posix_platform.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "serial/posix/port_files.h"
#include "serial/posix/port_names.h"
#include "serial/posix/posix_termios.h"

namespace serial {

namespace posix_detail {

void makeRaw(termios& tio) {
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
  tio.c_cflag |= CREAD | CLOCAL;
  // Reads are governed by poll and O_NONBLOCK.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

bool dcbIsValid(const Dcb& dcb) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS) {
    return false;
  }
  const bool xonXoff = (dcb.flags & (fOutX | fInX)) != 0;
  return !xonXoff || dcb.XonChar != dcb.XoffChar;
}

speed_t standardSpeed(std::uint32_t baud) {
  static constexpr struct {
    std::uint32_t baud;
    speed_t speed;
  } kSpeeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto& entry : kSpeeds) {
    if (entry.baud == baud) return entry.speed;
  }
  return B0;
}

void applyDcb(const Dcb& dcb, termios& tio) {
  makeRaw(tio);

  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  switch (dcb.ByteSize) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  switch (dcb.Parity) {
    case ODDPARITY:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      tio.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // Linux knows one or two stop bits. A UART sends 1.5 when asked for two
  // with 5 data bits, so one and a half maps to CSTOPB: exact with 5 data
  // bits; with 6 to 8 data bits 1.5 cannot be had, and two is the nearest
  // setting that still gives the receiver at least the time it asked for.
  if (dcb.StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
  // One flag covers both directions of RTS/CTS on Linux.
  if ((dcb.flags & fOutxCtsFlow) != 0 || dcb.rtsControl() == RTS_CONTROL_HANDSHAKE) {
    tio.c_cflag |= CRTSCTS;
  }

  // Received parity is checked only when asked for; a byte in error then
  // arrives as NUL.
  if ((dcb.flags & fParity) != 0) tio.c_iflag |= INPCK;
  const bool outX = (dcb.flags & fOutX) != 0;
  const bool inX = (dcb.flags & fInX) != 0;
  if (outX) tio.c_iflag |= IXON;
  if (inX) tio.c_iflag |= IXOFF;
  if (outX || inX) {
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  }
  // XonLim and XoffLim have no counterpart: the kernel sends XOFF and XON at
  // its own thresholds.

  if (const speed_t speed = standardSpeed(dcb.BaudRate); speed != B0) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // An arbitrary rate set earlier leaves BOTHER in the input-rate bits,
    // which would keep the old input rate; cleared, input follows output.
    tio.c_cflag &= ~CIBAUD;
  }
}

}  // namespace posix_detail

namespace {

// Raises or lowers one modem line. A pseudo-terminal has no modem lines and
// refuses the request; that is no failure of the settings.
bool setModemLine(int fd, int line, bool raised) {
  int bits = line;
  if (ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

}  // namespace

PosixPlatform::~PosixPlatform() {
  while (!ports_.empty()) CloseHandle(ports_.begin()->first);
}

PosixPlatform::Port* PosixPlatform::find(Handle h) {
  auto it = ports_.find(h);
  return it == ports_.end() ? nullptr : &it->second;
}

const PosixPlatform::Applied* PosixPlatform::applied(Handle h) const {
  auto it = ports_.find(h);
  return it == ports_.end() ? nullptr : &it->second.applied;
}

int PosixPlatform::fdOf(Handle h) const {
  auto it = ports_.find(h);
  return it == ports_.end() ? -1 : it->second.fd;
}

Handle PosixPlatform::CreateFile(const std::string& name) {
  const std::optional<std::string> path = devicePathFor(name);
  if (!path) return INVALID_HANDLE_VALUE;

  const int fd = posix::openExclusive(*path);
  if (fd < 0) return INVALID_HANDLE_VALUE;

  // A freshly opened terminal may still be in cooked mode with echo on:
  // bytes arriving before the first SetCommState would be echoed back to the
  // device. Make it a byte pipe at once; the line settings come later.
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    posix::closeExclusive(fd);
    return INVALID_HANDLE_VALUE;
  }
  posix_detail::makeRaw(tio);
  tcsetattr(fd, TCSANOW, &tio);

  const Handle h = nextHandle_++;
  Port& port = ports_[h];
  port.fd = fd;
  port.applied.name = name;
  port.applied.path = *path;
  return h;
}

bool PosixPlatform::SetCommState(Handle h, const Dcb& dcb) {
  Port* port = find(h);
  if (port == nullptr) return false;
  // Settings the line cannot take are refused whole; the port keeps the ones
  // it had.
  if (!posix_detail::dcbIsValid(dcb)) return false;

  termios tio{};
  if (tcgetattr(port->fd, &tio) != 0) return false;
  posix_detail::applyDcb(dcb, tio);
  if (tcsetattr(port->fd, TCSANOW, &tio) != 0) return false;
  if (posix_detail::standardSpeed(dcb.BaudRate) == B0 &&
      !posix_detail::setArbitrarySpeed(port->fd, dcb.BaudRate)) {
    return false;
  }

  // Linux raises DTR and RTS when the port opens; lower them now unless they
  // are wanted. Under RTS/CTS handshake the kernel drives RTS, starting from
  // raised so that the device may send.
  bool ok = setModemLine(port->fd, TIOCM_DTR, dcb.dtrControl() != DTR_CONTROL_DISABLE);
  ok = setModemLine(port->fd, TIOCM_RTS, dcb.rtsControl() != RTS_CONTROL_DISABLE) && ok;

  port->applied.dcb = dcb;
  return ok;
}

bool PosixPlatform::PurgeComm(Handle h, std::uint32_t flags) {
  Port* port = find(h);
  if (port == nullptr) return false;
  // Nothing is ever pending in the background here, so the ABORT bits need
  // no work of their own.
  const bool rx = (flags & PURGE_RXCLEAR) != 0;
  const bool tx = (flags & PURGE_TXCLEAR) != 0;
  if (!rx && !tx) return true;
  return tcflush(port->fd, rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH)) == 0;
}

bool PosixPlatform::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
  Port* port = find(h);
  if (port == nullptr) return false;
  // The kernel sizes its own buffers; the request is only recorded.
  port->applied.queues = QueueSizes{inQueue, outQueue};
  return true;
}

bool PosixPlatform::SetCommTimeouts(Handle h, const CommTimeouts& t) {
  Port* port = find(h);
  if (port == nullptr) return false;
  // Recorded only: ReadFile always behaves as the driver's time-outs ask
  // (back within about 1 ms with whatever has arrived), and WriteFile never
  // waits.
  port->applied.timeouts = t;
  return true;
}

bool PosixPlatform::ReadFile(Handle h, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t& read) {
  read = 0;
  Port* port = find(h);
  if (port == nullptr) return false;
  if (length == 0) return true;

  // Returns at once with what has arrived: waiting up to the 1 ms the
  // time-outs allow would put the window thread to sleep a second time on
  // every receive tick, and the bytes it could gain are only moved to the
  // next tick's chunk, which the receiver joins anyway. poll rather than a
  // bare read, because only poll tells a quiet line from a hung-up one.
  pollfd pfd{port->fd, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, 0);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;

  // Bytes that came before a hang-up are still delivered; the failure
  // follows on the next call, once they are gone.
  if ((pfd.revents & POLLIN) != 0) {
    const ssize_t n = ::read(port->fd, buffer, length);
    if (n > 0) {
      read = static_cast<std::uint32_t>(n);
      return true;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  }
  // The other end of a pseudo-terminal closed, or the adapter was unplugged:
  // poll reports it at once every time, so the caller never waits on it.
  return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool PosixPlatform::WriteFile(Handle h, const std::uint8_t* data, std::uint32_t length,
                              std::uint32_t& written) {
  written = 0;
  Port* port = find(h);
  if (port == nullptr) return false;
  if (length == 0) return true;
  const ssize_t n = ::write(port->fd, data, length);
  if (n >= 0) {
    written = static_cast<std::uint32_t>(n);
    return true;
  }
  // A full queue (flow control, a stalled device) is no failure: nothing
  // moved this time, and the caller decides how long to go on trying.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool PosixPlatform::ClearCommError(Handle h, std::uint32_t& errors, ComStat& stat) {
  errors = 0;
  stat = ComStat{};
  Port* port = find(h);
  if (port == nullptr) return false;
  // Line errors are not reported on this platform (received bytes in error
  // arrive as they are), so the error word stays 0.
  int out = 0;
  int in = 0;
  if (ioctl(port->fd, TIOCOUTQ, &out) != 0 || ioctl(port->fd, FIONREAD, &in) != 0) return false;
  stat.cbOutQue = out < 0 ? 0 : static_cast<std::uint32_t>(out);
  stat.cbInQue = in < 0 ? 0 : static_cast<std::uint32_t>(in);
  return true;
}

bool PosixPlatform::CloseHandle(Handle h) {
  auto it = ports_.find(h);
  if (it == ports_.end()) return false;
  const int fd = it->second.fd;
  ports_.erase(it);
  posix::closeExclusive(fd);
  return true;
}

namespace {

// Waits for `events` on fd for at most timeoutMs; false when the terminal has
// hung up or failed (poll reports that whatever was asked for).
bool waitOn(int fd, short events, std::uint32_t timeoutMs) {
  pollfd pfd{fd, events, 0};
  const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, 0x7fffffff));
  const int ready = ::poll(&pfd, 1, timeout);
  // A signal cuts the wait short; the caller looks at the queue again.
  if (ready < 0) return errno == EINTR;
  return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace

bool PosixPlatform::WaitOutputRoom(Handle h, std::uint32_t timeoutMs) {
  Port* port = find(h);
  if (port == nullptr) return false;
  return waitOn(port->fd, POLLOUT, timeoutMs);
}

// The kernel tells how much is queued but not when it will have gone, and
// tcdrain has no time-out; so sleep for the time the queued characters take
// at the line's rate and let the caller look again. A pseudo-terminal queues
// nothing here: its bytes are with the other side at once.
bool PosixPlatform::WaitOutputDrain(Handle h, std::uint32_t timeoutMs) {
  Port* port = find(h);
  if (port == nullptr) return false;
  int queued = 0;
  if (ioctl(port->fd, TIOCOUTQ, &queued) != 0) return false;
  if (queued <= 0) return true;
  std::uint64_t baud = 9600;
  std::uint64_t bits = 10;
  if (const std::optional<Dcb>& dcb = port->applied.dcb; dcb && dcb->BaudRate > 0) {
    baud = dcb->BaudRate;
    bits = 1u + dcb->ByteSize + (dcb->Parity != NOPARITY ? 1u : 0u) +
           (dcb->StopBits == ONESTOPBIT ? 1u : 2u);
  }
  const std::uint64_t needMs = (static_cast<std::uint64_t>(queued) * bits * 1000 + baud - 1) / baud;
  // Nothing is asked of poll but its report of a hang-up, which ends the
  // sleep early.
  return waitOn(port->fd, 0,
                static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::max<std::uint64_t>(needMs, 1), timeoutMs)));
}

std::uint32_t PosixPlatform::GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace serial
