/*
 * Decides whether a signed manifest, and the catalogue body it describes, may be accepted. verify
 * runs verifyManifest first, then compares the body with the length and hash in the manifest it
 * returned, so the body is measured only against signed values. A refusal made here is a
 * TrustError, and no state is kept between calls.
 */
#include "catverify/catverify.h"

#include <algorithm>
#include <chrono>

#include "catverify/crypto.h"
#include "catverify/errors.h"
#include "catverify/limits.h"
#include "catverify/settings.h"

namespace catverify {
namespace {

constexpr std::string_view supportedTitle = "CUSA04817";
constexpr std::string_view supportedVersion = "1.02";
constexpr std::int64_t maximumRevision = 999'999'999;
// Seconds an issue time may lie ahead of the local clock: at now = 10000, issued_at 13600 passes
// and 13601 does not.
constexpr std::int64_t allowedClockSkew = 3600;
constexpr std::int64_t maximumValidity = 31'622'400;  // 366 days

// Uppercase digits are refused because verify compares this text exactly with the lowercase output
// of sha256Hex.
bool isLowercaseHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each comparison is written so that no operand near the 64-bit limits can overflow.
bool identityFreshnessAndChecksumHold(const CatalogueManifest& m, std::string_view abi, std::int64_t now) {
    // The order matters: issued_at >= 1 is settled before the skew is subtracted, and expires_at
    // is known to be larger before the difference is taken. Expiry is exclusive, so now equal to
    // expires_at is refused.
    return m.format == 1 && m.title_id == supportedTitle && m.tested_version == supportedVersion &&
           m.source_eboot_sha256 == settings::expectedEbootSha256 && m.abi == abi && m.revision >= 1 &&
           m.revision <= maximumRevision && m.issued_at >= 1 && m.issued_at - allowedClockSkew <= now &&
           now < m.expires_at && m.issued_at < m.expires_at && m.expires_at - m.issued_at <= maximumValidity &&
           m.bytes >= 1 && m.bytes <= catalogueLimit && m.sha256.size() == 64 && isLowercaseHex(m.sha256);
}

}  // namespace

std::int64_t currentTime() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

CatalogueManifest verifyManifest(ByteView key, ByteView manifest, ByteView signature, std::string_view abi,
                                 std::int64_t now) {
    if (key.size() != publicKeyBytes || signature.size() != signatureBytes || manifest.size() > manifestLimit)
        throw TrustError("Catalogue bounds");
    // Nothing inside the manifest is looked at before its bytes are known to be the publisher's.
    if (!ed25519Verify(key, manifest, signature)) throw TrustError("Catalogue signature rejected");
    CatalogueManifest decoded = decodeManifest(manifest);
    if (!identityFreshnessAndChecksumHold(decoded, abi, now))
        throw TrustError("Catalogue identity, freshness or checksum rejected");
    return decoded;
}

CatalogueManifest verify(ByteView key, ByteView manifest, ByteView signature, ByteView catalogue,
                         std::string_view abi, std::int64_t now) {
    CatalogueManifest decoded = verifyManifest(key, manifest, signature, abi, now);
    // A body of the wrong length is refused without being hashed.
    if (catalogue.size() != static_cast<std::uint64_t>(decoded.bytes) || sha256Hex(catalogue) != decoded.sha256)
        throw TrustError("Catalogue body checksum rejected");
    return decoded;
}

}  // namespace catverify
