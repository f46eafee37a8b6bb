/*
 * Computes MD5 through OpenSSL's EVP digest interface, then spells out the digest as hexadecimal.
 */
#include "system/md5.hpp"

#include <openssl/evp.h>

#include <memory>

#include "text/failure.hpp"

namespace varnolt {

std::string md5Hex(std::string_view text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A null context or any failed step throws the same Failure, and unique_ptr frees the context
    // either way.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        throw Failure("MD5 digest failed");
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x3C becomes "3C".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace varnolt
