#include "channels/serial/line_settings_posix.h"

#include <errno.h>

#include <functional>
#include <vector>

#include "channels/serial/comm.h"
#include "platform/system_error.h"

namespace {

const struct {
  uint32_t Rate;
  speed_t Code;
} kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
               {150, B150},       {200, B200},       {300, B300},       {600, B600},
               {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
               {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
               {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
               {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

bool SpeedCode(uint32_t rate, speed_t& code) {
  for (const auto& speed : kSpeeds) {
    if (speed.Rate == rate) {
      code = speed.Code;
      return true;
    }
  }
  return false;
}

std::string RateText(speed_t code) {
  for (const auto& speed : kSpeeds)
    if (speed.Code == code) return std::to_string(speed.Rate);
  return "another";
}

const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

std::string ParityText(tcflag_t cflag) {
  if (!(cflag & PARENB)) return "none";
  return (cflag & PARODD) ? "odd" : "even";
}

std::string SizeText(tcflag_t cflag) {
  for (int i = 0; i < 4; ++i)
    if ((cflag & CSIZE) == kSizes[i]) return std::to_string(5 + i);
  return "?";
}

std::string StopText(tcflag_t cflag) { return (cflag & CSTOPB) ? "2" : "1"; }

// One setting: how it is asked for, and what the device shows of it.
struct TSetting {
  std::string Name;  // "parity even"
  std::function<void(termios&)> Put;
  std::function<std::string(const termios&)> Shown;
};

std::vector<TSetting> Settings(const TLineSettings& wanted, speed_t speed) {
  tcflag_t parity = wanted.ParityCode == kParityOdd    ? (PARENB | PARODD)
                    : wanted.ParityCode == kParityEven ? PARENB
                                                       : 0;
  tcflag_t stop = wanted.StopBitsCode != kOneStopBit ? CSTOPB : 0;
  tcflag_t size = kSizes[wanted.ByteSize - 5];
  return {
      {"speed " + std::to_string(wanted.BaudRate),
       [speed](termios& t) {
         cfsetispeed(&t, speed);
         cfsetospeed(&t, speed);
       },
       [](const termios& t) { return RateText(cfgetospeed(&t)); }},
      {"data bits " + std::to_string(wanted.ByteSize),
       [size](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | size; },
       [](const termios& t) { return SizeText(t.c_cflag); }},
      {"parity " + ParityText(parity),
       [parity](termios& t) { t.c_cflag = (t.c_cflag & ~(PARENB | PARODD)) | parity; },
       [](const termios& t) { return ParityText(t.c_cflag); }},
      {"stop bits " + StopText(stop),
       [stop](termios& t) { t.c_cflag = (t.c_cflag & ~CSTOPB) | stop; },
       [](const termios& t) { return StopText(t.c_cflag); }},
  };
}

// Raw mode, no flow control, reads that never wait, 8 data bits without
// parity and one stop bit: the base the settings are put on.
void MakeRaw(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // No input rate of its own: it follows the output rate.  A rate set by
  // number earlier would otherwise stay as the input rate.
  t.c_cflag &= ~CIBAUD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// The first setting the device does not take or keep, trying them one after
// the other on top of the ones before; "" when each is taken alone.
std::string FirstRefused(TTerminalDevice& device, const termios& base,
                         const std::vector<TSetting>& settings) {
  termios trying = base;
  if (!device.Set(trying)) return "raw mode refused: " + platform::LastSystemErrorText();
  for (const TSetting& setting : settings) {
    setting.Put(trying);
    termios back{};
    if (!device.Set(trying)) return setting.Name + " refused: " + platform::LastSystemErrorText();
    if (!device.Get(back)) return "reading the line settings: " + platform::LastSystemErrorText();
    std::string shown = setting.Shown(back);
    if (shown != setting.Shown(trying))
      return setting.Name + " not kept (reads back " + shown + ")";
  }
  return "";
}

}  // namespace

std::string ApplyLineSettings(TTerminalDevice& device, const TLineSettings& wanted) {
  if (wanted.BaudRate == 0) return "speed 0 refused";
  if (wanted.ByteSize < 5 || wanted.ByteSize > 8)
    return "data bits " + std::to_string(wanted.ByteSize) + " refused";
  termios base{};
  if (!device.Get(base)) return "reading the line settings: " + platform::LastSystemErrorText();
  const termios found = base;
  MakeRaw(base);
  // A rate outside the table of speed codes is set by number afterwards, on
  // a coded rate set first.
  speed_t speed = B9600;
  bool coded = SpeedCode(wanted.BaudRate, speed);
  std::vector<TSetting> settings = Settings(wanted, speed);
  if (!coded) settings.front().Name = "speed 9600";

  termios full = base;
  for (const TSetting& setting : settings) setting.Put(full);
  termios back{};
  bool taken = device.Set(full);
  int error = errno;
  bool kept = taken && device.Get(back);
  for (const TSetting& setting : settings)
    kept = kept && setting.Shown(back) == setting.Shown(full);
  std::string refused;
  if (!kept) {
    refused = FirstRefused(device, base, settings);
    if (refused.empty())
      refused = taken ? "line settings not kept"
                      : "line settings refused: " +
                            platform::SystemErrorText(static_cast<unsigned long>(error));
  } else if (!coded && !device.SetRate(wanted.BaudRate)) {
    refused = "speed " + std::to_string(wanted.BaudRate) + " refused: " +
              platform::LastSystemErrorText();
  }
  // A device that is not used is left as it was found.
  if (!refused.empty()) device.Set(found);
  return refused;
}
