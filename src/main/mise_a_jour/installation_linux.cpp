#include "main/mise_a_jour/installation_linux.h"

#include <sys/wait.h>
#include <unistd.h>

#include "shell/process.h"

namespace quorel::maj {

std::vector<std::string> commande_installation(const InstallationLinux& installation, bool root,
                                               const std::filesystem::path& paquet) {
    std::vector<std::string> commande;
    if (!root) commande.push_back(installation.pkexec);
    commande.insert(commande.end(), installation.dpkg.begin(), installation.dpkg.end());
    commande.push_back("-i");
    commande.push_back(paquet.string());
    return commande;
}

std::expected<void, std::string> installer_paquet_debian(const ContexteInstallation& contexte,
                                                         std::string_view octets,
                                                         const InstallationLinux& installation) {
    auto paquet = ecrire_installateur(contexte, Genre::Deb, octets);
    if (!paquet) return std::unexpected(paquet.error());
    auto commande =
        commande_installation(installation, installation.root.value_or(geteuid() == 0), *paquet);
    shell::SpawnOptions options;
    options.program = commande.front();
    options.args.assign(commande.begin() + 1, commande.end());
    auto processus = shell::Process::spawn(options);
    std::expected<void, std::string> resultat;
    if (!processus) {
        resultat = std::unexpected("L'installation n'a pas pu être lancée : " +
                                   shell::os_error_text(processus.error()) + ".");
    } else {
        int statut = processus->wait();
        if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
            resultat = std::unexpected(std::string("L'installation de la mise à jour a échoué."));
    }
    std::error_code ec;
    std::filesystem::remove_all(paquet->parent_path(), ec);
    return resultat;
}

}  // namespace quorel::maj
