// The signed description of one catalogue body.
#pragma once

#include <cstdint>
#include <string>

#include "catverify/bytes.h"

namespace catverify {

struct CatalogueManifest {
    std::int64_t format = 0;
    std::string title_id;
    std::string tested_version;
    std::string source_eboot_sha256;
    std::string abi;
    std::int64_t revision = 0;
    std::string sha256;
    std::int64_t bytes = 0;
    std::int64_t issued_at = 0;
    std::int64_t expires_at = 0;

    bool operator==(const CatalogueManifest&) const = default;
};

// Decodes a JSON object with all ten keys (others are ignored); throws ManifestDecodeError or
// the JSON library's parse error.
CatalogueManifest decodeManifest(ByteView json);

// Compact JSON with the ten keys in field order, no trailing newline.
std::string encodeManifest(const CatalogueManifest& manifest);

}  // namespace catverify
