/*
 * Gives tests a loopback port, temporary folders, whole-file reads and writes, and the extraction
 * of a sanitizer report from captured error output.
 */
#include "outils.h"

#include <algorithm>

#include "support/boucle_locale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorel::test {

std::uint16_t port_libre() {
    const EcouteLocale ecoute;
    if (!ecoute.pret()) throw std::runtime_error("no free port on 127.0.0.1");
    return ecoute.port();
}

DossierTemporaire::DossierTemporaire() {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    std::string modele = (std::filesystem::temp_directory_path() / "quorel-test-XXXXXX").string();
    if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
    chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
}

std::string lire_fichier(const std::filesystem::path& chemin) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(chemin, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ecrire_fichier(const std::filesystem::path& chemin, const std::string& contenu) {
    std::ofstream out(chemin, std::ios::binary | std::ios::trunc);
    out << contenu;
}

std::optional<std::string> rapport_sanitizer(const std::string& sortie_erreur) {
    static constexpr const char* marques[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                              "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
                                              ": runtime error: "};
    size_t debut = std::string::npos;
    // npos is the largest size_t, so min passes over absent marks and keeps the earliest one
    // present.
    for (const char* marque : marques) debut = std::min(debut, sortie_erreur.find(marque));
    if (debut == std::string::npos) return std::nullopt;
    // A mark may sit mid-line, as in "a.cpp:3:5: runtime error: ", so go back to the start of its
    // line; with no newline before it, the report starts at 0.
    debut = sortie_erreur.rfind('\n', debut);
    return sortie_erreur.substr(debut == std::string::npos ? 0 : debut + 1);
}

}  // namespace quorel::test
