// TZipFile: the zip side of the engine (libkzip.so, entry "kzip").
#pragma once

#include "tkitezip.h"
#include "tlpstr.h"

class TZipFile : public TKitezip {
public:
    TZipFile();

    TLPStr lpszZipFile;
    TLPStr lpszItemList;
    uint32_t ZipFormats = 0;
    uint32_t wZipSubOptions = 0;
    uint32_t Options = 0;
    int32_t CompFactor = 5;

    // Runs one engine action (1..9) with the current settings. 0 or above 9 calls
    // nothing and answers false; otherwise the result code is kept and true means 0.
    bool Execute(int action);
};
