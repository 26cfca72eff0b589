// Header faults: each code has its words and is one kind of damage, broken or inconsistent headers.
#include "wording.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace kitezip;

namespace {

// One row of the table: a header fault, the entry fault it must be reported as, and its wording in
// two sentence forms.
struct Expected {
    HeaderFault fault;
    EntryFault kind;
    const char *afterName; // what follows the entry's name in a delete's message
    const char *afterIt;   // a test's detail
};

// Broken covers entries whose data or fields cannot be located within bounds, inconsistent those
// whose headers or descriptor disagree. The second wording is mostly the first with "it" in front,
// but NoDescriptor turns "has a local header that announces" into "its local header announces", so
// both are written out in full.
const Expected kTable[] = {
    {HeaderFault::OutsideData, EntryFault::BrokenHeaders, "points outside the archive's data",
     "it points outside the archive's data"},
    {HeaderFault::NoLocalHeader, EntryFault::BrokenHeaders, "has no local header where its central record points",
     "it has no local header where its central record points"},
    {HeaderFault::IntoDirectory, EntryFault::BrokenHeaders, "runs into the central directory",
     "it runs into the central directory"},
    {HeaderFault::OtherName, EntryFault::InconsistentHeaders, "has another name in its local header",
     "it has another name in its local header"},
    {HeaderFault::OtherMethod, EntryFault::InconsistentHeaders, "has another compression method in its local header",
     "it has another compression method in its local header"},
    {HeaderFault::EncryptedByOne, EntryFault::InconsistentHeaders, "is encrypted by one of its headers only",
     "it is encrypted by one of its headers only"},
    {HeaderFault::OtherCrc, EntryFault::InconsistentHeaders, "has another CRC in its local header",
     "it has another CRC in its local header"},
    {HeaderFault::OtherSizes, EntryFault::InconsistentHeaders, "has other sizes in its local header",
     "it has other sizes in its local header"},
    {HeaderFault::DescriptorDiffers, EntryFault::InconsistentHeaders,
     "has a data descriptor that does not match its central record",
     "it has a data descriptor that does not match its central record"},
    {HeaderFault::NoDescriptor, EntryFault::InconsistentHeaders,
     "has a local header that announces a data descriptor that is not there",
     "its local header announces a data descriptor that is not there"},
    {HeaderFault::ExtraRunsPast, EntryFault::BrokenHeaders,
     "has a zip64 field that runs past the end of its local header's extra field",
     "it has a zip64 field that runs past the end of its local header's extra field"},
};

// Runs each row through both functions: wordHeaderFault gives the words that follow a name,
// headerProblem the entry fault with its detail. A change of wording must be made in the table
// too.
TEST(HeaderFaults, EachCodeHasItsKindAndWords)
{
    for (const Expected &e : kTable) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(e.afterName);
        EXPECT_EQ(wordHeaderFault(e.fault), e.afterName);
        const EntryProblem problem = headerProblem(e.fault);
        EXPECT_EQ(problem.fault, e.kind);
        EXPECT_EQ(problem.detail, e.afterIt);
        // A header fault is a finding about the entry, so it must not count as an entry left
        // unchecked.
        EXPECT_FALSE(problem.unchecked());
    }
}

TEST(HeaderFaults, TheTableHoldsEveryCodeOnce)
{
    // A set drops repeated codes, so a fault listed twice makes it smaller than the table. It is
    // also ordered, which makes its first and last elements the lowest and highest codes listed.
    std::set<int> codes;
    for (const Expected &e : kTable)
        codes.insert(static_cast<int>(e.fault));
    EXPECT_EQ(codes.size(), std::size(kTable));
    EXPECT_EQ(*codes.begin(), 0);
    // Ties the highest code in the table to ExtraRunsPast, so a row with a later code fails here
    // until this line names that one.
    EXPECT_EQ(*codes.rbegin(), static_cast<int>(HeaderFault::ExtraRunsPast));
}

} // namespace
