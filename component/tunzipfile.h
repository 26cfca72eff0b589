// TUnzipFile: the unzip side of the engine (libkunzip.so, entry "kunzip").
#pragma once

#include "tkitezip.h"
#include "tlpstr.h"

class TUnzipFile : public TKitezip {
public:
    TUnzipFile();

    TLPStr lpszZipFile;
    TLPStr lpszFileSpec;
    TLPStr lpszDestination;
    int32_t IndexofItem = 0;
    uint32_t Options = 0;
    uint32_t wUnzipSubOptions = 0;

    // As TZipFile::Execute, on the unzip side.
    bool Execute(int action);
};
