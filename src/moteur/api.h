#pragma once
// The engine's HTTP interface: its page on "/" and the token-guarded API.
#include <filesystem>
#include <string>

#include <httplib.h>

#include "catalogue.h"
#include "taches.h"

namespace quorel::moteur {

struct Contexte {
    std::string jeton;
    std::filesystem::path destination;  // proposed to the page, created only when used
    Catalogue& catalogue;
    Taches& taches;
};

void installer_api(httplib::Server& serveur, Contexte& contexte);

// Constant-time comparison, so the answer time tells nothing about the token.
bool jeton_egal(const std::string& attendu, const std::string& recu);

// Only names that can only mean this machine: a page served from another
// name (DNS rebinding) must not read the token.
bool hote_local(const std::string& entete_host);

// Where exports go unless the page says otherwise: the user's pictures folder
// (XDG), then "Quorel" inside it.
std::filesystem::path destination_proposee();

}  // namespace quorel::moteur
