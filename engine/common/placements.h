// placements.h - where each entry's bytes lie, in which order, and that no two entries share them.
#pragma once

#include "centralrecord.h"
#include "localheader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kitezip {

// Where each entry's bytes lie, in 8 bytes an entry: a local header starts at
// its record's localOffset and its data is compressedSize long, so only the
// lengths of the local header and of the data descriptor need keeping.
class Placements {
public:
    // Every entry not placed yet; entries must stay where they are while this lives.
    explicit Placements(const std::vector<CentralRecord> &entries);
    // e is what readExtent() returned for entry i.
    void set(size_t i, const EntryExtent &e);
    // Empty where the entry's bytes could not be placed.
    EntryExtent operator[](size_t i) const;
    size_t size() const { return lengths_.size(); }

    // The entries that take(i) admits, in the order of their bytes. Nearly every
    // writer puts them in central directory order: one pass then says so and
    // the list comes back empty, with no table to sort; else it holds their
    // indices sorted by where their bytes begin. Placed entries only.
    std::vector<size_t> byteOrder(const std::function<bool(size_t)> &take) const;
    // Throws KZ_E_DAMAGED when two placed entries share or overlap their bytes.
    void checkOverlaps() const;

private:
    struct Lengths {
        uint32_t header = 0; // 0: not placed (a local header is never shorter than 30 bytes)
        uint32_t descriptor = 0;
    };
    const std::vector<CentralRecord> *entries_;
    std::vector<Lengths> lengths_;
};

} // namespace kitezip
