#pragma once
// The pure part of the admission rules, apart so that it can be table-tested.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace quorel::medias {

// The path as an HTTP server routes it: percent-escapes decoded once,
// repeated slashes merged, "." segments dropped, ".." segments resolved and a
// trailing slash ignored.
std::string chemin_route(std::string_view chemin);

// Whether the engine would take this path for its "/api/sources" route.
bool designe_sources(std::string_view chemin);

// The admission rules against the paths the user picked (`filtrer_requete`
// holds their lock around this).
bool admettre(std::string_view methode, std::string_view chemin,
              const std::optional<shell::Json>& corps, const std::set<std::string>& choisis);

}  // namespace quorel::medias
