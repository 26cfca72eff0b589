#include "textfit.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kitezip {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest suffix of text of at most maxBytes that starts on a character.
std::string_view utf8Suffix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t start = text.size() - maxBytes;
    while (start < text.size() && isContinuation(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

} // namespace

std::string_view utf8Prefix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Step back over continuation bytes so the lead byte goes too.
    while (end > 0 && isContinuation(static_cast<unsigned char>(text[end])))
        --end;
    return text.substr(0, end);
}

void fitText(std::string_view text, char *buffer, size_t size)
{
    static constexpr std::string_view ellipsis = "...";
    if (size == 0)
        return;
    const size_t room = size - 1;
    std::string_view kept = text;
    std::string_view tail;
    if (text.size() > room) {
        const bool withEllipsis = room > ellipsis.size();
        kept = utf8Prefix(text, withEllipsis ? room - ellipsis.size() : room);
        if (withEllipsis)
            tail = ellipsis;
    }
    // An empty view may carry a null pointer, which memcpy must never get.
    if (!kept.empty())
        std::memcpy(buffer, kept.data(), kept.size());
    if (!tail.empty())
        std::memcpy(buffer + kept.size(), tail.data(), tail.size());
    buffer[kept.size() + tail.size()] = '\0';
}

std::string shortenMiddle(std::string_view text, size_t maxBytes)
{
    static constexpr std::string_view ellipsis = "...";
    if (text.size() <= maxBytes || maxBytes <= ellipsis.size() + 2)
        return std::string(utf8Prefix(text, maxBytes));
    const size_t half = (maxBytes - ellipsis.size()) / 2;
    std::string out(utf8Prefix(text, half));
    out += ellipsis;
    out += utf8Suffix(text, maxBytes - ellipsis.size() - half);
    return out;
}

size_t utf8CharLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t len = 0;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if (!isContinuation(byte(i)))
            return 0;
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    // Shorter forms of a code point, UTF-16 surrogates and code points past Unicode's end.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

bool validUtf8(std::string_view text)
{
    // Names are nearly always plain ASCII: eight bytes at a time, then the rest one character at a time.
    size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        if ((word & 0x8080808080808080ull) != 0)
            break;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80)
        ++pos;
    while (pos < text.size()) {
        const size_t len = utf8CharLength(text.substr(pos));
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

std::string escapedName(std::string_view name, size_t maxBytes)
{
    static constexpr std::string_view ellipsis = "...";
    std::string out;
    out.reserve(name.size());
    std::vector<size_t> starts; // where each character or escape begins in out
    starts.reserve(name.size());
    char hex[8];
    for (size_t pos = 0; pos < name.size();) {
        starts.push_back(out.size());
        const auto c = static_cast<unsigned char>(name[pos]);
        const size_t len = utf8CharLength(name.substr(pos));
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"') {
            out += "\\\"";
        } else if (len == 0 || c < 0x20 || c == 0x7F) {
            // A control character below 128 is its own byte; any other lone byte is not UTF-8.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(name[pos + 1]) < 0xA0) {
            // C1 controls (U+0080 to U+009F): said as code points, never as the bytes above.
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(name[pos + 1]));
            out += hex;
        } else {
            out.append(name.substr(pos, len));
        }
        pos += len == 0 ? 1 : len;
    }
    if (out.size() <= maxBytes)
        return out;
    starts.push_back(out.size());
    // The first units that fit in half the room, then the last units that fit in the rest.
    const size_t room = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
    size_t head = 0;
    while (head + 1 < starts.size() && starts[head + 1] <= room / 2)
        ++head;
    size_t tail = starts.size() - 1;
    while (tail > head && out.size() - starts[tail - 1] <= room - starts[head])
        --tail;
    if (maxBytes <= ellipsis.size())
        return out.substr(0, starts[head]);
    return out.substr(0, starts[head]) + std::string(ellipsis) + out.substr(starts[tail]);
}

} // namespace kitezip
