/*
 * Keeps the list of media files the user has chosen, keyed by a random id. Adding works in two
 * phases: the given paths are examined and folders walked without the lock, then the accepted
 * files are registered under it, where those already known by canonical path keep their id.
 * Refused paths come back with a reason beside the accepted ones. Lookups and removals take the
 * same lock, and what leaves the catalogue is a copy.
 */
#include "catalogue.h"

#include <unistd.h>

#include <algorithm>

#include "formats.h"
#include "outil.h"

namespace quorel::moteur {

namespace fs = std::filesystem;

namespace {

// A path such as "/" or "/photos/" has an empty filename, so the whole path is shown instead.
std::string nom_affiche(const fs::path& chemin) {
    std::string nom = chemin.filename().string();
    return nom.empty() ? chemin.string() : nom;
}

// The verdict on one path given as a file (explicitly or found in a folder).
std::optional<std::string> examiner_fichier(const fs::path& chemin, Source& source) {
    // No value means the file is accepted and the source is filled in, except for its id, which is
    // given at registration; otherwise the text is the reason for refusal. The content check comes
    // last, after the extension, access and size tests.
    std::error_code ec;
    auto format = format_selon_extension(chemin);
    if (!format) return "Type de fichier non pris en charge.";
    auto taille = fs::file_size(chemin, ec);
    if (ec || access(chemin.c_str(), R_OK) != 0) return "Fichier illisible.";
    if (taille == 0) return "Fichier vide.";
    if (auto refus = contenu_refuse(chemin, *format)) return refus;
    fs::path canonique = fs::canonical(chemin, ec);
    // The canonical path lets ajouter recognise one file reached by two routes. The name below is
    // taken from the path as given, so a link is displayed under its own name.
    source.chemin = ec ? chemin : canonique;
    source.nom = nom_affiche(chemin);
    source.taille = taille;
    source.type = format->type;
    return std::nullopt;
}

constexpr const char* LIEN_IGNORE =
    "Lien symbolique ignoré : seuls les fichiers qui se trouvent dans le dossier sont pris.";

// Both canonical: `chemin` lies somewhere under `dossier`.
bool dans(const fs::path& chemin, const fs::path& dossier) {
    // Compares whole components, not characters: /a/bc/x.jpg is not under /a/b, although the text
    // begins alike. The folder itself does not count as inside, since the path must have something
    // left after it.
    auto [fin_dossier, fin_chemin] =
        std::mismatch(dossier.begin(), dossier.end(), chemin.begin(), chemin.end());
    return fin_dossier == dossier.end() && fin_chemin != chemin.end();
}

bool cache(const fs::path& chemin) {
    return chemin.filename().string().starts_with('.');
}

}  // namespace

const char* nom_type(TypeMedia type) {
    return type == TypeMedia::image ? "image" : "video";
}

std::optional<TypeMedia> type_selon_extension(const fs::path& chemin) {
    auto format = format_selon_extension(chemin);
    if (!format) return std::nullopt;
    return format->type;
}

nlohmann::ordered_json en_json(const Source& source) {
    return {{"id", source.id},
            {"name", source.nom},
            {"size", source.taille},
            {"type", nom_type(source.type)},
            {"path", source.chemin.string()}};
}

Catalogue::Ajout Catalogue::ajouter(const std::vector<std::string>& chemins) {
    // The disk is read without the lock; only the registration takes it.
    Ajout trouve;
    for (const auto& texte : chemins) {
        fs::path chemin(texte);
        std::error_code ec;
        if (texte.empty() || !chemin.is_absolute()) {
            trouve.ignorees.push_back({texte, "Chemin invalide : un chemin absolu est attendu."});
            continue;
        }
        // This follows links, so a link the user names directly is accepted, unlike one met while
        // walking a folder.
        auto statut = fs::status(chemin, ec);
        if (!fs::exists(statut)) {
            trouve.ignorees.push_back({nom_affiche(chemin), "Fichier introuvable."});
        } else if (fs::is_directory(statut)) {
            std::vector<fs::path> fichiers;
            bool trop = false;
            fs::recursive_directory_iterator it(chemin,
                                                fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (cache(it->path())) {
                    // Skipping the entry alone would still let the walk descend into a hidden
                    // folder at the next increment.
                    if (it->is_directory(ec)) it.disable_recursion_pending();
                    continue;
                }
                // A link is never a way in: its target may lie anywhere, and one
                // that stays inside the folder is found here under its own name.
                if (it->is_symlink(ec)) {
                    if (type_selon_extension(it->path()))
                        trouve.ignorees.push_back({nom_affiche(it->path()), LIEN_IGNORE});
                    continue;
                }
                if (!it->is_regular_file(ec) || !type_selon_extension(it->path())) continue;
                // Tested before the push, so exactly the maximum is kept and the flag is raised
                // only when one more suitable file turns up.
                if (fichiers.size() == MAX_FICHIERS_PAR_DOSSIER) {
                    trop = true;
                    break;
                }
                fichiers.push_back(it->path());
            }
            // Directory iteration has no defined order; sorting gives the same listing each time
            // for the same set of files.
            std::sort(fichiers.begin(), fichiers.end());
            // This call also resets the error code left by the walk. If the root cannot be
            // resolved, the test in the loop below refuses the files, as nothing can then be shown
            // to lie inside it.
            const fs::path racine = fs::canonical(chemin, ec);
            for (const auto& f : fichiers) {
                Source s;
                // Checked again as it is registered: a file swapped for a link
                // since the walk must still lie inside the folder.
                if (auto raison = examiner_fichier(f, s))
                    trouve.ignorees.push_back({nom_affiche(f), *raison});
                else if (ec || !dans(s.chemin, racine))
                    trouve.ignorees.push_back({nom_affiche(f), LIEN_IGNORE});
                else
                    trouve.sources.push_back(std::move(s));
            }
            if (trop)
                trouve.ignorees.push_back(
                    {nom_affiche(chemin), "Dossier trop volumineux : seuls les " +
                                              std::to_string(MAX_FICHIERS_PAR_DOSSIER) +
                                              " premiers fichiers ont été retenus."});
            else if (fichiers.empty())
                trouve.ignorees.push_back(
                    {nom_affiche(chemin), "Aucune photo ni vidéo dans ce dossier."});
        } else if (!fs::is_regular_file(statut)) {
            trouve.ignorees.push_back({nom_affiche(chemin), "Ni un fichier ni un dossier."});
        } else {
            Source s;
            if (auto raison = examiner_fichier(chemin, s))
                trouve.ignorees.push_back({nom_affiche(chemin), *raison});
            else
                trouve.sources.push_back(std::move(s));
        }
    }

    // Held until the return, so that the search for a duplicate and the insertion form one step;
    // two concurrent calls cannot register the same path twice.
    std::lock_guard verrou(verrou_);
    Ajout resultat{{}, std::move(trouve.ignorees)};
    for (auto& s : trouve.sources) {
        auto deja = std::find_if(sources_.begin(), sources_.end(),
                                 [&](const auto& e) { return e.second.chemin == s.chemin; });
        if (deja != sources_.end()) {
            // A known file keeps its id and has its size refreshed. The test that follows lists it
            // once in the answer, even when the request named both a folder and a file inside it.
            deja->second.taille = s.taille;
            if (std::none_of(resultat.sources.begin(), resultat.sources.end(),
                             [&](const Source& r) { return r.id == deja->first; }))
                resultat.sources.push_back(deja->second);
            continue;
        }
        s.id = hex_aleatoire(8);
        // The map receives a copy, because the source is moved into the result just after.
        sources_.emplace(s.id, s);
        resultat.sources.push_back(std::move(s));
    }
    return resultat;
}

std::size_t Catalogue::retirer(const std::vector<std::string>& ids) {
    std::lock_guard verrou(verrou_);
    std::size_t n = 0;
    // Erasing an unknown or repeated id counts for 0, so the total is the number of sources really
    // removed.
    for (const auto& id : ids) n += sources_.erase(id);
    return n;
}

std::size_t Catalogue::retirer_tout() {
    std::lock_guard verrou(verrou_);
    std::size_t n = sources_.size();
    sources_.clear();
    return n;
}

// Returns a copy, which stays valid after the lock is released and even after the source is
// removed.
std::optional<Source> Catalogue::trouver(const std::string& id) const {
    std::lock_guard verrou(verrou_);
    auto it = sources_.find(id);
    if (it == sources_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorel::moteur
