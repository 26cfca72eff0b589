#include "itemlist.h"

#include "wildcard.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kitezip {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when item names entry, exactly, as a pattern, or as "dir" for "dir/".
bool names(const std::string &item, const std::string &entry)
{
    if (item == entry || wildcardMatch(item, entry))
        return true;
    return entry.size() == item.size() + 1 && entry.back() == '/' && entry.compare(0, item.size(), item) == 0;
}

// Marks every entry under one of the directories.
void markUnder(const std::unordered_set<std::string> &dirs, const std::vector<CentralRecord> &entries,
               Selection &s)
{
    if (dirs.empty())
        return;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string &name = entries[i].name;
        for (size_t slash = name.find('/'); slash != std::string::npos && !s.remove[i];
             slash = name.find('/', slash + 1)) {
            if (slash + 1 < name.size() && dirs.count(name.substr(0, slash + 1)) != 0) {
                s.remove[i] = true;
                ++s.removed;
            }
        }
    }
}

} // namespace

std::vector<std::string> parseItemList(std::string_view list)
{
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < list.size()) {
        if (isBlank(list[pos])) {
            ++pos;
            continue;
        }
        size_t end;
        std::string item;
        if (list[pos] == '"') {
            // A missing closing quote ends the item at the end of the list.
            end = list.find('"', pos + 1);
            item = std::string(list.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1));
            pos = end == std::string_view::npos ? list.size() : end + 1;
        } else {
            end = pos;
            while (end < list.size() && !isBlank(list[end]))
                ++end;
            item = std::string(list.substr(pos, end - pos));
            pos = end;
        }
        for (char &c : item)
            if (c == '\\')
                c = '/';
        if (!item.empty())
            items.push_back(std::move(item));
    }
    return items;
}

Selection selectEntries(const std::vector<std::string> &items, const std::vector<CentralRecord> &entries)
{
    Selection s;
    s.remove.assign(entries.size(), false);
    std::unordered_set<std::string> dirs;
    // An item without "*" or "?" can only name an entry of its own name or its name and
    // "/": looked up, not compared with every entry, so a long list of plain names
    // against a large archive is not items times entries.
    std::unordered_map<std::string_view, std::vector<size_t>> byName;
    for (size_t i = 0; i < entries.size(); ++i)
        byName[entries[i].name].push_back(i);
    std::vector<size_t> candidates;
    for (const std::string &item : items) {
        bool matched = false;
        const bool plain = !hasWildcard(item);
        candidates.clear();
        if (plain) {
            for (const std::string &key : {item, item + "/"})
                if (const auto found = byName.find(key); found != byName.end())
                    candidates.insert(candidates.end(), found->second.begin(), found->second.end());
            std::sort(candidates.begin(), candidates.end());
        }
        const size_t count = plain ? candidates.size() : entries.size();
        for (size_t k = 0; k < count; ++k) {
            const size_t i = plain ? candidates[k] : k;
            if (!names(item, entries[i].name))
                continue;
            matched = true;
            if (entries[i].isDirectory())
                dirs.insert(entries[i].name);
            if (!s.remove[i]) {
                s.remove[i] = true;
                ++s.removed;
            }
        }
        if (!matched)
            s.unmatched.push_back(item);
    }
    markUnder(dirs, entries, s);
    return s;
}

} // namespace kitezip
