#pragma once

#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace vimbrel::service::update {

// SHA-512 of a byte stream, fed piece by piece as it arrives.
class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    void add(const char* data, std::size_t size);
    // "sha512-" and the digest in base64, as npm's dist.integrity writes it. Ends the stream.
    std::string integrity();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The sha512 entries of a Subresource Integrity value ("sha512-AAA... sha1-BBB..."),
// space separated; empty when there is none.
std::string sha512Entries(const std::string& integrity);

// Whether `actual` ("sha512-...") is one of the sha512 entries of `published`.
bool integrityMatches(const std::string& published, const std::string& actual);

}  // namespace vimbrel::service::update
