/*
 * Builds a small signed catalogue in memory with a fresh key, confirms that the supplied checks
 * accept it, then feeds them altered inputs that must be refused. The checks arrive as two
 * callables, one for catalogues and one for addresses. A refused valid fixture leaves as an
 * exception, while an accepted bad input ends the process, so the success line is written only
 * after every case has passed.
 */
#include "catverify/self_test.h"

#include <cstdio>
#include <cstdlib>

#include "catverify/bounded_fetch.h"
#include "catverify/crypto.h"
#include "catverify/official_location.h"
#include "catverify/settings.h"

namespace catverify {
namespace {

constexpr std::string_view fixtureBody = "numeric catalogue fixture";
constexpr std::string_view fixtureAbi = "7f3a9c2e51d08b64";

// Not an error a caller could take for a plain failure: the process ends abnormally.
[[noreturn]] void fatal(const char* text) {
    std::fprintf(stderr, "Catalogue trust: %s\n", text);
    std::abort();
}

// Any std::exception counts as a rejection, whatever its type or text, so this shows that an input
// is refused but not for which reason.
void mustReject(const SelfTestChecks& checks, ByteView key, ByteView manifest, ByteView signature,
                ByteView body, std::string_view abi, std::int64_t now) {
    try {
        checks.verify(key, manifest, signature, body, abi, now);
    } catch (const std::exception&) {
        return;
    }
    fatal("Invalid catalogue accepted");
}

}  // namespace

SelfTestChecks shippedChecks() {
    return {[](ByteView key, ByteView manifest, ByteView signature, ByteView body, std::string_view abi,
               std::int64_t now) { return verify(key, manifest, signature, body, abi, now); },
            &BoundedFetch::allowed};
}

void selfTest(std::ostream& out, const SelfTestChecks& checks) {
    const Ed25519PrivateKey publisher = Ed25519PrivateKey::generate();
    const ByteView body = asBytes(fixtureBody);
    // The clock is read once, so issue time, expiry and the verification times below stay
    // consistent even if the clock moves during the test.
    const std::int64_t now = currentTime();

    CatalogueManifest manifest;
    manifest.format = 1;
    manifest.title_id = "CUSA04817";
    manifest.tested_version = "1.02";
    manifest.source_eboot_sha256 = std::string(settings::expectedEbootSha256);
    manifest.abi = std::string(fixtureAbi);
    manifest.revision = 1;
    manifest.sha256 = sha256Hex(body);
    manifest.bytes = static_cast<std::int64_t>(body.size());
    manifest.issued_at = now;
    manifest.expires_at = now + 86'400;
    // Encoded once: the signature covers these exact bytes, and the same string is handed to every
    // verification.
    const std::string json = encodeManifest(manifest);
    const Bytes signature = publisher.sign(asBytes(json));
    const Bytes key = publisher.publicKey();

    // The valid case comes first because a verify that throws on everything would pass all the
    // rejections below.
    checks.verify(key, asBytes(json), signature, body, fixtureAbi, now);  // an error here is the result

    const Bytes zeroSignature(64, 0);
    // Each call from here on changes one argument and keeps the others valid, so no second defect
    // can hide a missing check.
    mustReject(checks, key, asBytes(json), zeroSignature, body, fixtureAbi, now);
    mustReject(checks, Ed25519PrivateKey::generate().publicKey(), asBytes(json), signature, body, fixtureAbi, now);
    // The replacement body differs from the manifest in both size (8 bytes against 25) and hash.
    mustReject(checks, key, asBytes(json), signature, asBytes("tampered"), fixtureAbi, now);
    mustReject(checks, key, asBytes(json), signature, body, "0000000000000000", now);
    // The fixture expires at now + 86400 seconds, so this time is one full day past expiry.
    mustReject(checks, key, asBytes(json), signature, body, fixtureAbi, now + 172'800);

    // The path is a valid official one, so each address below is wrong in just one respect: host,
    // scheme or added query.
    const std::string officialPath = officialPathPrefix() + "catalog.json";
    const std::string host(settings::officialHost);
    for (const std::string& address : {"https://catalogue.example.invalid" + officialPath,
                                       "http://" + host + officialPath, "https://" + host + officialPath + "?url=evil"})
        if (checks.allowed(address)) fatal("Invalid catalogue address accepted");

    out << "{\"signature_tampering_expiry_abi_origin_checks\":true}\n";
}

}  // namespace catverify
