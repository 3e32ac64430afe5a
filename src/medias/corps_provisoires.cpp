// TEMPORARY — delete this file when the real bodies of medias_choisir,
// medias_autoriser and medias_reveler (choisir.cpp, autoriser.cpp,
// reveler.cpp) are merged. It only lets the command handler link before
// they land; every body here fails.
#include "commandes.h"

namespace quorel::medias {

std::expected<std::vector<std::string>, std::string> medias_choisir(Contexte&, const std::string&) {
    return std::unexpected("indisponible");
}

std::expected<std::string, std::string> medias_autoriser(Contexte&, const std::string&) {
    return std::unexpected("indisponible");
}

std::expected<void, std::string> medias_reveler(Contexte&, const std::string&) {
    return std::unexpected("indisponible");
}

}  // namespace quorel::medias
