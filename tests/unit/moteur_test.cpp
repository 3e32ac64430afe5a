// The engine supervisor against real processes and sockets: a stand-in engine
// that records how it was launched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "medias/moteur.h"
#include "medias/relais.h"
#include "support/boucle_locale.h"
#include "support/ecouteur_etranger.h"
#include "support/noyau_muet.h"
#include "support/outils.h"
#include "support/root.h"

namespace quorel::medias {
namespace {

using namespace std::chrono_literals;
using test::DossierTemporaire;

// True while /proc still lists the pid (a zombie counts: it is still there).
bool processus_present(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Polls /proc every 20 ms until the delay runs out. A zombie is still listed there, so true means
// that the process has ended and has also been reaped. False means only that it was still listed
// at the last look.
bool disparait(pid_t pid, std::chrono::milliseconds delai = 3s) {
    auto fin = std::chrono::steady_clock::now() + delai;
    while (std::chrono::steady_clock::now() < fin) {
        if (!processus_present(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class Superviseur : public ::testing::Test {
  protected:
    void SetUp() override {
        reglages.port = test::port_libre();
        reglages.dossier = dossier.chemin();
        // A child takes its environment at launch, so these variables must be set before any
        // engine is started. They belong to the whole process: FAUX_MOTEUR_MUET is cleared here
        // because a previous test may have left it set.
        setenv("FAUX_MOTEUR_JOURNAL", (dossier / "journal").c_str(), 1);
        unsetenv("FAUX_MOTEUR_MUET");
    }
    // Stops only the engine that the state still holds. A test that makes the supervisor forget
    // one has to kill it itself.
    void TearDown() override { arreter_moteur(etat); }

    // Left to each test to call, since a folder without this link is how an absent engine is
    // played. It throws if the link exists, so it is called once per test.
    void installer_moteur() {
        std::filesystem::create_symlink(QUOREL_FIXTURES_DIR "/faux_moteur",
                                        dossier / "quorel-media");
    }
    std::string journal() { return test::lire_fichier(dossier / "journal"); }
    pid_t pid_moteur() {
        // The handle is reached only through avec, which passes it to the function; -1 stands for
        // no engine held.
        return etat.moteur.avec([](auto& m) { return m ? m->pid() : -1; });
    }

    // Members are destroyed in reverse order, so the state goes before the folder that holds the
    // engine and its journal.
    DossierTemporaire dossier;
    ReglagesMoteur reglages;
    Etat etat;
};

TEST_F(Superviseur, LanceLeMoteurAvecSesArgumentsEtSonEnvironnement) {
    installer_moteur();
    // Only one of the two tools is put beside the engine: the one found must be announced by its
    // full path, the other must not be announced at all.
    test::ecrire_fichier(dossier / "quorel-ffmpeg", "");
    // An inherited value that the supervisor has to remove from the child's environment; the
    // journal then shows <absent> rather than this path.
    setenv("QUOREL_FFPROBE", "/hérité/de/l/environnement", 1);

    auto r = demarrer_moteur(etat, reglages);
    // Cleared before the first assertion, which may leave the test early, so that the variable
    // does not reach later tests.
    unsetenv("QUOREL_FFPROBE");

    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(moteur_repond(reglages.port));
    const auto j = journal();
    // The line is matched from args= to its newline, so an extra argument or a longer port fails:
    // with port 4321, "--port 43210" would not match.
    EXPECT_NE(j.find("args=ui --no-open --port " + std::to_string(reglages.port) + "\n"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("QUOREL_PARENT_PID=" + std::to_string(getpid()) + "\n"), std::string::npos);
    EXPECT_NE(j.find("QUOREL_FFMPEG=" + (dossier / "quorel-ffmpeg").string() + "\n"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("QUOREL_FFPROBE=<absent>\n"), std::string::npos) << j;
    EXPECT_GT(pid_moteur(), 0);
}

TEST_F(Superviseur, MoteurAbsentDonneLeTexteDuSystemeEtGardeLAncienProcessus) {
    // Any living process can play the earlier engine. Once moved into the state it is ended by
    // TearDown, long before its 30 seconds are over.
    auto ancien = shell::Process::spawn({.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(ancien.has_value());
    // Read before the move below, after which the handle belongs to the state.
    const pid_t pid_ancien = ancien->pid();
    etat.moteur.avec([&](auto& m) { m = std::move(*ancien); });

    auto r = demarrer_moteur(etat, reglages);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Variantes médias n'a pas pu démarrer (No such file or directory (os error 2)).");
    // A launch that fails must leave the handle as it was, or the earlier process could no longer
    // be stopped.
    EXPECT_EQ(pid_moteur(), pid_ancien);
}

TEST_F(Superviseur, UnAutreProgrammeSurLePortSuffitEtRienNEstLance) {
    // This listener runs as the same user as the test, which is what makes the start accept it as
    // an answer on the port.
    quorel::test::EcouteLocale autre(reglages.port, 4);
    ASSERT_TRUE(autre.pret());
    // With a launchable engine in place, the missing journal below shows a decision not to launch
    // rather than a failure to find the program.
    installer_moteur();

    auto r = demarrer_moteur(etat, reglages);

    EXPECT_TRUE(r.has_value());
    EXPECT_FALSE(std::filesystem::exists(dossier / "journal"));
    EXPECT_EQ(pid_moteur(), -1);
}

// The one message expected from the start, from the relay and from the token reading, so that all
// three are held to the same wording.
std::string port_d_un_autre(std::uint16_t port) {
    return "Variantes médias n'a pas pu démarrer (le port " + std::to_string(port) +
           " appartient à un autre utilisateur).";
}

TEST_F(Superviseur, LEcouteurDUnAutreUtilisateurNEstPasLeMoteurEtNeRecoitRien) {
    QUOREL_EXIGE_ROOT("needs root to act as another user");
    test::EcouteurEtranger etranger(reglages.port);
    ASSERT_TRUE(etranger.pret());
    installer_moteur();

    auto r = demarrer_moteur(etat, reglages);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), port_d_un_autre(reglages.port));
    // The relay gives the same message, and the listener never hears of it:
    // no page request for the token, no connection at all.
    auto relaye = appeler_moteur(etat, reglages, "POST", "/api/sources",
                                 shell::Json{{"paths", {"/home/privé"}}});
    ASSERT_FALSE(relaye.has_value());
    EXPECT_EQ(relaye.error(), port_d_un_autre(reglages.port));
    EXPECT_EQ(etranger.connexions(), 0);
    EXPECT_FALSE(std::filesystem::exists(dossier / "journal")) << "nothing was launched";
    EXPECT_EQ(pid_moteur(), -1);
}

TEST_F(Superviseur, UnAutreUtilisateurQuiPrendLePortApresLaVerificationNeRecoitPasUnOctet) {
    QUOREL_EXIGE_ROOT("needs root to act as another user");
    test::EcouteurEtranger etranger(reglages.port);
    ASSERT_TRUE(etranger.pret());
    // The relay's own exchanges, as if the port had changed hands between the
    // start's check and the connection: connected, but nothing is sent.
    auto jeton = lire_jeton(reglages);
    // Calling lire_jeton directly skips the start's check of the listener. What is tested is the
    // second check, made on the connection itself before anything is written to it.
    ASSERT_FALSE(jeton.has_value());
    EXPECT_EQ(jeton.error(), port_d_un_autre(reglages.port));
    // The kernel completes a connection before the listener accepts it, so the count can lag
    // behind the failed call; it is given up to 5 seconds to reach 1.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (etranger.connexions() < 1 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(etranger.connexions(), 1);
    EXPECT_EQ(etranger.connexions_avec_octets(), 0);
}

// Where the kernel cannot be asked who owns a socket (a sandbox that allows
// only local and Internet sockets), nothing is sent to the port and the
// message says so, rather than blaming another user: at the start's check of
// the listener, and at the relay's check of the connection.
TEST_F(Superviseur, QuandLeNoyauNePeutEtreInterrogeLeMessageLeDit) {
    // The listener is our own, so a start that could ask the kernel would succeed, as the last
    // line of this test confirms. The failure can then come only from the closed diagnostics.
    quorel::test::EcouteLocale notre(reglages.port, 4);
    ASSERT_TRUE(notre.pret());
    installer_moteur();
    const std::string attendu =
        "Variantes médias n'a pas pu démarrer (le système ne dit pas à qui "
        "appartient le port " +
        std::to_string(reglages.port) + " : Operation not permitted (os error 1)).";
    // A default std::expected<void> holds success, so the failure asserted below has to come from
    // the call in the thread.
    std::expected<void, std::string> demarrage;
    std::expected<std::string, shell::ErrorText> jeton = std::unexpected(shell::ErrorText(""));
    bool ferme = false;
    // The restriction is confined to the thread that sets it, so it ends with this one. The join
    // comes before the results are read, which makes the shared variables safe to use without a
    // lock.
    std::thread([&] {
        ferme = test::fermer_les_diagnostics_de_sockets();
        demarrage = demarrer_moteur(etat, reglages);
        jeton = lire_jeton(reglages);
    }).join();
    // Checked first: had the restriction not been applied, the messages below would prove nothing.
    ASSERT_TRUE(ferme);
    ASSERT_FALSE(demarrage.has_value());
    EXPECT_EQ(demarrage.error(), attendu);
    ASSERT_FALSE(jeton.has_value());
    EXPECT_EQ(jeton.error(), attendu);
    EXPECT_FALSE(std::filesystem::exists(dossier / "journal")) << "nothing was launched";
    // Other threads ask the kernel as before.
    EXPECT_TRUE(demarrer_moteur(etat, reglages).has_value());
}

TEST_F(Superviseur, UnAutreUtilisateurQuiPrendLePortPendantLeDemarrageArreteLAttente) {
    QUOREL_EXIGE_ROOT("needs root to act as another user");
    installer_moteur();
    // A silent engine leaves the port free and keeps the start waiting, which gives the other user
    // something to take and a moment to take it.
    setenv("FAUX_MOTEUR_MUET", "1", 1);
    const auto debut = std::chrono::steady_clock::now();
    auto demarrage =
        std::async(std::launch::async, [&] { return demarrer_moteur(etat, reglages); });
    // Leaves the start time to find the port free, launch the engine and begin waiting. A listener
    // opened earlier would be met by the first check instead of the one made during the wait.
    std::this_thread::sleep_for(300ms);
    test::EcouteurEtranger etranger(reglages.port);
    ASSERT_TRUE(etranger.pret());

    auto r = demarrage.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), port_d_un_autre(reglages.port));
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s) << "not the 20 s of a silent engine";
    EXPECT_EQ(etranger.connexions(), 0);
}

TEST_F(Superviseur, MoteurMuetEchoueApresVingtSecondesPuisLeSuivantRemplaceLeHandle) {
    installer_moteur();
    setenv("FAUX_MOTEUR_MUET", "1", 1);

    const auto debut = std::chrono::steady_clock::now();
    auto r = demarrer_moteur(etat, reglages);
    const auto duree = std::chrono::steady_clock::now() - debut;

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Variantes médias ne répond pas.");
    // The default delay is used here, so this test really lasts 20 seconds; the upper bound leaves
    // 2 more for the last attempt.
    EXPECT_GE(duree, 20s);
    EXPECT_LT(duree, 22s);
    // A start that times out still keeps its process in the state, so the engine may yet be
    // stopped or replaced.
    const pid_t premier = pid_moteur();
    ASSERT_GT(premier, 0);
    EXPECT_TRUE(processus_present(premier));

    // The next caller launches another engine; the first is forgotten, not killed.
    reglages.delai_pret = 500ms;
    // FAUX_MOTEUR_MUET is still set, so this start fails too, but after 500 ms, and its engine
    // takes the place of the first in the state.
    EXPECT_FALSE(demarrer_moteur(etat, reglages).has_value());
    const pid_t second = pid_moteur();
    ASSERT_GT(second, 0);
    // The first engine is still alive, so the system cannot have given its pid to the second.
    EXPECT_NE(second, premier);

    arreter_moteur(etat);
    EXPECT_TRUE(disparait(second)) << "the last engine is killed and reaped";
    EXPECT_TRUE(processus_present(premier)) << "an earlier engine is not terminated";
    ::kill(premier, SIGKILL);
    // No handle in the state leads to this process any more, so its disappearance shows that
    // reaping does not depend on the state keeping one.
    EXPECT_TRUE(disparait(premier)) << "a forgotten engine is still reaped";
}

TEST_F(Superviseur, ArreterSansMoteurOuApresSaFinNeFaitRien) {
    arreter_moteur(etat);  // nothing launched
    installer_moteur();
    ASSERT_TRUE(demarrer_moteur(etat, reglages).has_value());
    const pid_t pid = pid_moteur();
    ::kill(pid, SIGKILL);
    // The engine was killed behind the supervisor's back and is reaped without a stop. The state
    // now holds a handle to a finished process, and its pid may be reused.
    ASSERT_TRUE(disparait(pid));
    arreter_moteur(etat);
    arreter_moteur(etat);
    EXPECT_EQ(pid_moteur(), -1);
}

TEST_F(Superviseur, DeuxAppelantsSimultanesLancentUnSeulMoteur) {
    installer_moteur();
    auto a = std::async(std::launch::async, [&] { return demarrer_moteur(etat, reglages); });
    auto b = std::async(std::launch::async, [&] { return demarrer_moteur(etat, reglages); });
    EXPECT_TRUE(a.get().has_value());
    EXPECT_TRUE(b.get().has_value());
    const auto j = journal();
    size_t lancements = 0;
    // The engine writes one args= entry per launch, so counting them counts the engines.
    // Restarting from p + 1 steps past the match just found.
    for (auto p = j.find("args="); p != std::string::npos; p = j.find("args=", p + 1)) ++lancements;
    EXPECT_EQ(lancements, 1u) << j;
}

TEST_F(Superviseur, ArreterTueLeMoteurSansLaisserDeZombie) {
    installer_moteur();
    ASSERT_TRUE(demarrer_moteur(etat, reglages).has_value());
    const pid_t pid = pid_moteur();
    arreter_moteur(etat);
    // Gone, reaped included, by the time the stop returns: a restart that
    // replaces the image right after would otherwise inherit a zombie.
    EXPECT_FALSE(processus_present(pid));
    EXPECT_FALSE(moteur_repond(reglages.port));
}

// At exit the engine is asked to stop first, so that it can remove its
// partial files; one that does not end within the grace is killed. Either
// way it is gone, reaped included, when the stop returns.
TEST_F(Superviseur, ArreterDemandeDAbordPuisTueApresLaGrace) {
    installer_moteur();
    // The first pass uses an engine that ends on SIGTERM, the second one that ignores it; the flag
    // must be set before the launch to reach the child.
    for (const bool sourd : {false, true}) {
        SCOPED_TRACE(sourd ? "deaf to SIGTERM" : "ends on SIGTERM");
        if (sourd) setenv("FAUX_MOTEUR_SOURD", "1", 1);
        ASSERT_TRUE(demarrer_moteur(etat, reglages).has_value());
        const pid_t pid = pid_moteur();
        const auto debut = std::chrono::steady_clock::now();
        arreter_moteur(etat);
        const auto duree = std::chrono::steady_clock::now() - debut;
        unsetenv("FAUX_MOTEUR_SOURD");
        EXPECT_FALSE(processus_present(pid));
        const bool termine = journal().find("TERM\n") != std::string::npos;
        if (sourd) {
            // The lower bound shows that the kill waits for the whole grace, the upper one that
            // nothing is added to it beyond a margin.
            EXPECT_GE(duree, GRACE_ARRET);
            EXPECT_LT(duree, 2s) << "the grace stays under 2 s";
        } else {
            EXPECT_TRUE(termine) << journal();
            EXPECT_LT(duree, GRACE_ARRET);
        }
        // The next pass must not find the TERM line of this one.
        std::filesystem::remove(dossier / "journal");
    }
}

TEST(ProcessusSysteme, UnEnfantNHeriteQueDesFluxStandard) {
    // A descriptor without close-on-exec, as libraries leave some behind.
    const int fd = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams that the child is meant to have, so only a
    // higher one can show a leak.
    ASSERT_GT(fd, 2);
    // /proc/self is resolved by whoever opens it, here the child's shell, so the path looks at the
    // child's descriptors and not at the test's.
    const std::string ici = "/proc/self/fd/" + std::to_string(fd);
    auto enfant =
        shell::Process::spawn({.program = "/bin/sh",
                               .args = {"-c", "test -e /proc/self/fd/1 || exit 2; test -e " + ici +
                                                  " && exit 3; exit 0"}});
    ::close(fd);
    ASSERT_TRUE(enfant.has_value());
    const int statut = enfant->wait();
    // The exit code has a meaning only if the shell ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(statut));
    EXPECT_EQ(WEXITSTATUS(statut), 0) << "2: no standard output, 3: the descriptor was inherited";
}

TEST(ProcessusSysteme, TexteDErreurDuSysteme) {
    // The text is the system's own message followed by the errno value, 2 for ENOENT and 13 for
    // EACCES on Linux.
    EXPECT_EQ(shell::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(shell::os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quorel::medias
