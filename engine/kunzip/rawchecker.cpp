#include "rawchecker.h"

#include "decoders.h"
#include "engineerror.h"
#include "uniquefd.h"

#include "bytes.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <limits>
#include <new>

namespace kitezip {

namespace {

constexpr size_t kChunk = size_t{1} << 20; // progress at least once per MiB
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kPpmd = 98;
constexpr size_t kWindowRead = size_t{64} << 10; // larger reads go straight to the entry's own buffer

Verdict problem(EntryProblem found)
{
    Verdict v;
    v.kind = Verdict::Kind::Problem;
    v.problem = std::move(found);
    return v;
}

Verdict problem(EntryFault fault, std::string detail = {})
{
    return problem(EntryProblem{fault, std::move(detail)});
}

Verdict crcVerdict(uint32_t crc, const CentralRecord &entry)
{
    return crc == entry.crc ? Verdict{} : problem(EntryFault::BadCrc);
}

void put16(std::string &out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string &out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put64(std::string &out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// A local header that says no more than libarchive's reader needs to decode
// the entry: its method, CRC and sizes (zip64 where they need it), a one-letter
// name, no data descriptor. What the archive's own headers say was judged before.
std::string localHeaderFor(const CentralRecord &entry)
{
    const bool wide = entry.size >= 0xFFFFFFFFu || entry.compressedSize >= 0xFFFFFFFFu;
    std::string h;
    put32(h, 0x04034B50u);
    put16(h, wide ? 45 : 20);
    put16(h, 0); // flags
    put16(h, entry.method);
    put32(h, 0); // time and date
    put32(h, entry.crc);
    put32(h, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.compressedSize));
    put32(h, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.size));
    put16(h, 1);
    put16(h, wide ? 20 : 0);
    h += 'x';
    if (wide) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, entry.size);
        put64(h, entry.compressedSize);
    }
    return h;
}

struct ArchiveFree {
    void operator()(archive *a) const { archive_read_free(a); }
};

// The two kinds of stream RawChecker::decodeStream() runs: alike but for how
// far each may decode past the declared size and what each says where its
// data ends.

// ISA-L's inflater, on the checker's own state.
struct IsalStream {
    inflate_state &s;
    // Room for one byte beyond the declared size, no more: data past it is the
    // verdict, whatever damage may follow.
    static constexpr bool kStopsPastSize = true;
    // Every declared byte came out, and yet the stream goes on: the damage
    // shows in the CRC first, as every reader reports it.
    static constexpr bool kCrcFirst = true;

    Decoder::Step step(const uint8_t *in, size_t inLen, size_t &used, uint8_t *out, size_t room, size_t &made)
    {
        s.next_in = const_cast<uint8_t *>(in); // the inflater only reads it
        s.avail_in = static_cast<uint32_t>(inLen);
        s.next_out = out;
        s.avail_out = static_cast<uint32_t>(room);
        const int status = isal_inflate(&s);
        used = inLen - s.avail_in;
        made = room - s.avail_out;
        if (status < 0 || status == ISAL_NEED_DICT)
            return Decoder::Step::Damaged;
        return s.block_state == ISAL_BLOCK_FINISH ? Decoder::Step::End : Decoder::Step::Going;
    }
    bool mayEnd() const { return false; }
    uint64_t memoryNeeded() const { return 0; }
};

// A decoder of decoders.h.
struct LibraryStream {
    Decoder &decoder;
    static constexpr bool kStopsPastSize = false;
    static constexpr bool kCrcFirst = false;

    Decoder::Step step(const uint8_t *in, size_t inLen, size_t &used, uint8_t *out, size_t room, size_t &made)
    {
        return decoder.step(in, inLen, used, out, room, made);
    }
    bool mayEnd() const { return decoder.mayEnd(); }
    uint64_t memoryNeeded() const { return decoder.memoryNeeded(); }
};

} // namespace

// Feeds libarchive the made-up local header, then the entry's stored bytes a chunk at a time.
struct RawChecker::PpmdSource {
    RawChecker &checker;
    const CentralRecord &entry;
    const EntryExtent &extent;
    std::string header;
    bool headerGiven = false;
    uint64_t readIn = 0;
    Verdict failed; // a read that failed: the verdict, whatever libarchive makes of it

    static la_ssize_t read(archive *a, void *self, const void **buffer)
    {
        auto &s = *static_cast<PpmdSource *>(self);
        if (!s.headerGiven) {
            s.headerGiven = true;
            *buffer = s.header.data();
            return static_cast<la_ssize_t>(s.header.size());
        }
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, s.entry.compressedSize - s.readIn));
        if (len == 0)
            return 0;
        const uint8_t *bytes = s.checker.readRaw(s.extent.dataBegin + s.readIn, len, s.failed);
        if (!bytes) {
            archive_set_error(a, EIO, "read failed");
            return -1;
        }
        s.readIn += len;
        *buffer = bytes;
        return static_cast<la_ssize_t>(len);
    }
};

RawChecker::RawChecker(int fd) : fd_(fd), window_(fd, std::numeric_limits<uint64_t>::max()) {}

RawChecker::~RawChecker() = default;

void RawChecker::StreamFree::operator()(inflate_state *state) const
{
    delete state;
}

bool RawChecker::handles(const CentralRecord &entry)
{
    return !entry.encrypted() && (entry.method == kStored || entry.method == kDeflated || entry.method == kPpmd ||
                                  decodable(entry.method));
}

bool RawChecker::isSmall(const CentralRecord &entry)
{
    return !entry.encrypted() && (entry.method == kStored || entry.method == kDeflated) &&
           entry.compressedSize <= kWholeLimit && entry.size <= kWholeLimit;
}

std::optional<EntryProblem> RawChecker::storedSizesProblem(const CentralRecord &entry)
{
    if (entry.encrypted() || entry.method != kStored || entry.compressedSize == entry.size)
        return std::nullopt;
    return EntryProblem{EntryFault::InconsistentHeaders, "its stored size differs from its size"};
}

std::optional<Verdict> RawChecker::withoutData(const CentralRecord &entry)
{
    if (entry.encrypted() || entry.method != kStored || entry.compressedSize != 0 || entry.size != 0)
        return std::nullopt;
    return crcVerdict(0, entry);
}

EntryProblem RawChecker::notChecked(const CentralRecord &entry)
{
    if (entry.encrypted())
        return {EntryFault::Encrypted, {}};
    std::string method = std::to_string(entry.method);
    if (*methodName(entry.method))
        method += std::string(", ") + methodName(entry.method);
    return {EntryFault::UnsupportedMethod, method};
}

const uint8_t *RawChecker::readRaw(uint64_t offset, size_t len, Verdict &verdict)
{
    if (len <= kWindowRead) {
        try {
            if (const uint8_t *bytes = window_.at(offset, len))
                return bytes;
            verdict = problem(EntryFault::Truncated);
            return nullptr;
        } catch (const EngineError &) {
            // Read again on its own below, for the entry's own reason.
        }
    }
    if (in_.size() < len)
        in_.resize(len);
    const ssize_t got = preadFull(fd_, in_.data(), len, offset);
    if (got < 0)
        verdict = problem(EntryFault::Unreadable, systemReason(errno));
    else if (static_cast<size_t>(got) != len)
        verdict = problem(EntryFault::Truncated);
    return got >= 0 && static_cast<size_t>(got) == len ? in_.data() : nullptr;
}

Verdict RawChecker::checkWhole(const CentralRecord &entry, const EntryExtent &extent)
{
    if (entry.method == kDeflated)
        return streamDeflated(entry, extent, nullptr); // one read and one round at this size
    if (auto sizes = storedSizesProblem(entry))
        return problem(std::move(*sizes));
    Verdict verdict;
    const size_t packed = static_cast<size_t>(entry.compressedSize);
    const uint8_t *bytes = readRaw(extent.dataBegin, packed, verdict);
    if (!bytes)
        return verdict;
    return crcVerdict(static_cast<uint32_t>(libdeflate_crc32(0, bytes, packed)), entry);
}

Verdict RawChecker::checkStreaming(const CentralRecord &entry, const EntryExtent &extent,
                                   const EntryReader::Progress &progress)
{
    if (!handles(entry))
        return problem(notChecked(entry));
    if (entry.method == kStored)
        return streamStored(entry, extent, progress);
    if (entry.method == kDeflated)
        return streamDeflated(entry, extent, &progress);
    if (entry.method == kPpmd)
        return streamPpmd(entry, extent, progress);
    return streamDecoded(entry, extent, progress);
}

Verdict RawChecker::streamStored(const CentralRecord &entry, const EntryExtent &extent,
                                 const EntryReader::Progress &progress)
{
    if (auto sizes = storedSizesProblem(entry))
        return problem(std::move(*sizes));
    uint32_t crc = 0;
    Verdict verdict;
    for (uint64_t done = 0; done < entry.size;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size - done));
        const uint8_t *bytes = readRaw(extent.dataBegin + done, len, verdict);
        if (!bytes)
            return verdict;
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, bytes, len));
        done += len;
        progress(done);
    }
    return crcVerdict(crc, entry);
}

// Inlined into each caller, as the loop was before it served two: no call
// more per entry, which shows in archives of many small entries.
template <typename Stream>
[[gnu::always_inline]] inline Verdict RawChecker::decodeStream(Stream &stream, const CentralRecord &entry,
                                                               const EntryExtent &extent,
                                                               const EntryReader::Progress *progress)
{
    // No more room than one round can fill: a small entry does not pay for a
    // chunk's worth of zeroed pages.
    const size_t want =
        Stream::kStopsPastSize && entry.size < kChunk ? static_cast<size_t>(entry.size) + 1 : kChunk;
    if (out_.size() < want)
        out_.resize(want);
    uint64_t readIn = 0;
    const uint8_t *in = nullptr;
    size_t inPos = 0;
    size_t inLen = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;
    Verdict verdict;
    for (;;) {
        if (inPos == inLen && readIn < entry.compressedSize) {
            const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - readIn));
            in = readRaw(extent.dataBegin + readIn, len, verdict);
            if (!in)
                return verdict;
            readIn += len;
            inPos = 0;
            inLen = len;
        }
        const size_t room = Stream::kStopsPastSize
                                ? static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size - produced + 1))
                                : kChunk;
        size_t used = 0;
        size_t made = 0;
        const Decoder::Step step = stream.step(in + inPos, inLen - inPos, used, out_.data(), room, made);
        inPos += used;
        if (step == Decoder::Step::Damaged)
            return problem(EntryFault::DamagedData);
        if (step == Decoder::Step::TooLarge) {
            const uint64_t needed = stream.memoryNeeded();
            return problem(EntryFault::NeedsTooMuchMemory,
                           needed > kDecoderMemoryLimit ? std::to_string((needed + (1 << 20) - 1) >> 20)
                                                        : "more than " + std::to_string(kDecoderMemoryLimit >> 20));
        }
        produced += made;
        if (produced > entry.size)
            return problem(EntryFault::LongData);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, out_.data(), made));
        // Every round reads or makes at most a chunk: progress, and a chance to cancel, per MiB.
        if (progress)
            (*progress)(produced);
        if (step == Decoder::Step::End)
            break;
        if (used == 0 && made == 0) {
            // No way forward: input it cannot take, or all input given and the stream unfinished.
            if (inPos < inLen)
                return problem(EntryFault::DamagedData);
            if (readIn < entry.compressedSize)
                continue;
            if constexpr (Stream::kCrcFirst)
                return problem(produced == entry.size && crc != entry.crc ? EntryFault::BadCrc : EntryFault::EndsEarly);
            if (stream.mayEnd())
                break;
            return problem(EntryFault::EndsEarly);
        }
    }
    if (produced != entry.size)
        return problem(EntryFault::ShortData);
    return crcVerdict(crc, entry);
}

Verdict RawChecker::streamDeflated(const CentralRecord &entry, const EntryExtent &extent,
                                   const EntryReader::Progress *progress)
{
    // The state is large (its window and tables); one per checker serves every entry.
    if (!stream_)
        stream_.reset(new inflate_state);
    inflate_state &s = *stream_;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE; // raw deflate; the CRC is ours to compute
    IsalStream stream{s};
    return decodeStream(stream, entry, extent, progress);
}

Verdict RawChecker::streamPpmd(const CentralRecord &entry, const EntryExtent &extent,
                               const EntryReader::Progress &progress)
{
    // PPMd in zip (variant I, revision 1) opens with two bytes: the model's order,
    // its memory in MiB less one, and how it restarts when full. The memory is
    // what the decoder allocates; the field's 8 bits keep it within 256 MiB.
    Verdict verdict;
    if (entry.compressedSize >= 2) {
        const uint8_t *params = readRaw(extent.dataBegin, 2, verdict);
        if (!params)
            return verdict;
        const uint64_t model = (uint64_t{(get16(params) >> 4) & 0xFFu} + 1) << 20;
        if (model > kDecoderMemoryLimit)
            return problem(EntryFault::NeedsTooMuchMemory, std::to_string(model >> 20));
    }
    // libarchive decodes up to the size its header declares and no further: one byte
    // more than ours lets data beyond the declared size show, and makes it read the
    // stream's end mark after a sound entry's last byte.
    CentralRecord declared = entry;
    declared.size = std::min<uint64_t>(entry.size, UINT64_MAX - 1) + 1;
    PpmdSource source{*this, entry, extent, localHeaderFor(declared), false, 0, {}};
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader)
        throw std::bad_alloc();
    archive_read_support_format_zip_streamable(reader.get());
    archive_entry *header = nullptr;
    if (archive_read_open(reader.get(), &source, nullptr, &PpmdSource::read, nullptr) != ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &header) < ARCHIVE_WARN)
        return source.failed.kind == Verdict::Kind::Problem ? source.failed : problem(EntryFault::DamagedData);
    uint64_t produced = 0;
    uint32_t crc = 0;
    for (;;) {
        const void *block = nullptr;
        size_t made = 0;
        la_int64_t at = 0;
        // A block of at most what libarchive's reader decodes at once, a fraction of a MiB.
        const int status = archive_read_data_block(reader.get(), &block, &made, &at);
        if (source.failed.kind == Verdict::Kind::Problem)
            return source.failed;
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN || static_cast<uint64_t>(at) != produced) {
            // Where the stream stops at a sound entry's end, its end mark is no symbol:
            // the data it made is the verdict.
            if (produced == entry.size)
                return crcVerdict(crc, entry);
            if (archive_errno(reader.get()) == ENOMEM)
                throw std::bad_alloc();
            return problem(EntryFault::DamagedData);
        }
        produced += made;
        if (produced > entry.size)
            return problem(EntryFault::LongData);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, block, made));
        progress(produced);
        if (status == ARCHIVE_WARN)
            break; // libarchive's own checks at its end; ours follow
    }
    if (produced != entry.size)
        return problem(EntryFault::ShortData);
    return crcVerdict(crc, entry);
}

Verdict RawChecker::streamDecoded(const CentralRecord &entry, const EntryExtent &extent,
                                  const EntryReader::Progress &progress)
{
    const std::unique_ptr<Decoder> decoder = makeDecoder(entry);
    LibraryStream stream{*decoder};
    return decodeStream(stream, entry, extent, &progress);
}

} // namespace kitezip
