/*
 * Parses an AVI file from memory and decodes its frames into QImages. The constructor drives the
 * work: it walks the chunks, reads size, format and palette from the header list, gathers the
 * frame chunks from the movie list, checks stream count and decoded size, and then decodes. Until
 * that last step the chunks are spans into the caller's bytes, so those must stay alive during
 * construction but not after it. Failures leave through Error, and no half-read clip results.
 */
#include "taviclip.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiRle8 = 1;
constexpr std::size_t BitmapInfoHeaderSize = 40;

// Puts the value together byte by byte, so the result depends on neither the host's byte order nor
// alignment. A field that does not fit throws.
std::uint32_t Le32(Bytes b, std::size_t at)
{
    if (at + 4 > b.size())
        throw TAviClip::Error("field past the end of its chunk");
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t Le16(Bytes b, std::size_t at)
{
    if (at + 2 > b.size())
        throw TAviClip::Error("field past the end of its chunk");
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

// Too little data counts as no match instead of an error, so callers can probe without checking
// the length first. The id must have four characters.
bool IdIs(Bytes b, std::size_t at, std::string_view id)
{
    return at + 4 <= b.size() && std::memcmp(b.data() + at, id.data(), 4) == 0;
}

// Calls visit(id, data) for each chunk of a list body. A chunk that claims more bytes than its
// parent holds means the clip was cut short or is damaged; a few stray bytes at the very end
// (less than a chunk header) are padding and are skipped.
template <typename Visit>
void ForEachChunk(Bytes list, Visit visit)
{
    std::size_t at = 0;
    while (list.size() - at >= 8) {
        const std::uint32_t size = Le32(list, at + 4);
        // Written as a subtraction so that a huge size cannot overflow; the loop condition
        // guarantees the 8 bytes taken off here.
        if (size > list.size() - at - 8)
            throw TAviClip::Error("chunk runs past the end of its list");
        visit(list.subspan(at, 4), list.subspan(at + 8, size));
        // The pad byte after an odd chunk is not part of its size.
        at += 8 + std::size_t(size) + (size & 1u);
        // The last chunk may lack its pad byte: a size of 3 in an 11-byte list moves at to 12.
        // Without the break, the unsigned subtraction in the loop condition would wrap.
        if (at > list.size())
            break;
    }
}

// A match also proves that data holds the four type bytes, so callers can take subspan(4) without
// a check.
bool IsList(Bytes id, Bytes data, std::string_view type)
{
    return IdIs(id, 0, "LIST") && IdIs(data, 0, type);
}

} // namespace

TAviClip::TAviClip(Bytes bytes)
{
    if (bytes.size() > MaxFileBytes)
        throw Error("file too large");
    if (!IdIs(bytes, 0, "RIFF") || !IdIs(bytes, 8, "AVI "))
        throw Error("not a RIFF AVI file");
    const std::uint32_t riffSize = Le32(bytes, 4);
    // The id test at 8 has proved at least 12 bytes, so the subtraction cannot wrap. The size
    // counts from byte 8 and takes in the type, hence the minimum of 4 and the body of riffSize -
    // 4 bytes at 12. Bytes beyond it are ignored.
    if (riffSize < 4 || riffSize > bytes.size() - 8)
        throw Error("file cut short");

    bool haveHeader = false;
    std::vector<Bytes> frameChunks;
    bool haveMovie = false;
    // The first header list and the first movie list after it count; further ones are skipped, as
    // is a movie list ahead of the header.
    ForEachChunk(bytes.subspan(12, riffSize - 4), [&](Bytes id, Bytes data) {
        if (IsList(id, data, "hdrl") && !haveHeader) {
            ReadHeaderList(data.subspan(4));
            haveHeader = true;
        } else if (IsList(id, data, "movi") && haveHeader && !haveMovie) {
            CollectFrames(data.subspan(4), frameChunks);
            haveMovie = true;
        }
    });
    if (!haveHeader || !haveMovie)
        throw Error("header or movie list missing");
    if (FVideoStreams != 1 || FOtherStreams != 0)
        throw Error("not exactly one video stream");
    if (frameChunks.empty())
        throw Error("no frames");
    // Four bytes a pixel, as in Format_RGB32. In 64 bits the product cannot overflow, given
    // MaxSide and MaxFrames. Four frames of 4096 x 4096 come to exactly the limit and still pass.
    const std::uint64_t decoded = std::uint64_t(FWidth) * std::uint64_t(FHeight) * 4u * frameChunks.size();
    if (decoded > MaxDecodedBytes)
        throw Error("frames too large");
    DecodeFrames(frameChunks);
}

void TAviClip::ReadHeaderList(Bytes list)
{
    int streamIndex = 0;
    ForEachChunk(list, [&](Bytes id, Bytes data) {
        if (IdIs(id, 0, "avih"))
            FMicroSecPerFrame = Le32(data, 0);
        else if (IsList(id, data, "strl"))
            ReadStreamList(data.subspan(4), streamIndex++);
    });
}

void TAviClip::ReadStreamList(Bytes list, int streamIndex)
{
    Bytes header, format;
    bool haveHeader = false, haveFormat = false;
    // Both chunks are gathered before either is read, because the stream header decides whether
    // the format describes video.
    ForEachChunk(list, [&](Bytes id, Bytes data) {
        if (IdIs(id, 0, "strh") && !haveHeader) {
            header = data;
            haveHeader = true;
        } else if (IdIs(id, 0, "strf") && !haveFormat) {
            format = data;
            haveFormat = true;
        }
    });
    if (!haveHeader)
        throw Error("stream without a header");
    // CollectFrames takes chunks of stream 00, so the video must be the first stream. A second
    // video stream counts as another stream, and the constructor refuses the clip.
    if (!IdIs(header, 0, "vids") || streamIndex != 0) {
        ++FOtherStreams;
        return;
    }
    if (!haveFormat)
        throw Error("video stream without a format");
    ++FVideoStreams;
    // A main header that leaves the frame time open falls back to the stream's rate.
    if (FMicroSecPerFrame == 0 && header.size() >= 28) {
        const std::uint64_t scale = Le32(header, 20), rate = Le32(header, 24);
        // A scale of 1 and a rate of 15 give 66666 microseconds. A result too large for 32 bits is
        // capped, and a rate of 0 leaves the time at 0.
        if (rate != 0)
            FMicroSecPerFrame = std::uint32_t(std::min<std::uint64_t>(scale * 1000000u / rate, UINT32_MAX));
    }
    ReadFormat(format);
}

void TAviClip::ReadFormat(Bytes strf)
{
    const std::uint32_t headerSize = Le32(strf, 0);
    // At least 40 bytes are present after this, so the fixed fields below lie inside the chunk.
    if (headerSize < BitmapInfoHeaderSize || headerSize > strf.size())
        throw Error("bad bitmap header");
    const auto width = std::int32_t(Le32(strf, 4));
    const auto height = std::int32_t(Le32(strf, 8));
    FBitCount = Le16(strf, 14);
    FCompression = Le32(strf, 16);
    const std::uint32_t colorsUsed = Le32(strf, 32);

    // The lower bound on height is tested before the sign is flipped further down, so the negation
    // cannot overflow.
    if (width <= 0 || width > MaxSide || height == 0 || height < -MaxSide || height > MaxSide)
        throw Error("bad frame size");
    const bool rgbOk = FCompression == BiRgb && (FBitCount == 8 || FBitCount == 24);
    // RLE8 needs a positive height because DecodeRle8 counts its lines from the bottom.
    const bool rleOk = FCompression == BiRle8 && FBitCount == 8 && height > 0;
    if (!rgbOk && !rleOk)
        throw Error("unsupported frame format");
    FWidth = width;
    FHeight = height < 0 ? -height : height;
    FTopDown = height < 0;

    if (FBitCount == 8) {
        // Colours the header leaves out stay black rather than reading past the chunk.
        FPalette.assign(256, qRgb(0, 0, 0));
        const std::size_t declared = colorsUsed == 0 ? 256 : std::min<std::uint32_t>(colorsUsed, 256);
        // Takes the smaller of what is declared and what the chunk holds: 18 colours after a
        // 40-byte header need 112 bytes.
        const std::size_t present = std::min(declared, (strf.size() - headerSize) / 4);
        for (std::size_t i = 0; i < present; ++i) {
            const std::size_t at = headerSize + 4 * i;
            // Entries are stored as blue, green, red and an unused byte.
            FPalette[i] = qRgb(strf[at + 2], strf[at + 1], strf[at]);
        }
    }
}

void TAviClip::CollectFrames(Bytes list, std::vector<Bytes> &out)
{
    // Serves both levels, the list itself and the records in it. Chunks with other ids are passed
    // over, and both frame ids are accepted whatever the compression.
    const auto take = [&](Bytes id, Bytes data) {
        if (!IdIs(id, 0, "00db") && !IdIs(id, 0, "00dc"))
            return;
        if (out.size() == MaxFrames)
            throw Error("too many frames");
        out.push_back(data);
    };
    ForEachChunk(list, [&](Bytes id, Bytes data) {
        // Records hold chunks only; a record inside a record is not followed.
        if (IsList(id, data, "rec "))
            ForEachChunk(data.subspan(4), take);
        else
            take(id, data);
    });
}

void TAviClip::DecodeFrames(const std::vector<Bytes> &chunks)
{
    FFrames.reserve(chunks.size());
    // RLE8 frames only paint what changed, over the frame before; the first starts from colour 0.
    std::vector<std::uint8_t> indices(std::size_t(FWidth) * std::size_t(FHeight), 0);
    for (const Bytes &data : chunks) {
        // An empty chunk repeats the frame before (a dropped frame).
        if (data.empty() && !FFrames.empty()) {
            // Copies of a QImage share their pixels until one is changed, so a repeated frame
            // costs little.
            FFrames.push_back(FFrames.back());
            continue;
        }
        if (FCompression == BiRle8) {
            DecodeRle8(data, indices);
            FFrames.push_back(IndicesToImage(indices));
            continue;
        }
        QImage image(FWidth, FHeight, QImage::Format_RGB32);
        if (image.isNull())
            throw Error("out of memory");
        DecodeRgb(data, image);
        FFrames.push_back(std::move(image));
    }
}

void TAviClip::DecodeRgb(Bytes data, QImage &image) const
{
    // Rows fill whole 32-bit units: a width of 5 at 24 bits is 120 bits, which rounds up to 16
    // bytes. Surplus data after the last row is ignored.
    const std::size_t stride = (std::size_t(FWidth) * std::size_t(FBitCount) + 31) / 32 * 4;
    if (data.size() < stride * std::size_t(FHeight))
        throw Error("frame data cut short");
    for (int y = 0; y < FHeight; ++y) {
        const int row = FTopDown ? y : FHeight - 1 - y;
        const std::uint8_t *src = data.data() + stride * std::size_t(y);
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int x = 0; x < FWidth; ++x) {
            if (FBitCount == 8)
                dst[x] = FPalette[src[x]];
            else
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        }
    }
}

// Runs of one colour and literal runs, with escapes for end of line, end of frame and a jump.
// Pixels that would fall outside the frame are dropped; data that ends early ends the frame.
void TAviClip::DecodeRle8(Bytes data, std::vector<std::uint8_t> &indices) const
{
    // y counts up from the bottom row; put turns it into a top-first index.
    std::int64_t x = 0, y = 0;
    const auto put = [&](std::uint8_t value) {
        if (x >= 0 && x < FWidth && y >= 0 && y < FHeight)
            indices[std::size_t(FHeight - 1 - y) * std::size_t(FWidth) + std::size_t(x)] = value;
        // The position advances even when the pixel is dropped, so what follows keeps its place.
        ++x;
    };
    std::size_t at = 0;
    while (at + 2 <= data.size() && y < FHeight) {
        const std::uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count && x < FWidth; ++i)
                put(value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            // A jump moves right and up by the next two bytes. The skipped pixels keep the colours
            // of the frame before.
            if (at + 2 > data.size())
                return;
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {
            // Three or more literal pixels, padded to an even count: 00 03 05 06 07 00 paints 5, 6
            // and 7. A missing final pad byte does no harm, as the loop condition then ends the
            // frame.
            const std::size_t literal = value;
            if (at + literal > data.size())
                return;
            for (std::size_t i = 0; i < literal; ++i)
                put(data[at + i]);
            at += literal + (literal & 1u);
        }
    }
}

// Makes a new image each time, so stored frames do not change when the index buffer is painted
// over. The rows are already top first and need no flip.
QImage TAviClip::IndicesToImage(const std::vector<std::uint8_t> &indices) const
{
    QImage image(FWidth, FHeight, QImage::Format_RGB32);
    if (image.isNull())
        throw Error("out of memory");
    for (int y = 0; y < FHeight; ++y) {
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        const std::uint8_t *src = indices.data() + std::size_t(y) * std::size_t(FWidth);
        for (int x = 0; x < FWidth; ++x)
            dst[x] = FPalette[src[x]];
    }
    return image;
}
