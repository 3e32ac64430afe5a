// Minisign public keys and signatures as the updater reads them, and the
// verification of a download against the build's fixed key.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "fuzz.h"
#include "main/mise_a_jour/signature.h"

using namespace quorel::maj;

namespace {

// A key made for these targets with the minisign tool; its secret half is
// not kept, so only the signatures in the seed corpus verify.
constexpr std::string_view CLE_FIXE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkM1OTZEREFCRkU1QTYwQgpSV1FMcHVXLzJtMVp2"
    "TTBPemdEZER1UTYwRnE2d2Yvai83REUxTGhDeFBMd1AvSEloS3lhdW44dwo=";

std::string base64(std::string_view octets) {
    std::string out(sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(octets.data()),
                      octets.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // its terminating zero
    return out;
}

std::string lire(const char* chemin) {
    std::ifstream in(chemin, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The key pair made with the minisign tool when the fuzz build was
// configured (unencrypted secret key): any input can be signed with it, so
// the branch where a signature holds is reached on every input.
struct CleDuBuild {
    std::string publique_base64;
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 64> secrete{};
    bool ok = false;

    CleDuBuild() {
        if (sodium_init() < 0) return;
        publique_base64 = base64(lire(QUOREL_FUZZ_CLE_PUBLIQUE));
        std::string fichier = lire(QUOREL_FUZZ_CLE_SECRETE);
        const auto ligne = fichier.find('\n');
        if (ligne == std::string::npos) return;
        std::string b64 = fichier.substr(ligne + 1);
        while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
        std::array<unsigned char, 158> octets{};
        std::size_t n = 0;
        if (sodium_base642bin(octets.data(), octets.size(), b64.data(), b64.size(), nullptr, &n,
                              nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            n != octets.size())
            return;
        // "Ed", no key derivation (unencrypted), "B2", salt, limits, then the
        // key id and the Ed25519 secret key.
        if (octets[0] != 'E' || octets[1] != 'd' || octets[2] != 0 || octets[3] != 0) return;
        std::copy_n(octets.begin() + 54, 8, id.begin());
        std::copy_n(octets.begin() + 62, 64, secrete.begin());
        ok = true;
    }

    // A prehashed signature file of `donnees` with `commentaire` trusted.
    std::string signer(std::string_view donnees, const std::string& commentaire) const {
        unsigned char empreinte[64];
        crypto_generichash(empreinte, sizeof empreinte,
                           reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size(),
                           nullptr, 0);
        std::string signature = "ED" + std::string(id.begin(), id.end()) + std::string(64, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data() + 10), nullptr,
                             empreinte, sizeof empreinte, secrete.data());
        const std::string pour_globale = signature.substr(10) + commentaire;
        std::string globale(64, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(globale.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(pour_globale.data()),
                             pour_globale.size(), secrete.data());
        return base64("untrusted comment: signature du fuzz\n" + base64(signature) +
                      "\ntrusted comment: " + commentaire + "\n" + base64(globale) + "\n");
    }
};

// Signed with the build's key, these bytes hold, streamed in any cut, and
// no single changed byte of them or of the signature does.
void signature_valide(std::string_view donnees, std::string_view graine) {
    static const CleDuBuild cle;
    TENIR(cle.ok);
    static const auto publique = lire_cle_publique(cle.publique_base64);
    TENIR(publique.has_value());
    // A trusted comment made of the input, on one line, naming the version.
    std::string commentaire = "timestamp:1\tversion:0.2.5\tnote:";
    for (char c : graine)
        if (c != '\n' && c != '\r' && c != '\0' && c != '\t') commentaire += c;
    const std::string sig = cle.signer(donnees, commentaire);
    const auto lue = lire_signature(sig);
    TENIR(lue.has_value());
    TENIR(lue->commentaire == commentaire);
    TENIR(verifier_signature(donnees, *publique, *lue).has_value());
    TENIR(verifier_telechargement(donnees, cle.publique_base64, sig, "0.2.5", true).has_value());
    TENIR(!verifier_telechargement(donnees, cle.publique_base64, sig, "0.2.6", true));

    // As the updater reads it: in pieces, their sizes taken from the input.
    auto flux = VerificationMinisign::preparer(cle.publique_base64, sig, "0.2.5", true);
    TENIR(flux.has_value());
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < donnees.size(); ++i) {
        const std::size_t pas =
            1 +
            (graine.empty() ? 4096 : static_cast<unsigned char>(graine[i % graine.size()]) * 37);
        flux->ajouter(donnees.substr(pos, pas));
        pos += pas;
    }
    TENIR(flux->conclure(donnees).has_value());

    const std::size_t ici = graine.size() + donnees.size();
    if (!donnees.empty()) {
        std::string change(donnees);
        change[ici % change.size()] ^= 0x01;
        TENIR(!verifier_signature(change, *publique, *lue));
    }
    auto autre = *lue;
    autre.globale[ici % autre.globale.size()] ^= 0x01;
    TENIR(!verifier_signature(donnees, *publique, autre));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The download, the signature file (base64), a public key (base64).
    // Then, for the build's key, a trusted comment's own text.
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 4);
    signature_valide(f[0], f[3]);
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
