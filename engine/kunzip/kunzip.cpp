// kunzip.cpp - the entry of libkunzip.so.
#include "kitezip.h"

#include "archivetester.h"
#include "command.h"

namespace kitezip {
namespace {

// Handed to runCommand() as a callback, so it reads only the command's own suboption bits.
bool minorCancels(const kz_unzip_cmd &cmd)
{
    return (cmd.unzipSubOptions & KZ_USO_MINORCANCEL) != 0;
}

kz_result testArchive(const kz_unzip_cmd &cmd, Messenger &messenger, const std::string &archive)
{
    // Tested before the tester is built: a command without KZ_TEST_FLAG throws here and no
    // ArchiveTester sees the archive.
    if ((cmd.options & KZ_TEST_FLAG) == 0)
        throw EngineError(KZ_E_BAD_ACTION, "extraction is not supported; only testing is");
    // A null lpszFileSpec is passed on as "", so the tester gets no null here.
    ArchiveTester tester(messenger, archive, cmd.lpszFileSpec ? cmd.lpszFileSpec : "",
                         (cmd.options & KZ_QUIET_FLAG) != 0);
    return tester.run();
}

} // namespace
} // namespace kitezip

extern "C" __attribute__((visibility("default"))) int kunzip(const kz_unzip_cmd *cmd)
{
    return kitezip::runCommand(cmd, kitezip::minorCancels, {"libkunzip", KZ_UNZIP_ACTION_EXTRACT, "test"},
                               kitezip::testArchive);
}
