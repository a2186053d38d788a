#include "common/crc32c.h"

#include <array>
#include <cstddef>

namespace {

constexpr uint32_t kReflectedPolynomial = 0x82F63B78;  // 0x1EDC6F41, bits reversed

using TTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the classic byte-at-a-time table; table k gives the CRC of a
// byte followed by k zero bytes, so that eight bytes are folded in one step.
constexpr TTables MakeTables() {
  TTables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kReflectedPolynomial : 0);
    tables[0][byte] = crc;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t byte = 0; byte < 256; ++byte)
      tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
  return tables;
}

constexpr TTables kTables = MakeTables();

inline uint32_t Byte(const unsigned char* p, size_t i) { return p[i]; }

}  // namespace

uint32_t Crc32cExtend(uint32_t crc, std::string_view data) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  uint32_t state = ~crc;
  // Assembled byte by byte, so that the order of bytes in memory does not
  // matter.
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t low = state ^ (Byte(p, 0) | Byte(p, 1) << 8 | Byte(p, 2) << 16 | Byte(p, 3) << 24);
    state = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
            kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][Byte(p, 4)] ^
            kTables[2][Byte(p, 5)] ^ kTables[1][Byte(p, 6)] ^ kTables[0][Byte(p, 7)];
  }
  for (; n > 0; ++p, --n) state = (state >> 8) ^ kTables[0][(state ^ *p) & 0xFF];
  return ~state;
}

uint32_t Crc32c(std::string_view data) { return Crc32cExtend(0, data); }
