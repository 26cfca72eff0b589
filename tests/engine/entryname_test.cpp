// Entry names as their writers meant them: the flag, the Unicode Path field, UTF-8, code page 437.
#include "bytes.h"
#include "entryname.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

using namespace kitezip;

namespace {

// An Info-ZIP Unicode Path field (0x7075, version 1) for a header name.
std::vector<uint8_t> unicodePathField(const std::string &headerName, const std::string &utf8, uint8_t version = 1)
{
    std::vector<uint8_t> f;
    append16(f, 0x7075);
    // The size counts what follows the four-byte tag and size: one version byte, four CRC bytes
    // and the name. For "caf\xC3\xA9.txt", nine bytes, it is 14.
    append16(f, static_cast<uint16_t>(5 + utf8.size()));
    f.push_back(version);
    // The CRC is taken over the header name, not the UTF-8 one, and ties the field to that stored
    // name. The "renamed since" case below depends on it: a field made for "old.txt" must not
    // rename "cafe.txt".
    append32(f, static_cast<uint32_t>(
                    ::crc32(0, reinterpret_cast<const Bytef *>(headerName.data()), static_cast<uInt>(headerName.size()))));
    f.insert(f.end(), utf8.begin(), utf8.end());
    return f;
}

std::string meant(const std::string &stored, uint16_t flags, const std::vector<uint8_t> &extra = {})
{
    std::string converted;
    // The result is copied into its own string while converted is still alive, so it stays valid
    // even if it refers to that buffer.
    return std::string(nameAsMeant(stored, flags, extra.data(), extra.size(), converted));
}

} // namespace

TEST(EngineEntryName, Table)
{
    // Tag 0x5455 and size 5, both low byte first, then five data bytes. The Unicode Path field
    // thus starts at offset 9, reached only by stepping over this one.
    std::vector<uint8_t> other = {0x55, 0x54, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}; // a time field first
    const std::vector<uint8_t> field = unicodePathField("caf\x82.txt", "caf\xC3\xA9.txt");
    other.insert(other.end(), field.begin(), field.end());
    // In the last case the field claims 0x40 bytes but only one follows, so the name is read as
    // code page 437 instead.
    const struct {
        const char *label;
        std::string stored;
        uint16_t flags;
        std::vector<uint8_t> extra;
        std::string meant;
    } cases[] = {
        {"ASCII", "a/b.txt", 0, {}, "a/b.txt"},
        {"code page 437 (Windows)", "caf\x82.txt", 0, {}, "caf\xC3\xA9.txt"},
        {"code page 437 box and Greek", "\xB3\xE0\xFF", 0, {}, "\xE2\x94\x82\xCE\xB1\xC2\xA0"},
        {"UTF-8 without the flag (Linux, macOS)", "caf\xC3\xA9.txt", 0, {}, "caf\xC3\xA9.txt"},
        {"the flag keeps bytes that are not UTF-8", "caf\x82.txt", 0x0800, {}, "caf\x82.txt"},
        {"the Unicode Path field", "caf\x82.txt", 0, field, "caf\xC3\xA9.txt"},
        {"the field behind another", "caf\x82.txt", 0, other, "caf\xC3\xA9.txt"},
        {"a field for another name (renamed since)", "cafe.txt", 0, unicodePathField("old.txt", "\xC3\xA9"),
         "cafe.txt"},
        {"a field of an unknown version", "caf\x82.txt", 0, unicodePathField("caf\x82.txt", "x", 2),
         "caf\xC3\xA9.txt"},
        {"the flag wins over the field", "a.txt", 0x0800, unicodePathField("a.txt", "b.txt"), "a.txt"},
        {"a field that runs past the extra", "caf\x82", 0, {0x75, 0x70, 0x40, 0x00, 0x01}, "caf\xC3\xA9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(meant(c.stored, c.flags, c.extra), c.meant) << c.label;
}
