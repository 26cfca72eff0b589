// localheader.h - an entry's local header checked against its central record, and where its bytes lie.
#pragma once

#include "centralrecord.h"
#include "engineerror.h"
#include "wording.h"

#include <cstdint>

namespace kitezip {

class BlockReader;

// Where an entry's bytes lie: local header, data and data descriptor.
struct EntryExtent {
    uint64_t begin = 0;
    uint64_t dataBegin = 0;
    uint64_t end = 0;
    bool extraRunsPast = false; // a field of the local header's extra area runs past its end,
                                // which nothing needed: a remark, not damage
};

// What readExtent() throws about an entry's local header: KZ_E_DAMAGED with the
// fault's words (wordHeaderFault), and the fault itself for a caller that
// sorts header damage by its kind.
class HeaderDamage : public EngineError {
public:
    explicit HeaderDamage(HeaderFault fault) : EngineError(KZ_E_DAMAGED, wordHeaderFault(fault)), fault_(fault) {}
    HeaderFault fault() const noexcept { return fault_; }

private:
    HeaderFault fault_;
};

// Reads the local header of r and returns where its bytes lie; they must end by
// dataEnd (where the central directory begins). Throws HeaderDamage (KZ_E_DAMAGED
// with a phrase about the entry, without its name) when the local header does not
// agree with the central record. With a data descriptor (flag bit 3) the local
// header may hold zeros or the real CRC and sizes; the descriptor must then agree
// with the central record.
EntryExtent readExtent(BlockReader &reader, const CentralRecord &r, uint64_t dataEnd);

} // namespace kitezip
