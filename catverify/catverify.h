// The trust decision: signature first, then identity and freshness, then the body.
#pragma once

#include <cstdint>
#include <string_view>

#include "catverify/bytes.h"
#include "catverify/manifest.h"

namespace catverify {

// Whole seconds since 1970-01-01 UTC, truncated toward zero.
std::int64_t currentTime();

CatalogueManifest verifyManifest(ByteView key, ByteView manifest, ByteView signature, std::string_view abi,
                                 std::int64_t now = currentTime());

CatalogueManifest verify(ByteView key, ByteView manifest, ByteView signature, ByteView catalogue,
                         std::string_view abi, std::int64_t now = currentTime());

}  // namespace catverify
