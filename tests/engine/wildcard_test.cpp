// The engine's pattern rule, as a table.
#include "wildcard.h"

#include <gtest/gtest.h>

using namespace kitezip;

struct MatchCase {
    const char *pattern;
    const char *name;
    bool matches;
};

// The pattern must cover the whole name, and case counts. Both * and ? also match a slash, unlike
// in shell path matching.
TEST(EngineWildcard, Table)
{
    // The long run of a's has no b, so a matcher that tries every split between the stars would
    // take very long to say no. "*x" against "xyx" needs the star to reach past the first x.
    const MatchCase cases[] = {
        {"a.txt", "a.txt", true},      {"a.txt", "A.txt", false},     {"a.txt", "a.txt2", false},
        {"*", "", true},               {"*", "dir/sub/file", true},   {"*.txt", "dir/a.txt", true},
        {"*.txt", "a.txt.gz", false},  {"dir/*", "dir/a/b", true},    {"dir/*", "dir", false},
        {"?", "a", true},              {"?", "", false},              {"?", "ab", false},
        {"a?c", "abc", true},          {"a?c", "a/c", true},          {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"**", "x", true},             {"*x", "xyx", true},           {"x*y*z", "xaybz", true},
        {"x*y*z", "xaybzq", false},    {"", "", true},                {"", "a", false},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}
