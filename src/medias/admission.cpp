#include "admission.h"

#include <algorithm>
#include <vector>

#include "relais.h"

namespace quorel::medias {

namespace {

constexpr std::string_view ROUTE_SOURCES = "/api/sources";

int valeur_hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass, as a server does it: "%2573" becomes "%73", not "s". A malformed
// escape is kept as it stands.
std::string decoder_pourcents(std::string_view texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] == '%' && i + 2 < texte.size()) {
            const int haut = valeur_hexa(texte[i + 1]);
            const int bas = valeur_hexa(texte[i + 2]);
            if (haut >= 0 && bas >= 0) {
                sortie.push_back(static_cast<char>(haut * 16 + bas));
                i += 2;
                continue;
            }
        }
        sortie.push_back(texte[i]);
    }
    return sortie;
}

}  // namespace

std::string chemin_route(std::string_view chemin) {
    const std::string decode = decoder_pourcents(chemin);
    std::vector<std::string_view> segments;
    std::string_view reste = decode;
    while (!reste.empty()) {
        const auto fin = reste.find('/');
        const auto segment = reste.substr(0, fin);
        reste = fin == std::string_view::npos ? std::string_view{} : reste.substr(fin + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string route;
    for (const auto segment : segments) {
        route += '/';
        route += segment;
    }
    return route.empty() ? "/" : route;
}

bool designe_sources(std::string_view chemin) {
    return chemin_route(chemin) == ROUTE_SOURCES;
}

bool filtrer_requete(Etat& etat, std::string_view methode, std::string_view chemin,
                     const std::optional<shell::Json>& corps) {
    // These rules look at the text exactly as it will be sent.
    if (!chemin.starts_with("/api/")) return false;
    if (chemin.find("..") != std::string_view::npos) return false;
    if (chemin.find_first_of("?#") != std::string_view::npos) return false;
    if (methode != "POST" && methode != "GET") return false;

    // Registering sources lets the engine read files: only paths the user
    // picked may go there. The engine decodes and tidies the path before
    // routing it, so every spelling of that route is held to the same test.
    if (!designe_sources(chemin)) return true;
    if (!corps || !corps->is_object()) return false;
    const auto paths = corps->find("paths");
    if (paths == corps->end() || !paths->is_array()) return false;
    if (!std::all_of(paths->begin(), paths->end(), [](const auto& p) { return p.is_string(); }))
        return false;
    return etat.chemins_choisis.avec([&](const auto& choisis) {
        return std::all_of(paths->begin(), paths->end(), [&](const auto& p) {
            return choisis.contains(p.template get_ref<const std::string&>());
        });
    });
}

}  // namespace quorel::medias
