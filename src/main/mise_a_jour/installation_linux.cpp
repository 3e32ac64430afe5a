/*
 * Installs a Debian package by running the helper program and waiting for its end.
 * `commande_installation` builds the command line, and `installer_paquet_debian` starts it and
 * turns the outcome into success or a message. The call blocks until the process has ended.
 */
#include "main/mise_a_jour/installation_linux.h"

#include <sys/wait.h>
#include <unistd.h>

#include "shell/process.h"

namespace quorel::maj {

std::vector<std::string> commande_installation(const InstallationLinux& installation, bool root,
                                               const std::filesystem::path& signature,
                                               const std::filesystem::path& paquet) {
    std::vector<std::string> commande;
    // pkexec runs the rest of the line as root, so it has to stand first.
    if (!root) commande.push_back(installation.pkexec);
    commande.insert(commande.end(), installation.assistant.begin(), installation.assistant.end());
    commande.push_back(signature.string());
    commande.push_back(paquet.string());
    return commande;
}

std::expected<void, std::string> installer_paquet_debian(const std::filesystem::path& paquet,
                                                         const std::filesystem::path& signature,
                                                         const InstallationLinux& installation) {
    // A value set in `installation` wins; otherwise the effective user decides.
    auto commande = commande_installation(installation, installation.root.value_or(geteuid() == 0),
                                          signature, paquet);
    shell::SpawnOptions options;
    options.program = commande.front();
    // Without root: pkexec is the program, and the helper, signature and package are its
    // arguments.
    options.args.assign(commande.begin() + 1, commande.end());
    options.null_streams = true;
    auto processus = shell::Process::spawn(options);
    if (!processus)
        return std::unexpected("L'installation n'a pas pu être lancée : " +
                               shell::os_error_text(processus.error()) + ".");
    int statut = processus->wait();
    // A process killed by a signal has no exit status and counts as failed, as does a refusal in
    // pkexec, which exits with a status other than 0.
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
        return std::unexpected("L'installation de la mise à jour a échoué.");
    return {};
}

}  // namespace quorel::maj
