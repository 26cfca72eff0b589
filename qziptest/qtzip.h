// TestZip: the test tool's worker. It tests every archive the directive file lists,
// one per line, then closes the file and sets Finished.
#pragma once

#include "tthread.h"

class TestZip : public TThread {
public:
    TestZip();

private:
    static void Execute();
};
