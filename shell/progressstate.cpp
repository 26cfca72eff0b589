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
    if (FValue == text)  // read by the one writer: no other thread changes it
        return;
    std::lock_guard guard(FLock);
    FValue.assign(text);
}

std::string TSharedText::Get() const
{
    std::lock_guard guard(FLock);
    return FValue;
}
