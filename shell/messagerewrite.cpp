/*
 * Retitles a message and takes the engine's name out of its text, in place in the caller's
 * buffers. Lengths come from strnlen, so a missing terminator does not carry a scan past the given
 * size.
 */
#include "messagerewrite.h"

#include "kitezip.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char EngineName[] = "KITEZIP";
constexpr std::size_t EngineNameLength = sizeof EngineName - 1;

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

void PutText(char *buffer, std::size_t size, const char *text)
{
    if (!buffer || size == 0)
        return;
    // One byte is kept for the zero: with size 4, "abcdef" becomes "abc".
    const std::size_t n = text ? strnlen(text, size - 1) : 0;
    std::memmove(buffer, text, n);
    buffer[n] = '\0';
}

void CutEngineName(char *text, std::size_t size)
{
    if (!text || size == 0)
        return;
    std::size_t length = strnlen(text, size);
    if (length == size)
        text[--length] = '\0';  // an unterminated buffer ends at its last byte
    for (std::size_t p = 0; p + EngineNameLength <= length; ++p) {
        std::size_t k = 0;
        while (k < EngineNameLength && Upper(text[p + k]) == EngineName[k])
            ++k;
        if (k < EngineNameLength)
            continue;
        // The name and the character behind it: fewer when the text ends sooner.
        const std::size_t cut = std::min(EngineNameLength + 1, length - p);
        // The + 1 moves the terminating zero too: "KITEZIP: done" has length 13 and cut is 8, so 6
        // bytes move and " done" remains.
        std::memmove(text + p, text + p + cut, length - p - cut + 1);
        return;
    }
}

void RewriteEngineMessage(char *lpsz1, char *lpsz2, const char *caption)
{
    PutText(lpsz2, KZ_MSG_TITLE_SIZE, caption);
    CutEngineName(lpsz1, KZ_MSG_TEXT_SIZE);
}
