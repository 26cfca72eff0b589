#include "rawchecker.h"

#include "decoders.h"
#include "engineerror.h"
#include "methods.h"
#include "ppmdchecker.h"
#include "uniquefd.h"

#include <cerrno>
#include <isa-l/igzip_lib.h>
#include <limits>

namespace kitezip {

namespace {

constexpr size_t kWindowRead = size_t{64} << 10; // larger reads go straight to the entry's own buffer

// The problem of data that needs more memory than a decoder may take: how many
// MiB, where the decoder could tell.
Verdict tooLarge(uint64_t needed)
{
    return problem(EntryFault::NeedsTooMuchMemory,
                   needed > kDecoderMemoryLimit ? std::to_string((needed + (1 << 20) - 1) >> 20)
                                                : "more than " + std::to_string(kDecoderMemoryLimit >> 20));
}

// The two kinds of stream RawChecker::decodeStream() runs: alike but for how
// far each may decode past the declared size and what each says where its
// data ends.

// ISA-L's inflater, on the checker's own state.
struct IsalStream {
    inflate_state &s;
    // Room for one byte beyond the declared size, no more: data past it is the
    // verdict, whatever damage may follow.
    static constexpr bool kStopsPastSize = true;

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
    // All its input taken and the stream unfinished. Where every declared byte
    // came out, the damage shows in the CRC first, as every reader reports it.
    static std::optional<Verdict> unfinished(const DataCheck &data)
    {
        return problem(data.whole() && !data.crcMatches() ? EntryFault::BadCrc : EntryFault::EndsEarly);
    }
    uint64_t memoryNeeded() const { return 0; }
};

// A decoder of decoders.h.
struct LibraryStream {
    Decoder &decoder;
    static constexpr bool kStopsPastSize = false;

    Decoder::Step step(const uint8_t *in, size_t inLen, size_t &used, uint8_t *out, size_t room, size_t &made)
    {
        return decoder.step(in, inLen, used, out, room, made);
    }
    // All its input taken and the stream unfinished: its data ends there where
    // its format allows that, else early.
    std::optional<Verdict> unfinished(const DataCheck &) const
    {
        if (decoder.mayEnd())
            return std::nullopt;
        return problem(EntryFault::EndsEarly);
    }
    uint64_t memoryNeeded() const { return decoder.memoryNeeded(); }
};

} // namespace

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
    return crcVerdict(crc32Of(bytes, packed), entry);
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
        crc = crc32Of(bytes, len, crc);
        done += len;
        progress(done);
    }
    return crcVerdict(crc, entry);
}

// The entry's stored bytes on their way into a decoder: a chunk read at a
// time, the next once the decoder has taken all of the last.
struct RawChecker::StreamInput {
    const uint8_t *bytes = nullptr;
    size_t pos = 0;
    size_t len = 0;
    uint64_t readIn = 0; // of the entry's stored bytes

    bool allRead(const CentralRecord &entry) const { return readIn == entry.compressedSize; }
};

inline bool RawChecker::refill(StreamInput &input, const CentralRecord &entry, const EntryExtent &extent,
                               Verdict &verdict)
{
    if (input.pos < input.len || input.allRead(entry))
        return true;
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - input.readIn));
    input.bytes = readRaw(extent.dataBegin + input.readIn, len, verdict);
    if (!input.bytes)
        return false;
    input.readIn += len;
    input.pos = 0;
    input.len = len;
    return true;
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
    StreamInput input;
    DataCheck data(entry);
    Verdict verdict;
    for (;;) {
        if (!refill(input, entry, extent, verdict))
            return verdict;
        const size_t room = Stream::kStopsPastSize
                                ? static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size - data.made() + 1))
                                : kChunk;
        size_t used = 0;
        size_t made = 0;
        const Decoder::Step step =
            stream.step(input.bytes + input.pos, input.len - input.pos, used, out_.data(), room, made);
        input.pos += used;
        if (step == Decoder::Step::Damaged)
            return problem(EntryFault::DamagedData);
        if (step == Decoder::Step::TooLarge)
            return tooLarge(stream.memoryNeeded());
        if (!data.add(out_.data(), made))
            return DataCheck::longData();
        // Every round reads or makes at most a chunk: progress, and a chance to cancel, per MiB.
        if (progress)
            (*progress)(data.made());
        if (step == Decoder::Step::End)
            break;
        if (used == 0 && made == 0) {
            // No way forward: input it cannot take, or all input given and the stream unfinished.
            if (input.pos < input.len)
                return problem(EntryFault::DamagedData);
            if (!input.allRead(entry))
                continue;
            if (auto unfinished = stream.unfinished(data))
                return *unfinished;
            break;
        }
    }
    return data.atEnd();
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
    const RawRead read = [this](uint64_t offset, size_t len, Verdict &verdict) {
        return readRaw(offset, len, verdict);
    };
    return checkPpmd(entry, extent, read, progress);
}

Verdict RawChecker::streamDecoded(const CentralRecord &entry, const EntryExtent &extent,
                                  const EntryReader::Progress &progress)
{
    const std::unique_ptr<Decoder> decoder = makeDecoder(entry);
    LibraryStream stream{*decoder};
    return decodeStream(stream, entry, extent, &progress);
}

} // namespace kitezip
