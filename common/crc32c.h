#pragma once

#include <cstdint>
#include <string_view>

// CRC-32C (Castagnoli: polynomial 0x1EDC6F41, bits reflected, initial value
// and final xor 0xFFFFFFFF), the checksum of iSCSI, SCTP and ext4.  The CRC of
// the nine bytes "123456789" is 0xE3069283.  Computed in software, eight
// bytes a step (slicing by 8), on every platform alike.
uint32_t Crc32c(std::string_view data);

// The CRC of the bytes whose CRC is `crc`, followed by `data`:
// Crc32cExtend(Crc32c(a), b) == Crc32c(a + b).
uint32_t Crc32cExtend(uint32_t crc, std::string_view data);
