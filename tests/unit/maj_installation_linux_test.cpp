// The Linux install step: the package and its signature go to the root
// helper (a stand-in that records what it was given, then one that hands the
// package to the real dpkg into a throwaway root). The real helper is run by
// mise_a_jour_reelle_test, in a throwaway system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "main/mise_a_jour/installation_linux.h"
#include "support/maj_outils.h"

using namespace quorel::maj;
using quorel::test::DossierTemporaire;
using quorel::test::lire_fichier;

namespace {

std::vector<std::string> lignes(const std::string& texte) {
    std::vector<std::string> out;
    std::size_t debut = 0;
    for (auto i = texte.find('\n'); i != std::string::npos; i = texte.find('\n', debut)) {
        out.push_back(texte.substr(debut, i - debut));
        debut = i + 1;
    }
    return out;
}

// What this process writes on its standard output and error while `f` runs.
template <typename F>
std::string sorties_pendant(F f) {
    DossierTemporaire d;
    std::fflush(nullptr);
    int sauve_sortie = ::dup(1), sauve_erreur = ::dup(2);
    FILE* capture = std::fopen((d / "capture").c_str(), "w");
    ::dup2(::fileno(capture), 1);
    ::dup2(::fileno(capture), 2);
    f();
    std::fflush(nullptr);
    ::dup2(sauve_sortie, 1);
    ::dup2(sauve_erreur, 2);
    ::close(sauve_sortie);
    ::close(sauve_erreur);
    std::fclose(capture);
    return lire_fichier(d / "capture");
}

// A stand-in for the helper that talks a lot, as dpkg under it does, then
// records its arguments like faux_assistant.
std::filesystem::path dpkg_bavard(const DossierTemporaire& outils, int statut) {
    auto muet = quorel::test::faux_assistant(outils, statut);
    auto script = outils / "dpkg-bavard";
    quorel::test::ecrire_fichier(script,
                                 "#!/bin/sh\necho 'Selecting previously unselected package'\n"
                                 "echo 'dpkg: warning' >&2\nexec '" +
                                     muet.string() + "' \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}  // namespace

TEST(MajInstallationLinux, LAssistantRecoitLePaquetEtSesSortiesNeNousAtteignentPas) {
    DossierTemporaire tmp, outils;
    const auto paquet = tmp / "Quorel-0.2.5-installer.deb";
    const auto signature = tmp / "Quorel-0.2.5-signature";
    quorel::test::ecrire_fichier(paquet, quorel::test::paquet_debian_essai());
    for (int statut : {0, 1}) {
        for (bool root : {true, false}) {
            InstallationLinux i;
            i.assistant = {dpkg_bavard(outils, statut).string()};
            // Not root: pkexec runs first; /usr/bin/env stands in for it and
            // simply runs the command it is given.
            i.pkexec = "/usr/bin/env";
            i.root = root;
            std::expected<void, std::string> r;
            EXPECT_EQ(sorties_pendant([&] { r = installer_paquet_debian(paquet, signature, i); }),
                      "")
                << "the helper's output reached ours";
            EXPECT_EQ(r.has_value(), statut == 0) << statut << " " << root;
            EXPECT_EQ(lignes(lire_fichier(outils / "journal")),
                      (std::vector<std::string>{signature.string(), paquet.string()}));
            EXPECT_EQ(lire_fichier(outils / "copie"), lire_fichier(paquet));
            std::filesystem::remove(outils / "journal");
        }
    }
}

TEST(MajInstallationLinux, InstallateurAbsent) {
    DossierTemporaire tmp, outils;
    InstallationLinux i;
    i.assistant = {(outils / "absent").string()};
    i.root = true;
    EXPECT_FALSE(installer_paquet_debian(tmp / "p.deb", tmp / "p.sig", i));
}

TEST(MajInstallationLinux, VraiPaquetDansUneRacineJetable) {
    DossierTemporaire tmp, racine;
    auto admin = racine / "var/lib/dpkg";
    for (const char* d : {"info", "updates", "triggers"})
        std::filesystem::create_directories(admin / d);
    quorel::test::ecrire_fichier(admin / "status", "");
    // The helper's last step, dpkg on the package, into the throwaway root.
    auto assistant = tmp / "assistant";
    quorel::test::ecrire_fichier(
        assistant, "#!/bin/sh\nexec /usr/bin/dpkg --root='" + racine.chemin().string() +
                       "' --admindir='" + admin.string() +
                       "' --force-not-root --force-script-chrootless --log=/dev/null -i \"$2\"\n");
    std::filesystem::permissions(assistant, std::filesystem::perms::owner_all);
    InstallationLinux i;
    i.assistant = {assistant.string()};
    i.root = true;
    quorel::test::ecrire_fichier(tmp / "bon.deb", quorel::test::paquet_debian_essai("2.5"));
    ASSERT_TRUE(installer_paquet_debian(tmp / "bon.deb", tmp / "bon.sig", i));
    EXPECT_EQ(lire_fichier(racine / "usr/share/quorel-essai/version"), "2.5\n");
    EXPECT_NE(lire_fichier(admin / "status").find("Package: quorel-essai"), std::string::npos);
    // A broken package is refused by dpkg, and the step says so.
    quorel::test::ecrire_fichier(tmp / "casse.deb", "!<arch>\ndebian-binary   garbage");
    EXPECT_FALSE(installer_paquet_debian(tmp / "casse.deb", tmp / "casse.sig", i));
}
