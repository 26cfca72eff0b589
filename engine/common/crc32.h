// crc32.h - the CRC-32 of zip's headers and data, one implementation for the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <libdeflate.h>

namespace kitezip {

// libdeflate's: it folds with carry-less multiplication where the CPU has it,
// several times as fast as a table, which a test of large entries feels.
// crc is the value of the bytes before data, 0 at the start.
inline uint32_t crc32Of(const void *data, size_t len, uint32_t crc = 0)
{
    return static_cast<uint32_t>(libdeflate_crc32(crc, data, len));
}

} // namespace kitezip
