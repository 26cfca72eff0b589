#include "itemlist.h"

#include "wildcard.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace kitezip {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string withSlashes(std::string item)
{
    std::replace(item.begin(), item.end(), '\\', '/');
    return item;
}

// The entries' names, looked up by exact name and by folder. The first few
// look-ups scan the names: an index of every name costs more than a scan
// when a delete names one or two entries of a large archive.
class NameIndex {
public:
    explicit NameIndex(const std::vector<CentralRecord> &entries) : entries_(entries) {}

    // Calls mark(i) for every entry named exactly name.
    template <class Mark> bool exact(std::string_view name, Mark mark)
    {
        if (scanning()) {
            bool any = false;
            for (size_t i = 0; i < entries_.size(); ++i)
                if (entries_[i].name == name) {
                    mark(i);
                    any = true;
                }
            return any;
        }
        indexOnce();
        const auto found = first_.find(name);
        if (found == first_.end())
            return false;
        for (size_t i = heads_[found->second]; i != npos; i = next_[i])
            mark(i);
        return true;
    }

    // Calls mark(i) for every entry whose name starts with folder (which ends in "/").
    template <class Mark> bool under(std::string_view folder, Mark mark)
    {
        bool any = false;
        if (scanning()) {
            for (size_t i = 0; i < entries_.size(); ++i)
                if (entries_[i].name.substr(0, folder.size()) == folder) {
                    mark(i);
                    any = true;
                }
            return any;
        }
        sortOnce();
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), folder,
                                   [&](size_t i, std::string_view f) { return entries_[i].name < f; });
        for (; it != sorted_.end() && entries_[*it].name.substr(0, folder.size()) == folder; ++it) {
            mark(*it);
            any = true;
        }
        return any;
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    static constexpr size_t kScans = 32; // look-ups answered by a scan before the index pays

    bool scanning()
    {
        if (scans_ == kScans)
            return false;
        ++scans_;
        return true;
    }

    void indexOnce()
    {
        if (!heads_.empty() || entries_.empty())
            return;
        // Entries of one name are chained from the first, in central directory order.
        first_.reserve(entries_.size());
        next_.assign(entries_.size(), npos);
        std::vector<size_t> last;
        last.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            const auto [it, fresh] = first_.try_emplace(entries_[i].name, last.size());
            if (fresh) {
                last.push_back(i);
                heads_.push_back(i);
            } else {
                next_[last[it->second]] = i;
                last[it->second] = i;
            }
        }
    }

    void sortOnce()
    {
        if (sorted_.size() == entries_.size())
            return;
        sorted_.resize(entries_.size());
        for (size_t i = 0; i < sorted_.size(); ++i)
            sorted_[i] = i;
        std::sort(sorted_.begin(), sorted_.end(),
                  [&](size_t a, size_t b) { return entries_[a].name < entries_[b].name; });
    }

    const std::vector<CentralRecord> &entries_;
    size_t scans_ = 0;
    std::unordered_map<std::string_view, size_t> first_; // name -> its slot in heads_
    std::vector<size_t> heads_;
    std::vector<size_t> next_;
    std::vector<size_t> sorted_;
};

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
        if (list[pos] == '"') {
            // A missing closing quote ends the item at the end of the list.
            const size_t end = list.find('"', pos + 1);
            items.emplace_back(list.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1));
            pos = end == std::string_view::npos ? list.size() : end + 1;
        } else {
            size_t end = pos;
            while (end < list.size() && !isBlank(list[end]))
                ++end;
            items.emplace_back(list.substr(pos, end - pos));
            pos = end;
        }
    }
    return items;
}

Selection selectEntries(const std::vector<std::string> &items, const std::vector<CentralRecord> &entries)
{
    Selection s;
    s.remove.assign(entries.size(), false);
    NameIndex index(entries);
    const auto mark = [&](size_t i) {
        if (!s.remove[i]) {
            s.remove[i] = true;
            ++s.removed;
        }
    };
    // Directory entries a pattern matched: everything under them goes too.
    std::vector<std::string> folders;
    for (const std::string &item : items) {
        if (item.empty()) {
            s.unmatched.push_back(item);
            continue;
        }
        const std::string slashed = withSlashes(item);
        bool matched = false;
        if (!hasWildcard(item)) {
            matched |= index.exact(item, mark);
            if (slashed != item)
                matched |= index.exact(slashed, mark);
            const std::string folder = slashed.back() == '/' ? slashed : slashed + "/";
            matched |= index.under(folder, mark);
        } else {
            for (size_t i = 0; i < entries.size(); ++i) {
                const std::string_view name = entries[i].name;
                if (!wildcardMatch(slashed, name) && (slashed == item || !wildcardMatch(item, name)))
                    continue;
                matched = true;
                mark(i);
                if (entries[i].isDirectory())
                    folders.emplace_back(name);
            }
        }
        if (!matched)
            s.unmatched.push_back(item);
    }
    for (const std::string &folder : folders)
        index.under(folder, mark);
    return s;
}

} // namespace kitezip
