#include "tls_certificate.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace quorel::shell {

namespace {

constexpr const char* ECHEC = "Le service des fichiers locaux n’a pas pu démarrer.";

bool ajouter_extension(X509* cert, int nid, const char* valeur) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valeur);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

std::expected<LoopbackCertificate, std::string> make_loopback_certificate() {
    LoopbackCertificate c;
    c.key.reset(EVP_EC_gen("P-256"));
    c.certificate.reset(X509_new());
    if (!c.key || !c.certificate) return std::unexpected(ECHEC);
    X509* x = c.certificate.get();

    // A random serial, so that two runs never present the same name and number.
    unsigned char octets[16];
    if (RAND_bytes(octets, sizeof octets) != 1) return std::unexpected(ECHEC);
    octets[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(octets, sizeof octets, nullptr),
                                                   BN_free);
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)))
        return std::unexpected(ECHEC);

    X509_set_version(x, 2);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_NAME* nom = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(nom, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, nom);
    if (X509_set_pubkey(x, c.key.get()) != 1) return std::unexpected(ECHEC);
    if (!ajouter_extension(x, NID_subject_alt_name, "IP:127.0.0.1") ||
        !ajouter_extension(x, NID_basic_constraints, "critical,CA:FALSE") ||
        !ajouter_extension(x, NID_key_usage, "critical,digitalSignature") ||
        !ajouter_extension(x, NID_ext_key_usage, "serverAuth"))
        return std::unexpected(ECHEC);
    if (X509_sign(x, c.key.get(), EVP_sha256()) <= 0) return std::unexpected(ECHEC);

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) return std::unexpected(ECHEC);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    c.certificate_pem.assign(data, static_cast<std::size_t>(n));
    return c;
}

}  // namespace quorel::shell
