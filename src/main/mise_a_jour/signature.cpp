/*
 * Checks minisign signatures over an update, either in one call or while the bytes are still
 * arriving. Key and signature texts are decoded from base64 into fixed-size fields before any
 * cryptography. The streaming form runs preparer, then ajouter for each piece in order, then
 * conclure once; preparer already settles what does not depend on the signed bytes. In the
 * prehashed form the signature covers a hash gathered on the way, while in the legacy form it
 * covers the message itself, so conclure then needs all of it.
 */
#include "main/mise_a_jour/signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <vector>

#include "main/mise_a_jour/version.h"
#include "shell/expected.h"

namespace quorel::maj {

namespace {

const std::string kSignatureInvalide = "Signature de la mise à jour invalide.";

std::optional<std::vector<unsigned char>> base64(std::string_view texte) {
    std::vector<unsigned char> octets(texte.size() / 4 * 3 + 3);
    std::size_t taille = 0;
    const char* fin = nullptr;
    // Because fin is passed, sodium_base642bin reports where it stopped instead of failing on a
    // stray character, so comparing fin with the end is what refuses trailing text.
    if (sodium_base642bin(octets.data(), octets.size(), texte.data(), texte.size(), " \t\r\n",
                          &taille, &fin, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fin != texte.data() + texte.size())
        return std::nullopt;
    octets.resize(taille);
    return octets;
}

// The lines are views into texte, which must outlive them. A newline at the very end adds no empty
// line.
std::vector<std::string_view> lignes(std::string_view texte) {
    std::vector<std::string_view> out;
    while (!texte.empty()) {
        auto i = texte.find('\n');
        auto ligne = texte.substr(0, i);
        if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
        out.push_back(ligne);
        if (i == std::string_view::npos) break;
        texte.remove_prefix(i + 1);
    }
    return out;
}

constexpr std::string_view kNonFiable = "untrusted comment: ";
constexpr std::string_view kFiable = "trusted comment: ";

}  // namespace

std::expected<CleMinisign, std::string> lire_cle_publique(std::string_view texte) {
    const std::string erreur = "Clé publique de mise à jour illisible.";
    auto fichier = base64(texte);
    if (!fichier) return std::unexpected(erreur);
    std::string_view contenu(reinterpret_cast<const char*>(fichier->data()), fichier->size());
    auto ls = lignes(contenu);
    std::string_view ligne_cle;
    // Two forms are accepted. A decoded file has a comment line, then the key line, itself in
    // base64. A text that decodes directly to 42 bytes is that key line already, so texte is
    // decoded again below.
    if (ls.size() >= 2 && ls[0].starts_with(kNonFiable))
        ligne_cle = ls[1];
    else if (fichier->size() == 42)
        ligne_cle = texte;  // the bare key line
    else
        return std::unexpected(erreur);
    auto cle = base64(ligne_cle);
    if (!cle || cle->size() != 42 || (*cle)[0] != 'E' || (*cle)[1] != 'd')
        return std::unexpected(erreur);
    CleMinisign c;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
    // offsets 2 and 10.
    std::memcpy(c.id.data(), cle->data() + 2, 8);
    std::memcpy(c.cle.data(), cle->data() + 10, 32);
    return c;
}

std::expected<SignatureMinisign, std::string> lire_signature(std::string_view texte) {
    auto fichier = base64(texte);
    if (!fichier) return std::unexpected(kSignatureInvalide);
    std::string_view contenu(reinterpret_cast<const char*>(fichier->data()), fichier->size());
    auto ls = lignes(contenu);
    // Four lines in a fixed order: untrusted comment, signature, trusted comment, global
    // signature. The decoded signature must be 2 + 8 + 64 = 74 bytes; lines after the fourth are
    // ignored.
    if (ls.size() < 4 || !ls[0].starts_with(kNonFiable) || !ls[2].starts_with(kFiable))
        return std::unexpected(kSignatureInvalide);
    auto sig = base64(ls[1]);
    auto globale = base64(ls[3]);
    if (!sig || sig->size() != 74 || !globale || globale->size() != 64 || (*sig)[0] != 'E')
        return std::unexpected(kSignatureInvalide);
    SignatureMinisign s;
    if ((*sig)[1] == 'D')
        s.prehashee = true;
    else if ((*sig)[1] != 'd')
        return std::unexpected(kSignatureInvalide);
    std::memcpy(s.id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    std::memcpy(s.globale.data(), globale->data(), 64);
    // Kept without its prefix, because the global signature covers just the text after it;
    // verifier_entete rebuilds the signed message from this field.
    s.commentaire = std::string(ls[2].substr(kFiable.size()));
    return s;
}

namespace {

// What does not depend on the signed bytes: the key id, and the global
// signature that binds the trusted comment to the signature.
std::expected<void, std::string> verifier_entete(const CleMinisign& cle,
                                                 const SignatureMinisign& s) {
    if (sodium_init() < 0) return std::unexpected(kSignatureInvalide);
    if (s.id != cle.id) return std::unexpected("La mise à jour est signée par une autre clé.");
    // The signed message is the 64 signature bytes followed by the comment, so neither a changed
    // comment nor one moved to another signature passes. The id test above only gives a clearer
    // error; the proof is this check against the key.
    std::string globale(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
    globale += s.commentaire;
    if (crypto_sign_verify_detached(s.globale.data(),
                                    reinterpret_cast<const unsigned char*>(globale.data()),
                                    globale.size(), cle.cle.data()) != 0)
        return std::unexpected(kSignatureInvalide);
    return {};
}

std::expected<void, std::string> verifier_message(std::span<const unsigned char> message,
                                                  const CleMinisign& cle,
                                                  const SignatureMinisign& s) {
    if (crypto_sign_verify_detached(s.signature.data(), message.data(), message.size(),
                                    cle.cle.data()) != 0)
        return std::unexpected(kSignatureInvalide);
    return {};
}

}  // namespace

std::expected<void, std::string> verifier_signature(std::string_view donnees,
                                                    const CleMinisign& cle,
                                                    const SignatureMinisign& s) {
    if (auto ok = verifier_entete(cle, s); !ok) return ok;
    const auto* octets = reinterpret_cast<const unsigned char*>(donnees.data());
    if (!s.prehashee) return verifier_message({octets, donnees.size()}, cle, s);
    unsigned char empreinte[crypto_generichash_BYTES_MAX];
    crypto_generichash(empreinte, sizeof empreinte, octets, donnees.size(), nullptr, 0);
    return verifier_message(empreinte, cle, s);
}

std::optional<std::string> version_signee(std::string_view commentaire) {
    // Fields are separated by tabs, and the first one starting with "version:" wins. For
    // "file:a\tversion:1.2.0" the tab is at 6, the first field does not match, 7 characters are
    // dropped and the rest yields "1.2.0".
    while (true) {
        auto i = commentaire.find('\t');
        auto champ = commentaire.substr(0, i);
        if (champ.starts_with("version:"))
            return std::string(sans_v(champ.substr(std::string_view("version:").size())));
        if (i == std::string_view::npos) return std::nullopt;
        commentaire.remove_prefix(i + 1);
    }
}

struct VerificationMinisign::Etat {
    crypto_generichash_state empreinte;
};

// Defined here because destroying etat_ needs the complete Etat.
VerificationMinisign::~VerificationMinisign() = default;

std::expected<VerificationMinisign, std::string> VerificationMinisign::preparer(
    std::string_view cle_base64, std::string_view signature_base64,
    std::string_view version_annoncee, bool version_signee_exigee) {
    auto v = preparer(cle_base64, signature_base64);
    QUOREL_TRY(v);
    auto signee = version_signee(v->signature_.commentaire);
    // A version in the comment must equal the announced text even when none is required;
    // version_signee_exigee only decides whether its absence is an error. The preparer call above
    // has already checked the global signature over this comment.
    if (signee ? *signee != version_annoncee : version_signee_exigee)
        return std::unexpected("La signature ne correspond pas à la version annoncée.");
    return v;
}

std::expected<VerificationMinisign, std::string> VerificationMinisign::preparer(
    std::string_view cle_base64, std::string_view signature_base64) {
    VerificationMinisign v;
    auto cle = lire_cle_publique(cle_base64);
    QUOREL_TRY(cle);
    auto signature = lire_signature(signature_base64);
    QUOREL_TRY(signature);
    QUOREL_TRY(verifier_entete(*cle, *signature));
    v.cle_ = *cle;
    v.signature_ = std::move(*signature);
    v.etat_ = std::make_unique<Etat>();
    // Must follow verifier_entete, which runs sodium_init. The output length given here has to
    // match the one passed to crypto_generichash_final.
    crypto_generichash_init(&v.etat_->empreinte, nullptr, 0, crypto_generichash_BYTES_MAX);
    return v;
}

void VerificationMinisign::ajouter(std::string_view morceau) {
    // Pieces must come in file order, each one once. In the legacy form nothing is gathered, and
    // conclure has to be given the whole message.
    if (signature_.prehashee)
        crypto_generichash_update(&etat_->empreinte,
                                  reinterpret_cast<const unsigned char*>(morceau.data()),
                                  morceau.size());
}

std::expected<void, std::string> VerificationMinisign::conclure(std::string_view donnees) {
    if (!signature_.prehashee)
        return verifier_message(
            {reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size()}, cle_,
            signature_);
    unsigned char empreinte[crypto_generichash_BYTES_MAX];
    // This finishes the hash state, so a prepared verification can be concluded once. donnees is
    // not looked at on this path.
    crypto_generichash_final(&etat_->empreinte, empreinte, sizeof empreinte);
    return verifier_message(empreinte, cle_, signature_);
}

std::expected<void, std::string> VerificationMinisign::conclure(
    const std::filesystem::path& fichier) {
    // The file is not opened for the prehashed form: the hash already covers what went through
    // ajouter, and the empty view is unused.
    if (signature_.prehashee) return conclure(std::string_view());
    // The legacy form signs the message itself: the file is mapped, so the
    // kernel pages it in and out rather than this process holding it.
    int fd = ::open(fichier.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(kSignatureInvalide);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::unexpected(kSignatureInvalide);
    }
    auto taille = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is checked as an empty message with a null
    // pointer. The mapping outlives the descriptor, which can be closed at once.
    void* carte = taille ? ::mmap(nullptr, taille, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (carte == MAP_FAILED) return std::unexpected(kSignatureInvalide);
    auto r = conclure(std::string_view(static_cast<const char*>(carte), taille));
    if (carte) ::munmap(carte, taille);
    return r;
}

std::expected<void, std::string> verifier_telechargement(std::string_view donnees,
                                                         std::string_view cle_base64,
                                                         std::string_view signature_base64,
                                                         std::string_view version_annoncee,
                                                         bool version_signee_exigee) {
    auto verification = VerificationMinisign::preparer(cle_base64, signature_base64,
                                                       version_annoncee, version_signee_exigee);
    QUOREL_TRY(verification);
    // donnees is passed to both calls because each form uses only one of them: ajouter when
    // prehashed, conclure in the legacy form.
    verification->ajouter(donnees);
    return verification->conclure(donnees);
}

}  // namespace quorel::maj
