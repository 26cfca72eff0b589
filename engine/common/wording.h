// wording.h - turns result codes into the engine's messages.
#pragma once

#include "kitezip.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kitezip {

// How a result is shown: which MsgID and which box.
struct MessageKind {
    uint16_t msgId;
    uint16_t mbType;
};

MessageKind messageKind(kz_result code);

// The full text of the message for code about archive, with detail (a phrase
// without a final full stop, may be empty) where the code takes one. Every text
// starts with "Kitezip " so that a host may cut the engine's name.
std::string wordMessage(kz_result code, std::string_view archive, std::string_view detail);

// The text of an informational message: "Kitezip info: " + sentence.
std::string wordInfo(std::string_view sentence);
// The text of a warning that goes with no result code of its own: "Kitezip warning: " + sentence.
std::string wordWarning(std::string_view sentence);

// Why a test found an entry wrong: every reader says it with one of these
// codes, so that two readers can be held to the same verdicts; the words are
// wordEntryProblem()'s alone.
enum class EntryFault : uint8_t {
    BadCrc,              // "bad CRC"
    DamagedData,         // "damaged compressed data"
    EndsEarly,           // damaged compressed data: it runs out before its stream ends (the file goes on)
    ShortData,           // damaged compressed data: it decodes to fewer bytes than its headers declare
    LongData,            // damaged compressed data: it decodes to more bytes than its headers declare
    Truncated,           // "truncated": the file ends before the entry's data does
    Unreadable,          // "could not be read: " + the system's reason (detail)
    InconsistentHeaders, // its headers disagree; detail: how ("it has another CRC in ...") or empty
    BrokenHeaders,       // a header is missing or unusable; detail: how ("it has no local header ...")
    Encrypted,           // not checked
    UnsupportedMethod,   // not checked; detail: the method ("6, implode") or empty
    NeedsTooMuchMemory,  // not checked; detail: the MiB it needs
    Other,               // detail: another reader's own words
};

// What a test found wrong with one entry.
struct EntryProblem {
    EntryFault fault = EntryFault::Other;
    std::string detail;
    // Not damage: the entry could not be checked at all.
    bool unchecked() const;
};

// The phrase for a problem: for damage, what follows the entry's name in a
// message ("bad CRC"); for an unchecked() one, what goes in brackets after the
// name in the list of entries not checked ("encrypted", "needs 512 MiB").
std::string wordEntryProblem(const EntryProblem &problem);

// What readExtent() (localheader.h) finds wrong with an entry's local header: the
// parser says it with one of these codes; the words are wordHeaderFault()'s
// and headerProblem()'s alone.
enum class HeaderFault : uint8_t {
    // Broken: no local header to be used where the central record points.
    OutsideData,        // the record's offset lies beyond the entries' bytes
    NoLocalHeader,      // no local header signature there
    IntoDirectory,      // the entry's bytes reach into the central directory
    // Inconsistent: the local header disagrees with the central record.
    OtherName,
    OtherMethod,
    EncryptedByOne,     // one header says encrypted, the other does not
    OtherCrc,
    OtherSizes,
    DescriptorDiffers,  // the data descriptor disagrees with the central record
    NoDescriptor,       // the local header announces a descriptor that is not there
    // Broken again, placed last to keep the codes above as they were: a field of
    // the local header's extra area runs past its end, and the sizes it holds are needed.
    ExtraRunsPast,
};

// The phrase for a header fault that follows the entry's name ("has another CRC in its local header").
std::string wordHeaderFault(HeaderFault fault);
// A test's finding for a header fault: broken or inconsistent headers, its
// detail worded to follow "it" ("it has another CRC in its local header").
EntryProblem headerProblem(HeaderFault fault);

// A name or path quoted for a message, escaped so that it stays on one line and
// reads as itself alone (see escapedName), and shortened in the middle when longer
// than maxBytes so that a message always has room for its sentence.
std::string quoted(std::string_view name, size_t maxBytes = 512);

} // namespace kitezip
