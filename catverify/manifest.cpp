/*
 * Converts a catalogue manifest between JSON text and CatalogueManifest. Decoding parses the whole
 * text first, then pulls each field through a typed helper that finds the key and checks its JSON
 * type, so the first missing or mistyped key in field order decides the error. Encoding writes the
 * same keys in that order. Decoding checks types, not meaning: a negative size or an expiry before
 * the issue time still decodes.
 */
#include "catverify/manifest.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "catverify/errors.h"

namespace catverify {
namespace {

using Json = nlohmann::json;

// The returned reference points into `object`, so it is valid only while that object lives and
// stays unchanged.
const Json& member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        throw ManifestDecodeError(std::string("Catalogue manifest has no key \"") + key + "\"");
    return *found;
}

// Because this never returns, the helpers below can end with a call to it and need no fallback
// value.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw ManifestDecodeError(std::string("Catalogue manifest key \"") + key + "\" is not " + expected);
}

// JSON integers only: 1.0 or "1" is the wrong type, and so is anything beyond 64-bit signed range.
std::int64_t integerMember(const Json& object, const char* key) {
    const Json& value = member(object, key);
    // is_number_integer is also true for unsigned values, hence the second test. The parser stores
    // non-negative integers as unsigned, so -5 returns here while 5 goes on to the range check.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 would turn negative in the cast, so
        // it falls through to wrongType.
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedValue);
    }
    wrongType(key, "a 64-bit integer");
}

std::string stringMember(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) wrongType(key, "a string");
    return value.get<std::string>();
}

}  // namespace

CatalogueManifest decodeManifest(ByteView json) {
    const Json object = Json::parse(json.begin(), json.end());
    // Without this test, an array or a number would be reported as a missing "format" key.
    if (!object.is_object()) throw ManifestDecodeError("Catalogue manifest is not a JSON object");
    CatalogueManifest manifest;
    manifest.format = integerMember(object, "format");
    manifest.title_id = stringMember(object, "title_id");
    manifest.tested_version = stringMember(object, "tested_version");
    manifest.source_eboot_sha256 = stringMember(object, "source_eboot_sha256");
    manifest.abi = stringMember(object, "abi");
    manifest.revision = integerMember(object, "revision");
    manifest.sha256 = stringMember(object, "sha256");
    manifest.bytes = integerMember(object, "bytes");
    manifest.issued_at = integerMember(object, "issued_at");
    manifest.expires_at = integerMember(object, "expires_at");
    return manifest;
}

std::string encodeManifest(const CatalogueManifest& manifest) {
    // ordered_json keeps insertion order, where the plain json type would sort the keys, so the
    // order of these assignments fixes the bytes that get signed.
    nlohmann::ordered_json object;
    object["format"] = manifest.format;
    object["title_id"] = manifest.title_id;
    object["tested_version"] = manifest.tested_version;
    object["source_eboot_sha256"] = manifest.source_eboot_sha256;
    object["abi"] = manifest.abi;
    object["revision"] = manifest.revision;
    object["sha256"] = manifest.sha256;
    object["bytes"] = manifest.bytes;
    object["issued_at"] = manifest.issued_at;
    object["expires_at"] = manifest.expires_at;
    // Strings built by callers may hold invalid UTF-8; encode them with replacement, never throw.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace catverify
