// The serial port over the Win32 communications calls.  The handle is not
// overlapped: reads return at once with what the driver holds, writes return
// once every byte is handed over.
#include <windows.h>

#include "channels/serial/comm.h"
#include "channels/serial/comm_write.h"
#include "common/text.h"

namespace {

// Longer names ("COM100") are refused before anything is opened.
constexpr size_t kMaxPortNameLength = 5;

static_assert(sizeof(DCB) == 28, "the DCB length field is set to 28");

// The errors with which drivers end a write whose time-out passed.
bool IsTimeOut(DWORD error) {
  return error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT || error == ERROR_COUNTER_TIMEOUT;
}

}  // namespace

struct TComm::TPort {
  HANDLE Handle = nullptr;
  DCB Dcb{};
  COMMTIMEOUTS Timeouts{};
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
  // Reads return at once with whatever the driver holds; writes have no
  // time-out.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteSliceMs;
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
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kCommOpenFailed;
  Port->Handle = handle;

  int result = Configure(*Port, *this);
  if (result != 0) Close();
  return result;
}

int TComm::Close() {
  if (Port->Handle == nullptr) return 0;
  BOOL closed = CloseHandle(Port->Handle);
  Port->Handle = nullptr;
  return closed ? 0 : kCommCloseFailed;
}

int TComm::ReadBytes(char* buffer, int size) {
  DWORD read = 0;
  if (Port->Handle == nullptr ||
      !ReadFile(Port->Handle, buffer, static_cast<DWORD>(size), &read, nullptr)) {
    return kCommReadFailed;
  }
  return static_cast<int>(read);
}

int TComm::WriteBytes(const char* buffer, int size, const std::function<bool()>& giveUp) {
  if (Port->Handle == nullptr) return kCommWriteFailed;
  // Each WriteFile ends after kWriteSliceMs without room in the driver, so
  // that a caller can give up on a device that never takes its bytes;
  // otherwise the bytes are handed over whole, as without a time-out.  A
  // driver ends such a write with a short count or with a time-out error,
  // after taking some bytes or none; either way the rest goes next.
  HANDLE handle = Port->Handle;
  auto tryWrite = [handle](const char* bytes, int count) {
    TWriteTry result;
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr))
      result.End = IsTimeOut(GetLastError()) ? TWriteTry::TEnd::kTimedOut : TWriteTry::TEnd::kFailed;
    result.Taken = written;
    return result;
  };
  return WriteInTries(buffer, size, tryWrite, giveUp);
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

// The handle is not overlapped, so it cannot be waited on together with a
// wake-up: the channel polls it at its own pace.
bool TComm::WaitInput(unsigned) { return false; }

void TComm::Wake() {}
