// The serial port over the Win32 communications calls.  The handle is
// overlapped, so that a write runs in the background while the channel goes
// on: WriteSome starts one and answers its bytes once it has ended.  Reads
// return at once with what the driver holds.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "channels/serial/comm.h"
#include "common/text.h"

namespace {

// Longer names ("COM100") are refused before anything is opened.
constexpr size_t kMaxPortNameLength = 5;
// At most this many bytes go into one write.
constexpr int kWriteChunk = 16 * 1024;
// How long Close waits for a cancelled write to end.
constexpr DWORD kCancelWaitMs = 1000;

static_assert(sizeof(DCB) == 28, "the DCB length field is set to 28");

// An overlapped operation with an event of its own, so that the read and the
// write on one handle are told apart.
struct TOverlapped {
  TOverlapped() { Io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~TOverlapped() {
    if (Io.hEvent != nullptr) CloseHandle(Io.hEvent);
  }
  TOverlapped(const TOverlapped&) = delete;
  TOverlapped& operator=(const TOverlapped&) = delete;
  // Ready for the next operation.
  OVERLAPPED* Start() {
    HANDLE event = Io.hEvent;
    Io = OVERLAPPED{};
    Io.hEvent = event;
    ResetEvent(event);
    return &Io;
  }

  OVERLAPPED Io{};
};

// A write handed to the driver: the system writes from Bytes and into Op
// until it has ended, so both live that long.
struct TWrite {
  TOverlapped Op;
  std::string Bytes;
  bool Pending = false;
};

}  // namespace

struct TComm::TPort {
  HANDLE Handle = nullptr;
  DCB Dcb{};
  COMMTIMEOUTS Timeouts{};
  TOverlapped Read;
  std::unique_ptr<TWrite> Write = std::make_unique<TWrite>();
};

namespace {

// Queue sizes, line settings, time-outs and event mask of a port just
// opened; 0 or the code of the failing step.
int Configure(TComm::TPort& port, const TComm& comm) {
  if (!SetupComm(port.Handle, comm.InQueueSize, comm.OutQueueSize)) return kCommSetupFailed;
  DCB& dcb = port.Dcb;
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(port.Handle, &dcb)) return kCommGetStateFailed;
  // Every other field keeps the value the driver reported.
  dcb.BaudRate = comm.BaudRate;
  dcb.ByteSize = comm.ByteSize;
  dcb.Parity = comm.ParityCode;
  dcb.StopBits = comm.StopBitsCode;
  dcb.fDtrControl = comm.DtrControl & 3;
  dcb.fRtsControl = comm.RtsControl & 3;
  dcb.fOutxDsrFlow = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fBinary = 1;
  dcb.fParity = 1;
  if (!SetCommState(port.Handle, &dcb)) return kCommSetStateFailed;
  COMMTIMEOUTS& timeouts = port.Timeouts;
  if (!GetCommTimeouts(port.Handle, &timeouts)) return kCommGetTimeoutsFailed;
  // Reads return at once with whatever the driver holds; a write ends once
  // the driver has taken all of its bytes, however long that takes.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(port.Handle, &timeouts)) return kCommSetTimeoutsFailed;
  if (!SetCommMask(port.Handle, EV_TXEMPTY)) return kCommSetMaskFailed;
  return 0;
}

}  // namespace

TComm::TComm() : Port(std::make_unique<TPort>()) {}

TComm::~TComm() { Close(); }

std::string TComm::PortName(const std::string& value) { return UpperCase(value); }

// A port has no other name here; "\\.\" before anything else would name a
// file, a volume or another device.
bool TComm::PortAllowed(const std::string& port) const { return IsComName(port); }

int TComm::Open(const std::string& port) {
  if (port.size() > kMaxPortNameLength) return kCommNameTooLong;
  if (!IsComName(port)) return kCommNotSerialPort;
  Close();
  // The device path lets COM10 and above open as well.
  std::string path = "\\\\.\\" + port;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kCommOpenFailed;
  Port->Handle = handle;

  int result = Configure(*Port, *this);
  if (result != 0) Close();
  return result;
}

namespace {

// Gives up the write under way, if any, before the handle is closed.
void CancelWrite(TComm::TPort& port) {
  TWrite& write = *port.Write;
  if (!write.Pending) return;
  CancelIoEx(port.Handle, &write.Op.Io);
  DWORD done = 0;
  if (WaitForSingleObject(write.Op.Io.hEvent, kCancelWaitMs) == WAIT_OBJECT_0) {
    GetOverlappedResult(port.Handle, &write.Op.Io, &done, FALSE);
    write.Pending = false;
    return;
  }
  // A write that does not end may still use its bytes and its event: they
  // are left to it, for the rest of the process.
  (void)port.Write.release();
  port.Write = std::make_unique<TWrite>();
}

// Hands `size` bytes to the driver in a write of their own.  Answers the
// bytes written when the write ended at once, 0 while it runs on, or
// kCommWriteFailed.
int StartWrite(TComm::TPort& port, const char* data, int size) {
  TWrite& write = *port.Write;
  write.Bytes.assign(data, static_cast<size_t>(size));
  OVERLAPPED* io = write.Op.Start();
  DWORD done = 0;
  if (WriteFile(port.Handle, write.Bytes.data(), static_cast<DWORD>(size), nullptr, io)) {
    return GetOverlappedResult(port.Handle, io, &done, FALSE) ? static_cast<int>(done)
                                                              : kCommWriteFailed;
  }
  if (GetLastError() != ERROR_IO_PENDING) return kCommWriteFailed;
  write.Pending = true;
  return 0;
}

}  // namespace

int TComm::Close() {
  if (Port->Handle == nullptr) return 0;
  CancelWrite(*Port);
  BOOL closed = CloseHandle(Port->Handle);
  Port->Handle = nullptr;
  return closed ? 0 : kCommCloseFailed;
}

int TComm::ReadBytes(char* buffer, int size) {
  if (Port->Handle == nullptr) return kCommReadFailed;
  // Only the bytes the driver holds are asked for.  The port's time-outs end
  // a read at once in any case, but a driver may not keep to them on an
  // overlapped handle (Wine's waits for bytes): a read that is still under
  // way is cancelled, and then ends with what it read so far.
  DWORD errors = 0;
  COMSTAT state{};
  if (!ClearCommError(Port->Handle, &errors, &state)) return kCommReadFailed;
  DWORD wanted = std::min(static_cast<DWORD>(std::max(size, 0)), state.cbInQue);
  if (wanted == 0) return 0;
  OVERLAPPED* io = Port->Read.Start();
  if (!ReadFile(Port->Handle, buffer, wanted, nullptr, io)) {
    if (GetLastError() != ERROR_IO_PENDING) return kCommReadFailed;
    CancelIoEx(Port->Handle, io);
  }
  DWORD read = 0;
  if (!GetOverlappedResult(Port->Handle, io, &read, TRUE) &&
      GetLastError() != ERROR_OPERATION_ABORTED) {
    return kCommReadFailed;
  }
  return static_cast<int>(read);
}

int TComm::WriteSome(const char* data, int size) {
  if (Port->Handle == nullptr) return kCommWriteFailed;
  TWrite& write = *Port->Write;
  int taken = 0;
  if (write.Pending) {
    DWORD done = 0;
    if (!GetOverlappedResult(Port->Handle, &write.Op.Io, &done, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return 0;
      write.Pending = false;
      return kCommWriteFailed;
    }
    write.Pending = false;
    taken = static_cast<int>(done);
    // A write that ended short leaves its rest to be offered again.
    if (done < write.Bytes.size()) return taken;
  }
  if (taken < size) {
    int started = StartWrite(*Port, data + taken, std::min(size - taken, kWriteChunk));
    if (started < 0) return taken > 0 ? taken : kCommWriteFailed;
    taken += started;
  }
  return taken;
}

int TComm::SetLines(bool rts, bool dtr) {
  if (!EscapeCommFunction(Port->Handle, rts ? SETRTS : CLRRTS)) return kCommSetLinesFailed;
  if (!EscapeCommFunction(Port->Handle, dtr ? SETDTR : CLRDTR)) return kCommSetLinesFailed;
  return 0;
}

bool TComm::Purge() {
  return PurgeComm(Port->Handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

uint32_t TComm::ClearErrors() {
  DWORD errors = 0;
  ClearCommError(Port->Handle, &errors, nullptr);
  return errors;
}

int TComm::GetModemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd) {
  DWORD bits = 0;
  if (Port->Handle == nullptr || !GetCommModemStatus(Port->Handle, &bits)) {
    return kCommModemStatusFailed;
  }
  cts = (bits & MS_CTS_ON) != 0;
  dsr = (bits & MS_DSR_ON) != 0;
  ring = (bits & MS_RING_ON) != 0;
  rlsd = (bits & MS_RLSD_ON) != 0;
  return 0;
}

bool TComm::IsOpen() const { return Port->Handle != nullptr; }

// The port is not waited on: the channel polls it at its own pace, and each
// poll looks at the write under way.
bool TComm::WaitReady(unsigned, bool) { return false; }

void TComm::Wake() {}
