// Item lists: how a list is split into items, and which entries each item selects.
#include "itemlist.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kitezip;

TEST(EngineItemList, Table)
{
    const struct {
        const char *list;
        std::vector<std::string> items;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"\"a b.txt\" \"c\"", {"a b.txt", "c"}},
        {"plain other", {"plain", "other"}},
        {"\"dir\\sub\\f.txt\"", {"dir\\sub\\f.txt"}},
        {"\"\" x", {"", "x"}},
        {"\"open ended", {"open ended"}},
        {"a\t\"b\"", {"a", "b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseItemList(c.list), c.items) << c.list;
}

namespace {

std::vector<CentralRecord> records(const std::vector<std::string> &names)
{
    // Records name their entries by view, as they would into a central
    // directory's bytes: the names stay alive for the whole test run.
    static std::deque<std::string> kept;
    std::vector<CentralRecord> out;
    for (const std::string &n : names) {
        CentralRecord r;
        r.name = kept.emplace_back(n);
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> removedBy(const std::string &list, const std::vector<CentralRecord> &entries,
                                   std::vector<std::string> *unmatched = nullptr)
{
    const Selection s = selectEntries(parseItemList(list), entries);
    std::vector<std::string> out;
    for (size_t i = 0; i < entries.size(); ++i)
        if (s.remove[i])
            out.emplace_back(entries[i].name);
    EXPECT_EQ(out.size(), s.removed);
    if (unmatched)
        *unmatched = s.unmatched;
    return out;
}

} // namespace

TEST(EngineItemMatch, Table)
{
    const auto entries = records({"a.txt", "A.TXT", "dir/", "dir/x.txt", "dir/sub/", "dir/sub/y.bin", "dirty.txt",
                                  "other/dir/z.txt", "q1", "q22"});
    const struct {
        const char *list;
        std::vector<std::string> removed;
    } cases[] = {
        {"\"a.txt\"", {"a.txt"}},
        {"\"A.TXT\"", {"A.TXT"}},
        {"\"dir\"", {"dir/", "dir/x.txt", "dir/sub/", "dir/sub/y.bin"}},
        {"\"dir/\"", {"dir/", "dir/x.txt", "dir/sub/", "dir/sub/y.bin"}},
        {"\"dir\\sub\"", {"dir/sub/", "dir/sub/y.bin"}},
        {"\"*.txt\"", {"a.txt", "dir/x.txt", "dirty.txt", "other/dir/z.txt"}},
        {"\"q?\"", {"q1"}},
        {"\"dir/*.bin\" \"q22\"", {"dir/sub/y.bin", "q22"}},
        {"\"di?/\"", {"dir/", "dir/x.txt", "dir/sub/", "dir/sub/y.bin"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(removedBy(c.list, entries), c.removed) << c.list;
}

// Archives written without directory entries (wheels, jars), with names stored
// with "\\", and with one name twice.
TEST(EngineItemMatch, FoldersBackslashesAndRepeatedNames)
{
    const auto entries = records({"pkg/a.py", "pkg/sub/b.py", "pkgx/c.py", "pkg2", "pkg.txt", "win\\f.txt",
                                  "win/f.txt", "twice", "other", "twice", "pkg/sub/"});
    const struct {
        const char *list;
        std::vector<std::string> removed;
        std::vector<std::string> unmatched;
    } cases[] = {
        {"\"pkg\"", {"pkg/a.py", "pkg/sub/b.py", "pkg/sub/"}, {}},
        {"\"pkg/\"", {"pkg/a.py", "pkg/sub/b.py", "pkg/sub/"}, {}},
        {"\"pkg\\sub\"", {"pkg/sub/b.py", "pkg/sub/"}, {}},
        {"\"pkg/s\"", {}, {"pkg/s"}},
        {"\"pk\"", {}, {"pk"}},
        {"\"win\\f.txt\"", {"win\\f.txt", "win/f.txt"}, {}},
        {"\"win/f.txt\"", {"win/f.txt"}, {}},
        {"\"win\"", {"win/f.txt"}, {}},
        {"\"twice\"", {"twice", "twice"}, {}},
        {"\"tw?ce\"", {"twice", "twice"}, {}},
        {"\"other\"", {"other"}, {}},
        {"\"\" \"other\"", {"other"}, {""}},
        {"\"*\\*\"", {"pkg/a.py", "pkg/sub/b.py", "pkgx/c.py", "win\\f.txt", "win/f.txt", "pkg/sub/"}, {}},
        {"\"w*\\f*\"", {"win\\f.txt", "win/f.txt"}, {}},
    };
    // Each case alone (its look-ups scan the names) and after forty items that
    // match nothing (its look-ups go through the index of names).
    std::string fillers;
    std::vector<std::string> fillerNames;
    for (int i = 0; i < 40; ++i) {
        fillerNames.push_back("none" + std::to_string(i));
        fillers += "\"" + fillerNames.back() + "\" ";
    }
    for (const auto &c : cases) {
        for (const bool indexed : {false, true}) {
            std::vector<std::string> unmatched;
            std::vector<std::string> expected = indexed ? fillerNames : std::vector<std::string>{};
            expected.insert(expected.end(), c.unmatched.begin(), c.unmatched.end());
            EXPECT_EQ(removedBy(indexed ? fillers + c.list : c.list, entries, &unmatched), c.removed)
                << c.list << (indexed ? " (indexed)" : "");
            EXPECT_EQ(unmatched, expected) << c.list;
        }
    }
}

// Items against a large archive: each plain item is looked up, so every one of
// thousands of items finds its own entry and nothing else.
TEST(EngineItemMatch, ManyItemsManyEntries)
{
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i)
        names.push_back("d" + std::to_string(i % 50) + "/f" + std::to_string(i));
    const auto entries = records(names);
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; i += 7) {
        list += "\"" + names[i] + "\" ";
        expected.push_back(names[i]);
    }
    list += "\"d3\"";
    for (int i = 0; i < 20000; ++i)
        if (i % 50 == 3 && i % 7 != 0)
            expected.push_back(names[i]);
    std::sort(expected.begin(), expected.end());
    auto removed = removedBy(list, entries);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expected);
}

TEST(EngineItemMatch, UnmatchedItemsAreListedAndTheRestStillGo)
{
    const auto entries = records({"a", "b"});
    std::vector<std::string> unmatched;
    EXPECT_EQ(removedBy("\"a\" \"nope\" \"B\"", entries, &unmatched), std::vector<std::string>{"a"});
    EXPECT_EQ(unmatched, (std::vector<std::string>{"nope", "B"}));
}

// Names as their writers meant them: an item typed in UTF-8 (composed, as keyboards
// type it) takes entries stored in code page 437 or decomposed, unless it names a
// stored name exactly; then it takes only that name's entries.
TEST(EngineItemMatch, NamesAsMeant)
{
    static const std::deque<std::pair<std::string, std::string>> stored = {
        {"caf\x82.txt", "caf\xC3\xA9.txt"},                   // Windows, code page 437
        {"re\xCC\x81sume\xCC\x81.txt", ""},                  // macOS: decomposed, flagged
        {"docs\x82/", "docs\xC3\xA9/"},                      // a folder in code page 437
        {"docs\x82/a.txt", "docs\xC3\xA9/a.txt"},
        {"na\xC3\xAFve.txt", ""},                             // composed "naïve"
        {"nai\xCC\x88ve.txt", ""},                            // the same name decomposed
        {"x\x94.txt", "x\xC3\xB6.txt"},                       // "xö" in code page 437
        {"x\xC3\xB6.txt", ""},                                // "xö" in UTF-8
    };
    std::vector<CentralRecord> entries;
    for (const auto &[name, decoded] : stored) {
        CentralRecord r;
        r.name = name;
        if (!decoded.empty())
            r.decoded = decoded;
        entries.push_back(r);
    }
    const struct {
        const char *list;
        std::vector<std::string> removed;
    } cases[] = {
        {"\"caf\xC3\xA9.txt\"", {"caf\x82.txt"}},
        {"\"caf\x82.txt\"", {"caf\x82.txt"}},
        {"\"r\xC3\xA9sum\xC3\xA9.txt\"", {"re\xCC\x81sume\xCC\x81.txt"}},
        {"\"r\xC3\xA9*\"", {"re\xCC\x81sume\xCC\x81.txt"}},
        {"\"docs\xC3\xA9\"", {"docs\x82/", "docs\x82/a.txt"}},
        {"\"docs\xC3\xA9\\a.txt\"", {"docs\x82/a.txt"}},
        {"\"d*\xC3\xA9/\"", {"docs\x82/", "docs\x82/a.txt"}}, // a directory: all under it
        // Equal to a stored name: that name only, not its other forms.
        {"\"na\xC3\xAFve.txt\"", {"na\xC3\xAFve.txt"}},
        {"\"nai\xCC\x88ve.txt\"", {"nai\xCC\x88ve.txt"}},
        {"\"x\xC3\xB6.txt\"", {"x\xC3\xB6.txt"}},
        {"\"x\x94.txt\"", {"x\x94.txt"}},
        {"\"x\xC3\xB6*\"", {"x\xC3\xB6.txt"}},
        // Equal to none: every entry meant so, in either form.
        {"\"x\x6F\xCC\x88.txt\"", {"x\x94.txt", "x\xC3\xB6.txt"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> unmatched;
        EXPECT_EQ(removedBy(c.list, entries, &unmatched), c.removed) << c.list;
        EXPECT_TRUE(unmatched.empty()) << c.list;
    }
}
