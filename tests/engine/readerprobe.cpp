// readerprobe.cpp - tests one archive with the chosen entry reader and prints
// what it found, as codes: "result CODE", then "INDEX FAULT" for every entry
// found wrong, or "archive CODE" when the archive as a whole was refused.
//
//   readerprobe ARCHIVE raw|libzip
#include "archivetester.h"
#include "engineerror.h"
#include "libzipreader.h"
#include "messenger.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "raw") != 0 && std::strcmp(argv[2], "libzip") != 0)) {
        std::fprintf(stderr, "usage: readerprobe ARCHIVE raw|libzip\n");
        return 2;
    }
    using namespace kitezip;
    LibzipReader libzip;
    EntryReader *reader = std::strcmp(argv[2], "raw") == 0 ? nullptr : &libzip;
    Messenger quiet{HostCallbacks{}};
    ArchiveTester tester(quiet, argv[1], "", true, reader);
    try {
        std::printf("result %d\n", static_cast<int>(tester.run()));
    } catch (const EngineError &e) {
        std::printf("archive %d\n", static_cast<int>(e.code()));
        return 0;
    }
    for (const ArchiveTester::Found &f : tester.problems())
        std::printf("%zu %d\n", f.index, static_cast<int>(f.problem.fault));
    return 0;
}
