// Every rule a signed manifest and its body must pass, one row per rule and edge.
#include <functional>
#include <gtest/gtest.h>
#include <limits>

#include "catverify/catverify.h"
#include "catverify/crypto.h"
#include "catverify/errors.h"
#include "test_support.h"

namespace catverify {
namespace {

using Json = nlohmann::ordered_json;

// A fixed time keeps the rows independent of the clock. The default manifest is issued 60 seconds
// before it and expires 86,400 seconds after it.
constexpr std::int64_t baseNow = 1'800'000'000;
// Many rules share this one text, so a row should break a single rule; with two broken, it would
// pass even if one of the checks were gone.
constexpr const char* identity = "Catalogue identity, freshness or checksum rejected";
constexpr const char* bounds = "Catalogue bounds";
constexpr const char* signatureRejected = "Catalogue signature rejected";
constexpr const char* bodyRejected = "Catalogue body checksum rejected";
// The same empty text that outcome returns when verify does not throw.
constexpr const char* accepted = "";

// What goes into one verify call; `edit` runs before signing, `tamper` after.
struct Inputs {
    // Built from the default body, abi and now before edit runs. An edit that changes one of those
    // leaves the manifest holding the old value, which is how the abi row gets its mismatch.
    Json manifest;
    Bytes body = Bytes{'s', 'h', 'a', 'd', 'e', 'r', 's', '\n'};
    std::string abi = "0123456789abcdef";
    std::int64_t now = baseNow;
    // Filled in after edit, so only tamper can change them with effect.
    Bytes manifestBytes, key, signature;
};

// One row: edit changes content that is then properly signed, while tamper changes what verify
// receives after signing.
struct Rule {
    const char* name;
    std::function<void(Inputs&)> edit;
    std::function<void(Inputs&)> tamper;
    std::string expected;  // exact error text; "" is success
};

void set(Inputs& in, const char* key, Json value) { in.manifest[key] = std::move(value); }

std::vector<Rule> rules() {
    // Returns an edit that sets one key. It runs after this call has ended, so it copies the
    // value; the key is copied only as a pointer and must be a string literal.
    auto field = [](const char* key, Json value) { return [=](Inputs& in) { set(in, key, value); }; };
    // Takes offsets in seconds from the row's own now. With the default now, window(3600, 7200)
    // sets issued_at to 1,800,003,600, the furthest ahead that is accepted; one second more is
    // refused.
    auto window = [](std::int64_t issued, std::int64_t expires) {
        return [=](Inputs& in) {
            set(in, "issued_at", in.now + issued);
            set(in, "expires_at", in.now + expires);
        };
    };
    auto none = [](Inputs&) {};
    // Static, so the lambdas below can use it without capturing it.
    static constexpr std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
    // Limits come in pairs where possible, the last accepted value beside the first refused one.
    // For the lifetime, 10 + 31,622,390 = 31,622,400 seconds is exactly 366 days, and 31,622,391
    // goes one second over. The size row uses 16 * 1,048,576 + 1 = 16,777,217. The rows with now
    // set to 100 must replace both times, since the default ones were worked out from baseNow.
    std::vector<Rule> table = {
        {"valid", none, none, accepted},
        {"unknown keys are ignored", field("comment", "extra"), none, accepted},
        {"format 2", field("format", 2), none, identity},
        {"format 1.0 is not an integer", field("format", 1.0), none,
         "Catalogue manifest key \"format\" is not a 64-bit integer"},
        {"integer beyond 64 bits", field("revision", 18446744073709551615ull), none,
         "Catalogue manifest key \"revision\" is not a 64-bit integer"},
        {"other title", field("title_id", "CUSA04818"), none, identity},
        {"title in other case", field("title_id", "cusa04817"), none, identity},
        {"other game version", field("tested_version", "1.03"), none, identity},
        {"other executable digest", field("source_eboot_sha256", std::string(64, 'f')), none, identity},
        {"abi differs from the caller's", [](Inputs& in) { in.abi = "0123456789abcdeF"; }, none, identity},
        {"revision 0", field("revision", 0), none, identity},
        {"revision 1", field("revision", 1), none, accepted},
        {"revision 999999999", field("revision", 999'999'999), none, accepted},
        {"revision 1000000000", field("revision", 1'000'000'000), none, identity},
        {"revision negative", field("revision", -1), none, identity},
        {"issued at 0", [](Inputs& in) { in.now = 100; set(in, "issued_at", 0); set(in, "expires_at", 200); },
         none, identity},
        {"issued at 1", [](Inputs& in) { in.now = 100; set(in, "issued_at", 1); set(in, "expires_at", 200); },
         none, accepted},
        {"issued an hour ahead", window(3600, 7200), none, accepted},
        {"issued an hour and a second ahead", window(3601, 7200), none, identity},
        {"expires now", window(-60, 0), none, identity},
        {"expires in a second", window(-60, 1), none, accepted},
        {"expires when issued", window(10, 10), none, identity},
        {"valid for 366 days", window(-10, 31'622'390), none, accepted},
        {"valid for 366 days and a second", window(-10, 31'622'391), none, identity},
        {"issued at the largest time", [](Inputs& in) { set(in, "issued_at", maxInt); set(in, "expires_at", maxInt); },
         none, identity},
        {"expires at the largest time", field("expires_at", maxInt), none, identity},
        {"bytes 0", field("bytes", 0), none, identity},
        {"bytes 16 MiB + 1", field("bytes", 16'777'217), none, identity},
        {"sha256 in upper case", [](Inputs& in) { set(in, "sha256", sha256Hex(in.body));
             // Digits have no upper case, so this row only tests something while the digest of the
             // default body contains a letter.
             std::string upper = in.manifest["sha256"]; for (char& c : upper) c = static_cast<char>(std::toupper(c));
             set(in, "sha256", upper); }, none, identity},
        {"sha256 of 63 characters", [](Inputs& in) { set(in, "sha256", sha256Hex(in.body).substr(1)); }, none, identity},
        {"sha256 of 65 characters", [](Inputs& in) { set(in, "sha256", sha256Hex(in.body) + "0"); }, none, identity},
        {"sha256 with a non-hex digit", field("sha256", "g" + std::string(63, '0')), none, identity},
        {"body one byte longer", none, [](Inputs& in) { in.body.push_back('x'); }, bodyRejected},
        {"body with another digest", none, [](Inputs& in) { in.body[0] ^= 1; }, bodyRejected},
        {"manifest not an object", [](Inputs& in) { in.manifest = Json::array({1, 2}); }, none,
         "Catalogue manifest is not a JSON object"},
        {"whitespace added after signing", none, [](Inputs& in) { in.manifestBytes.push_back(' '); }, signatureRejected},
        {"manifest re-serialised", none,
         [](Inputs& in) { const std::string pretty = Json::parse(in.manifestBytes).dump(1);
             // The parsed content is the same and only the layout differs, which shows that the
             // signature covers the exact bytes and not their meaning.
             in.manifestBytes.assign(pretty.begin(), pretty.end()); }, signatureRejected},
        {"another publisher's key", none, [](Inputs& in) { in.key = Ed25519PrivateKey::generate().publicKey(); },
         signatureRejected},
        {"signature of 64 zero bytes", none, [](Inputs& in) { in.signature.assign(64, 0); }, signatureRejected},
        {"key of 31 bytes", none, [](Inputs& in) { in.key.pop_back(); }, bounds},
        {"key of 33 bytes", none, [](Inputs& in) { in.key.push_back(0); }, bounds},
        {"signature of 63 bytes", none, [](Inputs& in) { in.signature.pop_back(); }, bounds},
        {"signature of 65 bytes", none, [](Inputs& in) { in.signature.push_back(0); }, bounds},
    };
    // Adds two rows for each of the ten keys, twenty in all. A new manifest key needs an entry
    // here, and also in isString below if it is an integer.
    for (const char* key : {"format", "title_id", "tested_version", "source_eboot_sha256", "abi", "revision",
                            "sha256", "bytes", "issued_at", "expires_at"}) {
        // These rows share one name, so the key in the expected text is what tells them apart in a
        // failure. The lambda copies the pointer, which stays valid because it points to a
        // literal.
        table.push_back({"missing key", [key](Inputs& in) { in.manifest.erase(key); }, none,
                         std::string("Catalogue manifest has no key \"") + key + "\""});
        // A std::string, because comparing the char pointers with != would compare addresses and
        // not text.
        const std::string name = key;
        const bool isString = name != "format" && name != "revision" && name != "bytes" && name != "issued_at" &&
                              name != "expires_at";
        // Gives a string key the number 1 and an integer key the text "1", so a decoder that
        // converted between the two would be caught.
        table.push_back({"wrong type", [key, isString](Inputs& in) { set(in, key, isString ? Json(1) : Json("1")); },
                         none,
                         std::string("Catalogue manifest key \"") + key + "\" is not " +
                             (isString ? "a string" : "a 64-bit integer")});
    }
    return table;
}

// Runs one rule through verify with a manifest signed after `edit`.
std::string outcome(const Rule& rule, const Ed25519PrivateKey& publisher) {
    // Fresh for each rule, so no row sees the changes of another.
    Inputs in;
    in.manifest = testing::validManifest(in.body, in.abi, in.now);
    rule.edit(in);
    const std::string text = in.manifest.dump();
    in.manifestBytes.assign(text.begin(), text.end());
    // Signing the edited text gives it a genuine signature, so a refusal comes from the content
    // checks and not from the signature.
    in.signature = publisher.sign(in.manifestBytes);
    in.key = publisher.publicKey();
    // Last, because anything it changed earlier would be overwritten or signed.
    rule.tamper(in);
    try {
        const CatalogueManifest result = verify(in.key, in.manifestBytes, in.signature, in.body, in.abi, in.now);
        // On success verify must return what the signed bytes say, not merely refrain from
        // throwing.
        EXPECT_EQ(encodeManifest(result), encodeManifest(decodeManifest(in.manifestBytes)));
        return "";
    } catch (const std::exception& error) {
        // Catches JSON and decoding errors as well as trust errors, so the table can compare their
        // texts in the same way.
        return error.what();
    }
}

TEST(ManifestRules, EachRuleGivesItsExactOutcome) {
    const Ed25519PrivateKey publisher = Ed25519PrivateKey::generate();
    // EXPECT_EQ does not stop the loop, so one run reports each failing row.
    for (const Rule& rule : rules())
        EXPECT_EQ(outcome(rule, publisher), rule.expected) << rule.name;
}

TEST(ManifestRules, JsonSyntaxErrorsComeFromTheDecoder) {
    const Ed25519PrivateKey publisher = Ed25519PrivateKey::generate();
    const Bytes broken = {'{', '"', 'f', 'o', 'r', 'm', 'a', 't', '"', ':'};
    try {
        // The broken text is properly signed; otherwise the signature check would refuse it before
        // the parser saw it.
        verifyManifest(publisher.publicKey(), broken, publisher.sign(broken), "abi", baseNow);
        FAIL() << "accepted";
    } catch (const nlohmann::json::parse_error& error) {
        // Only a fragment is compared, because the full wording belongs to the JSON library.
        EXPECT_NE(std::string(error.what()).find("parse error"), std::string::npos) << error.what();
    }
}

TEST(ManifestRules, ManifestOf8192BytesPassesTheBoundsAnd8193DoNot) {
    const Ed25519PrivateKey publisher = Ed25519PrivateKey::generate();
    const Bytes body = {'b'};
    std::string text = testing::validManifest(body, "abi", baseNow).dump();
    // JSON allows trailing spaces, so the padding changes the size and not the content. It has to
    // come before signing, and resize would cut the text if it were already longer than 8192.
    text.resize(8192, ' ');
    Bytes manifest(text.begin(), text.end());
    EXPECT_NO_THROW(verify(publisher.publicKey(), manifest, publisher.sign(manifest), body, "abi", baseNow));
    manifest.push_back(' ');
    try {
        // Signed again at 8193 bytes, so the size is the only thing wrong with it.
        verifyManifest(publisher.publicKey(), manifest, publisher.sign(manifest), "abi", baseNow);
        FAIL() << "accepted";
    } catch (const TrustError& error) {
        EXPECT_STREQ(error.what(), bounds);
    }
}

TEST(ManifestRules, SignatureIsCheckedBeforeTheContentIsDecoded) {
    const Ed25519PrivateKey publisher = Ed25519PrivateKey::generate();
    const Bytes notJson = {'n', 'o', 't', ' ', 'j', 's', 'o', 'n'};
    Bytes signature = publisher.sign(notJson);
    // Flips one bit and keeps the length at 64, so the signature passes the bounds check and fails
    // the signature check itself. If decoding came first, the JSON parse error would not match the
    // TrustError handler and the test would fail.
    signature[10] ^= 0x40;
    try {
        verifyManifest(publisher.publicKey(), notJson, signature, "abi", baseNow);
        FAIL() << "accepted";
    } catch (const TrustError& error) {
        EXPECT_STREQ(error.what(), signatureRejected);
    }
}

TEST(ManifestRules, EncodedManifestKeepsFieldOrderAndRoundTrips) {
    const Bytes body = {'b'};
    const std::string text = testing::validManifest(body, "abi", baseNow).dump();
    const CatalogueManifest manifest = decodeManifest(asBytes(text));
    // Compares text, so it pins the field order and the compact layout. The order in validManifest
    // must therefore match the encoder's.
    EXPECT_EQ(encodeManifest(manifest), text);
    EXPECT_EQ(decodeManifest(asBytes(encodeManifest(manifest))), manifest);
}

// The fixtures compute their checksums with sha256Hex too, so a mistake in it could cancel out in
// the other tests; these fixed digests cannot.
TEST(BodyDigest, MatchesKnownAnswers) {
    EXPECT_EQ(sha256Hex(asBytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace catverify
