/*
 * Simulates serial ports in memory on a virtual clock, answering the platform's serial calls. Each
 * named port keeps two timed byte queues: written bytes are scheduled one character time apart
 * toward the device, and device bytes are scheduled toward the port. Bytes change hands only when
 * a call runs catchUp, mostly through portOf, which hands the device whatever has arrived by now.
 * Each call other than GetTickCount is recorded as a Call for later inspection. Hooks can make a
 * port busy, vanish, stall, fail writes or hold output for a span of time.
 */
#include "serial/memory/memory_line.h"

#include <algorithm>
#include <cstdint>

namespace serial {

MemoryLine::MemoryLine(VirtualTime& time) : time_(time) {}

void MemoryLine::addPort(const std::string& name, LineDevice* device) {
  // operator[] creates a port on first use, so any hook may name a port before addPort, and a
  // later addPort only sets its device.
  ports_[name].device = device;
}

void MemoryLine::setInUse(const std::string& name, bool inUse) {
  ports_[name].inUse = inUse;
}

// A vanished port refuses CreateFile, makes every portOf lookup fail and stops delivering to its
// device, but it keeps its queues.
void MemoryLine::vanish(const std::string& name) {
  ports_[name].vanished = true;
}

void MemoryLine::setOutputStalled(const std::string& name, bool stalled) {
  Port& p = ports_[name];
  // Catching up first lets bytes already due reach the device before the rest is counted as stuck.
  catchUp(name, p);
  if (stalled && !p.stalled) {
    // What the transmitter had not sent yet stays in the queue.
    p.stuck += static_cast<std::uint32_t>(p.toDevice.size());
    p.toDevice.clear();
  } else if (!stalled && p.stalled) {
    // Releasing a stall discards the stuck count instead of scheduling it, so those bytes never
    // reach the device.
    p.stuck = 0;
  }
  p.stalled = stalled;
}

void MemoryLine::fillOutputQueue(const std::string& name, std::uint32_t bytes) {
  Port& p = ports_[name];
  // This marks the queue full without catching up or touching toDevice. With bytes at or above
  // outQueueSize, WriteFile then accepts nothing.
  p.stalled = true;
  p.stuck = bytes;
}

void MemoryLine::setWritesFail(const std::string& name, bool fail) {
  ports_[name].writesFail = fail;
}

void MemoryLine::setCharacterUs(const std::string& name, std::int64_t us) {
  ports_[name].charUs = us;
}

void MemoryLine::holdOutput(const std::string& name, std::int64_t fromUs, std::int64_t untilUs) {
  ports_[name].holds.emplace_back(fromUs, untilUs);
}

void MemoryLine::deviceSend(const std::string& name, std::string_view bytes,
                            std::optional<std::int64_t> startUs) {
  Port& p = ports_[name];
  // A send that starts before the previous one has finished waits for its end. For example, with
  // charUs 1000 and now 0, "AB" arrive at 1000 and 2000. A second send at 500 then starts at 2000,
  // and its first byte arrives at 3000.
  std::int64_t t = std::max(startUs.value_or(time_.nowUs()), p.rxFreeAtUs);
  for (char c : bytes) {
    t += p.charUs;
    p.toPort.push_back(Timed{t, static_cast<std::uint8_t>(c)});
  }
  p.rxFreeAtUs = t;
}

std::string MemoryLine::deviceReceived(const std::string& name) {
  Port& p = ports_[name];
  catchUp(name, p);
  return p.received;
}

std::size_t MemoryLine::pendingInput(const std::string& name) {
  Port& p = ports_[name];
  catchUp(name, p);
  // Counts the bytes that have arrived but are not yet read.
  const std::int64_t now = time_.nowUs();
  return static_cast<std::size_t>(std::count_if(p.toPort.begin(), p.toPort.end(),
                                                [now](const Timed& t) { return t.atUs <= now; }));
}

bool MemoryLine::isOpen(const std::string& name) const {
  auto it = ports_.find(name);
  return it != ports_.end() && it->second.openHandle > 0;
}

std::vector<MemoryLine::Call> MemoryLine::callsOf(Op op) const {
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

std::vector<std::string> MemoryLine::written(const std::string& name) const {
  auto it = ports_.find(name);
  return it == ports_.end() ? std::vector<std::string>{} : it->second.writes;
}

// Hands the device every byte that has crossed the line by now, run by run,
// so that its replies are timed from the moment each frame completed.
void MemoryLine::catchUp(const std::string& name, Port& p) {
  const std::int64_t now = time_.nowUs();
  while (!p.toDevice.empty() && p.toDevice.front().atUs <= now) {
    std::string run;
    // last tracks the arrival time of the run's final byte, which is passed to the device as the
    // moment the run completed.
    std::int64_t last = p.toDevice.front().atUs;
    while (!p.toDevice.empty() && p.toDevice.front().atUs <= now) {
      run.push_back(static_cast<char>(p.toDevice.front().byte));
      last = p.toDevice.front().atUs;
      p.toDevice.pop_front();
      // Deliver frame by frame: a device answers at the end mark.
      if (run.back() == '*') break;
    }
    p.received += run;
    if (p.device != nullptr && !p.vanished) p.device->onBytes(*this, name, run, last);
  }
}

MemoryLine::Port* MemoryLine::portOf(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return nullptr;
  Port& p = ports_[it->second];
  // A handle from before a close or reopen, or one on a vanished port, is rejected. A valid one
  // catches up before the caller inspects the queues.
  if (p.openHandle != h || p.vanished) return nullptr;
  catchUp(it->second, p);
  return &p;
}

MemoryLine::Call& MemoryLine::record(Op op, Handle h) {
  Call c;
  c.op = op;
  c.atUs = time_.nowUs();
  c.handle = h;
  calls_.push_back(std::move(c));
  return calls_.back();
}

Handle MemoryLine::CreateFile(const std::string& name) {
  Call& c = record(Op::CreateFile, 0);
  c.name = name;
  auto it = ports_.find(name);
  // Opening fails for an unknown name, for a port marked in use or vanished, and for one already
  // open, so each port has at most one live handle.
  if (it == ports_.end() || it->second.inUse || it->second.vanished || it->second.openHandle > 0) {
    c.ok = false;
    c.handle = INVALID_HANDLE_VALUE;
    return INVALID_HANDLE_VALUE;
  }
  const Handle h = nextHandle_++;
  it->second.openHandle = h;
  handles_[h] = name;
  c.handle = h;
  return h;
}

bool MemoryLine::SetCommState(Handle h, const Dcb& dcb) {
  Call& c = record(Op::SetCommState, h);
  c.dcb = dcb;
  c.ok = portOf(h) != nullptr;
  return c.ok;
}

bool MemoryLine::PurgeComm(Handle h, std::uint32_t flags) {
  record(Op::PurgeComm, h).a = flags;
  Port* p = portOf(h);
  if (p == nullptr) return calls_.back().ok = false;
  const std::int64_t now = time_.nowUs();
  if ((flags & PURGE_RXCLEAR) != 0) {
    // Bytes that have arrived are discarded; those still on the wire come later.
    while (!p->toPort.empty() && p->toPort.front().atUs <= now) p->toPort.pop_front();
  }
  if ((flags & PURGE_TXCLEAR) != 0) {
    // A transmit purge drops unsent and stuck bytes and frees the transmitter now, so the next
    // write starts at once.
    p->toDevice.clear();
    p->stuck = 0;
    p->txFreeAtUs = now;
  }
  return true;
}

bool MemoryLine::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
  Call& c = record(Op::SetupComm, h);
  c.a = inQueue;
  c.b = outQueue;
  Port* p = portOf(h);
  if (p == nullptr) return c.ok = false;
  // Only the output size is kept; it bounds the room seen by WriteFile and WaitOutputRoom.
  p->outQueueSize = outQueue;
  return true;
}

bool MemoryLine::SetCommTimeouts(Handle h, const CommTimeouts& t) {
  Call& c = record(Op::SetCommTimeouts, h);
  c.timeouts = t;
  c.ok = portOf(h) != nullptr;
  return c.ok;
}

bool MemoryLine::ReadFile(Handle h, std::uint8_t* buffer, std::uint32_t length,
                          std::uint32_t& read) {
  read = 0;
  Port* p = portOf(h);
  Call& c = record(Op::ReadFile, h);
  c.a = length;
  if (p == nullptr) return c.ok = false;
  const std::int64_t now = time_.nowUs();
  // Only bytes whose arrival time has passed are read, in order and up to length; later ones stay
  // queued.
  while (read < length && !p->toPort.empty() && p->toPort.front().atUs <= now) {
    buffer[read++] = p->toPort.front().byte;
    c.data.push_back(static_cast<char>(p->toPort.front().byte));
    p->toPort.pop_front();
  }
  c.result = read;
  return true;
}

bool MemoryLine::WriteFile(Handle h, const std::uint8_t* data, std::uint32_t length,
                           std::uint32_t& written) {
  written = 0;
  Port* p = portOf(h);
  Call& c = record(Op::WriteFile, h);
  c.a = length;
  c.data.assign(reinterpret_cast<const char*>(data), length);
  if (p == nullptr || p->writesFail) return c.ok = false;
  const std::uint32_t inQueue = queued(*p);
  // Room is the output size less what is queued, and never negative. With size 2048 and 2000
  // queued, a 100-byte write takes 48.
  const std::uint32_t room = inQueue < p->outQueueSize ? p->outQueueSize - inQueue : 0;
  written = std::min(length, room);
  if (p->stalled) {
    // While stalled, accepted bytes only raise the stuck count and never reach the device.
    p->stuck += written;
  } else {
    // Transmission starts now or when the previous write finishes, whichever is later.
    std::int64_t t = std::max(time_.nowUs(), p->txFreeAtUs);
    for (std::uint32_t i = 0; i < written; ++i) {
      for (const auto& [from, until] : p->holds) {
        // A byte that would start inside a hold is moved to the hold's end and then takes charUs.
        // With a hold from 0 to 5000 and charUs 1000, a byte written at 0 lands at 6000.
        if (t >= from && t < until) t = until;
      }
      t += p->charUs;
      p->toDevice.push_back(Timed{t, data[i]});
    }
    p->txFreeAtUs = t;
  }
  // Only accepted bytes are logged, one entry for each write that took any.
  if (written > 0) p->writes.emplace_back(reinterpret_cast<const char*>(data), written);
  c.result = written;
  return true;
}

bool MemoryLine::ClearCommError(Handle h, std::uint32_t& errors, ComStat& stat) {
  // Each query costs kQueryUs of virtual time, so polling the queue moves the clock forward.
  time_.spendUs(kQueryUs);
  errors = 0;
  stat = ComStat{};
  Port* p = portOf(h);
  Call& c = record(Op::ClearCommError, h);
  if (p == nullptr) return c.ok = false;
  const std::int64_t now = time_.nowUs();
  stat.cbOutQue = queued(*p);
  stat.cbInQue = static_cast<std::uint32_t>(std::count_if(
      p->toPort.begin(), p->toPort.end(), [now](const Timed& t) { return t.atUs <= now; }));
  c.result = stat.cbOutQue;
  return true;
}

bool MemoryLine::CloseHandle(Handle h) {
  Call& c = record(Op::CloseHandle, h);
  auto it = handles_.find(h);
  if (it == handles_.end()) return c.ok = false;
  Port& p = ports_[it->second];
  // Only the current handle clears openHandle, but the mapping is dropped either way, so a second
  // close of the same handle fails.
  if (p.openHandle == h) p.openHandle = 0;
  handles_.erase(it);
  return true;
}

std::uint32_t MemoryLine::GetTickCount() {
  // Milliseconds truncated to 32 bits, which wrap after about 49.7 days of virtual time.
  return static_cast<std::uint32_t>(time_.nowUs() / 1000);
}

std::uint32_t MemoryLine::queued(const Port& p) const {
  const std::int64_t now = time_.nowUs();
  // Queued means stuck bytes plus those scheduled but not yet sent; a byte counts as sent at its
  // scheduled time.
  return p.stuck +
         static_cast<std::uint32_t>(std::count_if(p.toDevice.begin(), p.toDevice.end(),
                                                  [now](const Timed& t) { return t.atUs > now; }));
}

void MemoryLine::waitUntil(std::int64_t atUs, std::uint32_t timeoutMs) {
  // The wait ends at the earlier of atUs and the timeout, and a target already passed costs
  // nothing. For example, with now at 1000 µs, atUs at 4000 and a 2 ms timeout, the clock advances
  // to 3000.
  const std::int64_t until =
      std::min(atUs, time_.nowUs() + static_cast<std::int64_t>(timeoutMs) * 1000);
  if (until > time_.nowUs()) time_.spendUs(until - time_.nowUs());
}

// Both waits return when the next byte has gone out (that is progress, and
// it makes room), so a send sees every step the line takes.
bool MemoryLine::WaitOutputRoom(Handle h, std::uint32_t timeoutMs) {
  Port* p = portOf(h);
  Call& c = record(Op::WaitOutputRoom, h);
  c.a = timeoutMs;
  if (p == nullptr) return c.ok = false;
  if (queued(*p) < p->outQueueSize) return true;
  const std::int64_t now = time_.nowUs();
  auto next = std::find_if(p->toDevice.begin(), p->toDevice.end(),
                           [now](const Timed& t) { return t.atUs > now; });
  // A stalled port, or one with nothing in flight, never makes room, so the whole timeout is
  // spent.
  waitUntil(p->stalled || next == p->toDevice.end() ? INT64_MAX : next->atUs, timeoutMs);
  return true;
}

bool MemoryLine::WaitOutputDrain(Handle h, std::uint32_t timeoutMs) {
  Port* p = portOf(h);
  Call& c = record(Op::WaitOutputDrain, h);
  c.a = timeoutMs;
  if (p == nullptr) return c.ok = false;
  const std::int64_t now = time_.nowUs();
  auto next = std::find_if(p->toDevice.begin(), p->toDevice.end(),
                           [now](const Timed& t) { return t.atUs > now; });
  // A stall with bytes stuck spends the full timeout. With nothing in flight the wait returns at
  // once, and the caller then sees an empty queue. Otherwise it waits until the next byte goes
  // out.
  if (p->stalled && p->stuck > 0) {
    waitUntil(INT64_MAX, timeoutMs);
  } else if (next != p->toDevice.end()) {
    waitUntil(next->atUs, timeoutMs);
  }
  return true;
}

}  // namespace serial
