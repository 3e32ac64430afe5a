#pragma once
// A self-signed certificate for 127.0.0.1, made afresh for each run. Nothing
// trusts it but the web context that is handed it explicitly, and its key
// never leaves this process.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>

namespace quorel::shell {

struct LoopbackCertificate {
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string certificate_pem;
};

// EC P-256, subject and SAN IP:127.0.0.1, valid from an hour ago (clock
// skew) for seven days. Takes about a millisecond.
std::expected<LoopbackCertificate, std::string> make_loopback_certificate();

}  // namespace quorel::shell
