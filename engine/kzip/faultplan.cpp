/*
 * Turns a comma-separated list of failure names into a plan that tells whether a step is listed,
 * and whether and how a write ending at a given byte fails.
 */
#include "faultplan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace kitezip {

FaultPlan FaultPlan::fromEnvironment()
{
    const char *steps = std::getenv("KITEZIP_FAULT");
    return parse(steps ? steps : "");
}

FaultPlan FaultPlan::parse(const std::string &steps)
{
    FaultPlan plan;
    std::istringstream in(steps);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t at = item.find('@');
        const std::string step = item.substr(0, at);
        if (step == "eio" || step == "write" || step == "enospc" || step == "short-write") {
            // There is one write fault: a later write step in the list replaces an earlier one.
            plan.writeStep_ = step;
            plan.writeAt_ = at == std::string::npos ? 0 : std::strtoull(item.c_str() + at + 1, nullptr, 10);
        }
        plan.steps_ += step + ",";
    }
    return plan;
}

bool FaultPlan::has(const std::string &step) const
{
    // The commas on both sides keep a name from matching inside a longer one.
    return steps_.find("," + step + ",") != std::string::npos;
}

int FaultPlan::writeFault(uint64_t end) const
{
    // With "eio@100" a write ending at 100 passes, one ending at 101 fails.
    if (writeStep_.empty() || end <= writeAt_)
        return 0;
    if (writeStep_ == "enospc")
        return ENOSPC;
    if (writeStep_ == "short-write")
        return -1;
    return EIO;
}

uint64_t FaultPlan::shortWriteKeeps(uint64_t pos, uint64_t len) const
{
    // Keep the bytes before the fault position, at most half of the write.
    const uint64_t before = writeAt_ > pos ? writeAt_ - pos : 0;
    return std::min(before, len / 2);
}

} // namespace kitezip
