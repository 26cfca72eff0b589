#include "rawchecker.h"

#include "decoders.h"
#include "engineerror.h"
#include "uniquefd.h"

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

} // namespace

RawChecker::RawChecker(int fd) : fd_(fd), window_(fd, std::numeric_limits<uint64_t>::max()) {}

RawChecker::~RawChecker() = default;

void RawChecker::StreamFree::operator()(inflate_state *state) const
{
    delete state;
}

bool RawChecker::handles(const CentralRecord &entry)
{
    return !entry.encrypted() && (entry.method == kStored || entry.method == kDeflated || decodable(entry.method));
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
                                   const EntryChecker::Progress &progress)
{
    if (!handles(entry))
        return problem(notChecked(entry));
    if (entry.method == kStored)
        return streamStored(entry, extent, progress);
    if (entry.method == kDeflated)
        return streamDeflated(entry, extent, &progress);
    return streamDecoded(entry, extent, progress);
}

Verdict RawChecker::streamStored(const CentralRecord &entry, const EntryExtent &extent,
                                 const EntryChecker::Progress &progress)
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

Verdict RawChecker::streamDeflated(const CentralRecord &entry, const EntryExtent &extent,
                                   const EntryChecker::Progress *progress)
{
    // The state is large (its window and tables); one per checker serves every entry.
    if (!stream_)
        stream_.reset(new inflate_state);
    inflate_state &s = *stream_;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE; // raw deflate; the CRC is ours to compute
    if (out_.size() < kChunk)
        out_.resize(kChunk);
    uint64_t readIn = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;
    Verdict verdict;
    for (;;) {
        if (s.avail_in == 0 && readIn < entry.compressedSize) {
            const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - readIn));
            const uint8_t *bytes = readRaw(extent.dataBegin + readIn, len, verdict);
            if (!bytes)
                return verdict;
            readIn += len;
            s.next_in = const_cast<uint8_t *>(bytes); // the inflater only reads it
            s.avail_in = static_cast<uint32_t>(len);
        }
        const uint32_t inBefore = s.avail_in;
        // Room for one byte beyond the declared size, no more: data past it is the
        // verdict, whatever damage may follow.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size - produced + 1));
        s.next_out = out_.data();
        s.avail_out = static_cast<uint32_t>(room);
        const int status = isal_inflate(&s);
        if (status < 0 || status == ISAL_NEED_DICT)
            return problem(EntryFault::DamagedData);
        const size_t made = room - s.avail_out;
        produced += made;
        if (produced > entry.size)
            return problem(EntryFault::LongData);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, out_.data(), made));
        // Every round reads or makes at most a chunk: progress, and a chance to cancel, per MiB.
        if (progress)
            (*progress)(produced);
        if (s.block_state == ISAL_BLOCK_FINISH)
            break;
        if (made == 0 && s.avail_in == inBefore) {
            // No way forward: all input given and the stream unfinished, or input it cannot take.
            // Every declared byte came out, and yet the stream goes on: the
            // damage shows in the CRC first, as every reader reports it.
            if (s.avail_in == 0 && readIn == entry.compressedSize)
                return problem(produced == entry.size && crc != entry.crc ? EntryFault::BadCrc : EntryFault::EndsEarly);
            if (s.avail_in != 0)
                return problem(EntryFault::DamagedData);
        }
    }
    if (produced != entry.size)
        return problem(EntryFault::ShortData);
    return crcVerdict(crc, entry);
}

Verdict RawChecker::streamDecoded(const CentralRecord &entry, const EntryExtent &extent,
                                  const EntryChecker::Progress &progress)
{
    const std::unique_ptr<Decoder> decoder = makeDecoder(entry);
    if (out_.size() < kChunk)
        out_.resize(kChunk);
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
        size_t used = 0;
        size_t made = 0;
        const Decoder::Step step = decoder->step(in + inPos, inLen - inPos, used, out_.data(), kChunk, made);
        inPos += used;
        if (step == Decoder::Step::Damaged)
            return problem(EntryFault::DamagedData);
        if (step == Decoder::Step::TooLarge) {
            const uint64_t needed = decoder->memoryNeeded();
            return problem(EntryFault::NeedsTooMuchMemory,
                           needed > kDecoderMemoryLimit ? std::to_string((needed + (1 << 20) - 1) >> 20)
                                                        : "more than " + std::to_string(kDecoderMemoryLimit >> 20));
        }
        produced += made;
        if (produced > entry.size)
            return problem(EntryFault::LongData);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, out_.data(), made));
        // Every round reads or makes at most a chunk: progress, and a chance to cancel, per MiB.
        progress(produced);
        if (step == Decoder::Step::End)
            break;
        if (used == 0 && made == 0) {
            if (inPos < inLen)
                return problem(EntryFault::DamagedData);
            if (readIn < entry.compressedSize)
                continue;
            if (decoder->mayEnd())
                break;
            return problem(EntryFault::EndsEarly);
        }
    }
    if (produced != entry.size)
        return problem(EntryFault::ShortData);
    return crcVerdict(crc, entry);
}

} // namespace kitezip
