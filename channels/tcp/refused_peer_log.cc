/*
 * Logs a refused peer only when Due, which keeps the tick of each address's last line, agrees.
 */
#include "channels/tcp/refused_peer_log.h"

#include <iterator>

#include "common/time.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

void TRefusedPeerLog::Write(const std::string& channel, const std::string& address) {
  if (!Due(address, GetTickCount32())) return;
  TLogger::Instance()->WriteLine(kPeerRefused + address + "] on channel [" + channel + "]",
                                 kPeerRefusedCode);
}

bool TRefusedPeerLog::Due(const std::string& address, uint32_t now) {
  auto known = LastLine.find(address);
  if (known != LastLine.end()) {
    // Unsigned subtraction holds across the tick's wrap: from 0xFFFFF000 to 0x100 is 4352 ms. The
    // stored tick stays, so constant retries still log once a minute.
    if (now - known->second < kIntervalMs) return false;
    known->second = now;
    return true;
  }
  // Expired entries are swept only when the map is full.
  if (LastLine.size() >= kMaxAddresses) {
    for (auto it = LastLine.begin(); it != LastLine.end();) {
      it = now - it->second >= kIntervalMs ? LastLine.erase(it) : std::next(it);
    }
    if (LastLine.size() >= kMaxAddresses) return false;
  }
  LastLine.emplace(address, now);
  return true;
}
