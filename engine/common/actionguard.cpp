/*
 * Turns what a callable throws into a result code. guardAction tells the messenger what failed
 * before it returns the code; guardEntry has no messenger and returns a code alone, so an
 * EngineError that reaches it comes out as KZ_E_INTERNAL, its own code and detail lost.
 */
#include "actionguard.h"

#include "engineerror.h"

#include <new>

namespace kitezip {

namespace {

// Reporting may itself run out of memory; the result code still gets through.
void reportQuietly(Messenger &messenger, kz_result code, const std::string &archive, const std::string &detail)
{
    try {
        messenger.report(code, archive, detail);
    } catch (...) {
    }
}

} // namespace

int guardAction(Messenger &messenger, const std::string &archive, const std::function<kz_result()> &action)
{
    try {
        return action();
    } catch (const EngineError &e) {
        if (e.code() != KZ_E_CANCELLED)
            reportQuietly(messenger, e.code(), archive, e.detail());
        return e.code();
    } catch (const std::bad_alloc &) {
        // This handler must stay ahead of the one for std::exception, its base class, which would
        // give KZ_E_INTERNAL instead.
        reportQuietly(messenger, KZ_E_MEMORY, archive, {});
        return KZ_E_MEMORY;
    } catch (const std::exception &e) {
        reportQuietly(messenger, KZ_E_INTERNAL, archive, e.what());
        return KZ_E_INTERNAL;
    } catch (...) {
        reportQuietly(messenger, KZ_E_INTERNAL, archive, {});
        return KZ_E_INTERNAL;
    }
}

int guardEntry(const std::function<int()> &entry) noexcept
{
    try {
        return entry();
    } catch (const std::bad_alloc &) {
        return KZ_E_MEMORY;
    } catch (...) {
        return KZ_E_INTERNAL;
    }
}

} // namespace kitezip
