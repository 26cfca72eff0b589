// Draws one of the animation clips and writes it as an AVI file.
//   qclipgen recycle OUT   the delete tool's clip, RLE8
//   qclipgen test OUT      "test.avi", uncompressed 8-bit
#include "aviwriter.h"
#include "clipart.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace {

// The writer throws std::invalid_argument when a frame or the format does not fit; main catches it
// and reports its text.
std::vector<std::uint8_t> Encode(const TClipArt &art, TAviWriter::Compression compression)
{
    TAviWriter writer(art.width, art.height, art.palette, art.microSecPerFrame, compression);
    for (const auto &frame : art.frames)
        writer.AddFrame(frame);
    return writer.Bytes();
}

// Replaces an existing file. On failure a partly written one may stay behind.
bool WriteFile(const char *path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffered bytes, so the stream is tested afterwards; a disk that fills up
    // during the flush then counts as a failure too.
    out.close();
    return bool(out);
}

} // namespace

// Returns 0 on success, 1 when drawing, encoding or writing fails, and 2 for a bad command line,
// which is refused before anything is drawn.
int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "recycle") != 0 && std::strcmp(argv[1], "test") != 0)) {
        std::fprintf(stderr, "usage: qclipgen recycle|test OUT\n");
        return 2;
    }
    try {
        const bool recycle = std::strcmp(argv[1], "recycle") == 0;
        const auto bytes = recycle ? Encode(DrawRecycleClip(), TAviWriter::Compression::Rle8)
                                   : Encode(DrawTestClip(), TAviWriter::Compression::None);
        if (!WriteFile(argv[2], bytes)) {
            std::fprintf(stderr, "qclipgen: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qclipgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
