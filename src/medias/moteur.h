#pragma once
// Supervision of the local media engine: launched on first use, probed until
// it answers, terminated when the application exits.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "etat.h"

namespace quorel::medias {

inline constexpr std::uint16_t PORT_MOTEUR = 8765;

// Where the engine lives. The product uses the defaults; tests run the same
// code on another port or with the executables in another folder.
struct ReglagesMoteur {
    std::uint16_t port = PORT_MOTEUR;
    // Folder holding quorel-media and its tools; by default the folder of the
    // running executable.
    std::optional<std::filesystem::path> dossier;
    std::chrono::milliseconds delai_pret{20000};
};

// "http://127.0.0.1:<port>"
std::string adresse_moteur(const ReglagesMoteur& reglages);

// True when a TCP connection to 127.0.0.1:<port> is established within 200 ms.
bool moteur_repond(std::uint16_t port = PORT_MOTEUR);

// Makes sure our engine answers on the engine's address, launching it if need
// be. A listener there that belongs to another user is never the engine: the
// start fails and nothing is sent to it. Blocks for up to about 20 seconds;
// never call it on the main thread.
std::expected<void, std::string> demarrer_moteur(Etat& etat, const ReglagesMoteur& reglages);

// "Variantes médias n'a pas pu démarrer (le port <port> appartient à un autre
// utilisateur)."
std::string port_d_un_autre_utilisateur(std::uint16_t port);

// When the kernel cannot be asked who owns the port's sockets (its socket
// diagnostics missing, or refused by a sandbox): nothing is sent there, and
// the user is told why rather than blamed on another user.
// "Variantes médias n'a pas pu démarrer (le système ne dit pas à qui
// appartient le port <port> : <system's error text>)."
std::string proprietaire_du_port_inconnu(std::uint16_t port, int erreur);

// How long the engine is given to end by itself at exit before it is killed.
inline constexpr std::chrono::milliseconds GRACE_ARRET{1500};

// Terminates the engine launched by this run, if any: asks it to stop
// (SIGTERM), kills it after GRACE_ARRET, and reaps it. Never fails.
void arreter_moteur(Etat& etat);

}  // namespace quorel::medias
