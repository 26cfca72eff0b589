#include "ppmdchecker.h"

#include "bytes.h"
#include "decoder.h"
#include "methods.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kitezip {

namespace {

// A local header that says no more than libarchive's reader needs to decode
// the entry: its method, CRC and sizes (zip64 where they need it), a one-letter
// name, no data descriptor. What the archive's own headers say was judged before.
std::vector<uint8_t> localHeaderFor(const CentralRecord &entry)
{
    const bool wide = entry.size >= 0xFFFFFFFFu || entry.compressedSize >= 0xFFFFFFFFu;
    std::vector<uint8_t> h;
    append32(h, kLocalSig);
    append16(h, wide ? 45 : 20);
    append16(h, 0); // flags
    append16(h, entry.method);
    append32(h, 0); // time and date
    append32(h, entry.crc);
    append32(h, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.compressedSize));
    append32(h, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.size));
    append16(h, 1);
    append16(h, wide ? 20 : 0);
    h.push_back('x');
    if (wide) {
        append16(h, 0x0001); // the zip64 field
        append16(h, 16);
        append64(h, entry.size);
        append64(h, entry.compressedSize);
    }
    return h;
}

// PPMd in zip opens with two bytes: the model's order, its memory in MiB less
// one, and how it restarts when full. The memory is what the decoder allocates;
// the field's 8 bits keep it within 256 MiB. The problem when that is too
// much, or a read's; nothing when the model may be made.
std::optional<Verdict> modelProblem(const CentralRecord &entry, const EntryExtent &extent, const RawRead &read)
{
    if (entry.compressedSize < 2)
        return std::nullopt; // too short to hold a model: libarchive's verdict
    Verdict verdict;
    const uint8_t *params = read(extent.dataBegin, 2, verdict);
    if (!params)
        return verdict;
    const uint64_t model = (uint64_t{(get16(params) >> 4) & 0xFFu} + 1) << 20;
    if (model > kDecoderMemoryLimit)
        return problem(EntryFault::NeedsTooMuchMemory, std::to_string(model >> 20));
    return std::nullopt;
}

// Feeds libarchive the made-up local header, then the entry's stored bytes a chunk at a time.
struct Source {
    const CentralRecord &entry;
    const EntryExtent &extent;
    const RawRead &raw;
    std::vector<uint8_t> header;
    bool headerGiven = false;
    uint64_t readIn = 0;
    Verdict failed; // a read that failed: the verdict, whatever libarchive makes of it

    bool hasFailed() const { return failed.kind == Verdict::Kind::Problem; }

    static la_ssize_t read(archive *a, void *self, const void **buffer)
    {
        auto &s = *static_cast<Source *>(self);
        if (!s.headerGiven) {
            s.headerGiven = true;
            *buffer = s.header.data();
            return static_cast<la_ssize_t>(s.header.size());
        }
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, s.entry.compressedSize - s.readIn));
        if (len == 0)
            return 0;
        const uint8_t *bytes = s.raw(s.extent.dataBegin + s.readIn, len, s.failed);
        if (!bytes) {
            archive_set_error(a, EIO, "read failed");
            return -1;
        }
        s.readIn += len;
        *buffer = bytes;
        return static_cast<la_ssize_t>(len);
    }
};

struct ArchiveFree {
    void operator()(archive *a) const { archive_read_free(a); }
};

} // namespace

Verdict checkPpmd(const CentralRecord &entry, const EntryExtent &extent, const RawRead &read,
                  const EntryReader::Progress &progress)
{
    if (auto found = modelProblem(entry, extent, read))
        return *found;
    // libarchive decodes up to the size its header declares and no further: one byte
    // more than ours lets data beyond the declared size show, and makes it read the
    // stream's end mark after a sound entry's last byte.
    CentralRecord declared = entry;
    declared.size = std::min<uint64_t>(entry.size, UINT64_MAX - 1) + 1;
    Source source{entry, extent, read, localHeaderFor(declared), false, 0, {}};
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader)
        throw std::bad_alloc();
    archive_read_support_format_zip_streamable(reader.get());
    archive_entry *header = nullptr;
    if (archive_read_open(reader.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &header) < ARCHIVE_WARN)
        return source.hasFailed() ? source.failed : problem(EntryFault::DamagedData);
    DataCheck data(entry);
    for (;;) {
        const void *block = nullptr;
        size_t made = 0;
        la_int64_t at = 0;
        // A block of at most what libarchive's reader decodes at once, a fraction of a MiB.
        const int status = archive_read_data_block(reader.get(), &block, &made, &at);
        if (source.hasFailed())
            return source.failed;
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN || static_cast<uint64_t>(at) != data.made()) {
            // Where the stream stops at a sound entry's end, its end mark is no symbol:
            // the data it made is the verdict.
            if (data.whole())
                return data.atEnd();
            if (archive_errno(reader.get()) == ENOMEM)
                throw std::bad_alloc();
            return problem(EntryFault::DamagedData);
        }
        if (!data.add(block, made))
            return DataCheck::longData();
        progress(data.made());
        if (status == ARCHIVE_WARN)
            break; // libarchive's own checks at its end; ours follow
    }
    return data.atEnd();
}

} // namespace kitezip
