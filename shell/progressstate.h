// ProgressState: the job state that the worker thread and the window share.
//
// One writing side per field. The worker side (the worker and the engine callbacks
// that run on it) writes the percents, the two texts and Finished; the main thread
// writes CancelRequested and StartPending. Flags and percents are atomics, so every
// test reads the current value. Finished is stored last with release order: when the
// window sees it, everything the worker did before is visible and the worker touches
// nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A text handed over whole. Only the worker side sets it, so Set compares with the
// text it holds without the lock: the engine reports each entry more than once, and
// a repeat costs no lock. A new text is copied into room the old one leaves, so the
// lock guards a copy that seldom allocates, and a worker held by Pause never holds it.
class TSharedText {
public:
    // Worker side only. The same text again changes nothing.
    void Set(std::string_view text);
    std::string Get() const;

private:
    mutable std::mutex FLock;
    std::string FValue; // its room is reused: a text per entry allocates nothing
};

extern std::atomic<int32_t> MajorPercent;
extern std::atomic<int32_t> MinorPercent;
extern TSharedText SourceText;
extern TSharedText TargetText;
extern std::atomic<bool> CancelRequested;  // main thread: false to true only
extern std::atomic<bool> Finished;         // worker: its very last write
extern bool StartPending;                  // main thread alone
