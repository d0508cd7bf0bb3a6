#pragma once
// Owning handles for the OpenSSL objects used around release signatures, and
// the text of OpenSSL's last error.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vdk {

struct OpensslFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};
using BioHandle = std::unique_ptr<BIO, OpensslFree>;
using MdCtxHandle = std::unique_ptr<EVP_MD_CTX, OpensslFree>;
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFree>;

// A read-only memory BIO over `bytes`, which must outlive it.
inline BioHandle memory_bio(std::string_view bytes) {
    return BioHandle(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The text of OpenSSL's most recent error on this thread (the queue is emptied).
std::string openssl_error_text();

}  // namespace vdk
