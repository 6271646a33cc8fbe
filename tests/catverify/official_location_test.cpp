/*
 * Checks which addresses the downloader accepts and that it refuses the rest before using the
 * network. The first test puts a table of addresses straight to BoundedFetch::allowed. The second
 * goes through download, where a bad address and a limit out of range must give the same error.
 * Both build their addresses from the shared host and path, so they follow the settings.
 */
#include <gtest/gtest.h>

#include "catverify/bounded_fetch.h"
#include "catverify/errors.h"
#include "catverify/official_location.h"
#include "catverify/settings.h"

namespace catverify {
namespace {

// The rows join host, path and file name without separators of their own, so path has to bring the
// slashes at both ends.
const std::string host(settings::officialHost);
const std::string path = officialPathPrefix();

TEST(OfficialLocation, AcceptsOnlyTheOfficialPlace) {
    struct Case {
        std::string address;
        bool allowed;
    };
    // Matching is by exact text, not by meaning: an upper-case scheme or an explicit :443 names
    // the same place and is still refused. The zero byte is added as std::string(1, '\0') because
    // a literal would end there.
    const Case cases[] = {
        {"https://" + host + path + "catalog.json", true},
        {"https://" + host + path + "sub/manifest.json", true},
        {"https://" + host + path, true},
        {"https://" + host + path + "a.b/c", true},
        {"https://catalogue.example.invalid" + path + "catalog.json", false},
        {"https://" + host + ".example.invalid" + path + "x", false},
        {"https://evil" + host + path + "x", false},
        {"http://" + host + path + "x", false},
        {"HTTPS://" + host + path + "x", false},
        {"ftp://" + host + path + "x", false},
        {"https://" + host + path + "x?url=evil", false},
        {"https://" + host + path + "x?", false},
        {"https://" + host + path + "x#part", false},
        {"https://" + host + path + "x#", false},
        {"https://" + host + ":443" + path + "x", false},
        {"https://" + host + ":8443" + path + "x", false},
        {"https://user@" + host + path + "x", false},
        {"https://user:secret@" + host + path + "x", false},
        {"https://:@" + host + path + "x", false},
        {"https://" + host + path + "%2e%2e/x", false},
        {"https://" + host + path + "x%20y", false},
        {"https://" + host + path + "../../other/repo/x", false},
        {"https://" + host + path + "a/../b", false},
        {"https://" + host + path + "..", false},
        {"https://" + host + "/other-owner/repo/community-catalog/v1/x", false},
        {"https://" + host + path.substr(0, path.size() - 1), false},
        {"https://" + host + "/" + path + "x", false},
        {"https://" + host + path + "x y", false},
        {"https://" + host + path + "x\n", false},
        {std::string("https://") + host + path + "x" + std::string(1, '\0') + "y", false},
        {"https:" + host + path + "x", false},
        {"https:/" + host + path + "x", false},
        {"//" + host + path + "x", false},
        {host + path + "x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BoundedFetch::allowed(c.address), c.allowed) << c.address;
}

// A refused address or limit never reaches the network: no connection is even attempted.
TEST(OfficialLocation, DownloadRefusesBeforeContactingAnyone) {
    const std::string official = "https://" + host + path + "catalog.json";
    // The mapped address is from a range reserved for documentation and the CA file should not
    // exist, so an attempted connection would end in some other error text.
    const FetchTransport unreachable{host + ":443:192.0.2.1:9", "/nonexistent-ca.pem"};
    struct Case {
        std::string address;
        std::int64_t limit;
    };
    // The last three rows use a valid address, so only the limit can be the cause: 0, -1 and 16
    // MiB + 1.
    for (const Case& c : {Case{"https://catalogue.example.invalid" + path + "x", 100}, Case{official, 0},
                          Case{official, -1}, Case{official, 16'777'217}}) {
        // Outside the try block, so a bad limit must be reported by download; a constructor that
        // threw would fail the test.
        BoundedFetch fetch(c.limit, unreachable);
        try {
            fetch.download(c.address);
            ADD_FAILURE() << c.address << " downloaded";
        } catch (const TrustError& error) {
            EXPECT_STREQ(error.what(), "Catalogue URL rejected") << c.address << " " << c.limit;
        }
    }
}

}  // namespace
}  // namespace catverify
