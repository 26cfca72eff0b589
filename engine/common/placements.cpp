/*
 * Keeps two lengths for each central directory record and rebuilds the entry's full extent from
 * them on request. set() takes an extent apart, and operator[] adds the lengths to the record's
 * localOffset and compressedSize. A header length of 0 marks an entry as not placed, and
 * byteOrder() and checkOverlaps() pass over it. The records are read through a pointer, so
 * changing one after set() moves the extent rebuilt from it.
 */
#include "placements.h"

#include "engineerror.h"
#include "largebuffer.h"
#include "wording.h"

#include <algorithm>
#include <cstdint>

namespace kitezip {

Placements::Placements(const std::vector<CentralRecord> &entries) : entries_(&entries)
{
    reserveLarge(lengths_, entries.size());
    lengths_.resize(entries.size());
}

void Placements::set(size_t i, const EntryExtent &e)
{
    const CentralRecord &r = (*entries_)[i];
    // readExtent() places the header at localOffset, a name and extra field of at
    // most 65,535 bytes each behind it, and at most 24 bytes of descriptor.
    lengths_[i].header = static_cast<uint32_t>(e.dataBegin - e.begin);
    // With begin 100, dataBegin 140, 500 compressed bytes and end 656, the lengths kept are 40 and
    // 16.
    lengths_[i].descriptor = static_cast<uint32_t>(e.end - e.dataBegin - r.compressedSize);
}

EntryExtent Placements::operator[](size_t i) const
{
    const Lengths l = lengths_[i];
    if (l.header == 0)
        return {};
    const CentralRecord &r = (*entries_)[i];
    const uint64_t dataBegin = r.localOffset + l.header;
    return {r.localOffset, dataBegin, dataBegin + r.compressedSize + l.descriptor};
}

std::vector<size_t> Placements::byteOrder(const std::function<bool(size_t)> &take) const
{
    const auto counts = [&](size_t i) { return lengths_[i].header != 0 && take(i); };
    bool inOrder = true;
    uint64_t lastBegin = 0;
    for (size_t i = 0; i < size() && inOrder; ++i) {
        if (!counts(i))
            continue;
        const uint64_t begin = (*entries_)[i].localOffset;
        // Equal offsets count as in order; the first step backwards ends the pass and leads to the
        // sort.
        inOrder = begin >= lastBegin;
        lastBegin = begin;
    }
    std::vector<size_t> sorted;
    if (inOrder)
        return sorted;
    reserveLarge(sorted, size());
    for (size_t i = 0; i < size(); ++i)
        if (counts(i))
            sorted.push_back(i);
    std::sort(sorted.begin(), sorted.end(),
              [this](size_t a, size_t b) { return (*entries_)[a].localOffset < (*entries_)[b].localOffset; });
    return sorted;
}

void Placements::checkOverlaps() const
{
    const std::vector<size_t> sorted = byteOrder([](size_t) { return true; });
    // An empty list means either central directory order or nothing placed, so k is then the index
    // itself and unplaced entries must be skipped below.
    const size_t count = sorted.empty() ? size() : sorted.size();
    size_t previous = SIZE_MAX; // the placed entry before, in the order of their bytes
    for (size_t k = 0; k < count; ++k) {
        const size_t i = sorted.empty() ? k : sorted[k];
        if (lengths_[i].header == 0)
            continue;
        // Comparing neighbours is enough, as begins only rise. An end of 656 before a begin of 656
        // passes; a begin of 655 throws.
        if (previous != SIZE_MAX && (*this)[previous].end > (*this)[i].begin)
            throw EngineError(KZ_E_DAMAGED, "entries " + quoted((*entries_)[previous].shownName(), 200) + " and " +
                                                quoted((*entries_)[i].shownName(), 200) + " share their bytes");
        previous = i;
    }
}

} // namespace kitezip
