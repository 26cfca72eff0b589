#pragma once

#include <QImage>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// A RIFF AVI clip of the kind the animation control plays: one video stream, no sound, frames
// stored as uncompressed 8-bit (palette) or 24-bit DIBs, or as RLE8. Every frame is decoded when
// the clip is read, so a clip that reads at all plays to its end.
//
// Reading is bounded: the input is never read outside its bytes, and a clip whose decoded frames
// would take more than MaxDecodedBytes is refused before anything is allocated for them.
class TAviClip {
public:
    // Any clip that cannot be read (not a RIFF AVI, cut short, a compression other than none or
    // RLE8, a sound stream, absurd sizes) fails with this; its text is the reason.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::uint64_t MaxFileBytes = 64ull << 20;
    static constexpr std::uint64_t MaxDecodedBytes = 256ull << 20;
    static constexpr int MaxSide = 4096;
    static constexpr std::size_t MaxFrames = 100000;

    // Throws Error.
    explicit TAviClip(std::span<const std::uint8_t> bytes);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int FrameCount() const { return static_cast<int>(FFrames.size()); }
    // 0-based here; the control counts from 1.
    const QImage &Frame(int index) const { return FFrames.at(static_cast<std::size_t>(index)); }
    // From dwMicroSecPerFrame of the main header (0 when the header leaves it open).
    std::uint32_t MicroSecPerFrame() const { return FMicroSecPerFrame; }

private:
    void ReadHeaderList(std::span<const std::uint8_t> list);
    void ReadStreamList(std::span<const std::uint8_t> list, int streamIndex);
    void ReadFormat(std::span<const std::uint8_t> strf);
    void CollectFrames(std::span<const std::uint8_t> list, std::vector<std::span<const std::uint8_t>> &out);
    void DecodeFrames(const std::vector<std::span<const std::uint8_t>> &chunks);
    void DecodeRgb(std::span<const std::uint8_t> data, QImage &image) const;
    void DecodeRle8(std::span<const std::uint8_t> data, std::vector<std::uint8_t> &indices) const;
    QImage IndicesToImage(const std::vector<std::uint8_t> &indices) const;

    int FWidth = 0;
    int FHeight = 0;
    bool FTopDown = false;
    int FBitCount = 0;
    std::uint32_t FCompression = 0;
    std::vector<QRgb> FPalette;
    std::uint32_t FMicroSecPerFrame = 0;
    int FVideoStreams = 0;
    int FOtherStreams = 0;
    std::vector<QImage> FFrames;
};
