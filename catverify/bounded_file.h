#pragma once

#include <cstdint>
#include <string>

#include "catverify/bytes.h"

namespace catverify {

// Reads a whole file of at most `limit` bytes; a larger one is "Catalogue file bounds".
// Errors opening or reading propagate as std::system_error naming the path.
Bytes boundedFile(const std::string& path, std::int64_t limit);

}  // namespace catverify
