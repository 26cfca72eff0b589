#include "messenger.h"

#include "engineerror.h"
#include "textfit.h"
#include "wording.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <unistd.h>

namespace kitezip {

Messenger::Messenger(const HostCallbacks &callbacks) : callbacks_(callbacks) {}

void Messenger::askHostName()
{
    if (!callbacks_.message)
        return;
    std::vector<char> text(KZ_MSG_TEXT_SIZE, '\0');
    std::vector<char> title(KZ_MSG_TITLE_SIZE, '\0');
    fitText(title_, title.data(), title.size());
    const int32_t answer = callbacks_.message(callbacks_.user, KZ_MSGID_QUESTION, KZ_MB_ICONQUESTION,
                                              KZ_ASK_HOST_NAME, 0, text.data(), title.data());
    if (answer != 1)
        return;
    // The host may have filled the buffer to its last byte; never read past it.
    text.back() = '\0';
    const std::string_view name(text.data());
    if (!name.empty())
        title_ = std::string(utf8Prefix(name, KZ_MSG_TITLE_SIZE - 1));
}

void Messenger::report(kz_result code, std::string_view archive, std::string_view detail)
{
    const MessageKind kind = messageKind(code);
    send(kind.msgId, kind.mbType, wordMessage(code, archive, detail));
}

void Messenger::send(uint16_t msgId, uint16_t mbType, std::string_view text)
{
    call(msgId, mbType, 0, text);
}

void Messenger::state(int32_t which, std::string_view text, int32_t p2)
{
    call(KZ_MSGID_STATE, KZ_MB_OK, which, text, p2);
}

void Messenger::call(uint16_t msgId, uint16_t mbType, int32_t p1, std::string_view text, int32_t p2)
{
    if (!callbacks_.message)
        return;
    std::vector<char> textBuffer(KZ_MSG_TEXT_SIZE, '\0');
    std::vector<char> titleBuffer(KZ_MSG_TITLE_SIZE, '\0');
    fitText(text, textBuffer.data(), textBuffer.size());
    fitText(title_, titleBuffer.data(), titleBuffer.size());
    // Messages are not questions: the answer means nothing.
    callbacks_.message(callbacks_.user, msgId, mbType, p1, p2, textBuffer.data(), titleBuffer.data());
}

void Messenger::major(const std::string &archive, uint64_t done, uint64_t total)
{
    // Most reports would repeat the last percent: the count at which it next grows
    // is kept, so that they cost a comparison and no division.
    if (!majorMade_ || total != majorTotal_ || done >= nextMajorAt_) {
        const int32_t percent = percentOf(done, total);
        const bool grows = !majorMade_ || percent > lastMajor_;
        lastMajor_ = std::max(lastMajor_, percent);
        majorTotal_ = total;
        nextMajorAt_ = UINT64_MAX;
        if (total > 0 && lastMajor_ < 100) {
            // The least done with done * 100 / total above lastMajor_: below total,
            // since lastMajor_ + 1 is at most 100.
            const auto step = static_cast<WideSize>(lastMajor_ + 1);
            nextMajorAt_ = static_cast<uint64_t>((step * total + 99) / 100);
        }
        if (grows) {
            callMajor(archive);
            return;
        }
    }
    if (repeatDue())
        callMajor(archive);
}

void Messenger::majorAgain(const std::string &archive) { callMajor(archive); }

void Messenger::waitWhile(const std::string &archive, const std::function<bool()> &busy, std::string_view waitText)
{
    constexpr useconds_t kPoll = 50000; // about as often as a window shows a frame
    constexpr std::string_view kOverText = "Kitezip note: the wait for the archive has ended.";
    bool waiting = false;
    try {
        while (busy()) {
            if (!waiting) {
                state(KZ_STATE_LOCK_WAIT, waitText);
                waiting = true;
            }
            majorAgain(archive);
            ::usleep(kPoll);
        }
    } catch (...) {
        if (waiting)
            state(KZ_STATE_LOCK_WAIT_OVER, kOverText);
        throw;
    }
    if (waiting)
        state(KZ_STATE_LOCK_WAIT_OVER, kOverText);
}

bool Messenger::repeatDue()
{
    // The clock is read once in kClockEvery left-out reports: a report comes at
    // least once per MiB of data, so that is at most tens of MiB apart.
    constexpr uint32_t kClockEvery = 64;
    if (++skipped_ % kClockEvery != 0)
        return false;
    return std::chrono::steady_clock::now() - lastMajorAt_ >= kMajorRepeat;
}

void Messenger::callMajor(const std::string &archive)
{
    majorMade_ = true;
    skipped_ = 0;
    lastMajorAt_ = std::chrono::steady_clock::now();
    if (callbacks_.major && callbacks_.major(callbacks_.user, archive.c_str(), lastMajor_) != 0)
        throw EngineError(KZ_E_CANCELLED, {});
}

void Messenger::minor(const std::string &item, int32_t percent)
{
    if (!callbacks_.minor)
        return;
    const int32_t answer = callbacks_.minor(callbacks_.user, item.c_str(), std::clamp(percent, 0, 100));
    if (answer != 0 && callbacks_.minorCancels)
        throw EngineError(KZ_E_CANCELLED, {});
}

} // namespace kitezip
