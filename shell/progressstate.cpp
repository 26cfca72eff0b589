#include "progressstate.h"

std::atomic<int32_t> MajorPercent{0};
std::atomic<int32_t> MinorPercent{0};
TSharedText SourceText;
TSharedText TargetText;
std::atomic<bool> CancelRequested{false};
std::atomic<bool> Finished{false};
bool StartPending = true;

void TSharedText::Set(std::string_view text)
{
    {
        std::lock_guard guard(FLock);
        if (*FValue == text)
            return;
    }
    auto fresh = std::make_shared<const std::string>(text);
    {
        std::lock_guard guard(FLock);
        FValue.swap(fresh);
    }
    // fresh now holds the old text; it is released here, outside the lock.
}

std::string TSharedText::Get() const
{
    std::shared_ptr<const std::string> current;
    {
        std::lock_guard guard(FLock);
        current = FValue;
    }
    return *current;
}
