#pragma once

#include <QRgb>

#include <cstdint>
#include <vector>

// Writes an 8-bit palette RIFF AVI clip of the kind the animation control plays: one video
// stream, no sound, each frame a key frame, stored either as plain DIB rows or RLE8-compressed.
class TAviWriter {
public:
    enum class Compression { None, Rle8 };

    TAviWriter(int width, int height, std::vector<QRgb> palette, std::uint32_t microSecPerFrame,
               Compression compression);

    // indices: width * height palette indices, top row first.
    void AddFrame(const std::vector<std::uint8_t> &indices);
    std::vector<std::uint8_t> Bytes() const;

    // One frame's pixels as RLE8 data: rows bottom first, each closed by an end-of-line
    // escape, the last by end-of-bitmap.
    static std::vector<std::uint8_t> EncodeRle8(const std::vector<std::uint8_t> &indices, int width, int height);

private:
    std::vector<std::uint8_t> EncodeRows(const std::vector<std::uint8_t> &indices) const;

    int FWidth;
    int FHeight;
    std::vector<QRgb> FPalette;
    std::uint32_t FMicroSecPerFrame;
    Compression FCompression;
    std::vector<std::vector<std::uint8_t>> FFrames; // encoded frame data
};
