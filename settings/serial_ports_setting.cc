/*
 * Cuts one profile value at its commas and collects the trimmed, non-empty pieces in file order,
 * repeats included.
 */
#include "settings/serial_ports_setting.h"

#include "common/text.h"
#include "settings/profile.h"

namespace {

constexpr char kSection[] = "GLOBAL";
constexpr char kExtraSerialPortsKey[] = "ExtraSerialPorts";
constexpr char kSeparator = ',';

}  // namespace

TStringList ReadExtraSerialPorts(const TIniFile& ini) {
  std::string value = ini.ReadString(kSection, kExtraSerialPortsKey, "");
  TStringList ports;
  size_t start = 0;
  // With "a," the second round starts at 2, the length, and yields an empty piece that is dropped.
  while (start <= value.size()) {
    size_t end = value.find(kSeparator, start);
    if (end == std::string::npos) end = value.size();
    std::string port = Trim(value.substr(start, end - start));
    if (!port.empty()) ports.push_back(port);
    start = end + 1;
  }
  return ports;
}
