/*
 * Computes SHA-512 through OpenSSL's EVP interface and compares the result with a registry's
 * Subresource Integrity text. Sha512 owns an EVP digest context, freed by Free; add feeds bytes,
 * and integrity finishes the digest and formats it. sha512Entries keeps only the sha512 items of a
 * space-separated list, and integrityMatches checks a computed value against those items.
 */
#include "service/update/integrity.h"

#include <openssl/evp.h>

#include <sstream>
#include <vector>

#include "platform/failure.h"

namespace vimbrel::service::update {

void Sha512::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha512(), nullptr) != 1)
        throw Failure("SHA-512 is not available from libcrypto");
}

Sha512::~Sha512() = default;

void Sha512::add(const char* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw Failure("SHA-512 failed");
}

std::string Sha512::integrity() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) throw Failure("SHA-512 failed");
    // Base64 needs 4 characters per started 3 bytes, plus one for the NUL EVP_EncodeBlock writes:
    // a 64-byte digest gives 88 + 1. The returned n excludes the NUL.
    std::vector<unsigned char> text(4 * ((length + 2) / 3) + 1);
    int n = EVP_EncodeBlock(text.data(), digest, static_cast<int>(length));
    return "sha512-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
}

std::string sha512Entries(const std::string& integrity) {
    std::istringstream in(integrity);
    std::string entry, found;
    while (in >> entry)
        if (entry.rfind("sha512-", 0) == 0) found += (found.empty() ? "" : " ") + entry;
    return found;
}

bool integrityMatches(const std::string& published, const std::string& actual) {
    std::istringstream in(sha512Entries(published));
    std::string entry;
    while (in >> entry) {
        // An entry may carry options after '?' (SRI); the digest is what comes before.
        if (entry.substr(0, entry.find('?')) == actual) return true;
    }
    return false;
}

}  // namespace vimbrel::service::update
