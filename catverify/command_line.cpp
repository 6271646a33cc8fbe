/*
 * Turns an argument list into one of four actions and an exit status. The number of arguments
 * selects the command, and its first word must then match. Failures travel as exceptions up to
 * runCommandLine, which prints one line and returns 1. The download command stores its bytes
 * without a signature check; the manifest and verify commands print the re-encoded manifest only
 * once their checks have passed.
 */
#include "catverify/command_line.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "catverify/atomic_file.h"
#include "catverify/bounded_file.h"
#include "catverify/catverify.h"
#include "catverify/errors.h"
#include "catverify/limits.h"
#include "catverify/official_location.h"
#include "catverify/self_test.h"

namespace catverify {
namespace {

[[noreturn]] void invalidArguments() { throw TrustError("Invalid catalogue verifier arguments"); }

// A decimal integer with an optional sign and nothing else, within 64-bit signed range.
std::optional<std::int64_t> parseLimit(std::string_view text) {
    // std::from_chars accepts a minus but no plus, so the plus is stripped here and "+-5" is
    // refused explicitly. "-5" parses as -5 and is left for BoundedFetch::download to reject.
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    const bool minus = text.starts_with('-');
    const std::string_view digits = minus ? text.substr(1) : text;
    if ((plus && minus) || digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "12x" stops short of the end, and 9223372036854775808 reports a range
    // error; both yield no value.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The whole body is held in memory before the output path is touched, so a failed download leaves
// an existing file as it was.
void runDownload(const std::string& address, const std::string& limitText, const std::string& output,
                 const FetchTransport& transport) {
    if (!parseAddress(address)) invalidArguments();
    const std::optional<std::int64_t> limit = parseLimit(limitText);
    if (!limit) invalidArguments();
    BoundedFetch fetch(*limit, transport);
    const Bytes body = fetch.download(address);
    writeFileAtomically(output, body);
}

struct SignedManifest {
    Bytes key;
    Bytes manifest;
    Bytes signature;
};

// Expects exactly the key, manifest and signature paths, in that order. The limits only cap the
// sizes; a key or signature file that is too short is caught by verifyManifest.
SignedManifest readSignedManifest(std::span<const std::string> paths) {
    return {boundedFile(paths[0], publicKeyBytes), boundedFile(paths[1], manifestLimit),
            boundedFile(paths[2], signatureBytes)};
}

void dispatch(std::span<const std::string> arguments, std::ostream& out, const FetchTransport& transport) {
    switch (arguments.size()) {
    case 1:
        if (arguments[0] != "--self-test") invalidArguments();
        selfTest(out);
        return;
    case 4:
        if (arguments[0] != "download") invalidArguments();
        runDownload(arguments[1], arguments[2], arguments[3], transport);
        return;
    case 5: {
        if (arguments[0] != "manifest") invalidArguments();
        const SignedManifest input = readSignedManifest(arguments.subspan(1, 3));
        out << encodeManifest(verifyManifest(input.key, input.manifest, input.signature, arguments[4])) << '\n';
        return;
    }
    case 6: {
        if (arguments[0] != "verify") invalidArguments();
        const SignedManifest input = readSignedManifest(arguments.subspan(1, 3));
        // Read before the signature is checked, so catalogueLimit is what bounds the memory used
        // here.
        const Bytes catalogue = boundedFile(arguments[4], catalogueLimit);
        out << encodeManifest(verify(input.key, input.manifest, input.signature, catalogue, arguments[5])) << '\n';
        return;
    }
    default:
        invalidArguments();
    }
}

}  // namespace

int runCommandLine(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                   const FetchTransport& transport) {
    try {
        dispatch(arguments, out, transport);
        // Flushing inside the try block lets a failed write of buffered output show up in the
        // stream state tested next.
        out.flush();
        // A result the caller never received is not a success.
        if (!out) throw std::runtime_error("standard output: write error");
        return 0;
    } catch (const std::exception& error) {
        err << "Catalogue trust: " << error.what() << '\n';
        err.flush();
        return 1;
    }
}

}  // namespace catverify
