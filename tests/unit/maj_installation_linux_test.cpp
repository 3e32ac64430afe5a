// The Linux install step: the package goes to dpkg (a stand-in that records
// what it was given, then the real dpkg into a throwaway root).
#include <gtest/gtest.h>

#include "main/mise_a_jour/installation_linux.h"
#include "support/maj_outils.h"

using namespace quorel::maj;
using quorel::test::DossierTemporaire;
using quorel::test::lire_fichier;

namespace {

ContexteInstallation contexte(const DossierTemporaire& tmp) {
    ContexteInstallation c;
    c.nom_application = "Quorel";
    c.version = "0.2.5";
    c.dossier_temporaire = tmp.chemin();
    c.avant_sortie = [] { ADD_FAILURE() << "the before-exit hook has no place on Linux"; };
    return c;
}

std::vector<std::string> lignes(const std::string& texte) {
    std::vector<std::string> out;
    std::size_t debut = 0;
    for (auto i = texte.find('\n'); i != std::string::npos; i = texte.find('\n', debut)) {
        out.push_back(texte.substr(debut, i - debut));
        debut = i + 1;
    }
    return out;
}

}  // namespace

TEST(MajInstallationLinux, DpkgRecoitLePaquetSousSesNomsTemporaires) {
    DossierTemporaire tmp, outils;
    const std::string paquet = quorel::test::paquet_debian_essai();
    for (bool root : {true, false}) {
        InstallationLinux i;
        i.dpkg = {quorel::test::faux_dpkg(outils).string()};
        // Not root: pkexec runs first; /usr/bin/env stands in for it and
        // simply runs the command it is given.
        i.pkexec = "/usr/bin/env";
        i.root = root;
        ASSERT_TRUE(installer_paquet_debian(contexte(tmp), paquet, i)) << root;
        auto journal = lignes(lire_fichier(outils / "journal"));
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0], "-i");
        std::filesystem::path fichier = journal[1];
        EXPECT_EQ(fichier.filename(), "Quorel-0.2.5-installer.deb");
        EXPECT_EQ(fichier.parent_path().parent_path(), tmp.chemin());
        EXPECT_TRUE(fichier.parent_path().filename().string().starts_with("Quorel-0.2.5-updater-"));
        EXPECT_EQ(lire_fichier(outils / "copie"), paquet);
        // The folder is cleared once dpkg is done with it.
        EXPECT_TRUE(std::filesystem::is_empty(tmp.chemin()));
        std::filesystem::remove(outils / "journal");
    }
}

TEST(MajInstallationLinux, EchecDeDpkg) {
    DossierTemporaire tmp, outils;
    InstallationLinux i;
    i.dpkg = {quorel::test::faux_dpkg(outils, 1).string()};
    i.root = true;
    EXPECT_FALSE(installer_paquet_debian(contexte(tmp), quorel::test::paquet_debian_essai(), i));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.chemin()));
    i.dpkg = {(outils / "absent").string()};
    EXPECT_FALSE(installer_paquet_debian(contexte(tmp), quorel::test::paquet_debian_essai(), i));
}

TEST(MajInstallationLinux, VraiPaquetDansUneRacineJetable) {
    DossierTemporaire tmp, racine;
    auto admin = racine / "var/lib/dpkg";
    for (const char* d : {"info", "updates", "triggers"})
        std::filesystem::create_directories(admin / d);
    quorel::test::ecrire_fichier(admin / "status", "");
    InstallationLinux i;
    i.dpkg = {
        "/usr/bin/dpkg",    "--root=" + racine.chemin().string(), "--admindir=" + admin.string(),
        "--force-not-root", "--force-script-chrootless",          "--log=/dev/null"};
    i.root = true;
    ASSERT_TRUE(
        installer_paquet_debian(contexte(tmp), quorel::test::paquet_debian_essai("2.5"), i));
    EXPECT_EQ(lire_fichier(racine / "usr/share/quorel-essai/version"), "2.5\n");
    EXPECT_NE(lire_fichier(admin / "status").find("Package: quorel-essai"), std::string::npos);
    // A broken package is refused by dpkg, and the step says so.
    EXPECT_FALSE(installer_paquet_debian(contexte(tmp), "!<arch>\ndebian-binary   garbage", i));
}
