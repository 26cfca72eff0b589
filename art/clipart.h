#pragma once

#include <QRgb>

#include <cstdint>
#include <vector>

// The pictures of the two clips, frame by frame, as palette indices.
struct TClipArt {
    int width = 0;
    int height = 0;
    std::uint32_t microSecPerFrame = 0;
    std::vector<QRgb> palette;                      // index 0 is the see-through background
    std::vector<std::vector<std::uint8_t>> frames;  // width * height indices, top row first
};

// Paper flying out of an open folder into a waste bin; 272 x 60, 24 frames.
TClipArt DrawRecycleClip();
// A page passing under a magnifier and getting a check mark; 145 x 41, 24 frames.
TClipArt DrawTestClip();
