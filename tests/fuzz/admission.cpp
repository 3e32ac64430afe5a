// The relay's admission rules and the route the engine would take for a path.
#include <set>

#include "fuzz.h"
#include "medias/admission.h"
#include "shell/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The method, the path, the body (JSON) and the paths the user picked,
    // one a line.
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 4);
    const std::string_view methode = f[0], chemin = f[1];
    std::optional<quorel::shell::Json> corps;
    if (auto lu = quorel::shell::parse_untrusted(f[2]); !lu.is_discarded() && !lu.is_null())
        corps = std::move(lu);
    std::set<std::string> choisis;
    for (std::string_view reste = f[3]; !reste.empty();) {
        const auto fin = reste.find('\n');
        choisis.emplace(reste.substr(0, fin));
        reste = fin == std::string_view::npos ? std::string_view{} : reste.substr(fin + 1);
    }

    // The route is always an absolute path, tidy: no empty, "." or ".."
    // segment, no trailing slash.
    const std::string route = quorel::medias::chemin_route(chemin);
    TENIR(route.starts_with('/'));
    TENIR(route == "/" || !route.ends_with('/'));
    TENIR(route.find("//") == std::string::npos);
    TENIR((route + "/").find("/./") == std::string::npos);
    TENIR((route + "/").find("/../") == std::string::npos);

    if (!quorel::medias::admettre(methode, chemin, corps, choisis)) return 0;
    TENIR(methode == "GET" || methode == "POST");
    TENIR(chemin.starts_with("/api/"));
    TENIR(chemin.find("..") == std::string_view::npos);
    TENIR(chemin.find_first_of("?#") == std::string_view::npos);
    // Whatever its spelling, a request that the engine routes to its
    // sources carries only paths that the user picked.
    if (quorel::medias::designe_sources(chemin)) {
        TENIR(corps && corps->is_object() && corps->contains("paths"));
        for (const auto& p : corps->at("paths"))
            TENIR(p.is_string() && choisis.contains(p.get<std::string>()));
    }
    return 0;
}
