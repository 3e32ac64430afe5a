#pragma once
// A self-signed certificate for one host, made afresh for each run. Nothing
// trusts it but the web context that is handed it explicitly, and its key
// never leaves this process.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::shell {

struct SelfSignedCertificate {
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string certificate_pem;
};

// EC P-256, subject CN=`host` and the same name as its alternative name (an
// IP entry for an address such as "127.0.0.1", a DNS entry otherwise), valid
// from an hour ago (clock skew) for seven days. Takes about a millisecond.
// Nothing when the TLS library fails or `host` is empty.
std::optional<SelfSignedCertificate> make_self_signed_certificate(std::string_view host);

}  // namespace quorel::shell
