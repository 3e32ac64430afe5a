#include "admission.h"

#include <algorithm>
#include <vector>

#include "relais.h"
#include "shell/percent.h"

namespace quorel::medias {

namespace {

constexpr std::string_view ROUTE_SOURCES = "/api/sources";

}  // namespace

std::string chemin_route(std::string_view chemin) {
    // Once, as a server does it: "%2573" becomes "%73", not "s". A malformed
    // escape is kept as it stands.
    const std::string decode = *shell::percent_decode(chemin, shell::MalformedEscape::keep);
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

bool admettre(std::string_view methode, std::string_view chemin,
              const std::optional<shell::Json>& corps, const std::set<std::string>& choisis) {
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
    return std::all_of(paths->begin(), paths->end(), [&](const auto& p) {
        return p.is_string() && choisis.contains(p.template get_ref<const std::string&>());
    });
}

bool filtrer_requete(Etat& etat, std::string_view methode, std::string_view chemin,
                     const std::optional<shell::Json>& corps) {
    return etat.chemins_choisis.avec(
        [&](const auto& choisis) { return admettre(methode, chemin, corps, choisis); });
}

}  // namespace quorel::medias
