#include "repeatednames.h"

#include "bytes.h"
#include "largebuffer.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

namespace kitezip {

namespace {

// A name's hash, in a few multiplications: names are short, and a million of
// them are hashed for one archive. Equal names hash alike; the length is mixed in
// so that names which share their bytes' words still differ.
uint64_t nameHash(std::string_view name)
{
    const auto *p = reinterpret_cast<const uint8_t *>(name.data());
    size_t n = name.size();
    uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
    const auto mix = [&h](uint64_t word) {
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    };
    if (n >= 8) {
        for (; n > 8; n -= 8, p += 8)
            mix(get64(p));
        mix(get64(p + n - 8));  // the last eight bytes, overlapping the words before
    } else if (n >= 4) {
        mix(get32(p) | static_cast<uint64_t>(get32(p + n - 4)) << 32);
    } else if (n > 0) {
        mix(p[0] | static_cast<uint64_t>(p[n / 2]) << 8 | static_cast<uint64_t>(p[n - 1]) << 16);
    }
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// An open table of entry indices: no allocation per name, which shows in
// archives of hundreds of thousands of entries. A slot holds the entry's index
// plus one in its low bits and the top bits of the name's hash in the others, so
// a probe that meets another name seldom reads that entry's record or name: at a
// million entries those reads are cache misses. Slot is the narrowest type that
// leaves a tag of at least 8 bits.
template <typename Slot>
std::vector<std::string> findRepeated(const std::vector<CentralRecord> &entries)
{
    const size_t n = entries.size();
    if (n < 2)
        return {};
    const int indexBits = std::bit_width(n);  // n itself fits: an index plus one
    const int tagBits = std::numeric_limits<Slot>::digits - indexBits;
    const Slot indexMask = (Slot{1} << indexBits) - 1;
    size_t slots = 16;
    while (slots < n * 2)
        slots *= 2;
    const size_t slotMask = slots - 1;
    std::vector<Slot> table;
    reserveLarge(table, slots);
    table.assign(slots, 0);
    std::vector<uint8_t> listed(n, 0);
    std::vector<std::string> twice;

    const auto insert = [&](size_t i, uint64_t hash) {
        const std::string_view name = entries[i].name;
        const Slot tag = static_cast<Slot>(static_cast<uint64_t>(hash) >> (64 - tagBits)) << indexBits;
        for (size_t slot = hash & slotMask;; slot = (slot + 1) & slotMask) {
            const Slot held = table[slot];
            if (held == 0) {
                table[slot] = tag | static_cast<Slot>(i + 1);
                return;
            }
            if ((held & ~indexMask) != tag)
                continue;
            const size_t j = static_cast<size_t>(held & indexMask) - 1;
            if (entries[j].name == name) {
                if (!listed[j]) {
                    listed[j] = 1;
                    twice.emplace_back(entries[j].shownName());
                }
                return;
            }
        }
    };
    // Hash a few names ahead and fetch their slots meanwhile: the table is far
    // larger than the cache, and its misses would come one after another.
    constexpr size_t kAhead = 32;
    uint64_t hashes[kAhead];
    for (size_t base = 0; base < n; base += kAhead) {
        const size_t count = std::min(kAhead, n - base);
        for (size_t k = 0; k < count; ++k) {
            hashes[k] = nameHash(entries[base + k].name);
            __builtin_prefetch(&table[hashes[k] & slotMask]);
        }
        for (size_t k = 0; k < count; ++k)
            insert(base + k, hashes[k]);
    }
    return twice;
}

} // namespace

std::vector<std::string> repeatedNames(const std::vector<CentralRecord> &entries)
{
    if (std::bit_width(entries.size()) <= 24)
        return findRepeated<uint32_t>(entries);
    return findRepeated<uint64_t>(entries);
}

} // namespace kitezip
