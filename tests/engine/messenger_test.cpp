// The overall percent of sizes an archive's headers may claim: any uint64 pair gives
// 0..100 without overflow, and the reports of one action never go back.
#include "messenger.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <vector>

using namespace kitezip;

namespace {

struct Case {
    uint64_t done;
    uint64_t total;
    int32_t percent;
};

// Sizes near 2^57 are what a fuzzed archive claimed: done * 100 passes 2^63 there.
const Case kCases[] = {
    {0, 0, 100},
    {0, 1, 0},
    {1, 1, 100},
    {2, 1, 100},
    {1, 3, 33},
    {99, 100, 99},
    {uint64_t{1} << 57, uint64_t{1} << 58, 50},
    {(uint64_t{1} << 57) + 5, (uint64_t{1} << 57) + 10, 99},
    {UINT64_MAX / 2, UINT64_MAX, 49},
    {UINT64_MAX - 1, UINT64_MAX, 99},
    {UINT64_MAX, UINT64_MAX, 100},
    {uint64_t{1} << 63, uint64_t{3} << 62, 66},
};

TEST(Percent, EveryPairInRange)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
        EXPECT_EQ(percentOf(c.done, c.total), c.percent);
    }
}

std::vector<int32_t> reports;

int32_t record(void *, const char *, int32_t percent)
{
    reports.push_back(percent);
    return 0;
}

TEST(Percent, MajorReportsEachGrowthOnceAtHugeSizes)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
        reports.clear();
        HostCallbacks callbacks;
        callbacks.major = record;
        Messenger messenger(callbacks);
        messenger.major("a.zip", 0, c.total);
        messenger.major("a.zip", c.done, c.total);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), c.total == 0 ? 100 : c.percent);
        // Past where the percent next grows, it grows by one report.
        if (c.total > 0 && c.percent < 99 && c.done < c.total) {
            const size_t before = reports.size();
            const uint64_t next = c.done + (c.total - c.done) / 2 + 1;
            messenger.major("a.zip", next, c.total);
            if (percentOf(next, c.total) > c.percent) {
                EXPECT_EQ(reports.size(), before + 1);
                EXPECT_EQ(reports.back(), percentOf(next, c.total));
            }
        }
        for (size_t k = 1; k < reports.size(); ++k)
            EXPECT_GE(reports[k], reports[k - 1]);
    }
}

} // namespace
