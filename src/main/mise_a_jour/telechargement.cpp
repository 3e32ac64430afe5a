#include "main/mise_a_jour/telechargement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorel::maj {

namespace {

const std::string kEcriture = "Le programme d'installation n'a pas pu être écrit.";

struct Descripteur {
    int fd = -1;
    ~Descripteur() {
        if (fd >= 0) ::close(fd);
    }
};

bool tout_ecrire(int fd, std::string_view octets) {
    while (!octets.empty()) {
        ssize_t n = ::write(fd, octets.data(), octets.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> telecharger_verifie(const std::string& adresse,
                                                     const OptionsHttp& http, std::uint64_t limite,
                                                     const std::filesystem::path& fichier,
                                                     VerificationMinisign& verification) {
    Descripteur sortie{
        ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (sortie.fd < 0) return std::unexpected(kEcriture);
    bool ecrit = true;
    auto statut =
        recevoir(adresse, "application/octet-stream", http, limite, [&](std::string_view morceau) {
            verification.ajouter(morceau);
            ecrit = tout_ecrire(sortie.fd, morceau);
            return ecrit;
        });
    if (!ecrit) return std::unexpected(kEcriture);
    if (!statut) return std::unexpected(statut.error());
    if (*statut < 200 || *statut > 299)
        return std::unexpected("Le téléchargement de la mise à jour a échoué (HTTP " +
                               std::to_string(*statut) + ").");
    if (::close(std::exchange(sortie.fd, -1)) != 0) return std::unexpected(kEcriture);
    return verification.conclure(fichier);
}

}  // namespace quorel::maj
