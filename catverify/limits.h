// Size limits of the three catalogue pieces and the key, applied when reading and when verifying.
#pragma once

#include <cstddef>
#include <cstdint>

namespace catverify {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t signatureBytes = 64;
inline constexpr std::size_t manifestLimit = 8192;
inline constexpr std::int64_t catalogueLimit = 16 * 1024 * 1024;

}  // namespace catverify
