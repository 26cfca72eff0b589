#include "textfit.h"

#include <cstring>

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

} // namespace kitezip
