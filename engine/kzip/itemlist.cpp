#include "itemlist.h"

#include "wildcard.h"

#include "textfit.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utf8proc.h>

namespace kitezip {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string withSlashes(std::string item)
{
    std::replace(item.begin(), item.end(), '\\', '/');
    return item;
}

// text in Unicode's composed form (NFC), so that a name stored decomposed (as macOS
// writes it) and the composed form a user types compare equal. Text that is not
// UTF-8 stays as it is: it can only equal itself.
std::string composed(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        !validUtf8(text))
        return std::string(text);
    utf8proc_uint8_t *out = nullptr;
    const utf8proc_ssize_t len =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (len < 0)
        return std::string(text);
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(len));
}

// The entries' names, looked up by exact name and by folder. The first few
// look-ups scan the names: an index of every name costs more than a scan
// when a delete names one or two entries of a large archive.
class NameIndex {
public:
    explicit NameIndex(std::vector<std::string_view> names) : names_(std::move(names)), size_(names_.size()) {}
    // The records' stored names, read where they are: no table of a million names.
    explicit NameIndex(const std::vector<CentralRecord> &records) : records_(&records), size_(records.size()) {}
    size_t size() const { return size_; }
    std::string_view operator[](size_t i) const { return records_ ? (*records_)[i].name : names_[i]; }

    // Calls mark(i) for every entry named exactly name.
    template <class Mark> bool exact(std::string_view name, Mark mark)
    {
        if (scanning()) {
            bool any = false;
            for (size_t i = 0; i < size_; ++i)
                if ((*this)[i] == name) {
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
            for (size_t i = 0; i < size_; ++i)
                if ((*this)[i].substr(0, folder.size()) == folder) {
                    mark(i);
                    any = true;
                }
            return any;
        }
        sortOnce();
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), folder,
                                   [&](size_t i, std::string_view f) { return (*this)[i] < f; });
        for (; it != sorted_.end() && (*this)[*it].substr(0, folder.size()) == folder; ++it) {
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
        if (!heads_.empty() || size_ == 0)
            return;
        // Entries of one name are chained from the first, in central directory order.
        first_.reserve(size_);
        next_.assign(size_, npos);
        std::vector<size_t> last;
        last.reserve(size_);
        for (size_t i = 0; i < size_; ++i) {
            const auto [it, fresh] = first_.try_emplace((*this)[i], last.size());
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
        if (sorted_.size() == size_)
            return;
        sorted_.resize(size_);
        for (size_t i = 0; i < sorted_.size(); ++i)
            sorted_[i] = i;
        std::sort(sorted_.begin(), sorted_.end(),
                  [&](size_t a, size_t b) { return (*this)[a] < (*this)[b]; });
    }

    const std::vector<CentralRecord> *records_ = nullptr;
    std::vector<std::string_view> names_;
    size_t size_;
    size_t scans_ = 0;
    std::unordered_map<std::string_view, size_t> first_; // name -> its slot in heads_
    std::vector<size_t> heads_;
    std::vector<size_t> next_;
    std::vector<size_t> sorted_;
};

// Which entries one item takes, by one reading of their names. Returns whether any.
template <class Mark>
bool takeBy(NameIndex &names, const std::string &item, const std::string &slashed,
            const std::vector<CentralRecord> &entries, std::vector<std::string> &folders, Mark mark)
{
    bool matched = false;
    if (!hasWildcard(item)) {
        matched |= names.exact(item, mark);
        if (slashed != item)
            matched |= names.exact(slashed, mark);
        const std::string folder = slashed.back() == '/' ? slashed : slashed + "/";
        matched |= names.under(folder, mark);
        return matched;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        if (!wildcardMatch(slashed, name) && (slashed == item || !wildcardMatch(item, name)))
            continue;
        matched = true;
        mark(i);
        // Everything under a directory goes too; its entries share its stored name's bytes.
        if (entries[i].isDirectory())
            folders.emplace_back(entries[i].name);
    }
    return matched;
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
    // The names as their writers meant them, composed: made only when an item
    // names no stored name, which with names typed as stored is never.
    std::vector<std::string> meant;
    std::unique_ptr<NameIndex> meantIndex;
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
        // An item that takes entries by their stored names takes only those, so
        // that names differing only in encoding or Unicode form stay apart.
        if (takeBy(index, item, withSlashes(item), entries, folders, mark))
            continue;
        if (!meantIndex) {
            meant.reserve(entries.size());
            for (const CentralRecord &r : entries)
                meant.push_back(composed(r.shownName()));
            meantIndex = std::make_unique<NameIndex>(std::vector<std::string_view>(meant.begin(), meant.end()));
        }
        const std::string typed = composed(item);
        if (!takeBy(*meantIndex, typed, withSlashes(typed), entries, folders, mark))
            s.unmatched.push_back(item);
    }
    for (const std::string &folder : folders)
        index.under(folder, mark);
    return s;
}

} // namespace kitezip
