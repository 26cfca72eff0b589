/*
 * Builds the English texts for result codes, entry faults and header faults. wordMessage() joins a
 * prefix chosen through messageKind(), the sentence from headline() and an optional detail. A
 * header fault goes through headerProblem(), which turns the phrase from wordHeaderFault() into
 * the detail of an EntryProblem, and wordEntryProblem() then words that like any other fault.
 * Archive names pass through quoted(), so they are escaped before they enter a message.
 */
#include "wording.h"

#include "engineerror.h"
#include "textfit.h"

#include <cstring>

namespace kitezip {

std::string systemReason(int err)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(err, buffer, sizeof buffer);
    // A null text still yields a reason: 5 would become "error 5".
    return text ? std::string(text) : "error " + std::to_string(err);
}

// Codes without a case of their own count as errors, so a new code that is milder than that needs
// a case here.
MessageKind messageKind(kz_result code)
{
    switch (code) {
    case KZ_OK:
        return {KZ_MSGID_INFO, KZ_MB_ICONINFORMATION};
    case KZ_E_UNCHECKED:
    case KZ_E_NO_MATCH:
        return {KZ_MSGID_WARNING, KZ_MB_ICONWARNING};
    default:
        return {KZ_MSGID_ERROR, KZ_MB_ICONERROR};
    }
}

namespace {

// The sentence for a code, before the detail is added.
std::string headline(kz_result code, const std::string &a)
{
    // The argument a arrives already quoted, or empty when no archive was named. Only
    // KZ_E_NO_ARCHIVE words the empty case separately; the other sentences that use it would be
    // left with a gap.
    switch (code) {
    case KZ_OK: return "the action on " + a + " succeeded";
    case KZ_E_CANCELLED: return "the action on " + a + " was cancelled";
    case KZ_E_BAD_RECORD: return "the command record is not one this engine knows";
    case KZ_E_BAD_ACTION: return "this action is not supported";
    case KZ_E_NO_ARCHIVE: return a.empty() ? "no archive was named" : "the archive " + a + " does not exist";
    case KZ_E_OPEN: return "the archive " + a + " cannot be opened";
    case KZ_E_NOT_ZIP: return a + " is not a zip archive";
    case KZ_E_DAMAGED: return "the archive " + a + " is damaged";
    case KZ_E_BAD_ENTRIES: return "the archive " + a + " has damaged entries";
    case KZ_E_UNCHECKED: return "some entries of " + a + " could not be checked";
    case KZ_E_NO_MATCH: return "no entry of " + a + " matches";
    case KZ_E_WRITE: return "the archive " + a + " could not be rewritten";
    case KZ_E_VERIFY: return "the rewritten archive " + a + " did not pass its check";
    case KZ_E_MEMORY: return "there was not enough memory to work on " + a;
    case KZ_E_INTERNAL: return "an internal failure stopped the work on " + a;
    }
    return "an unknown failure stopped the work on " + a;
}

} // namespace

// For KZ_E_DAMAGED, archive a.zip and detail "truncated", the result is: Kitezip error: the
// archive "a.zip" is damaged: truncated.
std::string wordMessage(kz_result code, std::string_view archive, std::string_view detail)
{
    const MessageKind kind = messageKind(code);
    std::string text = kind.msgId == KZ_MSGID_WARNING ? "Kitezip warning: "
                     : kind.msgId == KZ_MSGID_INFO    ? "Kitezip info: "
                                                      : "Kitezip error: ";
    // An empty archive stays an empty string instead of becoming a pair of quotes, because
    // headline() tests for emptiness.
    text += headline(code, archive.empty() ? std::string() : quoted(archive));
    if (!detail.empty()) {
        // A detail that is a list starts on its own line; a phrase follows a colon.
        text += detail.front() == '\n' ? ":" : ": ";
        text += detail;
    }
    // The prefix guarantees that text is not empty, so back() is valid. A list ending in a newline
    // gets no full stop after it.
    if (text.back() != '.' && text.back() != '\n')
        text += '.';
    return text;
}

// Unlike wordMessage(), this adds no full stop and escapes nothing: the sentence must come
// complete, with names in it already quoted.
std::string wordInfo(std::string_view sentence)
{
    std::string text = "Kitezip info: ";
    text += sentence;
    return text;
}

std::string wordWarning(std::string_view sentence)
{
    std::string text = "Kitezip warning: ";
    text += sentence;
    return text;
}

// Only these three faults give true; Unreadable and both header faults give false.
bool EntryProblem::unchecked() const
{
    return fault == EntryFault::Encrypted || fault == EntryFault::UnsupportedMethod ||
           fault == EntryFault::NeedsTooMuchMemory;
}

std::string wordEntryProblem(const EntryProblem &problem)
{
    const std::string &d = problem.detail;
    switch (problem.fault) {
    case EntryFault::BadCrc: return "bad CRC";
    case EntryFault::DamagedData: return "damaged compressed data";
    case EntryFault::EndsEarly: return "damaged compressed data: it runs out before its stream ends";
    case EntryFault::ShortData: return "damaged compressed data: it decodes to fewer bytes than its headers declare";
    case EntryFault::LongData: return "damaged compressed data: it decodes to more bytes than its headers declare";
    case EntryFault::Truncated: return "truncated";
    case EntryFault::Unreadable: return "could not be read: " + d;
    // Where the detail is optional, an empty one drops the colon too, so that the text does not
    // end in it.
    case EntryFault::InconsistentHeaders: return d.empty() ? "inconsistent headers" : "inconsistent headers: " + d;
    case EntryFault::BrokenHeaders: return "broken headers: " + d;
    case EntryFault::Encrypted: return "encrypted";
    case EntryFault::UnsupportedMethod:
        return d.empty() ? "unsupported compression method" : "unsupported compression method " + d;
    // The detail must be a bare number here: "64" gives "needs 64 MiB".
    case EntryFault::NeedsTooMuchMemory: return "needs " + d + " MiB";
    case EntryFault::Other: return d;
    }
    return d;
}

// Each phrase is a predicate without a subject, so the caller has to put one in front, as
// headerProblem() does with "it".
std::string wordHeaderFault(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::OutsideData: return "points outside the archive's data";
    case HeaderFault::NoLocalHeader: return "has no local header where its central record points";
    case HeaderFault::IntoDirectory: return "runs into the central directory";
    case HeaderFault::OtherName: return "has another name in its local header";
    case HeaderFault::OtherMethod: return "has another compression method in its local header";
    case HeaderFault::EncryptedByOne: return "is encrypted by one of its headers only";
    case HeaderFault::OtherCrc: return "has another CRC in its local header";
    case HeaderFault::OtherSizes: return "has other sizes in its local header";
    case HeaderFault::DescriptorDiffers: return "has a data descriptor that does not match its central record";
    case HeaderFault::NoDescriptor: return "has a local header that announces a data descriptor that is not there";
    case HeaderFault::ExtraRunsPast: return "has a zip64 field that runs past the end of its local header's extra field";
    }
    return "has a damaged local header";
}

EntryProblem headerProblem(HeaderFault fault)
{
    // These four faults become BrokenHeaders; the rest, where the two headers disagree or a
    // descriptor is absent, become InconsistentHeaders.
    const bool broken = fault == HeaderFault::OutsideData || fault == HeaderFault::NoLocalHeader ||
                        fault == HeaderFault::IntoDirectory || fault == HeaderFault::ExtraRunsPast;
    // What a local header says reads best with the header as its subject.
    const std::string words = wordHeaderFault(fault);
    constexpr std::string_view localSays = "has a local header that ";
    // NoDescriptor becomes "its local header announces a data descriptor that is not there", while
    // OtherCrc becomes "it has another CRC in its local header". The prefix has to match the
    // wording in wordHeaderFault() exactly; if that text changes, the phrase merely gets "it" in
    // front.
    std::string detail = words.starts_with(localSays) ? "its local header " + words.substr(localSays.size())
                                                      : "it " + words;
    return {broken ? EntryFault::BrokenHeaders : EntryFault::InconsistentHeaders, std::move(detail)};
}

// escapedName() escapes double quotes, so a name cannot appear to end its own quotation. maxBytes
// limits the escaped name alone: with 200, the result can reach 202 bytes.
std::string quoted(std::string_view name, size_t maxBytes)
{
    return "\"" + escapedName(name, maxBytes) + "\"";
}

} // namespace kitezip
