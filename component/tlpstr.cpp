/*
 * Stores a text setting and copies it out; a direct assignment shows a box and leaves the value
 * unchanged.
 */
#include "tlpstr.h"

#include "messagebox.h"

#include <cstring>

void TLPStr::SetText(const char *text)
{
    // Null is stored as a set, empty text, so Data() is not null afterwards.
    FValue = std::string(text ? text : "");
}

char *TLPStr::GetText(char *buffer, std::size_t size) const
{
    if (!buffer || size == 0)
        return buffer;
    const std::string &text = FValue ? *FValue : std::string();
    // With size 4, "abcdef" is cut to "abc" and the zero.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

TLPStr &TLPStr::operator=(const char *)
{
    ShowMessageBox("Information", "Cannot Directly assign a value to type LPSTR.  Use SetText",
                   TMsgIcon::Information);
    return *this;
}
