// Drives the updater's Windows install step under wine.
//   demarrage_wine nsis <stand-in installer> <temporary base>
//   demarrage_wine msi <fake SYSTEMROOT> <temporary base>
// Ends with status 0 only through the install step's own exit; a return from
// it prints why and ends with status 1.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "main/mise_a_jour/installation.h"

using namespace quorel::maj;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::string genre = argv[1];
    std::filesystem::path base = argv[3];
    ContexteInstallation c;
    c.nom_application = "Quorel";
    c.version = "0.2.5";
    c.arguments = {"--ouvrir", "C:\\Mes images\\", "dit \"oui\""};
    c.mode = ModeInstallation::Passive;
    c.dossier_temporaire = base;
    c.avant_sortie = [&] { std::ofstream(base / "avant-sortie") << "1"; };

    // A start that cannot succeed reports a failure instead of ending.
    auto absent = demarrer_installateur(Genre::Nsis, base / "absent.exe", "/P");
    if (absent) return 3;
    std::printf("echec: %s\n", absent.error().c_str());
    std::fflush(stdout);

    std::string octets;
    if (genre == "nsis") {
        std::ifstream entree(argv[2], std::ios::binary);
        std::stringstream s;
        s << entree.rdbuf();
        octets = s.str();
        auto r = installer_windows(c, Genre::Nsis, octets);
        std::printf("retour: %s\n", r ? "succès" : r.error().c_str());
        return 1;
    }
    SetEnvironmentVariableA("SYSTEMROOT", argv[2]);
    octets = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi";
    auto r = installer_windows(c, Genre::Msi, octets);
    std::printf("retour: %s\n", r ? "succès" : r.error().c_str());
    return 1;
}
