// The asset server's reading of a request target, and its scope test.
#include <filesystem>

#include "fuzz.h"
#include "shell/asset_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SECRET = "0123456789abcdef0123456789abcdef";

// A path as realpath gives it: absolute, no "." or ".." component, no empty
// one, no trailing slash.
bool canonique(const fs::path& p) {
    const std::string s = p.string();
    if (!p.is_absolute() || s.find("//") != std::string::npos || (s != "/" && s.ends_with('/')))
        return false;
    for (const auto& c : p)
        if (c == "." || c == "..") return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A request target, then a released folder and a canonical path.
    const auto f = quorel::fuzz::champs(quorel::fuzz::texte(data, size), 3);

    if (const auto chemin = quorel::shell::asset_request_path(f[0], SECRET)) {
        // Nothing is named without the secret, and only absolute paths.
        TENIR(f[0].starts_with("/" + std::string(SECRET) + "/"));
        TENIR(chemin->starts_with('/'));
        TENIR(chemin->find('\0') == std::string::npos);
    }
    TENIR(!quorel::shell::asset_request_path(f[0], ""));

    const fs::path dossier(f[1]), demande(f[2]);
    TENIR(quorel::shell::path_within(dossier, dossier));
    if (quorel::shell::path_within(demande, dossier) && canonique(dossier) && canonique(demande)) {
        // A path released lies inside the folder, component by component:
        // "/a/bc" is not within "/a/b".
        const std::string d = dossier.string(), p = demande.string();
        TENIR(p == d || p.starts_with(d == "/" ? d : d + "/"));
    }
    // And the other way round: a path inside is released.
    if (canonique(dossier) && canonique(demande) &&
        (demande.string() == dossier.string() ||
         demande.string().starts_with(dossier.string() == "/" ? "/" : dossier.string() + "/")))
        TENIR(quorel::shell::path_within(demande, dossier));
    return 0;
}
