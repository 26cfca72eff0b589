/*
 * Turns the compressed bytes of bzip2, LZMA, xz, Zstandard and Deflate64 entries back into data,
 * by fitting each library's streaming decoder, or Inflate64, to the one step() protocol.
 * makeDecoder() picks the decoder by the entry's method number. A decoder keeps its place in the
 * stream between calls, so one object serves one entry and must get the bytes in order. Going is
 * returned even when a call moved nothing, so the caller has to watch consumed and produced to
 * notice a stream that stalls. Running out of memory leaves as std::bad_alloc and is never
 * reported as damage.
 */
#include "decoders.h"

#include "bytes.h"
#include "inflate64.h"
#include "methods.h"

#include <algorithm>
#include <bzlib.h>
#include <lzma.h>
#include <new>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

namespace kitezip {

namespace {

class Bzip2Decoder : public Decoder {
public:
    Bzip2Decoder()
    {
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK)
            throw std::bad_alloc();
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }

    Step step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
              size_t &produced) override
    {
        // bzlib counts in unsigned int; the caller's chunks are far smaller.
        stream_.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
        stream_.avail_in = static_cast<unsigned>(inLen);
        stream_.next_out = reinterpret_cast<char *>(out);
        stream_.avail_out = static_cast<unsigned>(outCap);
        // BZ_OK covers both missing input and a full output buffer; avail_in and avail_out tell
        // which. With 100 bytes offered and 30 left in avail_in, consumed becomes 70.
        const int status = BZ2_bzDecompress(&stream_);
        consumed = inLen - stream_.avail_in;
        produced = outCap - stream_.avail_out;
        switch (status) {
        case BZ_OK:
            return Step::Going;
        case BZ_STREAM_END:
            return Step::End;
        case BZ_MEM_ERROR:
            throw std::bad_alloc();
        default:
            return Step::Damaged;
        }
    }

private:
    bz_stream stream_{};
};

// liblzma for both LZMA in zip's framing and whole .xz streams.
class LzmaStream {
public:
    ~LzmaStream() { lzma_end(&stream_); }

    Decoder::Step code(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
                       size_t &produced)
    {
        stream_.next_in = in;
        stream_.avail_in = inLen;
        stream_.next_out = out;
        stream_.avail_out = outCap;
        // LZMA_RUN even when the input has run out: a truncated stream then yields no progress,
        // not an error, and noticing it is left to the caller.
        const lzma_ret status = lzma_code(&stream_, LZMA_RUN);
        consumed = inLen - stream_.avail_in;
        produced = outCap - stream_.avail_out;
        return stepFor(status);
    }

    static Decoder::Step stepFor(lzma_ret status)
    {
        switch (status) {
        case LZMA_OK:
        case LZMA_BUF_ERROR: // no progress possible: the caller sees nothing moved
            return Decoder::Step::Going;
        case LZMA_STREAM_END:
            return Decoder::Step::End;
        case LZMA_MEMLIMIT_ERROR:
            return Decoder::Step::TooLarge;
        case LZMA_MEM_ERROR:
            throw std::bad_alloc();
        default:
            return Decoder::Step::Damaged;
        }
    }

    // The initial value makes lzma_end() harmless on a stream that never got a decoder, as when an
    // LZMA entry ends inside its 9-byte header.
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

class XzDecoder : public Decoder {
public:
    XzDecoder()
    {
        // The limit makes liblzma stop with LZMA_MEMLIMIT_ERROR, which stepFor() turns into
        // TooLarge. Without LZMA_CONCATENATED in the flags, decoding ends after the first .xz
        // stream.
        const lzma_ret status = lzma_stream_decoder(&lzma_.stream_, kDecoderMemoryLimit, 0);
        if (status != LZMA_OK)
            throw std::bad_alloc();
    }

    Step step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
              size_t &produced) override
    {
        return lzma_.code(in, inLen, consumed, out, outCap, produced);
    }

    // After a memory limit error liblzma gives here the amount the stream would have needed.
    uint64_t memoryNeeded() const override { return lzma_memusage(&lzma_.stream_); }

private:
    LzmaStream lzma_;
};

// Zip's LZMA: a 2-byte version, a 2-byte length of the properties, the 5
// properties bytes (lc/lp/pb and the dictionary size), then a raw LZMA1
// stream that may or may not end with an end marker.
class ZipLzmaDecoder : public Decoder {
public:
    // The declared size matters twice in begin(): it caps the dictionary and tells the decoder
    // where the data stops.
    explicit ZipLzmaDecoder(uint64_t size) : size_(size) {}

    Step step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
              size_t &produced) override
    {
        consumed = 0;
        produced = 0;
        // The header may arrive in pieces. Given 3 bytes and then 100, the first call stores 3 and
        // returns Going; the second takes the missing 6, sets up the decoder and passes it the
        // other 94.
        if (!started_) {
            const size_t take = std::min(inLen, sizeof header_ - headerLen_);
            std::copy(in, in + take, header_ + headerLen_);
            headerLen_ += take;
            consumed = take;
            // Checked as soon as the length field is in, since any other length would put the
            // start of the LZMA stream elsewhere.
            if (headerLen_ >= 4 && get16(header_ + 2) != 5)
                return Step::Damaged;
            if (headerLen_ < sizeof header_)
                return Step::Going;
            const Step begun = begin();
            if (begun != Step::Going)
                return begun;
            in += take;
            inLen -= take;
        }
        size_t used = 0;
        const Step step = lzma_.code(in, inLen, used, out, outCap, produced);
        // Added to the header bytes already counted in this call, so the caller advances past
        // both.
        consumed += used;
        return step;
    }

private:
    Step begin()
    {
        started_ = true;
        // One byte packs three numbers as lc + 9 * (lp + 5 * pb). 93 gives lc 3, then 10, which
        // splits into lp 0 and pb 2. The largest valid value is 224.
        unsigned props = header_[4];
        if (props >= 9 * 5 * 5)
            return Step::Damaged;
        lzma_options_lzma options{};
        options.lc = props % 9;
        props /= 9;
        options.lp = props % 5;
        options.pb = props / 5;
        // The dictionary never needs to be larger than the data it decodes.
        const uint64_t dict = std::max<uint64_t>(4096, std::min<uint64_t>(get32(header_ + 5), size_));
        // The cap comes first, so a header asking for 1 GiB over 10000 bytes of data needs only
        // 10000. TooLarge therefore takes both a dictionary and a declared size above the limit.
        if (dict > kDecoderMemoryLimit) {
            needed_ = dict;
            return Step::TooLarge;
        }
        options.dict_size = static_cast<uint32_t>(dict);
        // Knowing the size, the decoder stops there, end marker or not.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        // The 64-bit size goes in as two halves: 5 GiB is low 0x40000000, high 1.
        options.ext_size_low = static_cast<uint32_t>(size_);
        options.ext_size_high = static_cast<uint32_t>(size_ >> 32);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret status = lzma_raw_decoder(&lzma_.stream_, filters);
        if (status == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        // liblzma also refuses combinations the range check lets through, such as lc + lp above 4;
        // they count as damage.
        return status == LZMA_OK ? Step::Going : Step::Damaged;
    }

public:
    uint64_t memoryNeeded() const override { return needed_; }

private:
    uint64_t size_;
    uint64_t needed_ = 0;
    uint8_t header_[9] = {};
    size_t headerLen_ = 0;
    bool started_ = false;
    LzmaStream lzma_;
};

class ZstdDecoder : public Decoder {
public:
    ZstdDecoder() : context_(ZSTD_createDCtx())
    {
        if (!context_)
            throw std::bad_alloc();
        // A window of 2^28 bytes is kDecoderMemoryLimit.
        ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, 28);
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
    // The context is a raw pointer freed in the destructor, so a copy would free it twice.
    ZstdDecoder(const ZstdDecoder &) = delete;
    ZstdDecoder &operator=(const ZstdDecoder &) = delete;

    Step step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
              size_t &produced) override
    {
        ZSTD_inBuffer input{in, inLen, 0};
        ZSTD_outBuffer output{out, outCap, 0};
        const size_t status = ZSTD_decompressStream(context_, &output, &input);
        consumed = input.pos;
        produced = output.pos;
        if (ZSTD_isError(status)) {
            switch (ZSTD_getErrorCode(status)) {
            case ZSTD_error_frameParameter_windowTooLarge: {
                // Known when the frame's header is at the start of this input, as the first one is.
                ZSTD_frameHeader header{};
                // Zero means the whole header was parsed. Otherwise needed_ stays 0, which
                // memoryNeeded() defines as unknown.
                if (ZSTD_getFrameHeader(&header, in, inLen) == 0)
                    needed_ = header.windowSize;
                return Step::TooLarge;
            }
            case ZSTD_error_memory_allocation:
                throw std::bad_alloc();
            default:
                return Step::Damaged;
            }
        }
        // Zero: a frame ended and is flushed; another one may follow. A call
        // that moved nothing says only how much the next frame's header wants.
        if (input.pos != 0 || output.pos != 0)
            frameEnded_ = status == 0;
        // End is never returned, because another frame could follow; whether the data is complete
        // is answered by mayEnd().
        return Step::Going;
    }

    // False before the first frame ends and again once a following frame has begun, so data cut
    // off inside a frame does not pass as complete.
    bool mayEnd() const override { return frameEnded_; }
    uint64_t memoryNeeded() const override { return needed_; }

private:
    ZSTD_DCtx *context_;
    uint64_t needed_ = 0;
    bool frameEnded_ = false;
};

} // namespace

// Must list the same methods as the switch in makeDecoder(), which returns null for any other.
bool decodable(uint16_t method)
{
    return method == kDeflate64 || method == kBzip2 || method == kLzma || method == kZstdOld || method == kZstd ||
           method == kXz;
}

std::unique_ptr<Decoder> makeDecoder(const CentralRecord &entry)
{
    switch (entry.method) {
    case kDeflate64:
        return std::make_unique<Inflate64>();
    case kBzip2:
        return std::make_unique<Bzip2Decoder>();
    case kLzma:
        return std::make_unique<ZipLzmaDecoder>(entry.size);
    case kZstdOld:
    case kZstd:
        return std::make_unique<ZstdDecoder>();
    case kXz:
        return std::make_unique<XzDecoder>();
    default:
        return nullptr;
    }
}

} // namespace kitezip
