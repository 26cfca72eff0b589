// Fuzzes the rewriting of the engine's messages: whatever the engine leaves in its
// buffers (terminated or not) and whatever the caption, every write stays within the
// buffers, both end terminated, and the text loses at most the engine's name and the
// character behind it.
#include "kitezip.h"
#include "messagerewrite.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The position of the first "KITEZIP" in text, ASCII letters in any case.
size_t FindEngineName(const std::string &text)
{
    static const std::string name = "KITEZIP";
    for (size_t p = 0; p + name.size() <= text.size(); ++p) {
        size_t k = 0;
        while (k < name.size() && std::toupper(static_cast<unsigned char>(text[p + k])) == name[k])
            ++k;
        if (k == name.size())
            return p;
    }
    return std::string::npos;
}

// Exactly-sized heap buffers, so that AddressSanitizer sees any byte written past them.
struct Buffer {
    explicit Buffer(size_t size) : bytes(new char[size]), size(size) {}
    std::unique_ptr<char[]> bytes;
    size_t size;
};

void Fill(Buffer &buffer, const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < buffer.size; ++i)
        buffer.bytes[i] = size ? static_cast<char>(data[i % size]) : 'k';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: where the text's zero goes (none at all when it is past the buffer);
    // the rest: the text's bytes, and a caption of any length from the tail.
    const size_t zeroAt = static_cast<size_t>(data[0]) * 17;
    const size_t captionLength = data[1];
    data += 2;
    size -= 2;

    Buffer text(KZ_MSG_TEXT_SIZE);
    Buffer title(KZ_MSG_TITLE_SIZE);
    Fill(text, data, size);
    Fill(title, data, size);
    if (zeroAt < text.size)
        text.bytes[zeroAt] = '\0';
    const std::string caption(reinterpret_cast<const char *>(data) + size - std::min(size, captionLength),
                              std::min(size, captionLength));
    const std::string before(text.bytes.get(), strnlen(text.bytes.get(), text.size - 1));

    RewriteEngineMessage(text.bytes.get(), title.bytes.get(), caption.c_str());

    const size_t titleLength = strnlen(title.bytes.get(), title.size);
    Require(titleLength < title.size);
    Require(std::string(title.bytes.get(), titleLength) ==
            caption.substr(0, std::min(caption.find('\0'), title.size - 1)));
    const size_t textLength = strnlen(text.bytes.get(), text.size);
    Require(textLength < text.size);
    const std::string after(text.bytes.get(), textLength);
    const size_t at = FindEngineName(before);
    if (at == std::string::npos) {
        Require(after == before);
    } else {
        const size_t cut = std::min<size_t>(8, before.size() - at);
        Require(after == before.substr(0, at) + before.substr(at + cut));
    }

    // The cutting on its own, in a buffer of any size down to one byte.
    const size_t small = 1 + size % 64;
    Buffer piece(small);
    Fill(piece, data, size);
    CutEngineName(piece.bytes.get(), piece.size);
    Require(strnlen(piece.bytes.get(), piece.size) < piece.size);
    return 0;
}
