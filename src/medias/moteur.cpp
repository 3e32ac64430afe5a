#include "moteur.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "shell/expected.h"
#include "shell/listener.h"

namespace quorel::medias {

namespace {

constexpr const char* MOTEUR = "quorel-media";
constexpr struct {
    const char* fichier;
    const char* variable;
} OUTILS[] = {{"quorel-ffmpeg", "QUOREL_FFMPEG"}, {"quorel-ffprobe", "QUOREL_FFPROBE"}};

std::expected<std::filesystem::path, std::string> dossier_application(
    const ReglagesMoteur& reglages) {
    if (reglages.dossier) return *reglages.dossier;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(shell::os_error_text(ec.value()));
    if (!exe.has_parent_path() || exe.parent_path() == exe)
        return std::unexpected("dossier de l'app introuvable");
    return exe.parent_path();
}

std::string echec_demarrage(const std::string& raison) {
    return "Variantes médias n'a pas pu démarrer (" + raison + ").";
}

// Whether our engine answers on the port. Only a listener of our own user is
// the engine: another user's gets neither a request nor even a connection,
// and the caller is told so.
std::expected<bool, std::string> notre_moteur_repond(std::uint16_t port) {
    auto ecoute = shell::loopback_listener(port, ::geteuid());
    if (!ecoute) return std::unexpected(proprietaire_du_port_inconnu(port, ecoute.error()));
    switch (*ecoute) {
        case shell::LoopbackListener::none:
            return false;
        case shell::LoopbackListener::foreign:
            return std::unexpected(port_d_un_autre_utilisateur(port));
        case shell::LoopbackListener::ours:
            break;
    }
    return moteur_repond(port);
}

}  // namespace

std::string port_d_un_autre_utilisateur(std::uint16_t port) {
    return echec_demarrage("le port " + std::to_string(port) +
                           " appartient à un autre utilisateur");
}

std::string proprietaire_du_port_inconnu(std::uint16_t port, int erreur) {
    return echec_demarrage("le système ne dit pas à qui appartient le port " +
                           std::to_string(port) + " : " + shell::os_error_text(erreur));
}

std::string adresse_moteur(const ReglagesMoteur& reglages) {
    return "http://127.0.0.1:" + std::to_string(reglages.port);
}

bool moteur_repond(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 1) {
            int erreur = 0;
            socklen_t taille = sizeof erreur;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erreur, &taille) == 0 && erreur == 0;
        }
    }
    ::close(fd);
    return ok;
}

std::expected<void, std::string> demarrer_moteur(Etat& etat, const ReglagesMoteur& reglages) {
    QUOREL_TRY_ASSIGN(const bool repond, notre_moteur_repond(reglages.port));
    if (repond) return {};
    std::lock_guard demarrage(etat.demarrage);
    // Another caller may have started it while this one waited its turn.
    QUOREL_TRY_ASSIGN(const bool repond_entre_temps, notre_moteur_repond(reglages.port));
    if (repond_entre_temps) return {};

    QUOREL_TRY_ASSIGN(const auto dossier, dossier_application(reglages));

    shell::SpawnOptions lancement{
        .program = dossier / MOTEUR,
        .args = {"ui", "--no-open", "--port", std::to_string(reglages.port)},
        .set_env = {{"QUOREL_PARENT_PID", std::to_string(::getpid())}},
        .unset_env = {},
    };
    for (const auto& outil : OUTILS) {
        auto chemin = dossier / outil.fichier;
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::status(chemin, ec)))
            lancement.set_env.emplace_back(outil.variable, chemin.string());
        else
            lancement.unset_env.emplace_back(outil.variable);
    }

    auto processus = shell::Process::spawn(lancement);
    if (!processus)
        return std::unexpected(echec_demarrage(shell::os_error_text(processus.error())));
    const auto lance_a = std::chrono::steady_clock::now();
    etat.moteur.avec([&](auto& moteur) { moteur = std::move(*processus); });

    for (;;) {
        if (std::chrono::steady_clock::now() - lance_a >= reglages.delai_pret)
            return std::unexpected("Variantes médias ne répond pas.");
        // Another user may take the port while ours starts: that ends the wait.
        QUOREL_TRY_ASSIGN(const bool pret, notre_moteur_repond(reglages.port));
        if (pret) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

void arreter_moteur(Etat& etat) {
    auto moteur = etat.moteur.avec([](auto& m) { return std::exchange(m, std::nullopt); });
    if (!moteur) return;
    // Asked first: the engine then cancels its jobs and removes the partial
    // files it was writing. One that does not end within the grace is killed.
    moteur->terminate();
    if (moteur->wait_for(GRACE_ARRET)) return;
    moteur->kill();
    // Stopped means gone: a restart replaces this image right after, and an
    // engine not yet reaped by then would stay a zombie of the new one. A
    // killed process ends at once; the bound only keeps a stuck one from
    // holding up the exit.
    moteur->wait_for(std::chrono::seconds(2));
}

}  // namespace quorel::medias
