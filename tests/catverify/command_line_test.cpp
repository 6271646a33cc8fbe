// The program as its callers see it: arguments in; one output line, one error line, a status out.
#include <gtest/gtest.h>

#include "catverify/crypto.h"
#include "catverify/manifest.h"
#include "catverify/official_location.h"
#include "catverify/settings.h"
#include "test_support.h"

namespace catverify {
namespace {

const std::string invalidArguments = "Catalogue trust: Invalid catalogue verifier arguments\n";
// Lower case matters: a test below passes the same digits in upper case and expects them to count
// as a different identity.
const std::string abi = "a1b2c3d4e5f60718";

testing::ProcessResult run(std::vector<std::string> arguments) {
    std::vector<std::string> command = testing::catverifyCommand();
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testing::runProcess(command);
}

// Every refusal has the same shape: status 1, nothing on standard output and exactly this text on
// standard error. The last argument only labels the case when a check fails.
void expectFailure(const testing::ProcessResult& result, const std::string& err, const std::string& what) {
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.out, "") << what;
    EXPECT_EQ(result.err, err) << what;
}

// A publisher made with the openssl command, independent of the program's own signing code.
class SignedCatalogue : public ::testing::Test {
protected:
    // The steps depend on each other: the key pair comes first, then the raw public key, then the
    // manifest describing the body, and last the signature over the manifest file. A failed ASSERT
    // here keeps the test body from running on half-made files.
    void SetUp() override {
        const std::string privateKey = folder.file("publisher.pem");
        ASSERT_EQ(testing::runProcess({TARV_OPENSSL, "genpkey", "-algorithm", "ed25519", "-out", privateKey}).status, 0);
        const std::string der = folder.file("public.der");
        ASSERT_EQ(testing::runProcess({TARV_OPENSSL, "pkey", "-in", privateKey, "-pubout", "-outform", "DER", "-out", der})
                      .status,
                  0);
        const Bytes publicDer = testing::readFile(der);
        testing::writeFile(key, ByteView(publicDer).last(32));  // the raw key ends the DER encoding

        // The current time goes in because freshness is checked too. The added newline belongs to
        // the signed bytes.
        const std::string text = testing::validManifest(asBytes(bodyText), abi, currentTime()).dump() + "\n";
        manifestText = text;
        testing::writeFile(manifest, asBytes(text));
        testing::writeFile(body, asBytes(bodyText));
        // With -rawin, openssl takes the message itself instead of a digest. The signature covers
        // the file's exact bytes, so rewriting the manifest after this step would invalidate it.
        ASSERT_EQ(testing::runProcess({TARV_OPENSSL, "pkeyutl", "-sign", "-rawin", "-inkey", privateKey, "-in", manifest,
                                       "-out", signature})
                      .status,
                  0);
    }
    static std::int64_t currentTime() { return std::time(nullptr); }

    // Must stay above the paths: members are initialised in declaration order, and each path is
    // built from the folder.
    testing::ScratchFolder folder;
    const std::string key = folder.file("key.bin");
    const std::string manifest = folder.file("manifest.json");
    const std::string signature = folder.file("manifest.sig");
    const std::string body = folder.file("catalog.bin");
    const std::string bodyText = "shader catalogue body\n";
    std::string manifestText;
};

TEST_F(SignedCatalogue, VerifyPrintsTheManifestAsOneJsonLine) {
    const testing::ProcessResult result = run({"verify", key, manifest, signature, body, abi});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    ASSERT_TRUE(result.out.ends_with("\n"));
    const auto printed = nlohmann::ordered_json::parse(result.out);
    // ordered_json keeps keys in the order they were read and compares them in that order, so a
    // reordered manifest fails here as well.
    EXPECT_EQ(printed, nlohmann::ordered_json::parse(manifestText));
    // Stricter than the parsed comparison, which ignores spacing: the output must match the
    // encoder's text byte for byte, plus one newline.
    EXPECT_EQ(result.out, encodeManifest(decodeManifest(asBytes(manifestText))) + "\n");
}

TEST_F(SignedCatalogue, ManifestCommandChecksWithoutTheBody) {
    const testing::ProcessResult result = run({"manifest", key, manifest, signature, abi});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out), nlohmann::ordered_json::parse(manifestText));
}

TEST_F(SignedCatalogue, RejectionsReachStandardError) {
    Bytes changed = testing::readFile(body);
    // Flips one bit, turning the "d" of "shader" (0x64) into "D" (0x44). The length stays the
    // same, so only the checksum can tell the bodies apart.
    changed[3] ^= 0x20;
    const std::string changedBody = folder.file("changed.bin");
    testing::writeFile(changedBody, changed);
    expectFailure(run({"verify", key, manifest, signature, changedBody, abi}),
                  "Catalogue trust: Catalogue body checksum rejected\n", "changed body");

    const std::string longKey = folder.file("long-key.bin");
    // One byte too many trips the limit while the file is being read. The 31-byte key below fits
    // under that limit and is refused by a separate length check, hence the different message.
    testing::writeFile(longKey, Bytes(33, 1));
    expectFailure(run({"manifest", longKey, manifest, signature, abi}), "Catalogue trust: Catalogue file bounds\n",
                  "33-byte key");

    const std::string shortKey = folder.file("short-key.bin");
    testing::writeFile(shortKey, Bytes(31, 1));
    expectFailure(run({"manifest", shortKey, manifest, signature, abi}), "Catalogue trust: Catalogue bounds\n",
                  "31-byte key");

    expectFailure(run({"verify", key, manifest, signature, body, "A1B2C3D4E5F60718"}),
                  "Catalogue trust: Catalogue identity, freshness or checksum rejected\n", "other abi");

    const std::string missing = folder.file("missing.bin");
    // The other inputs are valid, so the missing body alone causes the failure, and the message
    // carries its path and the system's reason.
    expectFailure(run({"verify", key, manifest, signature, missing, abi}),
                  "Catalogue trust: " + missing + ": No such file or directory\n", "missing body");
}

TEST(CommandLine, WrongArgumentsAreRefused) {
    // An acceptable address, so the download cases that use it fail because of their word count or
    // limit alone.
    const std::string official = "https://" + std::string(settings::officialHost) + officialPathPrefix() + "x";
    // Covers wrong word counts, commands in the wrong letter case, an unusable address and limits
    // that are not plain decimal numbers. "+-10" catches a parser that skips the plus and then
    // reads -10; the row of twenty nines exceeds the signed 64-bit maximum, 9223372036854775807.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"verify", "k", "m", "s", "abi"},
        {"Verify", "k", "m", "s", "c", "abi"},
        {"manifest", "k", "m", "s", "c", "abi"},
        {"--self-test", "extra"},
        {"--Self-Test"},
        {"download", official, "10"},
        {"download", "not an address", "10", "out"},
        {"download", official, "ten", "out"},
        {"download", official, " 10", "out"},
        {"download", official, "10 ", "out"},
        {"download", official, "+-10", "out"},
        {"download", official, "+", "out"},
        {"download", official, "0x10", "out"},
        {"download", official, "99999999999999999999", "out"},
    };
    for (const auto& arguments : wrong) {
        std::string shown;
        // Brackets make stray spaces visible in a failure label, as in "[ 10]" against "[10 ]".
        for (const auto& word : arguments) shown += "[" + word + "]";
        expectFailure(run(arguments), invalidArguments, shown);
    }
}

TEST(CommandLine, OutOfRangeLimitsAndForeignAddressesAreUrlRejections) {
    testing::ScratchFolder folder;
    const std::string output = folder.file("out");
    const std::string official = "https://" + std::string(settings::officialHost) + officialPathPrefix() + "x";
    // These limits all parse as numbers, so they pass the argument stage and are refused with the
    // URL message instead. 16777217 is one more than 16 * 1024 * 1024. "+0" and "+100" show that a
    // leading plus is accepted, which leaves the foreign host as the reason for the last refusal.
    for (const auto& [address, limit] : std::vector<std::pair<std::string, std::string>>{
             {official, "0"}, {official, "+0"}, {official, "-5"}, {official, "16777217"},
             {"https://catalogue.example.invalid" + officialPathPrefix() + "x", "+100"}})
        expectFailure(run({"download", address, limit, output}), "Catalogue trust: Catalogue URL rejected\n",
                      address + " " + limit);
    // All the cases share this path, so one check at the end shows that no refused download left a
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(CommandLine, SelfTestPrintsItsOneLine) {
    const testing::ProcessResult result = run({"--self-test"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Compared as exact text, so adding, renaming or respacing anything in this line breaks the
    // test.
    EXPECT_EQ(result.out, "{\"signature_tampering_expiry_abi_origin_checks\":true}\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace catverify
