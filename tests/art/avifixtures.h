/*
 * Builds a whole AVI file in memory from a Clip: little-endian numbers go into chunks, chunks into
 * lists, and Avi joins the header list and the movie list in one RIFF chunk. Sizes are taken from
 * finished bodies, so everything is assembled from the inside out. Expected paints its picture
 * with the same Colour palette that Avi writes, so a decoded frame can be compared with it pixel
 * by pixel.
 */
#pragma once
// Small AVI files made by hand for the tests, byte by byte from the RIFF AVI layout, so the
// reader is checked against inputs that none of the project's writers produced.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace avifixtures {

inline QByteArray Le32(std::uint32_t v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

inline QByteArray Le16(std::uint16_t v)
{
    QByteArray b;
    b.append(char(v));
    b.append(char(v >> 8));
    return b;
}

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// The size field counts the body alone, without the id, the field itself or the pad byte. A 5-byte
// body gets size 5 and takes 4 + 4 + 5 + 1 = 14 bytes.
inline QByteArray Chunk(const char *id, const QByteArray &body)
{
    QByteArray b = QByteArray(id, 4) + Le32(std::uint32_t(body.size())) + body;
    if (body.size() & 1)
        b.append('\0');
    return b;
}

inline QByteArray List(const char *type, const QByteArray &body) { return Chunk("LIST", QByteArray(type, 4) + body); }

// Palette entry i of the hand-made clips.
inline QRgb Colour(int i) { return qRgb((i * 37) & 0xff, (255 - i * 11) & 0xff, (i * 73 + 5) & 0xff); }

// Avi writes these values as they stand and checks none of them, so a test can also describe a
// clip that the reader has to refuse.
struct Clip {
    std::int32_t width = 4;
    std::int32_t height = 3;
    std::uint16_t bits = 8;
    std::uint32_t compression = 0; // 0 none, 1 RLE8
    int paletteSize = 16;
    std::uint32_t microSecPerFrame = 50000;
    const char *frameId = "00db";
    std::vector<QByteArray> frames;
    bool audioStream = false;
};

inline QByteArray StreamList(const char *type, const QByteArray &format)
{
    // Only the stream type is filled in; the rest of the 56 bytes stays zero.
    QByteArray strh = QByteArray(type, 4) + QByteArray(4, '\0') + QByteArray(48, '\0');
    return List("strl", Chunk("strh", strh) + Chunk("strf", format));
}

inline QByteArray Avi(const Clip &c)
{
    QByteArray avih = Le32(c.microSecPerFrame) + Le32(0) + Le32(0) + Le32(0) + Le32(std::uint32_t(c.frames.size())) +
                      Le32(0) + Le32(c.audioStream ? 2 : 1) + Le32(0) + Le32(std::uint32_t(c.width)) +
                      Le32(std::uint32_t(c.height)) + QByteArray(16, '\0');
    // A 40-byte bitmap header, then the palette as blue, green, red and a zero byte for each
    // entry. A negative height, which means rows stored top first, keeps its bits through the
    // unsigned cast.
    QByteArray strf = Le32(40) + Le32(std::uint32_t(c.width)) + Le32(std::uint32_t(c.height)) + Le16(1) + Le16(c.bits) +
                      Le32(c.compression) + Le32(0) + Le32(0) + Le32(0) + Le32(std::uint32_t(c.paletteSize)) + Le32(0);
    for (int i = 0; i < c.paletteSize; ++i)
        strf += Le32(std::uint32_t(qBlue(Colour(i)) | qGreen(Colour(i)) << 8 | qRed(Colour(i)) << 16));
    QByteArray header = Chunk("avih", avih) + StreamList("vids", strf);
    if (c.audioStream)
        header += StreamList("auds", Le16(1) + Le16(1) + Le32(8000) + Le32(8000) + Le16(1) + Le16(8));
    QByteArray movie;
    for (const QByteArray &f : c.frames)
        movie += Chunk(c.frameId, f);
    return Chunk("RIFF", QByteArray("AVI ") + List("hdrl", header) + List("movi", movie));
}

// The expected picture: rows top first, one hex digit per pixel naming a palette entry.
inline QImage Expected(const std::vector<const char *> &rows)
{
    QImage image(int(std::strlen(rows.front())), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, Colour(QByteArray(1, rows[std::size_t(y)][x]).toInt(nullptr, 16)));
    return image;
}

inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace avifixtures
