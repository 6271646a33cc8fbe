// Ed25519 (RFC 8032) and SHA-256 (FIPS 180-4) through OpenSSL's EVP interface.
#pragma once

#include <memory>
#include <string>

#include "catverify/bytes.h"

using EVP_PKEY = struct evp_pkey_st;

namespace catverify {

// True when `signature` is a valid Ed25519 signature of `message` under the raw 32-byte key.
// A key the library cannot import throws CryptoError with the library's text.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// A freshly generated private key, for signing the self-test's own fixture.
class Ed25519PrivateKey {
public:
    static Ed25519PrivateKey generate();
    Bytes publicKey() const;
    Bytes sign(ByteView message) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit Ed25519PrivateKey(EVP_PKEY* key) : key_(key) {}
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// Lowercase hexadecimal SHA-256 of `data`, two characters per byte.
std::string sha256Hex(ByteView data);

// Lowercase hexadecimal of any bytes.
std::string hexText(ByteView data);

}  // namespace catverify
