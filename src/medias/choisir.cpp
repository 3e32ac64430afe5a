// medias_choisir: the native choosers that feed sources and destinations.
#include <glib.h>

#include "commandes.h"
#include "shell/gobject.h"

namespace quorel::medias {

namespace {

constexpr const char* CHOIX_INCONNU = "Choix inconnu.";

// A dialog may answer a file URI where it has no local path to give (a
// portal, a remote location): keep what designates a local file, drop the rest.
std::optional<std::string> chemin_local(const std::string& element) {
    if (element.empty()) return std::nullopt;
    if (element.front() == '/') return element;
    const char* schema = g_uri_peek_scheme(element.c_str());
    if (!schema) return element;
    if (std::string_view(schema) != "file") return std::nullopt;
    // file://host/... names a file on another machine: no local path.
    shell::GCharPtr hote;
    shell::GCharPtr nom(g_filename_from_uri(element.c_str(), shell::out_ptr(hote), nullptr));
    if (!nom || (hote && std::string_view(hote.get()) != "localhost")) return std::nullopt;
    return std::string(nom.get());
}

// File names are bytes; the page gets UTF-8 text, with U+FFFD where a byte
// sequence has no character.
std::string texte_affichable(const std::string& chemin) {
    return std::string(shell::GCharPtr(g_filename_display_name(chemin.c_str())).get());
}

}  // namespace

std::expected<std::vector<std::string>, std::string> medias_choisir(Contexte& contexte,
                                                                    const std::string& mode) {
    std::optional<std::vector<std::string>> elements;
    if (mode == "fichiers") {
        // The first seven as always, then what phones and camcorders save,
        // which the engine reads too.
        elements = contexte.dialogues.pick_files(
            {{"Photos et vidéos",
              {"jpg", "jpeg", "png", "webp", "mp4", "mov", "m4v", "heic", "heif", "avif", "jxl",
               "3gp", "mts", "m2ts"}}});
    } else if (mode == "dossier") {
        elements = contexte.dialogues.pick_folders();
    } else if (mode == "destination") {
        if (auto dossier = contexte.dialogues.pick_folder()) elements = std::vector{*dossier};
    } else {
        return std::unexpected(CHOIX_INCONNU);
    }

    std::vector<std::string> chemins;
    if (!elements) return chemins;
    for (const auto& element : *elements)
        if (auto chemin = chemin_local(element)) chemins.push_back(texte_affichable(*chemin));
    if (!chemins.empty())
        contexte.etat.chemins_choisis.avec(
            [&](auto& choisis) { choisis.insert(chemins.begin(), chemins.end()); });
    return chemins;
}

}  // namespace quorel::medias
