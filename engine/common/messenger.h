// messenger.h - everything the engine says to its host goes through here.
#pragma once

#include "kitezip.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kitezip {

// The host's callbacks of one command record.
struct HostCallbacks {
    kz_status_fn major = nullptr;
    kz_status_fn minor = nullptr;
    kz_message_fn message = nullptr;
    void *user = nullptr;
    bool minorCancels = false; // a cancel answer from the minor callback counts
};

// How far apart reports of an unchanged overall percent may be: about what a
// window takes to show a frame, and soon enough for a cancel.
inline constexpr std::chrono::milliseconds kMajorRepeat{50};

// 128 bits, where a size an archive's headers claim times 100 cannot overflow.
__extension__ typedef unsigned __int128 WideSize;

// done of total in whole percent, 0..100, for any sizes.
inline int32_t percentOf(uint64_t done, uint64_t total)
{
    if (total == 0 || done >= total)
        return 100;
    return static_cast<int32_t>(static_cast<WideSize>(done) * 100 / total);
}

// Calls the host back on the calling thread, with buffers that are always
// zero-terminated and never overrun. A cancel answer becomes an EngineError
// with KZ_E_CANCELLED, so every caller unwinds and rolls back the same way.
class Messenger {
public:
    explicit Messenger(const HostCallbacks &callbacks);

    // Asks the host for its program's name, the title of every later message.
    void askHostName();

    // Sends the message for a result (error, warning, or info for KZ_OK).
    void report(kz_result code, std::string_view archive, std::string_view detail);
    // Sends a ready-made message text of the given kind.
    void send(uint16_t msgId, uint16_t mbType, std::string_view text);
    // Tells the host the action's state changed (KZ_STATE_*), with the state's figure
    // in p2; the answer means nothing.
    void state(int32_t which, std::string_view text, int32_t p2 = 0);

    // Progress of the whole action; never goes back. Throws on cancel. A report that
    // would repeat the last percent is made only now and then (kMajorRepeat apart), so
    // an entry checked in a microsecond costs the host nothing while a cancel answer
    // still comes in time.
    void major(const std::string &archive, uint64_t done, uint64_t total);
    // The last percent again, now: for a wait in which nothing moves but the host
    // must still be asked. Throws on cancel.
    void majorAgain(const std::string &archive);
    // Progress of the current entry, 0 at its start and 100 at its end. Throws on cancel.
    void minor(const std::string &item, int32_t percent);
    // Waits while busy() says so, polling: the host hears once when the wait begins
    // (KZ_STATE_LOCK_WAIT with waitText) and once when it ends, cancelled or not, and is
    // asked at each turn, so a cancel answer ends the wait (thrown as for major).
    void waitWhile(const std::string &archive, const std::function<bool()> &busy, std::string_view waitText);

    const std::string &title() const { return title_; }

private:
    void call(uint16_t msgId, uint16_t mbType, int32_t p1, std::string_view text, int32_t p2 = 0);

    bool repeatDue();
    void callMajor(const std::string &archive);

    HostCallbacks callbacks_;
    std::string title_ = "Kitezip";
    int32_t lastMajor_ = 0;
    uint64_t majorTotal_ = 0;    // the total of the last report
    uint64_t nextMajorAt_ = 0;   // where, of that total, the percent next grows
    bool majorMade_ = false;     // the first report of an action is always made
    uint32_t skipped_ = 0;       // reports left out since the clock was last read
    std::chrono::steady_clock::time_point lastMajorAt_{};
};

} // namespace kitezip
