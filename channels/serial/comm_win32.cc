// The serial port over the Win32 communications calls.  The handle is not
// overlapped: reads return at once with what the driver holds, writes return
// once every byte is handed over.
#include <windows.h>

#include "channels/serial/comm.h"
#include "channels/serial/comm_write.h"
#include "common/text.h"
#include "platform/system_error.h"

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

std::string ParityText(BYTE parity) {
  return parity == ODDPARITY ? "odd" : parity == EVENPARITY ? "even" : "none";
}

std::string StopText(BYTE stopBits) { return stopBits == ONESTOPBIT ? "1" : "2"; }

// One line setting: its name, how it is put into a DCB, and what a DCB
// shows of it.
struct TSetting {
  std::string Name;
  void (*Put)(DCB& dcb, const TComm& comm);
  std::string (*Shown)(const DCB& dcb);
};

const TSetting kSettings[] = {
    {"speed", [](DCB& d, const TComm& c) { d.BaudRate = c.BaudRate; },
     [](const DCB& d) { return std::to_string(d.BaudRate); }},
    {"data bits", [](DCB& d, const TComm& c) { d.ByteSize = c.ByteSize; },
     [](const DCB& d) { return std::to_string(d.ByteSize); }},
    {"parity", [](DCB& d, const TComm& c) { d.Parity = c.ParityCode; },
     [](const DCB& d) { return ParityText(d.Parity); }},
    {"stop bits", [](DCB& d, const TComm& c) { d.StopBits = c.StopBitsCode; },
     [](const DCB& d) { return StopText(d.StopBits); }},
};

// The first setting the driver refuses or does not keep, each tried on top
// of the ones before, starting from the state it reported; "" when each is
// taken alone.  SetCommState refuses a DCB as a whole and does not say why.
std::string FirstRefused(HANDLE handle, const DCB& reported, const TComm& comm) {
  DCB trying = reported;
  for (const TSetting& setting : kSettings) {
    setting.Put(trying, comm);
    std::string name = setting.Name + " " + setting.Shown(trying);
    if (!SetCommState(handle, &trying))
      return name + " refused: " + platform::LastSystemErrorText();
    DCB back{};
    back.DCBlength = sizeof(DCB);
    if (!GetCommState(handle, &back))
      return "reading the line settings: " + platform::LastSystemErrorText();
    if (setting.Shown(back) != setting.Shown(trying))
      return name + " not kept (reads back " + setting.Shown(back) + ")";
  }
  return "";
}

// Applies the line settings to the DCB the driver reported and reads them
// back; "" when the driver took and kept them, else which one it refused
// (the port is then left with the state it reported).
std::string ApplyLineSettings(HANDLE handle, DCB& dcb, const TComm& comm) {
  DCB reported = dcb;
  for (const TSetting& setting : kSettings) setting.Put(dcb, comm);
  // Every other field keeps the value the driver reported.
  dcb.fDtrControl = comm.DtrControl & 3;
  dcb.fRtsControl = comm.RtsControl & 3;
  dcb.fOutxDsrFlow = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fBinary = 1;
  dcb.fParity = 1;
  bool taken = SetCommState(handle, &dcb);
  std::string error = taken ? std::string() : platform::LastSystemErrorText();
  DCB back{};
  back.DCBlength = sizeof(DCB);
  bool kept = taken && GetCommState(handle, &back);
  for (const TSetting& setting : kSettings)
    kept = kept && setting.Shown(back) == setting.Shown(dcb);
  if (kept) return "";
  std::string refused = FirstRefused(handle, reported, comm);
  if (refused.empty())
    refused = taken ? "line settings not kept" : "line settings refused: " + error;
  // A port that is not used is left as it was found.
  SetCommState(handle, &reported);
  return refused;
}

// Time-outs and event mask; 0 or the code of the failing step.
int ConfigureTimeouts(TComm::TPort& port) {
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

// Queue sizes, line settings, time-outs and event mask of a port just
// opened; 0 or the code of the failing step, with why in `failure`.
int Configure(TComm::TPort& port, const TComm& comm, std::string& failure) {
  if (!SetupComm(port.Handle, comm.InQueueSize, comm.OutQueueSize)) {
    failure = platform::LastSystemErrorText();
    return kCommSetupFailed;
  }
  DCB& dcb = port.Dcb;
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(port.Handle, &dcb)) {
    failure = "reading the line settings: " + platform::LastSystemErrorText();
    return kCommGetStateFailed;
  }
  failure = ApplyLineSettings(port.Handle, dcb, comm);
  if (!failure.empty()) return kCommSetStateFailed;
  int result = ConfigureTimeouts(port);
  if (result != 0) failure = platform::LastSystemErrorText();
  return result;
}

}  // namespace

TComm::TComm() : Port(std::make_unique<TPort>()) {}

TComm::~TComm() { Close(); }

std::string TComm::PortName(const std::string& value) { return UpperCase(value); }

// A port has no other name here; "\\.\" before anything else would name a
// file, a volume or another device.
bool TComm::PortAllowed(const std::string& port) const { return IsComName(port); }

int TComm::Open(const std::string& port) {
  if (port.size() > kMaxPortNameLength) return Fail(kCommNameTooLong, kNameTooLongText);
  if (!IsComName(port)) return Fail(kCommNotSerialPort, kNotSerialPortText);
  Close();
  // The device path lets COM10 and above open as well.
  std::string path = "\\\\.\\" + port;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    return Fail(kCommOpenFailed,
                busy ? std::string(kPortInUseText) : platform::SystemErrorText(error));
  }
  Port->Handle = handle;

  std::string failure;
  int result = Configure(*Port, *this, failure);
  if (result != 0) {
    Close();
    return Fail(result, failure);
  }
  Failure.clear();
  return 0;
}

int TComm::Close() {
  if (Port->Handle == nullptr) return 0;
  BOOL closed = CloseHandle(Port->Handle);
  Port->Handle = nullptr;
  return closed ? 0 : kCommCloseFailed;
}

int TComm::ReadBytes(char* buffer, int size) {
  DWORD read = 0;
  if (Port->Handle == nullptr) return Fail(kCommReadFailed, kPortClosedText);
  if (!ReadFile(Port->Handle, buffer, static_cast<DWORD>(size), &read, nullptr))
    return Fail(kCommReadFailed, platform::LastSystemErrorText());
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
