// A real upgrade, as a user's machine lives it. Package A of this tree is
// installed with the real dpkg in a throwaway system (a private mount
// namespace whose /usr, /etc and /var are overlays over the real ones, their
// upper layers in memory), started from its installed path on a display of
// its own, and upgraded to B by its own update task, from a loopback HTTPS
// server whose certificate only this namespace trusts. The test clicks
// "Redémarrer" and checks that B is what runs. The root step goes through the
// package's own helper, which installs only what it verified itself: a
// package swapped after the application's check never reaches dpkg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "medias/moteur.h"
#include "support/bus_prive.h"
#include "support/maj_outils.h"
#include "support/outils.h"
#include "support/root.h"
#include "support/serveur_test.h"

extern char** environ;

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

// Where the build put the packages A and B, and what they carry.
#ifdef QUOREL_PAQUETS_ESSAI
constexpr bool kPaquetsConstruits = true;
const std::filesystem::path kPaquets = QUOREL_PAQUETS_ESSAI;
const std::string kVersionA = QUOREL_ESSAI_VERSION_A, kVersionB = QUOREL_ESSAI_VERSION_B;
constexpr int kPortMaj = QUOREL_ESSAI_PORT_MAJ, kPortFrontal = QUOREL_ESSAI_PORT_FRONTAL;
#else
constexpr bool kPaquetsConstruits = false;
const std::filesystem::path kPaquets;
const std::string kVersionA, kVersionB;
constexpr int kPortMaj = 0, kPortFrontal = 0;
#endif

// The namespaces are entered before main, while the process still has one
// thread: GTK starts others, and a mount namespace cannot be entered then.
// Listing the tests needs none of it.
const bool espace_prive = [] {
    if (!kPaquetsConstruits ||
        lire_fichier("/proc/self/cmdline").find("--gtest_list_tests") != std::string::npos)
        return false;
    if (geteuid() != 0 || ::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return std::system("ip link set lo up") == 0;
}();

std::string sortie_de(const std::string& commande) {
    std::string out;
    if (FILE* f = ::popen(commande.c_str(), "r")) {
        char tampon[4096];
        std::size_t n;
        while ((n = std::fread(tampon, 1, sizeof tampon, f)) > 0) out.append(tampon, n);
        ::pclose(f);
    }
    return out;
}

std::string version_installee() {
    return sortie_de("dpkg-query -W -f='${Version}' quorel 2>/dev/null");
}

// The root helper as package A installs it, and what dpkg wrote of its runs
// in the throwaway system.
const std::string kAssistant = "/usr/libexec/quorel/installer-mise-a-jour";
std::string journal_dpkg() {
    return lire_fichier("/var/log/dpkg.log");
}

// Holds every start of the installed helper until `avant` has run, then lets
// it go: the moment between the application's own check and the helper's,
// where any process of the user could swap the package. The kernel asks
// before it executes the file (fanotify), so the moment is exact.
class DepartsAssistant {
  public:
    explicit DepartsAssistant(std::function<void()> avant = {}) : avant_(std::move(avant)) {
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        ok_ = fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                                          kAssistant.c_str()) == 0;
        if (ok_) fil_ = std::thread([this] { boucle(); });
    }
    ~DepartsAssistant() {
        fin_ = true;
        if (fil_.joinable()) fil_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int nombre() const { return nombre_; }

  private:
    void boucle() {
        alignas(fanotify_event_metadata) char tampon[4096];
        while (!fin_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(fd_, tampon, sizeof tampon);
            for (auto* m = reinterpret_cast<fanotify_event_metadata*>(tampon); FAN_EVENT_OK(m, n);
                 m = FAN_EVENT_NEXT(m, n)) {
                if (m->mask & FAN_OPEN_EXEC_PERM) {
                    if (avant_) avant_();
                    ++nombre_;
                }
                fanotify_response r{m->fd, FAN_ALLOW};
                if (::write(fd_, &r, sizeof r) != sizeof r) ADD_FAILURE() << "fanotify answer";
                if (m->fd >= 0) ::close(m->fd);
            }
        }
    }
    std::function<void()> avant_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> fin_{false};
    std::atomic<int> nombre_{0};
    std::thread fil_;
};

template <typename F>
bool attendre(F condition, std::chrono::milliseconds delai) {
    for (auto fin = std::chrono::steady_clock::now() + delai;
         std::chrono::steady_clock::now() < fin; std::this_thread::sleep_for(100ms))
        if (condition()) return true;
    return condition();
}

// /usr, /etc and /var seen through overlays whose upper layers live in a
// tmpfs: whatever dpkg writes goes there and vanishes with it.
class SystemeJetable {
  public:
    SystemeJetable() {
        ok_ = ::mount("tmpfs", couches_.chemin().c_str(), "tmpfs", 0, "mode=0700") == 0;
        for (const char* cible : {"/usr", "/etc", "/var"}) {
            auto nom = std::string(cible + 1);
            std::filesystem::create_directories(couches_ / (nom + "-haut"));
            std::filesystem::create_directories(couches_ / (nom + "-travail"));
            std::string options = std::string("lowerdir=") + cible +
                                  ",upperdir=" + (couches_ / (nom + "-haut")).string() +
                                  ",workdir=" + (couches_ / (nom + "-travail")).string();
            bool monte = ok_ && ::mount("overlay", cible, "overlay", 0, options.c_str()) == 0;
            if (monte) montes_.push_back(cible);
            ok_ = monte;
        }
    }
    ~SystemeJetable() {
        for (auto it = montes_.rbegin(); it != montes_.rend(); ++it) ::umount2(*it, MNT_DETACH);
        ::umount2(couches_.chemin().c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

  private:
    DossierTemporaire couches_;
    std::vector<const char*> montes_;
    bool ok_ = false;
};

// A process started with its standard streams in files; killed and reaped
// when it goes.
class Processus {
  public:
    Processus(std::vector<std::string> args, std::vector<std::string> env,
              const std::filesystem::path& sorties, int fd_enfant = -1) {
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        auto sortie = (sorties.string() + ".out"), erreur = (sorties.string() + ".err");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(::open("/dev/null", O_RDONLY), 0);
            ::dup2(::open(sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open(erreur.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (fd_enfant >= 0) ::dup2(fd_enfant, 3);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Processus() {
        if (pid_ > 0 && !fini_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool en_vie() {
        if (fini_) return false;
        int statut;
        fini_ = ::waitpid(pid_, &statut, WNOHANG) == pid_;
        return !fini_;
    }
    // SIGTERM, as a logout does; the exit status.
    std::optional<int> terminer() {
        ::kill(pid_, SIGTERM);
        int statut = 0;
        for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(100ms))
            if (::waitpid(pid_, &statut, WNOHANG) == pid_) {
                fini_ = true;
                return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
            }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    bool fini_ = false;
};

// What the dialog watcher loaded into the program reports.
struct Observation {
    std::string image;
    std::vector<std::string> questions;  // "<title>|<text>|<ok>|<cancel>"
    int x = -1, y = -1;                  // the first question's confirming button
};

Observation observer(const std::filesystem::path& dossier) {
    Observation o;
    std::istringstream lignes(lire_fichier(dossier / "dialogues"));
    std::string ligne;
    while (std::getline(lignes, ligne)) {
        if (ligne.starts_with("image ")) {
            o.image = ligne.substr(6);
            continue;
        }
        auto y = ligne.rfind('|');
        auto x = ligne.rfind('|', y - 1);
        if (o.questions.empty()) {
            o.x = std::stoi(ligne.substr(x + 1, y - x - 1));
            o.y = std::stoi(ligne.substr(y + 1));
        }
        o.questions.push_back(ligne.substr(0, x));
    }
    return o;
}

// The processes whose image is `programme`.
std::vector<pid_t> processus_de(const std::string& programme) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        auto nom = e.path().filename().string();
        if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
        auto image = std::filesystem::read_symlink(e.path() / "exe", ec);
        if (!ec && image == programme) pids.push_back(std::stoi(nom));
    }
    return pids;
}

class MiseAJourReelle : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kPaquetsConstruits) GTEST_SKIP() << "this build makes no test packages (sanitizers)";
        QUOREL_EXIGE(espace_prive, "needs root: private mount and network namespaces");
        cles_ = std::make_unique<ClesMinisign>(kPaquets);
        dpkg_avant_ = sortie_de("dpkg -l");
        ASSERT_FALSE(dpkg_avant_.empty());
        systeme_ = std::make_unique<SystemeJetable>();
        ASSERT_TRUE(systeme_->ok());
        // The test's certificate, trusted by this namespace's system alone.
        {
            std::ofstream autorites("/etc/ssl/certs/ca-certificates.crt", std::ios::app);
            autorites << "\n" << lire_fichier(serveur_.certificat());
        }
        ASSERT_EQ(executer("dpkg -i '" + (kPaquets / "quorel_A.deb").string() + "' >/dev/null"), 0);
        ASSERT_EQ(version_installee(), kVersionA);
        dpkg_avec_a_ = sortie_de("dpkg -l");
        journal_avec_a_ = journal_dpkg();
        ASSERT_NE(journal_avec_a_.find(" install quorel:"), std::string::npos);
        std::filesystem::create_directories(observation_.chemin());
        std::filesystem::create_directories(tmp_ / "tmp");
        ecran_ = demarrer_ecran();
        ASSERT_FALSE(ecran_.empty());
        // The installed program is one application per session: a bus of
        // this test's own, so that a test running beside it never answers
        // for it.
        bus_.emplace();
    }

    void TearDown() override {
        if (quorel_) {
            EXPECT_EQ(quorel_->terminer(), 0);
            quorel_.reset();
        }
        xvfb_.reset();
        if (!systeme_) return;
        systeme_.reset();
        EXPECT_EQ(sortie_de("dpkg -l"), dpkg_avant_) << "the machine's packages changed";
    }

    // A virtual display of its own: no other test's window is in the way of
    // a click. Its number, or "" when it did not start.
    std::string demarrer_ecran() {
        int tube[2];
        if (::pipe(tube) != 0) return "";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        xvfb_ = std::make_unique<Processus>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                     "1280x900x24", "-nolisten", "tcp"},
            env, tmp_ / "xvfb", tube[1]);
        ::close(tube[1]);
        char numero[16] = {};
        ssize_t n = ::read(tube[0], numero, sizeof numero - 1);
        ::close(tube[0]);
        if (n <= 0) return "";
        std::string d(numero, static_cast<std::size_t>(n));
        while (!d.empty() && d.back() == '\n') d.pop_back();
        return ":" + d;
    }

    // Announces B, signed with the key the packages trust; `octets` is what
    // is served as B.
    void annoncer(const std::string& octets) {
        const std::string b = lire_fichier(kPaquets / "quorel_B.deb");
        serveur_.repondre("/quorel_B.deb", {200, octets, "application/vnd.debian.binary-package"});
        serveur_.repondre(
            "/maj/latest.json",
            {200,
             R"({"version":")" + kVersionB +
                 R"(","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64-deb":{"url":")" +
                 serveur_.adresse("/quorel_B.deb") + R"(","signature":")" +
                 cles_->signer(b, "timestamp:1\tversion:" + kVersionB) + R"("}}})"});
    }

    // The installed program, started as a user would start it.
    void demarrer_quorel() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (!v.starts_with("DISPLAY=") && !v.starts_with("TMPDIR=")) env.push_back(v);
        }
        env.push_back("DISPLAY=" + ecran_);
        env.push_back("TMPDIR=" + (tmp_ / "tmp").string());
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("LD_PRELOAD=" + (kPaquets / "observateur_dialogues.so").string());
        env.push_back("QUOREL_OBSERVATION=" + observation_.chemin().string());
        quorel_ = std::make_unique<Processus>(std::vector<std::string>{"/usr/bin/quorel"}, env,
                                              tmp_ / "quorel");
    }

    std::vector<RequeteVue> requetes(const std::string& chemin, const std::string& agent = "") {
        std::vector<RequeteVue> vues;
        for (auto& r : serveur_.requetes())
            if (r.chemin == chemin && (agent.empty() || r.agent == agent)) vues.push_back(r);
        return vues;
    }

    bool temporaire_vide() { return std::filesystem::is_empty(tmp_ / "tmp"); }

    std::unique_ptr<SystemeJetable> systeme_;
    std::optional<BusPrive> bus_;  // after the system it runs from, gone before it
    std::string dpkg_avant_, dpkg_avec_a_, journal_avec_a_;
    DossierTemporaire tmp_, observation_;
    std::unique_ptr<ClesMinisign> cles_;  // the key pair the packages trust
    // The packages' fixed addresses are free in this process's own network only.
    ServeurMaj serveur_{espace_prive ? kPortMaj : 0};
    // The hosted application's stand-in: its first page opens the engine's
    // window, which starts the engine; the pages after it do nothing.
    std::atomic<bool> ouvrir_medias_{true};
    ServeurTest frontal_{[this](httplib::Server& s) {
                             s.Get("/", [this](const httplib::Request&, httplib::Response& r) {
                                 r.set_content(ouvrir_medias_.exchange(false)
                                                   ? "<script>location.href='/__medias'</script>"
                                                   : "<p>Quorel</p>",
                                               "text/html");
                             });
                         },
                         static_cast<std::uint16_t>(espace_prive ? kPortFrontal : 0)};
    std::unique_ptr<Processus> xvfb_, quorel_;
    std::string ecran_;
};

TEST_F(MiseAJourReelle, AInstalleBPuisRedemarreSurB) {
    annoncer(lire_fichier(kPaquets / "quorel_B.deb"));
    DepartsAssistant assistant;
    ASSERT_TRUE(assistant.ok());
    demarrer_quorel();
    const std::string moteur = "/usr/lib/quorel/quorel-media";
    ASSERT_TRUE(attendre([] { return medias::moteur_repond(medias::PORT_MOTEUR); }, 30s))
        << lire_fichier(tmp_.chemin() / "quorel.err");
    std::vector<pid_t> moteurs;
    ASSERT_TRUE(attendre(
        [&] {
            moteurs = processus_de(moteur);
            return moteurs.size() == 1;
        },
        10s))
        << sortie_de("ls -l /proc/[0-9]*/exe 2>/dev/null | grep quorel");

    // A finds B, verifies and installs it, then asks.
    Observation a;
    ASSERT_TRUE(attendre(
        [&] {
            a = observer(observation_.chemin());
            return !a.questions.empty();
        },
        90s))
        << lire_fichier(tmp_.chemin() / "quorel.err");
    EXPECT_EQ(a.questions, std::vector<std::string>{
                               "Mise à jour de Quorel|La version " + kVersionB +
                               " de Quorel est installée. Redémarrer maintenant ?|Redémarrer|Plus "
                               "tard"});
    EXPECT_EQ(version_installee(), kVersionB);
    EXPECT_EQ(assistant.nombre(), 1) << "B went to dpkg through the helper, once";
    const std::string journal = journal_dpkg();
    EXPECT_NE(journal.find(" upgrade quorel:"), std::string::npos) << journal;
    EXPECT_NE(journal.find(" " + kVersionA + " " + kVersionB + "\n"), std::string::npos) << journal;
    EXPECT_TRUE(temporaire_vide()) << "the package and its folder are gone once installed";
    EXPECT_EQ(requetes("/maj/latest.json", "quorel-mise-a-jour/" + kVersionA).size(), 1u);

    ASSERT_EQ(executer("DISPLAY=" + ecran_ + " xdotool mousemove " + std::to_string(a.x) + " " +
                       std::to_string(a.y) + " click 1"),
              0);

    // The same process now runs B's image, from the installed file.
    ASSERT_TRUE(attendre([&] { return observer(observation_.chemin()).image != a.image; }, 30s))
        << "no restart";
    EXPECT_TRUE(quorel_->en_vie());
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(quorel_->pid()) + "/exe"),
              "/usr/lib/quorel/quorel")
        << "not the installed file (a deleted image?)";
    EXPECT_TRUE(attendre(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(moteurs[0])); }, 5s))
        << "the engine started by A still runs (or was never reaped)";
    // B checks once, as B, finds nothing newer and asks nothing.
    ASSERT_TRUE(attendre(
        [&] { return !requetes("/maj/latest.json", "quorel-mise-a-jour/" + kVersionB).empty(); },
        30s));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(requetes("/maj/latest.json", "quorel-mise-a-jour/" + kVersionB).size(), 1u);
    EXPECT_EQ(requetes("/quorel_B.deb").size(), 1u);
    EXPECT_TRUE(observer(observation_.chemin()).questions.empty());
    EXPECT_EQ(version_installee(), kVersionB);
    EXPECT_TRUE(temporaire_vide());
    // dpkg's words never reached the application's streams.
    for (const char* flux : {"quorel.out", "quorel.err"}) {
        auto texte = lire_fichier(tmp_ / flux);
        for (const char* mot : {"Unpacking", "Setting up", "Preparing to unpack", "dpkg"})
            EXPECT_EQ(texte.find(mot), std::string::npos) << flux << ": " << texte;
    }
}

TEST_F(MiseAJourReelle, UnBModifieNEstJamaisInstalle) {
    ouvrir_medias_ = false;
    std::string b = lire_fichier(kPaquets / "quorel_B.deb");
    b[b.size() / 2] ^= 0x01;
    annoncer(b);
    // What the updater makes in its temporary folder, seen from before it
    // starts: the download lands there, and its removal ends the attempt.
    const int veille = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(veille, (tmp_ / "tmp").c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM),
              0);
    int crees = 0, retires = 0;
    auto lire_veille = [&] {
        alignas(inotify_event) char tampon[4096];
        for (ssize_t n; (n = ::read(veille, tampon, sizeof tampon)) > 0;)
            for (char* p = tampon; p < tampon + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                crees += (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                retires += (ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
                p += sizeof(inotify_event) + ev->len;
            }
        return crees > 0 && retires == crees;
    };
    demarrer_quorel();
    ASSERT_TRUE(attendre([&] { return !requetes("/quorel_B.deb").empty(); }, 60s))
        << lire_fichier(tmp_.chemin() / "quorel.err");
    EXPECT_TRUE(attendre(lire_veille, 60s))
        << "the updater's temporary folder: " << crees << " made, " << retires << " removed";
    ::close(veille);
    EXPECT_TRUE(temporaire_vide()) << "something was left in the temporary area";
    EXPECT_EQ(version_installee(), kVersionA);
    EXPECT_EQ(sortie_de("dpkg -l"), dpkg_avec_a_);
    EXPECT_EQ(journal_dpkg(), journal_avec_a_) << "dpkg ran";
    EXPECT_TRUE(observer(observation_.chemin()).questions.empty()) << "a prompt was shown";
    EXPECT_TRUE(quorel_->en_vie());
}

// B verified by the application, then swapped in the application's own folder
// before the helper reads it, as any process of the user could: the helper's
// own check refuses the copy it made, and dpkg never runs.
TEST_F(MiseAJourReelle, UnBEchangeApresLaVerificationNEstPasInstalle) {
    ouvrir_medias_ = false;
    std::string modifie = lire_fichier(kPaquets / "quorel_B.deb");
    modifie[modifie.size() / 2] ^= 0x01;
    annoncer(lire_fichier(kPaquets / "quorel_B.deb"));
    std::vector<std::filesystem::path> echanges;
    DepartsAssistant assistant([&] {
        // The package the application checked, in the temporary folder it was given.
        std::error_code ec;
        for (const auto& dossier : std::filesystem::directory_iterator(tmp_ / "tmp", ec)) {
            auto paquet = dossier.path() / ("Quorel-" + kVersionB + "-installer.deb");
            if (!std::filesystem::exists(paquet)) continue;
            ecrire_fichier(dossier.path() / "echange", modifie);
            std::filesystem::rename(dossier.path() / "echange", paquet);
            echanges.push_back(paquet);
        }
    });
    ASSERT_TRUE(assistant.ok());
    demarrer_quorel();
    ASSERT_TRUE(attendre([&] { return assistant.nombre() > 0; }, 90s))
        << "the application never handed B to the helper: " << lire_fichier(tmp_ / "quorel.err");
    EXPECT_EQ(echanges.size(), 1u) << "the verified package was not where the updater works";
    // The application removes its folder once the helper has answered.
    EXPECT_TRUE(attendre([&] { return temporaire_vide(); }, 30s));
    EXPECT_EQ(assistant.nombre(), 1);
    EXPECT_EQ(journal_dpkg(), journal_avec_a_) << "dpkg ran";
    EXPECT_EQ(version_installee(), kVersionA);
    EXPECT_EQ(sortie_de("dpkg -l"), dpkg_avec_a_);
    EXPECT_TRUE(observer(observation_.chemin()).questions.empty()) << "a prompt was shown";
    EXPECT_TRUE(quorel_->en_vie());
    EXPECT_EQ(sortie_de("ls -d /var/cache/quorel-mise-a-jour-* 2>/dev/null"), "")
        << "the helper left its copy";
}

// The helper takes two absolute paths and nothing else, reads them with its
// caller's rights (pkexec names the caller in PKEXEC_UID; here the test sets
// it as pkexec would, for uid 65534), never through a link, and hands dpkg
// only a copy that it verified itself.
TEST_F(MiseAJourReelle, LAssistantNInstalleQueCeQuIlAVerifie) {
    const std::string b = lire_fichier(kPaquets / "quorel_B.deb");
    DossierTemporaire d;
    std::filesystem::permissions(d.chemin(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    std::string modifie = b;
    modifie[modifie.size() / 2] ^= 0x01;
    ClesMinisign autres;
    const std::pair<const char*, std::string> fichiers[] = {
        {"b.deb", b},
        {"b.sig", cles_->signer(b, "timestamp:1\tversion:" + kVersionB)},
        {"autre.sig", autres.signer(b, "timestamp:1\tversion:" + kVersionB)},
        {"modifie.deb", modifie},
        {"secret.deb", b},
    };
    for (const auto& [nom, contenu] : fichiers) {
        ecrire_fichier(d / nom, contenu);
        ::chmod((d / nom).c_str(), std::string_view(nom) == "secret.deb" ? 0600 : 0644);
    }
    std::filesystem::create_symlink(d / "b.deb", d / "lien.deb");
    ASSERT_EQ(::mkfifo((d / "tube.deb").c_str(), 0666), 0);
    const std::string a = kAssistant + " ", sig = (d / "b.sig").string(),
                      deb = " " + (d / "b.deb").string();
    const std::string nobody = "env -i PKEXEC_UID=65534 ";
    struct Cas {
        const char* nom;
        std::string commande;
        int statut;
    } const cas[] = {
        {"une option pour dpkg", a + "--force-all " + sig + deb, 2},
        {"trois chemins", a + sig + deb + deb, 2},
        {"un seul chemin", a + sig, 2},
        {"des chemins relatifs", "cd " + d.chemin().string() + " && " + a + "b.sig b.deb", 2},
        {"un appelant inconnu", "env -i PKEXEC_UID=abc " + a + sig + deb, 2},
        {"un lien vers le paquet", a + sig + " " + (d / "lien.deb").string(), 3},
        {"un tube", a + sig + " " + (d / "tube.deb").string(), 3},
        {"un paquet que l'appelant ne peut lire",
         nobody + a + sig + " " + (d / "secret.deb").string(), 3},
        {"la signature d'une autre clé", a + (d / "autre.sig").string() + deb, 5},
        {"un paquet modifié", a + sig + " " + (d / "modifie.deb").string(), 5},
    };
    for (const auto& c : cas) EXPECT_EQ(executer(c.commande + " 2>/dev/null"), c.statut) << c.nom;
    EXPECT_EQ(journal_dpkg(), journal_avec_a_) << "dpkg ran";
    EXPECT_EQ(version_installee(), kVersionA);
    EXPECT_EQ(sortie_de("ls -d /var/cache/quorel-mise-a-jour-* 2>/dev/null"), "");

    // The package and its signature, readable by the caller: installed.
    ASSERT_EQ(executer(nobody + a + sig + deb + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(version_installee(), kVersionB);
    EXPECT_NE(journal_dpkg().find(" " + kVersionA + " " + kVersionB + "\n"), std::string::npos);
    EXPECT_EQ(sortie_de("ls -d /var/cache/quorel-mise-a-jour-* 2>/dev/null"), "");
}

}  // namespace
}  // namespace quorel::test
