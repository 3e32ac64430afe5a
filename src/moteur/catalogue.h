#pragma once
// The sources that the user registered: files and the media found in folders,
// kept in memory for the life of the engine.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorel::moteur {

enum class TypeMedia { image, video };
const char* nom_type(TypeMedia type);

// By extension, letter case ignored (IMG_0001.JPG is a photo).
std::optional<TypeMedia> type_selon_extension(const std::filesystem::path& chemin);
// Every accepted extension by type, and what is written (formats.cpp).
nlohmann::ordered_json formats_acceptes();

struct Source {
    std::string id;
    std::filesystem::path chemin;  // canonical
    std::string nom;
    std::uintmax_t taille = 0;
    TypeMedia type = TypeMedia::image;
};
nlohmann::ordered_json en_json(const Source& source);

struct Ignoree {
    std::string nom;
    std::string raison;
};

// A folder gives at most this many media files, so that picking a huge tree
// by mistake does not flood the page.
inline constexpr std::size_t MAX_FICHIERS_PAR_DOSSIER = 1000;

class Catalogue {
  public:
    struct Ajout {
        std::vector<Source> sources;
        std::vector<Ignoree> ignorees;
    };
    // Folders are walked recursively; hidden entries are skipped, and files of
    // other kinds inside a folder are passed over silently. A file already
    // registered comes back with its existing id.
    Ajout ajouter(const std::vector<std::string>& chemins);
    std::size_t retirer(const std::vector<std::string>& ids);
    std::size_t retirer_tout();
    std::optional<Source> trouver(const std::string& id) const;

  private:
    mutable std::mutex verrou_;
    std::map<std::string, Source> sources_;  // by id
};

}  // namespace quorel::moteur
