#pragma once
// The relay between the page and the media engine: admission rules for the
// page's requests, and the exchange with the engine on the loopback interface.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "etat.h"
#include "moteur.h"
#include "shell/expected.h"
#include "shell/json.h"

namespace quorel::medias {

// Whether the page may send this request to the engine at all.
bool filtrer_requete(Etat& etat, std::string_view methode, std::string_view chemin,
                     const std::optional<shell::Json>& corps);

// Relays one request: starts the engine if need be, reads its token, sends the
// request, renews the token once after a first 403. Blocking: run it on a
// worker thread. The result is the engine's JSON (null for an empty or
// non-JSON body) or the French message meant for the user.
std::expected<shell::Json, std::string> appeler_moteur(Etat& etat, const ReglagesMoteur& reglages,
                                                       std::string_view methode,
                                                       std::string_view chemin,
                                                       const std::optional<shell::Json>& corps);

// Reads the engine token from the engine's own page.
std::expected<std::string, shell::ErrorText> lire_jeton(const ReglagesMoteur& reglages);

}  // namespace quorel::medias
