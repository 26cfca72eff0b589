#include "entryname.h"

#include "bytes.h"
#include "crc32.h"
#include "textfit.h"

#include <utf8proc.h>

namespace kitezip {

namespace {

constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kUnicodePathId = 0x7075;

// Code page 437 from 0x80 on; below that it is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The name of a Unicode Path field written for exactly these stored bytes, if any.
// A field whose CRC does not match was written for another name (the entry was
// renamed by a program that knows no such field) and is ignored, as its definition asks.
bool unicodePath(std::string_view stored, const uint8_t *extra, size_t extraLen, std::string_view &name)
{
    for (size_t pos = 0; pos + 4 <= extraLen;) {
        const uint16_t id = get16(extra + pos);
        const size_t len = get16(extra + pos + 2);
        if (pos + 4 + len > extraLen)
            return false;
        const uint8_t *field = extra + pos + 4;
        if (id == kUnicodePathId && len >= 5 && field[0] == 1) {
            if (get32(field + 1) == crc32Of(stored.data(), stored.size())) {
                name = std::string_view(reinterpret_cast<const char *>(field + 5), len - 5);
                return true;
            }
        }
        pos += 4 + len;
    }
    return false;
}

} // namespace

std::string_view nameAsMeant(std::string_view stored, uint16_t flags, const uint8_t *extra, size_t extraLen,
                             std::string &converted)
{
    converted.clear();
    if ((flags & kUtf8Flag) != 0)
        return stored;
    std::string_view fromField;
    if (unicodePath(stored, extra, extraLen, fromField))
        return fromField;
    if (validUtf8(stored))
        return stored;
    converted.reserve(stored.size() * 2);
    for (const char c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        utf8proc_uint8_t utf8[4];
        const utf8proc_ssize_t len = utf8proc_encode_char(byte < 0x80 ? byte : kCp437High[byte - 0x80], utf8);
        converted.append(reinterpret_cast<const char *>(utf8), static_cast<size_t>(len));
    }
    return converted;
}

} // namespace kitezip
