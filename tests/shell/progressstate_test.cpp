// ProgressState under concurrent use: one thread writes as the worker side does, the
// other reads as the tick does: no text is seen half written and the last write stays.
// In the tsan build ThreadSanitizer also fails the run on any race.
#include "progressstate.h"

#include <cstdio>
#include <string>
#include <thread>

int main()
{
    constexpr int Rounds = 20000;
    std::thread worker([] {
        for (int i = 0; i < Rounds; ++i) {
            MajorPercent.store(i % 101);
            MinorPercent.store((i * 7) % 101);
            SourceText.Set("item " + std::to_string(i));
            // Each length with a letter of its own: a mix of two texts shows.
            const auto length = static_cast<std::size_t>(i % 300);
            TargetText.Set(std::string(length, static_cast<char>('a' + length % 26)));
        }
        Finished.store(true, std::memory_order_release);
    });
    long seen = 0;
    bool torn = false;
    while (!Finished.load(std::memory_order_acquire)) {
        seen += MajorPercent.load() + MinorPercent.load();
        const std::string source = SourceText.Get();
        const std::string target = TargetText.Get();
        torn |= !source.empty() && source.rfind("item ", 0) != 0;
        torn |= target.find_first_not_of(static_cast<char>('a' + target.size() % 26)) != std::string::npos;
        CancelRequested.store(seen % 2 == 0);
    }
    worker.join();
    if (torn || SourceText.Get() != "item " + std::to_string(Rounds - 1)) {
        std::puts("a text was seen partly written or the last write was lost");
        return 1;
    }
    std::puts("ok");
    return 0;
}
