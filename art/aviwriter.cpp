/*
 * Encodes palette frames and assembles them into an AVI file in memory. AddFrame checks a frame
 * against the clip's size and stores it already encoded, through EncodeRle8 and EncodeRow or
 * through EncodeRows. Bytes then lays out the header lists, the frame chunks and the index from
 * those stored frames, using Out to nest chunks whose sizes are known only once they are closed.
 * It changes nothing in the writer, so it can be called again after more frames.
 */
#include "aviwriter.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::uint32_t AvifHasIndex = 0x10;
// Same value as AvifHasIndex, but it goes into the flags of an index entry, not those of the main
// header.
constexpr std::uint32_t AviifKeyframe = 0x10;
constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiRle8 = 1;

// Grows a little-endian byte buffer. Chunks nest by pairing Begin with End, the inner ones closed
// first, so that an outer size takes in the inner chunks together with their padding.
class Out {
public:
    // An id takes four bytes in the file, so the text must have at least four characters; more
    // would be dropped.
    void Id(std::string_view id) { bytes.insert(bytes.end(), id.begin(), id.begin() + 4); }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void U16(std::uint16_t v)
    {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    void Raw(const std::vector<std::uint8_t> &data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    // Starts a chunk (or LIST with its type); returns where its size goes.
    std::size_t Begin(std::string_view id, std::string_view listType = {})
    {
        Id(id);
        const std::size_t at = bytes.size();
        U32(0);
        if (!listType.empty())
            Id(listType);
        return at;
    }
    void End(std::size_t sizeAt)
    {
        // The size counts what follows its own field, hence the 4: with the field at 4 and 19
        // bytes in the buffer it is 11.
        const std::size_t size = bytes.size() - sizeAt - 4;
        for (int i = 0; i < 4; ++i)
            bytes[sizeAt + std::size_t(i)] = std::uint8_t(size >> (8 * i));
        // Chunks start on even offsets, so an odd one gets a pad byte. The size is already written
        // and leaves the pad out.
        if (size & 1u)
            bytes.push_back(0);
    }
    std::vector<std::uint8_t> bytes;
};

// Length of the run of equal pixels starting at x, at most 255.
int RunLength(const std::uint8_t *row, int x, int width)
{
    int n = 1;
    while (x + n < width && n < 255 && row[x + n] == row[x])
        ++n;
    return n;
}

// Emits no end-of-line code; EncodeRle8 adds that. The pixels 5 5 5 7 8 become 03 05 01 07 01 08:
// a run of three, then two runs of one.
void EncodeRow(const std::uint8_t *row, int width, std::vector<std::uint8_t> &out)
{
    int x = 0;
    while (x < width) {
        const int run = RunLength(row, x, width);
        if (run >= 3) {
            out.push_back(std::uint8_t(run));
            out.push_back(row[x]);
            x += run;
            continue;
        }
        // Gather pixels up to the next run of three or more into one literal.
        int end = x;
        // The run at x is shorter than three here, so end moves at least one pixel and the outer
        // loop advances. The 255 limit keeps the length within its byte.
        while (end < width && end - x < 255 && RunLength(row, end, width) < 3)
            ++end;
        const int literal = end - x;
        if (literal < 3) {
            // Literals of one or two pixels are escapes; write them as runs of one instead.
            for (int i = x; i < end; ++i) {
                out.push_back(1);
                out.push_back(row[i]);
            }
        } else {
            out.push_back(0);
            out.push_back(std::uint8_t(literal));
            out.insert(out.end(), row + x, row + end);
            // Literal pixels are padded to an even count, while the length byte keeps the unpadded
            // one.
            if (literal & 1)
                out.push_back(0);
        }
        x = end;
    }
}

} // namespace

TAviWriter::TAviWriter(int width, int height, std::vector<QRgb> palette, std::uint32_t microSecPerFrame,
                       Compression compression)
    : FWidth(width), FHeight(height), FPalette(std::move(palette)), FMicroSecPerFrame(microSecPerFrame),
      FCompression(compression)
{
    // Tests FPalette because the parameter has been moved from by now. One-byte indices can
    // address at most 256 colours.
    if (width <= 0 || height <= 0 || FPalette.empty() || FPalette.size() > 256)
        throw std::invalid_argument("bad clip format");
}

void TAviWriter::AddFrame(const std::vector<std::uint8_t> &indices)
{
    if (indices.size() != std::size_t(FWidth) * std::size_t(FHeight))
        throw std::invalid_argument("frame size differs from the clip's");
    // Both encoders index by width and height without a check of their own, so the size test has
    // to come first.
    FFrames.push_back(FCompression == Compression::Rle8 ? EncodeRle8(indices, FWidth, FHeight) : EncodeRows(indices));
}

std::vector<std::uint8_t> TAviWriter::EncodeRle8(const std::vector<std::uint8_t> &indices, int width, int height)
{
    std::vector<std::uint8_t> out;
    for (int y = height - 1; y >= 0; --y) {
        EncodeRow(indices.data() + std::size_t(y) * std::size_t(width), width, out);
        out.push_back(0);
        out.push_back(y == 0 ? 1 : 0);
    }
    return out;
}

std::vector<std::uint8_t> TAviWriter::EncodeRows(const std::vector<std::uint8_t> &indices) const
{
    // Rows are padded to a multiple of four bytes: a width of 145 gives a stride of 148, and the
    // last three bytes stay zero.
    const std::size_t stride = (std::size_t(FWidth) + 3) / 4 * 4;
    std::vector<std::uint8_t> out(stride * std::size_t(FHeight), 0);
    for (int y = 0; y < FHeight; ++y) {
        const auto *src = indices.data() + std::size_t(FHeight - 1 - y) * std::size_t(FWidth);
        std::copy(src, src + FWidth, out.begin() + std::ptrdiff_t(stride * std::size_t(y)));
    }
    return out;
}

std::vector<std::uint8_t> TAviWriter::Bytes() const
{
    const bool rle = FCompression == Compression::Rle8;
    std::uint32_t largest = 0;
    for (const auto &f : FFrames)
        largest = std::max<std::uint32_t>(largest, std::uint32_t(f.size()));
    const auto frameCount = std::uint32_t(FFrames.size());

    Out o;
    const std::size_t riff = o.Begin("RIFF", "AVI ");
    const std::size_t hdrl = o.Begin("LIST", "hdrl");
    const std::size_t avih = o.Begin("avih");
    for (std::uint32_t v : {FMicroSecPerFrame, largest * 1000000u / std::max(FMicroSecPerFrame, 1u), 0u, AvifHasIndex,
                            frameCount, 0u, 1u, largest, std::uint32_t(FWidth), std::uint32_t(FHeight), 0u, 0u, 0u, 0u})
        o.U32(v);
    o.End(avih);
    const std::size_t strl = o.Begin("LIST", "strl");
    const std::size_t strh = o.Begin("strh");
    o.Id("vids");
    o.Id(rle ? "mrle" : "DIB ");
    // The frame time serves as scale and 1000000 as rate, so 60000 microseconds reads as about
    // 16.7 frames a second.
    for (std::uint32_t v : {0u, 0u, 0u, FMicroSecPerFrame, 1000000u, 0u, frameCount, largest, 0xFFFFFFFFu, 0u})
        o.U32(v);
    for (int v : {0, 0, FWidth, FHeight})
        o.U16(std::uint16_t(v));
    o.End(strh);
    const std::size_t strf = o.Begin("strf");
    o.U32(40);
    o.U32(std::uint32_t(FWidth));
    // A positive height marks the rows as bottom first, which is how both encoders store them.
    o.U32(std::uint32_t(FHeight));
    o.U16(1);
    o.U16(8);
    o.U32(rle ? BiRle8 : BiRgb);
    o.U32(largest);
    o.U32(0);
    o.U32(0);
    o.U32(std::uint32_t(FPalette.size()));
    o.U32(0);
    // Blue goes into the lowest byte, so an entry is stored as blue, green, red, zero.
    for (QRgb c : FPalette)
        o.U32(std::uint32_t(qBlue(c)) | std::uint32_t(qGreen(c)) << 8 | std::uint32_t(qRed(c)) << 16);
    o.End(strf);
    o.End(strl);
    o.End(hdrl);

    const std::size_t movi = o.Begin("LIST", "movi");
    std::vector<std::uint32_t> offsets;
    for (const auto &f : FFrames) {
        // Offsets count from the list type, which sits 4 bytes after the start of the size field,
        // so the first frame's offset is 4.
        offsets.push_back(std::uint32_t(o.bytes.size() - (movi + 4)));
        const std::size_t chunk = o.Begin(rle ? "00dc" : "00db");
        o.Raw(f);
        o.End(chunk);
    }
    o.End(movi);
    const std::size_t idx1 = o.Begin("idx1");
    for (std::size_t i = 0; i < FFrames.size(); ++i) {
        o.Id(rle ? "00dc" : "00db");
        o.U32(AviifKeyframe);
        o.U32(offsets[i]);
        // The unpadded length, the same number End wrote into the frame's chunk.
        o.U32(std::uint32_t(FFrames[i].size()));
    }
    o.End(idx1);
    o.End(riff);
    return o.bytes;
}
