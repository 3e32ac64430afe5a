// The per-run certificate names the host it is made for, as its subject and
// as its alternative name of the right kind, and signs itself with its key.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>

#include "shell/tls_certificate.h"

namespace quorel::shell {
namespace {

std::string common_name(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    return name;
}

// "IP:127.0.0.1" or "DNS:localhost", as OpenSSL prints the extension.
std::string alternative_name(X509* certificate) {
    const int at = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
    if (at < 0) return {};
    X509_EXTENSION* extension = X509_get_ext(certificate, at);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    X509V3_EXT_print(bio.get(), extension, 0, 0);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<std::size_t>(n));
    // OpenSSL writes "IP Address:"; the configuration syntax is "IP:".
    if (text.starts_with("IP Address:")) text = "IP:" + text.substr(11);
    return text;
}

TEST(TlsCertificateTest, NamesTheHostItIsMadeFor) {
    struct Case {
        const char* host;
        const char* alternative;
    } const cases[] = {
        {"127.0.0.1", "IP:127.0.0.1"},
        {"localhost", "DNS:localhost"},
    };
    for (const auto& c : cases) {
        auto made = make_self_signed_certificate(c.host);
        ASSERT_TRUE(made.has_value()) << c.host;
        EXPECT_EQ(common_name(made->certificate.get()), c.host);
        EXPECT_EQ(alternative_name(made->certificate.get()), c.alternative);
        EXPECT_EQ(X509_verify(made->certificate.get(), made->key.get()), 1) << c.host;
        EXPECT_TRUE(made->certificate_pem.starts_with("-----BEGIN CERTIFICATE-----")) << c.host;
    }
    EXPECT_FALSE(make_self_signed_certificate("").has_value());
}

TEST(TlsCertificateTest, EachRunHasItsOwnKeyAndSerial) {
    auto first = make_self_signed_certificate("127.0.0.1");
    auto second = make_self_signed_certificate("127.0.0.1");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->certificate_pem, second->certificate_pem);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first->certificate.get()),
                               X509_get0_serialNumber(second->certificate.get())),
              0);
}

}  // namespace
}  // namespace quorel::shell
