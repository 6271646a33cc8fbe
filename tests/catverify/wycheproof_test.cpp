// The published Ed25519 vectors through the signature check that verify uses.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catverify/crypto.h"

namespace catverify {
namespace {

// Runs the vectors of a JSON file through ed25519Verify and compares the verdicts with the listed
// results; without the file the test is skipped. Keys, messages and signatures arrive as hex text,
// two digits a byte, so "0aff" becomes 0x0a, 0xff and an empty string gives no bytes. The public
// key belongs to the group and serves every test in it.
Bytes fromHex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(Wycheproof, Ed25519VerdictsMatchTheVectors) {
    const std::filesystem::path file = std::filesystem::path(TARV_TESTDATA_DIR) / "wycheproof/ed25519_test.json";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no test data at " << file;
    std::ifstream input(file);
    const nlohmann::json vectors = nlohmann::json::parse(input);
    int checked = 0;
    for (const auto& group : vectors.at("testGroups")) {
        const Bytes key = fromHex(group.at("publicKey").at("pk").get<std::string>());
        for (const auto& test : group.at("tests")) {
            const std::string result = test.at("result");
            const bool valid = ed25519Verify(key, fromHex(test.at("msg")), fromHex(test.at("sig")));
            // "acceptable" leaves the verdict to the implementation.
            if (result != "acceptable") {
                EXPECT_EQ(valid, result == "valid") << "tcId " << test.at("tcId");
            }
            ++checked;
        }
    }
    // The count takes in the "acceptable" vectors as well, so tests that the loops failed to reach
    // show here.
    EXPECT_EQ(checked, vectors.at("numberOfTests").get<int>());
    RecordProperty("vectors", checked);
    std::printf("checked %d Ed25519 vectors\n", checked);
}

}  // namespace
}  // namespace catverify
