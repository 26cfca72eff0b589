// TLPStr: a string setting of the engine components.
//
// SetText stores a copy of the caller's text; GetText copies it back. An unset text
// reads as the empty text. Assigning to the setting directly is refused with an
// information box, as the components have always done.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TLPStr {
public:
    void SetText(const char *text);
    void SetText(const std::string &text) { FValue = text; }

    // Copies the text with its terminating zero into buffer, which holds size bytes,
    // and never writes beyond it: a longer text is cut. Returns buffer.
    char *GetText(char *buffer, std::size_t size) const;
    // A new copy, for a caller that has no buffer.
    std::string GetText() const { return FValue.value_or(std::string()); }

    // The text in place, without a copy or a length to count: an unset text is empty.
    std::string_view View() const { return FValue ? std::string_view(*FValue) : std::string_view(); }

    // The pointer the engine's command record carries: null when unset.
    const char *Data() const { return FValue ? FValue->c_str() : nullptr; }

    TLPStr &operator=(const char *text);

private:
    std::optional<std::string> FValue;
};
