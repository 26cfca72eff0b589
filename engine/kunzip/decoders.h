// decoders.h - the compression methods other than deflate and PPMd, fed in chunks.
#pragma once

#include "centraldirectory.h"
#include "decoder.h"

#include <cstdint>
#include <memory>

namespace kitezip {

// Deflate64 (our own: inflate64.h), bzip2, LZMA, Zstandard (both its numbers) and xz (methods.h).
bool decodable(uint16_t method);
// A decoder for entry, whose method is decodable(); size is its declared size.
std::unique_ptr<Decoder> makeDecoder(const CentralRecord &entry);

} // namespace kitezip
