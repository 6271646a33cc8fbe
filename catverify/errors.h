// The errors catverify reports; each carries the exact text that reaches standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace catverify {

// A trust decision of this program: the message is one of its fixed texts.
class TrustError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The manifest is not a JSON object with the ten keys of the right types.
class ManifestDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cryptographic library refused an operation (a malformed key, an allocation failure).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The HTTP client's own failure: network, TLS, or one of its time-outs.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace catverify
