// Minisign public keys and signatures as the updater reads them, and the
// verification of a download against the build's fixed key.
#include "fuzz.h"
#include "main/mise_a_jour/signature.h"

using namespace quorel::maj;

namespace {

// A key made for these targets with the minisign tool; its secret half is
// not kept, so only the signatures in the seed corpus verify.
constexpr std::string_view CLE_FIXE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkM1OTZEREFCRkU1QTYwQgpSV1FMcHVXLzJtMVp2"
    "TTBPemdEZER1UTYwRnE2d2Yvai83REUxTGhDeFBMd1AvSEloS3lhdW44dwo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The download, the signature file (base64), a public key (base64).
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 3);
    static const auto fixe = lire_cle_publique(CLE_FIXE);
    TENIR(fixe.has_value());

    (void)lire_cle_publique(f[2]);
    const auto signature = lire_signature(f[1]);
    if (!signature) {
        TENIR(!verifier_telechargement(f[0], CLE_FIXE, f[1], "0.2.5", false));
        return 0;
    }
    (void)version_signee(signature->commentaire);
    const bool valide = verifier_signature(f[0], *fixe, *signature).has_value();
    if (!valide) {
        TENIR(!verifier_telechargement(f[0], CLE_FIXE, f[1], "0.2.5", false));
        return 0;
    }
    // A signature that holds is by the fixed key, over these bytes only.
    TENIR(signature->id == fixe->id);
    TENIR(!verifier_signature(std::string(f[0]) + "x", *fixe, *signature));
    if (!f[0].empty()) TENIR(!verifier_signature(f[0].substr(1), *fixe, *signature));
    auto autre = *signature;
    autre.commentaire += " ";
    TENIR(!verifier_signature(f[0], *fixe, autre));
    return 0;
}
