// Downloads from a real HTTPS server on the loopback address, reached under the official host name.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "catverify/command_line.h"
#include "catverify/official_location.h"
#include "catverify/settings.h"
#include "test_support.h"

namespace catverify {
namespace {

using namespace std::chrono_literals;

// Each value stands for one of the server's ports; the test maps them when it builds the
// transport.
enum class Certificate { trusted, untrusted, wrongName };

// One row of the table. A row expects success exactly when error and errorPart are both empty. The
// fields from certificate on have defaults, so a row that changes a later one must spell out those
// before it.
struct DownloadCase {
    const char* name;
    std::string route;       // path below the catalogue prefix
    std::string body;        // expected OUTPUT on success
    std::string error;       // exact text after "Catalogue trust: "; "" is success
    std::string errorPart;   // for the HTTP client's own texts: a part the message must contain
    Certificate certificate = Certificate::trusted;
    std::chrono::milliseconds overallWait = 25'000ms;
    std::chrono::seconds within = 5s;
    bool outputIsFolder = false;  // the final rename fails after the whole body arrived
};

// Text, because it goes in as a command-line argument. The 4096 and 4097 rows sit on either side
// of it and must move with it.
constexpr const char* limit = "4096";

// Builds the body the size rows expect, so it must agree byte for byte with what the server sends.
// Byte 0 is 3, byte 35 is 248 and byte 36 is 255 % 251 = 4. The sequence repeats after 251 bytes,
// so a block shifted by 1024 bytes would show.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

const std::string oversized = "Catalogue download unavailable or oversized";
const std::string exceeded = "Catalogue download limit exceeded";

// The stall rows share a route and differ in the overall wait: 25 s leaves room for the client's
// idle timeout, while 1.5 s runs out first and gives the program's own text. For 4097 bytes, the
// expected text depends on whether the length was announced.
std::vector<DownloadCase> cases() {
    return {
        {"plain_body", "body", "catalogue body from the loopback server\n", "", ""},
        {"user_agent_is_sent", "agent", "TARV-ARM64-Catalogue/1", "", ""},
        {"exact_limit_announced", "size/4096/announced", pattern(4096), "", ""},
        {"exact_limit_unannounced", "size/4096/none", pattern(4096), "", ""},
        {"exact_limit_chunked", "size/4096/chunked", pattern(4096), "", ""},
        {"one_past_limit_announced", "size/4097/announced", "", oversized, ""},
        {"one_past_limit_unannounced", "size/4097/none", "", exceeded, ""},
        {"one_past_limit_chunked", "size/4097/chunked", "", exceeded, ""},
        {"announced_far_above_limit", "size/1000000/announced", "", oversized, ""},
        {"chunked_far_above_limit", "size/1000000/chunked", "", exceeded, ""},
        {"redirect_is_not_followed", "redirect", "", "Catalogue redirects are not allowed", ""},
        {"not_found", "missing", "", oversized, ""},
        {"untrusted_certificate", "body", "", "", "certificate", Certificate::untrusted},
        {"certificate_for_another_name", "body", "", "", "certificate", Certificate::wrongName},
        {"headers_then_stall_hits_the_idle_timeout", "stall", "", "", "Operation too slow", Certificate::trusted,
         25'000ms, 25s},
        {"headers_then_stall_hits_the_overall_wait", "stall", "", "Catalogue download timed out", "",
         Certificate::trusted, 1'500ms, 5s},
        {"output_that_cannot_be_replaced", "body", "", "", "Is a directory", Certificate::trusted, 25'000ms, 5s, true},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DownloadCase.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

class Download : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(Download, GivesTheBodyOrItsErrorAndLeavesOutputAloneOnFailure) {
    const DownloadCase& c = GetParam();
    testing::HttpsTestServer server;
    testing::ScratchFolder folder;
    const std::string output = folder.file("catalog.bin");
    const std::string previous = "previous catalogue\n";
    if (c.outputIsFolder) {
        std::filesystem::create_directory(output);
    } else {
        testing::writeFile(output, asBytes(previous));
    }

    const int port = c.certificate == Certificate::trusted     ? server.port
                     : c.certificate == Certificate::untrusted ? server.untrustedPort
                                                               : server.wrongNamePort;
    const std::string host(settings::officialHost);
    // Connections meant for the official host on port 443 go to the loopback port instead. The
    // address itself keeps the official name, so the certificate is still checked against that
    // name.
    const FetchTransport transport{host + ":443:127.0.0.1:" + std::to_string(port), server.trustFile(), c.overallWait};
    const std::vector<std::string> arguments = {"download", "https://" + host + officialPathPrefix() + c.route, limit,
                                                output};
    std::ostringstream out, err;
    const auto started = std::chrono::steady_clock::now();
    const int status = runCommandLine(arguments, out, err, transport);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, c.within);
    EXPECT_EQ(out.str(), "");
    const bool succeeds = c.error.empty() && c.errorPart.empty();
    if (c.outputIsFolder) {
        EXPECT_TRUE(std::filesystem::is_empty(output));
    }
    // A folder cannot be read as a file, so that row gets the old text here and passes the last
    // comparison by construction; its real check is the is_empty above.
    const Bytes written = c.outputIsFolder ? Bytes(previous.begin(), previous.end()) : testing::readFile(output);
    if (succeeds) {
        EXPECT_EQ(status, 0) << err.str();
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(std::string(written.begin(), written.end()), c.body);
    } else {
        EXPECT_EQ(status, 1);
        if (!c.error.empty()) {
            EXPECT_EQ(err.str(), "Catalogue trust: " + c.error + "\n");
        }
        if (!c.errorPart.empty()) {
            EXPECT_TRUE(err.str().starts_with("Catalogue trust: ")) << err.str();
            EXPECT_NE(err.str().find(c.errorPart), std::string::npos) << err.str();
        }
        EXPECT_EQ(std::string(written.begin(), written.end()), previous);
    }
    // Success or not, nothing but OUTPUT is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(LoopbackServer, Download, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace catverify
