#pragma once
// The pure part of the admission rules, apart so that it can be table-tested.
#include <string>
#include <string_view>

namespace quorel::medias {

// The path as an HTTP server routes it: percent-escapes decoded once,
// repeated slashes merged, "." segments dropped, ".." segments resolved and a
// trailing slash ignored.
std::string chemin_route(std::string_view chemin);

// Whether the engine would take this path for its "/api/sources" route.
bool designe_sources(std::string_view chemin);

}  // namespace quorel::medias
