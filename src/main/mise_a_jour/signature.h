#pragma once
// Minisign signatures over downloaded installers, checked with libsodium.
// Both the legacy form (Ed25519 over the file) and the prehashed form
// (Ed25519 over BLAKE2b-512 of the file) are accepted.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::maj {

struct CleMinisign {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> cle{};
};

struct SignatureMinisign {
    bool prehashee = false;
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 64> signature{};
    std::string commentaire;  // the trusted comment, without its "trusted comment: " prefix
    std::array<unsigned char, 64> globale{};
};

// `base64`: base64 of the whole minisign public key file (or of its key line).
std::expected<CleMinisign, std::string> lire_cle_publique(std::string_view base64);
// `base64`: base64 of the whole minisign signature file.
std::expected<SignatureMinisign, std::string> lire_signature(std::string_view base64);

// The signature over `donnees`, then the global signature over the signature
// and its trusted comment.
std::expected<void, std::string> verifier_signature(std::string_view donnees,
                                                    const CleMinisign& cle,
                                                    const SignatureMinisign& signature);

// The version named by the trusted comment's "version:" field, leading "v"
// removed; nullopt when no field names one.
std::optional<std::string> version_signee(std::string_view commentaire);

// A download checked as it arrives. Everything that does not depend on the
// file (the key, the signature's form and key id, the trusted comment and its
// version) is checked before the first byte is asked for; a prehashed
// signature then needs only the BLAKE2b-512 state, fed piece by piece, and
// the legacy form reads the finished file back from disk, never from memory.
class VerificationMinisign {
  public:
    static std::expected<VerificationMinisign, std::string> preparer(
        std::string_view cle_base64, std::string_view signature_base64,
        std::string_view version_annoncee, bool version_signee_exigee);
    // The same without a version to compare: for the root step, which is
    // handed a package and its signature, and nothing it could believe.
    static std::expected<VerificationMinisign, std::string> preparer(
        std::string_view cle_base64, std::string_view signature_base64);
    VerificationMinisign(VerificationMinisign&&) noexcept = default;
    VerificationMinisign& operator=(VerificationMinisign&&) noexcept = default;
    ~VerificationMinisign();

    void ajouter(std::string_view morceau);
    // The bytes fed to `ajouter` (prehashed) or the file's (legacy).
    std::expected<void, std::string> conclure(const std::filesystem::path& fichier);
    // The same when the whole message is at hand.
    std::expected<void, std::string> conclure(std::string_view donnees);

  private:
    struct Etat;
    VerificationMinisign() = default;
    CleMinisign cle_;
    SignatureMinisign signature_;
    std::unique_ptr<Etat> etat_;
};

// Everything the updater checks about a download held in memory.
std::expected<void, std::string> verifier_telechargement(std::string_view donnees,
                                                         std::string_view cle_base64,
                                                         std::string_view signature_base64,
                                                         std::string_view version_annoncee,
                                                         bool version_signee_exigee);

}  // namespace quorel::maj
