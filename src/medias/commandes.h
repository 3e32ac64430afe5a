#pragma once
// The five commands offered to pages, and their bodies.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "contexte.h"
#include "shell/expected.h"
#include "shell/invocation.h"
#include "shell/json.h"

namespace quorel::medias {

// The handler registered with the shell: routes the five names, reads their
// arguments, runs each body on the thread the command calls for.
shell::CommandHandler gestionnaire_commandes(Contexte& contexte);

// Bodies, each answering its result or the French message for the page.
std::expected<shell::Json, std::string> medias_api(Contexte& contexte, const std::string& methode,
                                                   const std::string& chemin,
                                                   const std::optional<shell::Json>& corps);
std::expected<std::vector<std::string>, std::string> medias_choisir(Contexte& contexte,
                                                                    const std::string& mode);
std::expected<std::string, shell::ErrorText> medias_autoriser(Contexte& contexte,
                                                              const std::string& tache);
std::expected<void, std::string> medias_reveler(Contexte& contexte, const std::string& chemin);

}  // namespace quorel::medias
