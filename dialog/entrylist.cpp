/*
 * Reads the entry names of an archive and works out which of them a delete would remove.
 * ReadEntryNames takes the reader lock before it reads the central directory, and hands out each
 * name as stored and as shown. EntriesTakenBy builds bare records from such pairs and runs the
 * engine's own selection on them, without opening the archive.
 */
#include "entrylist.h"

#include "archivefile.h"
#include "centraldirectory.h"
#include "engineerror.h"
#include "itemlist.h"
#include "readerlock.h"

#include <sys/stat.h>

#include <stdexcept>

std::vector<TEntryName> ReadEntryNames(const std::string &archive, bool wait)
{
    try {
        kitezip::ArchiveFile file = kitezip::openArchive(archive);
        if (wait)
            kitezip::waitReaderLock(file.fd.get());
        else if (kitezip::tryReaderLock(file.fd.get()) == kitezip::LockTry::Busy)
            throw std::runtime_error("a delete is moving its bytes in place");
        // A move that ended while this waited left the file shorter.
        if (::fstat(file.fd.get(), &file.status) != 0)
            throw std::runtime_error("it cannot be read");
        kitezip::CentralDirectory dir = kitezip::CentralDirectory::read(file.fd.get(), file.size());
        std::vector<TEntryName> names;
        names.reserve(dir.entries.size());
        // Both names are copied into strings of their own, so the result outlives dir and the open
        // file.
        for (kitezip::CentralRecord &entry : dir.entries)
            names.push_back({std::string(entry.name), std::string(entry.shownName())});
        return names;
    } catch (const kitezip::EngineError &e) {
        // Only engine errors are reworded here; the runtime_errors thrown in the try block pass
        // this handler and reach the caller as they are.
        switch (e.code()) {
        case KZ_E_NO_ARCHIVE:
            throw std::runtime_error(e.detail().empty() ? "it does not exist" : e.detail());
        case KZ_E_NOT_ZIP:
            throw std::runtime_error("it is not a zip archive");
        default:
            throw std::runtime_error(e.detail().empty() ? "it cannot be read" : e.detail());
        }
    }
}

std::vector<bool> EntriesTakenBy(const std::vector<std::string> &items, const std::vector<TEntryName> &names)
{
    // Through the engine's own item list parser, so "\" turns into "/" here too.
    std::string list;
    // Quotes keep an item with spaces whole: a and b c give "a" "b c" in the list.
    for (const std::string &item : items)
        list += '"' + item + "\" ";
    std::vector<kitezip::CentralRecord> entries(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        entries[i].name = names[i].Stored;
        if (names[i].Shown != names[i].Stored)
            entries[i].decoded = names[i].Shown;
    }
    return kitezip::selectEntries(kitezip::parseItemList(list), entries).remove;
}
