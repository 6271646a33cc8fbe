#pragma once

#include <string>

#include "catverify/bytes.h"

namespace catverify {

// Replaces the file at `path` with `contents` in one step: a temporary file beside it is written,
// flushed and renamed over it. On failure the old file is untouched and no temporary file remains.
void writeFileAtomically(const std::string& path, ByteView contents);

}  // namespace catverify
