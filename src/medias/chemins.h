#pragma once
// Whether a path lies within a released folder, with Linux path rules. Pure:
// no file-system access, so a path that does not exist yet compares the same
// way as one that does.
#include <string>
#include <string_view>
#include <vector>

namespace quorel::medias {

// Components of a path: split on "/", empty and "." components dropped, the
// root kept as a component of its own ("/"), so that "/a" and "a" differ.
std::vector<std::string> composants(std::string_view chemin);

// True when the components of `dossier` are, in order, the first components
// of `chemin` (a path equal to the folder counts). Exact comparison, letter
// case included. An empty folder has no components and so covers every path.
bool est_dans(std::string_view chemin, std::string_view dossier);

}  // namespace quorel::medias
