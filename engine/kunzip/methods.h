// methods.h - zip's compression methods: the numbers the tester acts on, and a name for each.
#pragma once

#include <cstdint>

namespace kitezip {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kDeflate64 = 9;
constexpr uint16_t kBzip2 = 12;
constexpr uint16_t kLzma = 14;
constexpr uint16_t kZstdOld = 20; // Zstandard as some writers marked it before 93 was given
constexpr uint16_t kZstd = 93;
constexpr uint16_t kXz = 95;
constexpr uint16_t kPpmd = 98;

// A name for a method number, for "not checked" messages ("" when unknown).
const char *methodName(uint16_t method);

} // namespace kitezip
