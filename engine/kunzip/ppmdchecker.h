// ppmdchecker.h - checks a PPMd entry (method 98) through libarchive's zip reader.
#pragma once

#include "centraldirectory.h"
#include "datacheck.h"
#include "entryreader.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kitezip {

// The len stored bytes of the entry at offset, or null with the verdict set
// (truncated, unreadable). Valid until the next call.
using RawRead = std::function<const uint8_t *(uint64_t offset, size_t len, Verdict &verdict)>;

// No Debian library but libarchive decodes zip's PPMd (variant I, revision 1),
// and libarchive only as part of its own zip reader: it is given a made-up
// local header and then the entry's stored bytes, a chunk at a time, from read.
// The model's memory is checked against kDecoderMemoryLimit before any is
// taken; the data it makes is held to the record as every decoder's is
// (DataCheck), progress after each block. Throws whatever progress throws, and
// std::bad_alloc when libarchive runs out of memory.
Verdict checkPpmd(const CentralRecord &entry, const EntryExtent &extent, const RawRead &read,
                  const EntryReader::Progress &progress);

} // namespace kitezip
