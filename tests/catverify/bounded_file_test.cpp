/*
 * Runs boundedFile on scratch files just below, at and just above a byte limit, then on an input
 * with no end and on a path that cannot be opened. Contents that fit come back whole. Exceeding
 * the limit raises TrustError, while a failed open raises std::system_error, so a caller can tell
 * the two apart.
 */
#include <gtest/gtest.h>
#include <system_error>

#include "catverify/bounded_file.h"
#include "catverify/errors.h"
#include "test_support.h"

namespace catverify {
namespace {

TEST(BoundedFile, ReadsFilesUpToTheLimitAndRefusesLonger) {
    testing::ScratchFolder folder;
    struct Case {
        std::size_t size;
        std::int64_t limit;
        bool fits;
    };
    for (const Case c : {Case{0, 32, true}, Case{31, 32, true}, Case{32, 32, true}, Case{33, 32, false},
                         Case{8192, 8192, true}, Case{8193, 8192, false}, Case{200'000, 200'000, true},
                         Case{200'001, 200'000, false}}) {
        Bytes contents(c.size);
        // Keeping the low byte of i * 13 gives 0, 13, 26 and so on, wrapping at i = 20 (260
        // becomes 4), so a dropped or shifted byte breaks the comparison.
        for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 13);
        const std::string path = folder.file("piece");
        testing::writeFile(path, contents);
        if (c.fits) {
            EXPECT_EQ(boundedFile(path, c.limit), contents) << c.size;
        } else {
            try {
                boundedFile(path, c.limit);
                ADD_FAILURE() << c.size << " bytes accepted under limit " << c.limit;
            } catch (const TrustError& error) {
                EXPECT_STREQ(error.what(), "Catalogue file bounds");
            }
        }
    }
}

TEST(BoundedFile, EndlessInputStopsOneBytePastTheLimit) {
    // /dev/zero never reports end of file, so the call can finish only by counting what it has
    // read.
    EXPECT_THROW(boundedFile("/dev/zero", 64), TrustError);
}

TEST(BoundedFile, OpenErrorsNameThePath) {
    try {
        boundedFile("/nonexistent/catalogue.bin", 10);
        FAIL() << "read a missing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/catalogue.bin"), std::string::npos);
    }
}

}  // namespace
}  // namespace catverify
