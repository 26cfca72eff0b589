// bytes.h - little-endian fields of zip records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kitezip {

// Shifting single bytes works at any alignment and host byte order; the caller guarantees that the
// bytes are there.
inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p)
{
    // Without the casts, a top byte of 0x80 or more would be shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// The upper half is widened first, as shifting 32 bits by 32 is undefined.
inline uint64_t get64(const uint8_t *p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    // The cast keeps the low half, which goes first: 0x04034b50 is stored as 50 4b 03 04.
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Appending may move the vector's storage, so pointers into out do not outlast it.
inline void append16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void append32(std::vector<uint8_t> &out, uint32_t v)
{
    append16(out, static_cast<uint16_t>(v));
    append16(out, static_cast<uint16_t>(v >> 16));
}
inline void append64(std::vector<uint8_t> &out, uint64_t v)
{
    append32(out, static_cast<uint32_t>(v));
    append32(out, static_cast<uint32_t>(v >> 32));
}

// Record signatures.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;

// Lengths of the fixed parts only; names, extra fields and comments come on top.
constexpr size_t kLocalLen = 30;
constexpr size_t kCentralLen = 46;
constexpr size_t kEndLen = 22;
// Counts the 12 bytes of signature and size field, which the record's own size leaves out: 56 here
// is 44 there.
constexpr size_t kZip64EndLen = 56;
constexpr size_t kZip64LocatorLen = 20;

} // namespace kitezip
