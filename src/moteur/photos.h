#pragma once
// Photos, made in the engine's own process with libvips: each source is decoded
// once, shrunk while it loads to the largest width asked for, turned upright
// (EXIF orientation) and brought to sRGB; every width is then written from that
// one picture in memory.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "variantes.h"

namespace quorel::moteur {

// Once per process, before the first photo.
void preparer_vips();

// The libvips loader class that would decode `fichier`, among those the
// engine allows; nothing when none of them takes it.
std::optional<std::string> chargeur_photo(const std::filesystem::path& fichier);

// The photo's size as it is seen: a photo tagged "rotate 90" is as wide as it
// is high on disk.
std::expected<Sonde, std::string> sonder_photo(const std::filesystem::path& fichier);

// The pixel memory that one photo may hold while it is made, per worker.
inline constexpr double BUDGET_PHOTO = 160.0 * 1024 * 1024;

// Whether the photo can be made `largeur` pixels wide (its widest variant) in
// `format` within BUDGET_PHOTO, judged from its header before anything is
// decoded; the French reason when it cannot.
std::expected<void, std::string> tenir_budget(const std::filesystem::path& source, int largeur,
                                              const std::string& format);

// Work stops within a fraction of a second of `arret` turning true; the
// failure then says that it was interrupted.
class Photo {
  public:
    // The source shrunk to `largeur` pixels wide, upright and in sRGB, held
    // in memory (never enlarged).
    static std::expected<Photo, std::string> decoder(const std::filesystem::path& source,
                                                     int largeur, const std::atomic<bool>& arret);
    Photo(Photo&&) noexcept;
    Photo& operator=(Photo&&) noexcept;
    ~Photo();

    int largeur() const;
    // Writes the photo `largeur` pixels wide (at most its own width) to
    // `sortie` in the format and quality of `reglages`, without metadata; the
    // height written.
    std::expected<int, std::string> ecrire(int largeur, const std::filesystem::path& sortie,
                                           const Reglages& reglages,
                                           const std::atomic<bool>& arret) const;

  private:
    struct Image;
    explicit Photo(std::unique_ptr<Image> image);
    std::unique_ptr<Image> image_;
};

}  // namespace quorel::moteur
