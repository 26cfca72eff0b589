/*
 * Maps a method number to a string literal; numbers without a case, such as 0 or 8, give "" and
 * never null, so notChecked() can dereference the result.
 */
#include "methods.h"

namespace kitezip {

const char *methodName(uint16_t method)
{
    switch (method) {
    case 1: return "shrink";
    case 2: case 3: case 4: case 5: return "reduce";
    case 6: return "implode";
    case kDeflate64: return "Deflate64";
    case 10: return "PKWARE implode";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case kPpmd: return "PPMd";
    case 99: return "AES encryption";
    default: return "";
    }
}

} // namespace kitezip
