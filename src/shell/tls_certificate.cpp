/*
 * Builds an X.509 certificate in memory, signs it with its own new key, and returns both with the
 * certificate's PEM text. The fields are filled in before signing because the signature covers
 * them, and the PEM is written from the signed object. A failed step returns nothing, and the
 * owning pointers free whatever was made by then.
 */
#include "tls_certificate.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace quorel::shell {

namespace {

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext stores a copy, so ours is freed whether or not it succeeds; -1 appends.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool is_ip_address(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

std::optional<SelfSignedCertificate> make_self_signed_certificate(std::string_view host) {
    const std::string name(host);
    if (name.empty()) return std::nullopt;
    SelfSignedCertificate c;
    c.key.reset(EVP_EC_gen("P-256"));
    c.certificate.reset(X509_new());
    if (!c.key || !c.certificate) return std::nullopt;
    X509* x = c.certificate.get();

    // A random serial, so that two runs never present the same name and number.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::nullopt;
    // DER integers are signed: with the top bit clear the serial stays positive and fits 16 bytes.
    // A first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr),
                                                   BN_free);
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x))) return std::nullopt;

    // Versions count from zero: 2 means v3, the one that allows extensions.
    X509_set_version(x, 2);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(x);
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                   0) != 1)
        return std::nullopt;
    // The name is copied, so this must come after the CN entry is added.
    X509_set_issuer_name(x, subject);
    const std::string alternative = (is_ip_address(name) ? "IP:" : "DNS:") + name;
    if (X509_set_pubkey(x, c.key.get()) != 1) return std::nullopt;
    if (!add_extension(x, NID_subject_alt_name, alternative.c_str()) ||
        !add_extension(x, NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(x, NID_key_usage, "critical,digitalSignature") ||
        !add_extension(x, NID_ext_key_usage, "serverAuth"))
        return std::nullopt;
    if (X509_sign(x, c.key.get(), EVP_sha256()) <= 0) return std::nullopt;

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) return std::nullopt;
    char* data = nullptr;
    // `data` points into the BIO's own buffer, without a terminating NUL: it is copied by length
    // before the BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    c.certificate_pem.assign(data, static_cast<std::size_t>(n));
    return c;
}

}  // namespace quorel::shell
