/*
 * Wraps OpenSSL's EVP calls for Ed25519 keys and signatures, SHA-256 and hex text. OpenSSL objects
 * are held by owning pointers, so a throw part-way releases them. A failed library call ends in
 * throwCryptoError and a CryptoError, whereas a signature that does not verify is a plain false
 * from ed25519Verify. OpenSSL's error queue outlives a call, so both of those paths empty it.
 */
#include "catverify/crypto.h"

#include <array>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "catverify/errors.h"

namespace catverify {
namespace {

// The library's most recent error text, and an empty error queue for the next call.
[[noreturn]] void throwCryptoError(const char* operation) {
    std::array<char, 256> text{};
    // Takes the earliest queued entry; the clear then drops the rest, so they cannot be reported
    // against a later operation.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) throw CryptoError(std::string(operation) + " failed");
    ERR_error_string_n(code, text.data(), text.size());
    throw CryptoError(std::string(operation) + ": " + text.data());
}

struct FreeDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, FreeDigestContext>;

struct FreeKeyContext {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

DigestContext newDigestContext() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context) throwCryptoError("EVP_MD_CTX_new");
    return context;
}

}  // namespace

void Ed25519PrivateKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
    // A key OpenSSL will not import, for instance one of the wrong length, raises CryptoError
    // instead of returning false. verifyManifest checks the length beforehand.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
        EVP_PKEY_free);
    if (!key) throwCryptoError("Ed25519 public key");
    DigestContext context = newDigestContext();
    // The digest argument stays null because Ed25519 does its own hashing; for the same reason the
    // message is passed whole in one call, not in pieces.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throwCryptoError("Ed25519 verification set-up");
    // 1 is a valid signature; 0 and the negative "malformed" answers are all a rejection.
    const int verdict = EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                         message.data(), message.size());
    // A rejected signature can leave entries in the queue, and since no exception reports them
    // they are dropped here.
    ERR_clear_error();
    return verdict == 1;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
    std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) throwCryptoError("Ed25519 key generation");
    // Must start as null so that EVP_PKEY_keygen allocates the key; ownership then passes to the
    // returned object.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(context.get(), &key) != 1) throwCryptoError("Ed25519 key generation");
    return Ed25519PrivateKey(key);
}

Bytes Ed25519PrivateKey::publicKey() const {
    Bytes raw(32);
    // Carries the buffer's capacity in and the number of bytes written out, hence the comparison
    // after the call.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size())
        throwCryptoError("Ed25519 public key export");
    return raw;
}

Bytes Ed25519PrivateKey::sign(ByteView message) const {
    DigestContext context = newDigestContext();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1)
        throwCryptoError("Ed25519 signing set-up");
    Bytes signature(64);
    // In and out like the length in publicKey: an Ed25519 signature is 64 bytes, and any other
    // result is an error.
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        throwCryptoError("Ed25519 signing");
    return signature;
}

std::string sha256Hex(ByteView data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throwCryptoError("SHA-256");
    // 32 digest bytes become 64 lowercase digits, the form a manifest's sha256 must have.
    return hexText(digest);
}

std::string hexText(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (const std::uint8_t byte : data) {
        // High half first, so the byte 0xaf becomes "af" and 0x05 keeps its leading zero as "05".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace catverify
