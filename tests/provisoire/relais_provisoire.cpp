// A minimal engine relay speaking the engine contract (token page, then the
// request with X-Quorel-Token), linked into the test and bench programs only
// while src/medias/relais.cpp is not in the tree: the command bodies call the
// relay, and any program that pulls them in must link. The build stops using
// this file by itself once the real relay is there.
#include <httplib.h>

#include "medias/relais.h"

namespace quorel::medias {

std::expected<shell::Json, std::string> appeler_moteur(Etat&, const ReglagesMoteur& reglages,
                                                       std::string_view methode,
                                                       std::string_view chemin,
                                                       const std::optional<shell::Json>&) {
    httplib::Client client("127.0.0.1", reglages.port);
    auto page = client.Get("/");
    if (!page) return std::unexpected(httplib::to_string(page.error()));
    const auto debut = page->body.find("const token='");
    if (debut == std::string::npos) return std::unexpected("jeton du moteur introuvable");
    const auto fin = page->body.find('\'', debut + 13);
    const std::string jeton = page->body.substr(debut + 13, fin - debut - 13);
    if (methode != "GET") return std::unexpected("méthode non prise en charge ici");
    auto r = client.Get(std::string(chemin), {{"X-Quorel-Token", jeton}});
    if (!r) return std::unexpected(httplib::to_string(r.error()));
    auto valeur = shell::Json::parse(r->body, nullptr, false);
    if (r->status >= 400) {
        if (valeur.is_object() && valeur.contains("error") && valeur["error"].is_string())
            return std::unexpected(valeur["error"].get<std::string>());
        return std::unexpected("Erreur de Variantes médias.");
    }
    return valeur.is_discarded() ? shell::Json() : valeur;
}

}  // namespace quorel::medias
