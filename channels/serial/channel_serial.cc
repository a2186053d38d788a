/*
 * Carries a channel's bytes over a serial port while keeping them in order without blocking. Send
 * tries the driver directly only when nothing is queued; the rest goes to Outgoing, which Flush
 * drains at the start of each Read. Tickets go into Outgoing on every path, and TakeWriteEnds
 * collects the outcomes there.
 */
#include "channels/serial/channel_serial.h"

#include <algorithm>
#include <utility>

#include "channels/core/kind_config.h"
#include "common/text.h"

namespace {

// RTS and DTR are raised again this often while the port is open.
constexpr unsigned kLineRefreshMs = 60000;
// Pace of the reads where the port cannot be waited on.
constexpr unsigned kPollMs = 10;

// Only the first letter counts, in either case: "Even" and "e" give even, while "mark" or an empty
// value gives none.
uint8_t ParityCode(const std::string& value) {
  std::string upper = UpperCase(value);
  if (!upper.empty() && upper[0] == 'E') return kParityEven;
  if (!upper.empty() && upper[0] == 'O') return kParityOdd;
  return kParityNone;
}

}  // namespace

TChannelSerial::TChannelSerial(TPortPatterns extraPorts) : Comm(std::make_unique<TComm>()) {
  Comm->ExtraPorts = std::move(extraPorts);
}

TChannelSerial::~TChannelSerial() = default;

bool TChannelSerial::Configure(const TCommand& config) {
  Port = TComm::PortName(config.GetParam("port"));
  Speed = IntegerParam(config, "speed", 9600);
  int dataBits = IntegerParam(config, "databits", 8);
  int stopBits = IntegerParam(config, "stopbits", 1);
  Parity = ParityCode(config.GetParam("parity"));
  // Out-of-range values are still stored as something usable, but the return below refuses them:
  // databits=9 stores 8 and answers false.
  DataBits = static_cast<uint8_t>(dataBits == 7 ? 7 : 8);
  StopBits = stopBits == 1 ? kOneStopBit : kTwoStopBits;
  return (dataBits == 7 || dataBits == 8) && (stopBits == 1 || stopBits == 2) &&
         Comm->PortAllowed(Port);
}

bool TChannelSerial::Connect() {
  // SetParams only stores the settings, so it has to come before Open, which applies them.
  Comm->SetParams(static_cast<uint32_t>(Speed), DataBits, Parity, StopBits, kLineControlEnable,
                  kLineControlEnable);
  if (Comm->Open(Port) != 0) return false;
  Comm->Purge();
  Comm->ClearErrors();
  LineTimer.Restart();
  return true;
}

void TChannelSerial::Disconnect() {
  // A write under way is given up first; what waits is lost with the port.
  Comm->Close();
  Outgoing.Lose();
}

bool TChannelSerial::Read(char* buffer, int size, int& count) {
  Flush();
  count = Comm->ReadBytes(buffer, std::min(size, kReadLimit));
  bool up = count >= 0;
  // A negative count is a TComm error code, which must not reach the caller as a length.
  if (!up) {
    Comm->ClearErrors();
    count = 0;
  }
  if (LineTimer.Elapsed(kLineRefreshMs)) Comm->SetLines(true, true);
  return up;
}

void TChannelSerial::Send(const std::string& bytes, TTicket ticket) {
  if (!Comm->IsOpen() || !Outgoing.HasRoom()) {
    Outgoing.Refuse(bytes.size(), std::move(ticket));
    return;
  }
  int sent = 0;
  // Writing directly past a filled queue would let these bytes overtake older ones.
  if (Outgoing.Empty()) {
    // Most writes fit into the driver at once, and need no copy.
    sent = Comm->WriteSome(bytes.data(), static_cast<int>(bytes.size()));
    if (sent < 0) {
      Outgoing.Refuse(bytes.size(), std::move(ticket));
      WriteFailed();
      return;
    }
  }
  // The whole write is handed over with the count already taken: if 60 of 100 bytes went out, 40
  // wait.
  Outgoing.Add(bytes, static_cast<size_t>(sent), std::move(ticket));
}

void TChannelSerial::Flush() {
  while (!Outgoing.Empty()) {
    std::string_view front = Outgoing.Front(1)[0];
    int taken = Comm->WriteSome(front.data(), static_cast<int>(front.size()));
    if (taken < 0) {
      WriteFailed();
      return;
    }
    if (taken == 0) return;
    // Only what was taken leaves the queue, so the remainder is offered first next time, as
    // WriteSome requires.
    Outgoing.Consume(static_cast<size_t>(taken));
  }
}

void TChannelSerial::WriteFailed() {
  Comm->ClearErrors();
  Outgoing.Lose();
}

void TChannelSerial::TakeWriteEnds(std::vector<TWriteEnd>& ends) { Outgoing.TakeEnds(ends); }

// A closed port claims room, since Send refuses such writes at once instead of queueing them.
bool TChannelSerial::HasRoom() const { return !Comm->IsOpen() || Outgoing.HasRoom(); }

std::string TChannelSerial::GetPeerText() { return Port; }

std::string TChannelSerial::GetStatusText() {
  bool cts = false, dsr = false, ring = false, rlsd = false;
  if (Comm->GetModemStatus(cts, dsr, ring, rlsd) != 0) cts = dsr = ring = rlsd = false;
  auto line = [](const char* name, bool on) { return std::string(name) + (on ? "=ON" : "=OFF"); };
  return line("CTS", cts) + ", " + line("DSR", dsr) + ", " + line("RING", ring) + ", " +
         line("RLSD", rlsd);
}

void TChannelSerial::Wait(unsigned ms, bool reading) {
  if (!reading) {
    IdleWait(ms);
    return;
  }
  // Room for output is waited for only while bytes are queued; otherwise an idle, writable port
  // would end every wait immediately. When WaitReady answers false it has not waited, so the pause
  // here prevents a busy loop: 1000 ms becomes 10, 3 stays 3.
  if (!Comm->WaitReady(ms, !Outgoing.Empty())) IdleWait(std::min(ms, kPollMs));
}

void TChannelSerial::Wake() { Comm->Wake(); }

unsigned TChannelSerial::NextDue() const {
  // A closed port answers 0, so an overdue refresh answers 1 to stay distinct from it.
  return Comm->IsOpen() ? std::max(1u, LineTimer.Remaining(kLineRefreshMs)) : 0;
}
