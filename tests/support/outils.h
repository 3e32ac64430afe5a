#pragma once
// Small helpers shared by the tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorel::test {

// A port on 127.0.0.1 that nothing listens on at the time of the call.
std::uint16_t port_libre();

// A fresh, empty folder, removed when the object goes.
class DossierTemporaire {
  public:
    DossierTemporaire();
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::filesystem::path& chemin() const { return chemin_; }
    std::filesystem::path operator/(const std::string& nom) const { return chemin_ / nom; }

  private:
    std::filesystem::path chemin_;
};

std::string lire_fichier(const std::filesystem::path& chemin);
void ecrire_fichier(const std::filesystem::path& chemin, const std::string& contenu);

// The sanitizer report in a program's standard error (from its first line
// on), if there is one: AddressSanitizer, LeakSanitizer, ThreadSanitizer or
// UndefinedBehaviorSanitizer.
std::optional<std::string> rapport_sanitizer(const std::string& sortie_erreur);

}  // namespace quorel::test
