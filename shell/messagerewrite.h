// Putting the tool's own title on the engine's messages.
//
// Every write stays within the engine's buffers: KZ_MSG_TEXT_SIZE bytes for the text,
// KZ_MSG_TITLE_SIZE bytes for the title, terminating zero included.
#pragma once

#include <cstddef>

// Copies text with its terminating zero into buffer (size bytes), cut to fit.
void PutText(char *buffer, std::size_t size, const char *text);

// Cuts the first "KITEZIP" (ASCII letters compared in upper case) and the one
// character behind it from the text. Without a match the text stays untouched.
void CutEngineName(char *text, std::size_t size);

// Caption into the title, engine name out of the text: what both tools do with every
// message that is not a question.
void RewriteEngineMessage(char *lpsz1, char *lpsz2, const char *caption);
