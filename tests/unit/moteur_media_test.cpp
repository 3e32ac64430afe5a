// The media engine, run for real: the quorel-media executable on a
// free loopback port, with the ffmpeg and ffprobe that sit beside it, making
// variants of media that each test generates (photos with special traits are
// made with libvips).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#include <vips/vips8>

#include "medias/moteur.h"
#include "support/outils.h"
#include "support/processus.h"
#include "support/root.h"

// Starts the media engine as a child process, talks to its HTTP API as the application would, and
// compares its answers with the files it writes. A Moteur holds one engine: it waits for the page,
// reads the token from it and sends that token with later calls. Most tests then go the same way:
// generate media in a temporary folder, register them for ids, start a job, poll it to its end and
// probe the results. Others watch processes, memory or raw sockets. Engines and ffmpeg are
// recognised by the temporary folder named in their command lines, so each test needs its own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorel::test::DossierTemporaire;
using quorel::test::enfants_de;
using quorel::test::processus_mentionnant;

const fs::path BIN = QUOREL_BIN_DIR;

// Starts a program and returns its pid, or -1 if it could not be started. The first argument must
// be a full path, since posix_spawn does not search PATH. `env` is laid over the test's own
// environment, and `sortie` receives standard output alone, replacing what the file held. The
// caller has to wait for the child, or it stays a zombie.
pid_t lancer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::optional<fs::path>& sortie = std::nullopt) {
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        std::string nom = v.substr(0, v.find('='));
        // A name given in `env` is left out here so that it does not appear twice.
        // XDG_PICTURES_DIR and the QUOREL_ variables are dropped even when not overridden: the
        // settings of the machine that runs the tests must not change the engine's behaviour.
        if (!env.contains(nom) && nom != "XDG_PICTURES_DIR" && !nom.starts_with("QUOREL_"))
            variables.push_back(v);
    }
    for (const auto& [nom, valeur] : env) variables.push_back(nom + "=" + valeur);
    std::vector<char*> argv, envp;
    // argv and envp hold pointers into these strings, so neither `copie` nor `variables` may
    // change between the loops below and the spawn.
    std::vector<std::string> copie = args;
    for (auto& a : copie) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (sortie) {
        posix_spawn_file_actions_addopen(&actions, 1, sortie->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = -1;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

// Blocks until the child ends and reaps it. The result is the raw wait status, to be read with
// WIFEXITED and WEXITSTATUS, not an exit code.
int attendre(pid_t pid) {
    int statut = 0;
    waitpid(pid, &statut, 0);
    return statut;
}

// Waits for the end of a child for at most `delai`; its wait status if it ended.
std::optional<int> fin_dans(pid_t pid, std::chrono::milliseconds delai) {
    // Polls every 20 ms. The child is tested before the clock, so a delay of zero still makes one
    // check, which is how a test asks whether a process is alive. Getting a status reaps the
    // child: its pid must not be waited for or killed afterwards.
    auto limite = std::chrono::steady_clock::now() + delai;
    for (;;) {
        int statut = 0;
        if (waitpid(pid, &statut, WNOHANG) == pid) return statut;
        if (std::chrono::steady_clock::now() >= limite) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Runs the engine's own ffmpeg to make a fixture, overwriting an existing file. It returns void
// because the ASSERT macros need that; a failure ends this helper but not the calling test, which
// goes on with a missing file and a failure already recorded.
void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {(BIN / "quorel-ffmpeg").string(), "-v", "error", "-y"});
    pid_t pid = lancer(args, {});
    ASSERT_GT(pid, 0);
    int statut = attendre(pid);
    ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "ffmpeg a échoué";
}

// Asks ffprobe for the first video stream's size and codec and for the container. The answer goes
// through one file in `tmp` that each call overwrites. Parsing is told not to throw: unreadable
// output gives a discarded value, which the callers' checks on "streams" then catch.
json sonde(const fs::path& fichier, const fs::path& tmp) {
    fs::path sortie = tmp / ".sonde.json";
    pid_t pid = lancer({(BIN / "quorel-ffprobe").string(), "-v", "error", "-select_streams", "v:0",
                        "-show_entries", "stream=width,height,codec_name:format=format_name", "-of",
                        "json", fichier.string()},
                       {}, sortie);
    attendre(pid);
    return json::parse(quorel::test::lire_fichier(sortie), nullptr, false);
}

// Tries `condition` every 20 ms until it holds or the time is up. The extra try after the deadline
// catches a condition that became true during the last sleep, or while a slow call was running.
// The condition may have side effects: some tests use it to record each snapshot they poll.
template <class F>
bool attendre_que(F condition, std::chrono::milliseconds delai) {
    auto limite = std::chrono::steady_clock::now() + delai;
    while (std::chrono::steady_clock::now() < limite) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// One engine, started for one test and killed at its end.
class Moteur {
  public:
    explicit Moteur(const DossierTemporaire& maison, std::map<std::string, std::string> env = {})
        : port_(quorel::test::port_libre()) {
        // emplace does not replace a key that is already there, so a test can pass its own
        // QUOREL_FFMPEG, as the one with the recording wrapper does, and still get the defaults
        // for the rest. HOME and the configuration folder point into the temporary folder, away
        // from the real user's settings.
        env.emplace("QUOREL_FFMPEG", (BIN / "quorel-ffmpeg").string());
        env.emplace("QUOREL_FFPROBE", (BIN / "quorel-ffprobe").string());
        env.emplace("HOME", maison.chemin().string());
        env.emplace("XDG_CONFIG_HOME", (maison / ".config").string());
        pid_ = lancer(
            {(BIN / "quorel-media").string(), "ui", "--no-open", "--port", std::to_string(port_)},
            env);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(30s);
        // An answer of whatever status counts as ready; what is awaited is that the port accepts
        // and replies. A constructor cannot use ASSERT, so the outcome is kept and each test has
        // to check pret() before going on.
        pret_ = attendre_que([&] { return static_cast<bool>(client_->Get("/")); }, 10s);
        if (auto page = client_->Get("/")) {
            page_ = page->body;
            std::smatch m;
            // The page's script carries the token the API expects. If the pattern is not found
            // jeton_ stays empty, and the API calls made with it are refused.
            if (std::regex_search(page_, m, std::regex("const token='([^']*)'"))) jeton_ = m[1];
        }
    }
    // SIGKILL needs no cooperation from the engine, so a failed test cannot leave one behind. When
    // a test has already reaped it, this must do nothing: the system may have given the same pid
    // to another process.
    ~Moteur() {
        if (pid_ > 0 && !termine_) {
            kill(pid_, SIGKILL);
            attendre(pid_);
        }
    }

    bool pret() const { return pret_; }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    const std::string& page() const { return page_; }
    const std::string& jeton() const { return jeton_; }
    // To be called once fin_dans has returned a status for this engine, so that the destructor
    // leaves the pid alone.
    void marquer_termine() { termine_ = true; }

    httplib::Result get_sans_jeton(const std::string& chemin) {
        return client_->Get(chemin.c_str());
    }
    // Without `jeton` the engine's own token is sent. An empty string is not the same as no
    // argument: it sends the header with an empty value. get_sans_jeton is the way to send no
    // header.
    httplib::Result get(const std::string& chemin, std::optional<std::string> jeton = {}) {
        return client_->Get(chemin.c_str(), {{"X-Quorel-Token", jeton.value_or(jeton_)}});
    }
    httplib::Result post(const std::string& chemin, const std::string& corps,
                         std::optional<std::string> jeton = {}) {
        return client_->Post(chemin.c_str(), {{"X-Quorel-Token", jeton.value_or(jeton_)}}, corps,
                             "application/json");
    }
    // Null when the engine gave no answer, a discarded value when the body is not JSON; neither
    // case throws. The HTTP status is lost, so tests that care about it use get or post instead.
    json get_json(const std::string& chemin) {
        auto r = get(chemin);
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json post_json(const std::string& chemin, const json& corps) {
        auto r = post(chemin, corps.dump());
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    // Registers files or folders and returns the ids of those accepted. Refused ones are left out
    // without an error, which is why the callers check the number of ids before using them.
    std::vector<std::string> ajouter(const std::vector<fs::path>& chemins) {
        json paths = json::array();
        for (const auto& c : chemins) paths.push_back(c.string());
        json r = post_json("/api/sources", {{"paths", paths}});
        std::vector<std::string> ids;
        for (const auto& s : r["sources"]) ids.push_back(s["id"]);
        return ids;
    }

    // Asks for a job and returns its id at once, without waiting for the work. An error answer has
    // no "id" and gives an empty string; tests of refusals therefore post directly to see the
    // status and the message.
    std::string lancer_tache(const std::vector<std::string>& sources, const fs::path& destination,
                             const json& settings, bool preview = false) {
        json r = post_json("/api/jobs", {{"sources", sources},
                                         {"destination", destination.string()},
                                         {"settings", settings},
                                         {"preview", preview}});
        return r.value("id", "");
    }

    // The job's last snapshot once it is finished (or after `delai`).
    json suivre(const std::string& id, std::chrono::seconds delai = 45s) {
        // Keeps the snapshot of the latest poll. When the time runs out the caller gets an
        // unfinished one, so its check on the state fails and prints where the job had got to.
        json instantane;
        attendre_que(
            [&] {
                instantane = get_json("/api/jobs/" + id);
                std::string etat = instantane.value("state", "");
                return etat == "done" || etat == "failed" || etat == "cancelled";
            },
            delai);
        return instantane;
    }

  private:
    std::uint16_t port_;
    pid_t pid_ = -1;
    bool pret_ = false;
    bool termine_ = false;
    std::unique_ptr<httplib::Client> client_;
    std::string page_;
    std::string jeton_;
};

// One 640×480 frame of ffmpeg's test pattern. The tests rely on that width: variants of 160 or 320
// pixels are reductions, while 1280 would be an enlargement.
fs::path photo(const DossierTemporaire& d, const std::string& nom = "photo.jpg") {
    fs::path f = d / nom;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", f.string()});
    return f;
}

// Two seconds of 320×240 at 25 frames a second, 50 frames in all: quick to encode, and wide enough
// for each video width asked of it.
fs::path video_courte(const DossierTemporaire& d) {
    fs::path f = d / "clip.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", f.string()});
    return f;
}

// 30 s of 1080p: long enough to be cancelled while ffmpeg works on it.
fs::path video_longue(const DossierTemporaire& d) {
    fs::path f = d / "longue.mp4";
    ffmpeg({"-f", "lavfi", "-i", "color=c=navy:size=1920x1080:rate=25", "-t", "30", "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", f.string()});
    return f;
}

// Starts a long job and waits until its ffmpeg encodes.
std::string tache_longue_en_cours(Moteur& moteur, const DossierTemporaire& d) {
    auto ids = moteur.ajouter({video_longue(d)});
    EXPECT_EQ(ids.size(), 1u);
    // Two widths below the source's 1920, so both are really encoded and the job lasts long enough
    // to be interrupted.
    std::string id = moteur.lancer_tache(ids, d / "sorties", {{"video_widths", {1280, 640}}});
    EXPECT_TRUE(attendre_que(
        [&] {
            // The folder's path in a command line ties a process to this test, and "libx264" tells
            // the encoder from a probe that reads the same file. Without the second check a test
            // could cancel or kill before any encoding had begun.
            for (pid_t p : processus_mentionnant(d.chemin().string()))
                if (quorel::test::lire_fichier("/proc/" + std::to_string(p) + "/cmdline")
                        .find("libx264") != std::string::npos)
                    return true;
            return false;
        },
        20s))
        << "ffmpeg n'a jamais démarré";
    return id;
}

// Two engines run at once from the same home folder, so a token kept on disk or derived from the
// user would come out equal in both. The expected form is 32 lowercase hexadecimal digits.
TEST(MoteurMedia, SaPageDonneUnJetonNeufAChaqueDemarrage) {
    DossierTemporaire d;
    Moteur a(d), b(d);
    ASSERT_TRUE(a.pret() && b.pret());
    EXPECT_NE(a.page().find("<html"), std::string::npos);
    EXPECT_TRUE(std::regex_match(a.jeton(), std::regex("[0-9a-f]{32}"))) << a.jeton();
    EXPECT_TRUE(std::regex_match(b.jeton(), std::regex("[0-9a-f]{32}"))) << b.jeton();
    EXPECT_NE(a.jeton(), b.jeton());
}

TEST(MoteurMedia, RefuseLApiSansLeBonJeton) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    std::string faux = m.jeton();
    // Changes one digit to another valid one, whatever the first was, so the wrong token keeps the
    // right length and alphabet.
    faux[0] = faux[0] == 'a' ? 'b' : 'a';
    // Empty, one digit wrong, one digit too many, and the first digit missing: a comparison that
    // looked at a common prefix or at the length alone would let one of them through.
    for (const std::string& jeton : {std::string(), faux, m.jeton() + "0", m.jeton().substr(1)}) {
        SCOPED_TRACE("jeton « " + jeton + " »");
        std::vector<httplib::Result> reponses;
        reponses.push_back(m.get("/api/info", jeton));
        // This job does not exist and the last request's body lacks its sources, yet 403 is
        // expected for both: the token is checked before the request is looked at, so a caller
        // without it learns nothing about jobs.
        reponses.push_back(m.get("/api/jobs/abc", jeton));
        reponses.push_back(m.post("/api/sources", R"({"paths":[]})", jeton));
        reponses.push_back(m.post("/api/jobs", "{}", jeton));
        for (const auto& r : reponses) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 403);
            json corps = json::parse(r->body, nullptr, false);
            ASSERT_TRUE(corps.is_object()) << r->body;
            EXPECT_EQ(corps["error"], "Accès refusé : jeton absent ou invalide.");
        }
    }
    // A missing header is a separate case from the empty one sent above.
    auto sans_entete = m.get_sans_jeton("/api/info");
    ASSERT_TRUE(sans_entete);
    EXPECT_EQ(sans_entete->status, 403);
    EXPECT_EQ(json::parse(sans_entete->body, nullptr, false)["error"],
              "Accès refusé : jeton absent ou invalide.");
    auto bon = m.get("/api/info");
    ASSERT_TRUE(bon);
    EXPECT_EQ(bon->status, 200);
}

// With no user-dirs.dirs in the configuration folder, the proposed destination is Images/Quorel
// under HOME. Asking for the information must not create it.
TEST(MoteurMedia, DecritSonContratEtSaDestination) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    json info = m.get_json("/api/info");
    ASSERT_TRUE(info["studio_contract_version"].is_number_integer());
    EXPECT_EQ(info["studio_contract_version"], 2);
    ASSERT_TRUE(info["capabilities"]["formats"].is_object());
    EXPECT_TRUE(info["capabilities"]["formats"]["input"]["image"].is_array());
    ASSERT_TRUE(info["destination"].is_string());
    fs::path destination = info["destination"].get<std::string>();
    EXPECT_EQ(destination, d / "Images" / "Quorel");
    EXPECT_FALSE(fs::exists(destination)) << "proposée, pas encore utilisée";
}

TEST(MoteurMedia, LaDestinationSuitLeDossierImagesDeLUtilisateur) {
    DossierTemporaire d;
    fs::create_directories(d / ".config");
    // The value holds a literal $HOME, which the engine has to expand. The variable of the same
    // name is removed from the environment by lancer, so this file is the only source of the
    // setting.
    quorel::test::ecrire_fichier(d / ".config" / "user-dirs.dirs",
                                 "# réglages\nXDG_PICTURES_DIR=\"$HOME/Photos perso\"\n");
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    EXPECT_EQ(m.get_json("/api/info")["destination"], (d / "Photos perso" / "Quorel").string());
}

// The whole path with one photo and one video in the same job: "widths" applies to the photo and
// "video_widths" to the clip, which gives two pictures and one video. Each figure in the answer is
// then compared with the file on disk and with what ffprobe reads in it.
TEST(MoteurMedia, FaitDeVraiesVariantesDUnePhotoEtDUneVideo) {
    DossierTemporaire d;
    auto image = photo(d);
    auto clip = video_courte(d);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    json ajout = m.post_json("/api/sources", {{"paths", {image.string(), clip.string()}}});
    ASSERT_EQ(ajout["sources"].size(), 2u) << ajout.dump();
    EXPECT_TRUE(ajout["ignorees"].empty());
    std::map<std::string, json> par_nom;
    for (const auto& s : ajout["sources"]) par_nom[s["name"]] = s;
    EXPECT_EQ(par_nom["photo.jpg"]["type"], "image");
    EXPECT_EQ(par_nom["photo.jpg"]["size"], fs::file_size(image));
    EXPECT_EQ(par_nom["clip.mp4"]["type"], "video");
    EXPECT_EQ(par_nom["clip.mp4"]["size"], fs::file_size(clip));

    std::string id =
        m.lancer_tache({par_nom["photo.jpg"]["id"], par_nom["clip.mp4"]["id"]}, d / "sorties",
                       {{"widths", {160, 320}}, {"video_widths", {160}}});
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                "[0-9a-f]{12}")))
        << id;
    json fin = m.suivre(id);
    ASSERT_EQ(fin["state"], "done") << fin.dump(2);
    EXPECT_EQ(fin["studio_contract_version"], 2);
    EXPECT_EQ(fin["progress"], 1.0);
    ASSERT_TRUE(fin["output_directory"].is_string());
    fs::path sortie = fin["output_directory"].get<std::string>();
    EXPECT_TRUE(sortie.is_absolute());
    // Each job writes into a new folder of its own inside the requested one. The engine reports it
    // with links resolved, hence the canonical path on this side.
    EXPECT_EQ(sortie.parent_path(), fs::canonical(d / "sorties"));

    ASSERT_EQ(fin["results"].size(), 3u) << fin.dump(2);
    std::map<std::string, int> largeurs;
    for (const auto& r : fin["results"]) {
        std::string fichier = r["file"];
        SCOPED_TRACE(fichier);
        // Holds just for a bare name: a file name with a folder in front would differ from its own
        // last component.
        EXPECT_EQ(fs::path(fichier).filename(), fichier) << "un nom, pas un chemin";
        ASSERT_TRUE(fs::is_regular_file(sortie / fichier));
        EXPECT_EQ(r["size"], fs::file_size(sortie / fichier));
        json s = sonde(sortie / fichier, d.chemin());
        ASSERT_EQ(s["streams"].size(), 1u) << s.dump();
        int largeur = s["streams"][0]["width"];
        EXPECT_EQ(r["width"], largeur);
        largeurs[fichier] = largeur;
        if (r["type"] == "video") {
            EXPECT_EQ(s["streams"][0]["codec_name"], "h264");
            EXPECT_NE(s["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
            // +faststart: the index comes before the media data.
            std::string octets = quorel::test::lire_fichier(sortie / fichier);
            // With the index first, a player can start before it has the whole file. If "moov"
            // were missing, find would return npos, the largest value, and the comparison would
            // fail as it should.
            EXPECT_LT(octets.find("moov"), octets.find("mdat"));
        } else {
            // ffprobe's name for the codec of a JPEG picture.
            EXPECT_EQ(s["streams"][0]["codec_name"], "mjpeg");
        }
    }
    EXPECT_EQ(largeurs["photo-160w.jpg"], 160);
    EXPECT_EQ(largeurs["photo-320w.jpg"], 320);
    EXPECT_EQ(largeurs["clip-160w.mp4"], 160);
    // Nothing half-written is left beside the results.
    for (const auto& e : fs::directory_iterator(sortie))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST(MoteurMedia, NAgranditJamaisEtLApercuNeFaitQueLaPremiereVariante) {
    DossierTemporaire d;
    auto image = photo(d);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({image});
    ASSERT_EQ(ids.size(), 1u);

    // The widths are given large first, yet the preview makes 160: the first variant is the
    // smallest, not the first one listed.
    json apercu = m.suivre(m.lancer_tache(ids, d / "a", {{"widths", {320, 160}}}, true));
    ASSERT_EQ(apercu["state"], "done") << apercu.dump(2);
    ASSERT_EQ(apercu["results"].size(), 1u);
    EXPECT_EQ(apercu["results"][0]["width"], 160);

    // 640 px wide: 1280 and 1920 would be enlargements.
    json grand = m.suivre(m.lancer_tache(ids, d / "b", {{"widths", {320, 1280, 1920}}}));
    ASSERT_EQ(grand["state"], "done") << grand.dump(2);
    ASSERT_EQ(grand["results"].size(), 1u);
    EXPECT_EQ(grand["results"][0]["width"], 320);

    // Only larger widths: one variant at the photo's own width, in the asked format.
    json seul = m.suivre(m.lancer_tache(ids, d / "c", {{"widths", {1280}}, {"format", "webp"}}));
    ASSERT_EQ(seul["results"].size(), 1u) << seul.dump(2);
    EXPECT_EQ(seul["results"][0]["width"], 640);
    EXPECT_EQ(seul["results"][0]["file"], "photo-640w.webp");
    json s = sonde(fs::path(seul["output_directory"].get<std::string>()) / "photo-640w.webp",
                   d.chemin());
    EXPECT_EQ(s["streams"][0]["codec_name"], "webp");
}

// Two ways for a job to produce nothing: a source that cannot be decoded and a destination that
// cannot be created. The first puts its reason under "failures", beside the file's name; the
// second has no file to blame and says it in "message".
TEST(MoteurMedia, UneTacheQuiNeProduitRienEchoueEnDisantPourquoi) {
    DossierTemporaire d;
    // A JPEG by its first bytes, nothing after them.
    quorel::test::ecrire_fichier(d / "abimee.jpg",
                                 std::string("\xff\xd8\xff\xe0", 4) + "ceci n'est pas une image");
    auto image = photo(d);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    // Registration accepts the file because its first bytes match the extension. The damage shows
    // only when the job decodes it.
    auto abimee = m.ajouter({d / "abimee.jpg"});
    ASSERT_EQ(abimee.size(), 1u);
    json fin = m.suivre(m.lancer_tache(abimee, d / "sorties", json::object()));
    EXPECT_EQ(fin["state"], "failed") << fin.dump(2);
    ASSERT_EQ(fin["failures"].size(), 1u);
    EXPECT_EQ(fin["failures"][0]["nom"], "abimee.jpg");
    EXPECT_EQ(fin["failures"][0]["raison"], "Fichier illisible ou format non reconnu.");
    EXPECT_EQ(fin["message"], "Aucune variante n’a pu être produite.");
    EXPECT_FALSE(fin.contains("output_directory"));
    EXPECT_TRUE(fs::is_empty(d / "sorties")) << "aucun dossier vide laissé derrière";

    // Nothing can be created under /proc.
    auto bonne = m.ajouter({image});
    json impossible = m.suivre(m.lancer_tache(bonne, "/proc/quorel-sorties", json::object()));
    EXPECT_EQ(impossible["state"], "failed") << impossible.dump(2);
    ASSERT_TRUE(impossible["message"].is_string());
    EXPECT_TRUE(impossible["message"].get<std::string>().starts_with(
        "Impossible de créer le dossier de destination ("))
        << impossible["message"];
    EXPECT_TRUE(impossible["results"].empty());
}

// A wrong command line ends with status 2 and a port that cannot be used with status 1, so the two
// can be told apart. Each row breaks one rule: no command, an unknown command, port 0, a port that
// is not a number, a port without its value, an unknown option.
TEST(MoteurMedia, RefuseUnLancementIncorrect) {
    const std::string moteur = (BIN / "quorel-media").string();
    const std::vector<std::vector<std::string>> cas = {{moteur},
                                                       {moteur, "serve"},
                                                       {moteur, "ui", "--port", "0"},
                                                       {moteur, "ui", "--port", "huit"},
                                                       {moteur, "ui", "--port"},
                                                       {moteur, "ui", "--inconnu"}};
    for (const auto& args : cas) {
        pid_t pid = lancer(args, {});
        ASSERT_GT(pid, 0);
        int statut = attendre(pid);
        EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 2) << args.back();
    }
    // A port already taken: the second engine says so and leaves.
    DossierTemporaire d;
    Moteur premier(d);
    ASSERT_TRUE(premier.pret());
    pid_t second =
        lancer({moteur, "ui", "--no-open", "--port", std::to_string(premier.port())}, {});
    auto statut = fin_dans(second, 10s);
    // Done before the ASSERT, which leaves the test at once: a second engine that did not stop
    // would otherwise outlive it.
    if (!statut) {
        kill(second, SIGKILL);
        attendre(second);
    }
    ASSERT_TRUE(statut) << "deux moteurs écoutent sur le même port";
    EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 1);
    // The failed start must not have disturbed the engine that holds the port.
    EXPECT_EQ(premier.get_json("/api/info")["studio_contract_version"], 2);
}

TEST(MoteurMedia, DitPourquoiUnFichierEstIgnore) {
    DossierTemporaire d;
    quorel::test::ecrire_fichier(d / "notes.txt", "bonjour");
    quorel::test::ecrire_fichier(d / "vide.jpg", "");
    fs::create_directories(d / "sans-medias");
    quorel::test::ecrire_fichier(d / "sans-medias" / "lisez-moi.txt", "rien");
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    // One path for each reason to refuse. The refusals come back in the order of the request,
    // which is why the loop below compares them by position.
    json r =
        m.post_json("/api/sources",
                    {{"paths",
                      {(d / "notes.txt").string(), (d / "absent.jpg").string(),
                       (d / "vide.jpg").string(), (d / "sans-medias").string(), "relatif.jpg"}}});
    ASSERT_TRUE(r["sources"].is_array());
    EXPECT_TRUE(r["sources"].empty()) << r.dump(2);
    ASSERT_EQ(r["ignorees"].size(), 5u) << r.dump(2);
    const std::pair<std::string, std::string> attendues[] = {
        {"notes.txt", "Type de fichier non pris en charge."},
        {"absent.jpg", "Fichier introuvable."},
        {"vide.jpg", "Fichier vide."},
        {"sans-medias", "Aucune photo ni vidéo dans ce dossier."},
        {"relatif.jpg", "Chemin invalide : un chemin absolu est attendu."},
    };
    for (std::size_t i = 0; i < std::size(attendues); ++i) {
        EXPECT_EQ(r["ignorees"][i]["nom"], attendues[i].first);
        EXPECT_EQ(r["ignorees"][i]["raison"], attendues[i].second) << attendues[i].first;
    }
}

// What is found inside a folder is treated differently from what is named directly: notes.txt here
// is passed over without a word, while the same kind of file given by its path is reported as
// ignored. The hidden folder is skipped in the same way, subfolders are searched, and .JPG counts
// as .jpg.
TEST(MoteurMedia, UnDossierDonneSesMediasEtUnFichierDejaConnuGardeSonId) {
    DossierTemporaire d;
    fs::create_directories(d / "album" / "sous-dossier");
    fs::create_directories(d / "album" / ".cache");
    auto a = photo(d, "album/a.jpg");
    photo(d, "album/sous-dossier/b.JPG");
    photo(d, "album/.cache/cachee.jpg");
    quorel::test::ecrire_fichier(d / "album" / "notes.txt", "pas un média");
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    json r = m.post_json("/api/sources", {{"paths", {(d / "album").string()}}});
    ASSERT_EQ(r["sources"].size(), 2u) << r.dump(2);
    EXPECT_EQ(r["sources"][0]["name"], "a.jpg");
    EXPECT_EQ(r["sources"][1]["name"], "b.JPG");
    EXPECT_TRUE(r["ignorees"].empty()) << r.dump(2);

    // The file was already registered through its folder. Given again by its own path it keeps its
    // id, so a page that lists sources does not show it twice.
    json encore = m.post_json("/api/sources", {{"paths", {a.string()}}});
    ASSERT_EQ(encore["sources"].size(), 1u);
    EXPECT_EQ(encore["sources"][0]["id"], r["sources"][0]["id"]);
}

TEST(MoteurMedia, RetirerDesSourcesLesOublie) {
    DossierTemporaire d;
    auto a = photo(d, "a.jpg");
    auto b = photo(d, "b.jpg");
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({a, b});
    ASSERT_EQ(ids.size(), 2u);
    json retrait = m.post_json("/api/sources/remove", {{"ids", {ids[0]}}});
    EXPECT_EQ(retrait["removed"], 1);
    // Posted directly rather than through lancer_tache, which would reduce the refusal to an empty
    // id.
    auto r = m.post("/api/jobs",
                    json{{"sources", {ids[0]}}, {"destination", d.chemin().string()}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("Source inconnue"), std::string::npos) << r->body;

    // One, not two: the first source was already taken out above, and "all" counts what it really
    // removed.
    EXPECT_EQ(m.post_json("/api/sources/remove", {{"ids", "all"}})["removed"], 1);
    r = m.post("/api/jobs",
               json{{"sources", {ids[1]}}, {"destination", d.chemin().string()}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

// The bodies are written as text, not built with the JSON library, because several rows need JSON
// that is broken or cut short. Each answer must be a 400 with an exact message, and the engine
// must still serve after the whole series.
TEST(MoteurMedia, UneMauvaiseRequeteDonne400EtUnMessage) {
    DossierTemporaire d;
    auto image = photo(d);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({image});
    ASSERT_EQ(ids.size(), 1u);
    // Dumped as JSON so that quotes and escapes are right once pasted into the bodies below.
    const std::string dest = json(d.chemin().string()).dump();
    const std::string src = json(ids).dump();
    const std::string pas_du_json = "Requête invalide : le corps n’est pas du JSON valide.";
    const std::string chemins = "Requête invalide : « paths » doit être une liste de chemins.";
    const std::string ids_invalides =
        "Requête invalide : « ids » doit être une liste d’identifiants ou « all ».";
    const std::string sources =
        "Requête invalide : « sources » doit être une liste non vide d’identifiants.";
    const std::string destination =
        "Requête invalide : « destination » doit être un chemin de dossier.";
    const std::string largeurs =
        "Réglage « widths » invalide : une liste de 1 à 8 largeurs "
        "entières entre 16 et 8192 pixels est attendue.";
    // A valid job request left open: each row that uses it adds one bad setting and the closing
    // brace, so that setting is the only thing wrong.
    const std::string debut = R"({"sources":)" + src + R"(,"destination":)" + dest;
    struct Cas {
        std::string chemin, corps, erreur;
    };
    // The row that cancels a job that does not exist expects 400, not 404: a body that is not JSON
    // is refused before the job is looked up. The same kind of address with a valid body gives the
    // 404 of the next test.
    const Cas cas[] = {
        {"/api/sources", "{pas du json", pas_du_json},
        {"/api/sources", "", pas_du_json},
        {"/api/sources", "[]", "Requête invalide : un objet JSON est attendu."},
        {"/api/sources", "{}", chemins},
        {"/api/sources", R"({"paths":"/tmp"})", chemins},
        {"/api/sources", R"({"paths":[1]})", chemins},
        {"/api/sources/remove", "{}", ids_invalides},
        {"/api/sources/remove", R"({"ids":"toutes"})", ids_invalides},
        {"/api/sources/remove", R"({"ids":[1]})", ids_invalides},
        {"/api/jobs", "{", pas_du_json},
        {"/api/jobs", R"({"destination":)" + dest + "}", sources},
        {"/api/jobs", R"({"sources":[],"destination":)" + dest + "}", sources},
        {"/api/jobs", R"({"sources":["inconnue"],"destination":)" + dest + "}",
         "Source inconnue : inconnue."},
        {"/api/jobs", R"({"sources":)" + src + "}", destination},
        {"/api/jobs", R"({"sources":)" + src + R"(,"destination":"relatif"})",
         "Dossier de destination invalide : un chemin absolu est attendu."},
        {"/api/jobs", R"({"sources":)" + src + R"(,"destination":42})", destination},
        {"/api/jobs", debut + R"(,"settings":{"widths":[0]}})", largeurs},
        {"/api/jobs", debut + R"(,"settings":{"widths":"grand"}})", largeurs},
        {"/api/jobs", debut + R"(,"settings":{"format":"gif"}})",
         "Réglage « format » invalide : « jpg », « webp » ou « png » est attendu."},
        {"/api/jobs", debut + R"(,"settings":{"quality":101}})",
         "Réglage « quality » invalide : un entier de 1 à 100 est attendu."},
        {"/api/jobs", debut + R"(,"settings":[]})",
         "Requête invalide : « settings » doit être un objet."},
        {"/api/jobs", debut + R"(,"preview":"oui"})",
         "Requête invalide : « preview » doit être un booléen."},
        {"/api/jobs",
         R"({"sources":)" + src + R"(,"destination":)" + json((d / "photo.jpg").string()).dump() +
             "}",
         "La destination n’est pas un dossier."},
        {"/api/jobs/00000000-0000-0000-0000-000000000000/cancel", "{x", pas_du_json},
        // Deeper than the application ever nests: refused before it is read.
        {"/api/sources", R"({"paths":)" + std::string(300, '[') + std::string(300, ']') + "}",
         pas_du_json},
    };
    for (const auto& [chemin, corps, erreur] : cas) {
        SCOPED_TRACE(chemin + " " + corps);
        auto r = m.post(chemin, corps);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        json j = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r->body;
        EXPECT_EQ(j["error"], erreur);
    }
    auto info = m.get("/api/info");
    ASSERT_TRUE(info) << "le moteur ne doit pas tomber";
    EXPECT_EQ(info->status, 200);
}

// An id of the right form and one that could never be an id get the same 404, for reading as for
// cancelling.
TEST(MoteurMedia, UneTacheInconnueDonne404) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    std::vector<httplib::Result> reponses;
    reponses.push_back(m.get("/api/jobs/00000000-0000-4000-8000-000000000000"));
    reponses.push_back(m.get("/api/jobs/pas-une-tache"));
    reponses.push_back(m.post("/api/jobs/00000000-0000-4000-8000-000000000000/cancel", "{}"));
    for (const auto& r : reponses) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        json j = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r->body;
        EXPECT_EQ(j["error"], "Tâche inconnue.");
    }
}

// The answer to the cancel is the proof here: by the time it arrives the state is final and ffmpeg
// has gone. That is why the checks after it look once, without waiting.
TEST(MoteurMedia, AnnulerTueFfmpegEtMarqueLaTacheAnnulee) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    std::string id = tache_longue_en_cours(m, d);
    EXPECT_EQ(m.get_json("/api/jobs/" + id)["state"], "running");

    json reponse = m.post_json("/api/jobs/" + id + "/cancel", json::object());
    EXPECT_EQ(reponse["state"], "cancelled") << reponse.dump(2);
    // Read again because the state must last: a job whose worker reported later could otherwise
    // turn from cancelled to failed or done.
    json apres = m.get_json("/api/jobs/" + id);
    EXPECT_EQ(apres["state"], "cancelled");
    // The variant being made when the cancel came was stopped, not finished.
    EXPECT_TRUE(apres["results"].empty()) << apres.dump(2);
    EXPECT_FALSE(apres.contains("output_directory"));
    // Checked in two ways: the engine has no child left, and no process on the machine names this
    // test's folder, which would also show an encoder detached from its parent.
    EXPECT_TRUE(enfants_de(m.pid()).empty());
    EXPECT_TRUE(processus_mentionnant(d.chemin().string()).empty());
    // No half-written variant stays on the disk.
    for (const auto& e : fs::recursive_directory_iterator(d / "sorties"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".partiel")) << e.path();
    // The engine goes on serving.
    EXPECT_EQ(m.get_json("/api/info")["studio_contract_version"], 2);
}

// The search may start before the job has created its folder. The error code turns that into an
// empty walk, hence false, instead of an exception, so the function can be polled.
bool partiels_dans(const fs::path& dossier) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dossier, ec))
        if (e.path().filename().string().starts_with(".partiel")) return true;
    return false;
}

// Stopped by a signal in the middle of a job, the engine takes its ffmpeg
// with it: SIGTERM as the application asks at exit (the engine then removes
// its partial files and ends with status 1 within the application's grace),
// SIGKILL as the application does after that grace.
TEST(MoteurMedia, SArreteSurSignalSansLaisserDeFfmpeg) {
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        DossierTemporaire d;
        Moteur m(d);
        ASSERT_TRUE(m.pret());
        tache_longue_en_cours(m, d);
        // An encoder that is running may not have opened its output yet. Waiting for the partial
        // file makes sure there is something to clean up when the signal comes.
        ASSERT_TRUE(attendre_que([&] { return partiels_dans(d / "sorties"); }, 10s))
            << "ffmpeg writes its variants under a partial name";
        kill(m.pid(), signal);
        // For SIGTERM the limit is the application's own grace period: an engine that needed
        // longer would be killed before it had cleaned up. SIGKILL takes effect without the
        // engine, so its limit is only a generous bound.
        auto statut = fin_dans(m.pid(), signal == SIGTERM ? quorel::medias::GRACE_ARRET : 10s);
        ASSERT_TRUE(statut) << "le moteur ne s'est pas arrêté";
        m.marquer_termine();
        if (signal == SIGTERM) {
            // Checked for SIGTERM alone, since a process ended by SIGKILL can neither choose its
            // exit status nor remove its files.
            EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 1) << *statut;
            EXPECT_FALSE(partiels_dans(d / "sorties")) << "nothing half-written stays";
        }
        // The kernel ends the tool with the engine: nothing lets it finish its work.
        EXPECT_TRUE(
            attendre_que([&] { return processus_mentionnant(d.chemin().string()).empty(); }, 2s));
    }
}

// A plain sleep plays the application: the engine is told its pid through QUOREL_PARENT_PID, so
// the test can end the "parent" without ending itself.
TEST(MoteurMedia, SArreteQuandSonParentDisparait) {
    DossierTemporaire d;
    pid_t parent = lancer({"/bin/sleep", "600"}, {});
    ASSERT_GT(parent, 0);
    Moteur m(d, {{"QUOREL_PARENT_PID", std::to_string(parent)}});
    ASSERT_TRUE(m.pret());
    // Long enough for at least two of the half-second looks. An engine that took a living parent
    // for a dead one would be gone by the check below.
    std::this_thread::sleep_for(1200ms);
    ASSERT_FALSE(fin_dans(m.pid(), 0ms)) << "le parent vit encore";
    kill(parent, SIGKILL);
    // Reaping matters as much as killing: until then the process is a zombie, and its pid still
    // exists for whoever looks for it.
    attendre(parent);
    // It looks every half second.
    auto statut = fin_dans(m.pid(), 5s);
    ASSERT_TRUE(statut) << "le moteur survit à son parent";
    m.marquer_termine();
    EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 1);
}

// ---------------------------------------------------------------------------
// Photos in process, videos in one ffmpeg, on every core, below the desktop

namespace medias {

void preparer_vips() {
    // A static local is initialised once however many fixtures call this, and each later call only
    // repeats the check on the stored result.
    static const bool pret = VIPS_INIT("moteur_media_test") == 0;
    ASSERT_TRUE(pret);
}

// A photo of `largeur`×`hauteur` stored as is, which its EXIF tag says to
// turn by 90° clockwise before showing it.
fs::path photo_tournee(const DossierTemporaire& d, int largeur, int hauteur) {
    preparer_vips();
    fs::path f = d / "tournee.jpg";
    vips::VImage image =
        vips::VImage::black(largeur, hauteur, vips::VImage::option()->set("bands", 3)) + 90;
    // Metadata must not be set on an image that others may share, so the tag goes on a private
    // copy. Its value 6 stands for the quarter turn to apply when showing the picture.
    image = image.copy();
    image.set(VIPS_META_ORIENTATION, 6);
    image.jpegsave(f.c_str());
    return f;
}

// A plain sRGB green, stored in Display P3 numbers with the P3 profile embedded.
fs::path photo_p3(const DossierTemporaire& d) {
    preparer_vips();
    fs::path f = d / "verte-p3.jpg";
    // new_from_image makes a plain picture with the size and type of the one it is called on, here
    // 64×48 in one colour. Marking it as sRGB lets the transform below know what the three numbers
    // mean.
    vips::VImage verte =
        vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3))
            .new_from_image(std::vector<double>{0, 255, 0})
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    verte.icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb"))
        .jpegsave(f.c_str(), vips::VImage::option()->set("Q", 95));
    return f;
}

// The average colour of a picture file, as its bytes say (no profile applied).
std::vector<double> couleur_moyenne(const fs::path& f) {
    vips::VImage image = vips::VImage::new_from_file(f.c_str());
    std::vector<double> moyenne;
    for (int b = 0; b < 3; ++b) moyenne.push_back(image.extract_band(b).avg());
    return moyenne;
}

bool a_un_profil(const fs::path& f) {
    vips::VImage image = vips::VImage::new_from_file(f.c_str());
    // A type of zero means that the picture has no such field.
    return vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) != 0;
}

// A photo whose bytes do not compress: its reading shows in the engine's I/O.
fs::path photo_bruitee(const DossierTemporaire& d, const std::string& nom) {
    fs::path f = d / nom;
    // Random brightness and one colour plane of noise at high JPEG quality give a large file,
    // beside which the few bytes of HTTP traffic count for little.
    ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=2400x1600,geq=random(1)*255:random(2)*255:128",
            "-frames:v", "1", "-q:v", "2", f.string()});
    return f;
}

// `combien` such photos: a.jpg and copies of it, each a source of its own.
std::vector<fs::path> photos_bruitees(const DossierTemporaire& d, int combien) {
    std::vector<fs::path> photos{photo_bruitee(d, "a.jpg")};
    for (int i = 1; i < combien; ++i) {
        photos.push_back(d / ("copie-" + std::to_string(i) + ".jpg"));
        fs::copy_file(photos[0], photos.back());
    }
    return photos;
}

// Bytes read by a process so far (files and sockets alike).
long long octets_lus(pid_t pid) {
    // rchar grows with each read call, even when the data comes from the page cache, so a second
    // reading of the same file is counted. The result is -1 when the line is not found.
    std::string io = quorel::test::lire_fichier("/proc/" + std::to_string(pid) + "/io");
    auto p = io.find("rchar: ");
    return p == std::string::npos ? -1 : std::stoll(io.substr(p + 7));
}

// Field `n` (counted from 1, as in proc(5)) of a /proc/…/stat file.
long long champ_stat(const fs::path& stat, int n) {
    std::string texte = quorel::test::lire_fichier(stat);
    // The second field is the program's name in parentheses and may itself contain spaces or a
    // parenthesis. Counting therefore starts after the last one: two characters further is field
    // 3. The failure value, -100, lies outside the niceness range of -20 to 19 and cannot be taken
    // for a real one.
    auto p = texte.rfind(')');
    if (p == std::string::npos) return -100;
    std::istringstream champs(texte.substr(p + 2));
    std::string champ;
    for (int i = 3; champs >> champ; ++i)
        if (i == n) return std::stoll(champ);
    return -100;
}

int niceness(const fs::path& stat) {
    return static_cast<int>(champ_stat(stat, 19));
}

// An ffmpeg that writes down how it was called, and at which niceness, before
// it does its work.
fs::path ffmpeg_temoin(const DossierTemporaire& d) {
    fs::path f = d / "ffmpeg-temoin";
    // The script appends one line for each call: its niceness, a space, then the arguments.
    // Splitting the stat line at spaces works because the script's name has none. exec then
    // replaces the shell by the real ffmpeg under the same pid, so signals, exit status and
    // priority are those the engine deals with.
    quorel::test::ecrire_fichier(f,
                                 "#!/bin/sh\n"
                                 "echo \"$(cut -d' ' -f19 /proc/$$/stat) $*\" >>'" +
                                     (d / "appels.txt").string() + "'\nexec '" +
                                     (BIN / "quorel-ffmpeg").string() + "' \"$@\"\n");
    fs::permissions(f, fs::perms::owner_all);
    return f;
}

std::vector<std::string> appels_ffmpeg(const DossierTemporaire& d) {
    std::vector<std::string> appels;
    std::istringstream texte(quorel::test::lire_fichier(d / "appels.txt"));
    for (std::string ligne; std::getline(texte, ligne);) appels.push_back(ligne);
    return appels;
}

int compter(const std::string& texte, const std::string& motif) {
    int n = 0;
    for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

}  // namespace medias

// The photo is stored as 640×480 but shown as 480×640. Widths have to be compared with what is
// shown, and the turn must end up in the pixels rather than in a tag.
TEST(MoteurMedia, UnePhotoEstRedresseeSelonSonOrientation) {
    DossierTemporaire d;
    auto photo = medias::photo_tournee(d, 640, 480);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({photo});
    ASSERT_EQ(ids.size(), 1u);
    // 480 wide once upright: 640 would be an enlargement.
    json fin = m.suivre(m.lancer_tache(ids, d / "sorties", {{"widths", {160, 640}}}));
    ASSERT_EQ(fin["state"], "done") << fin.dump(2);
    ASSERT_EQ(fin["results"].size(), 1u) << fin.dump(2);
    EXPECT_EQ(fin["results"][0]["width"], 160);
    // The upright height: 160 × 640 / 480 = 213.3, rounded to 213. Scaling the stored shape
    // instead would give 120.
    EXPECT_EQ(fin["results"][0]["height"], 213);
    fs::path sortie = fs::path(fin["output_directory"].get<std::string>()) / "tournee-160w.jpg";
    json s = sonde(sortie, d.chemin());
    EXPECT_EQ(s["streams"][0]["width"], 160);
    EXPECT_EQ(s["streams"][0]["height"], 213);
    // Upright in its pixels, and nothing left to turn it a second time.
    EXPECT_EQ(quorel::test::lire_fichier(sortie).find("Exif"), std::string::npos);
}

TEST(MoteurMedia, UnProfilDeCouleurEstConvertiEnSrgb) {
    DossierTemporaire d;
    auto photo = medias::photo_p3(d);
    auto stockee = medias::couleur_moyenne(photo);
    // Pure sRGB green has no red at all. In P3 numbers its red is well above 90, which proves that
    // the fixture needs a conversion; without this check a plain sRGB file would pass the test for
    // nothing.
    ASSERT_GT(stockee[0], 90) << "la fixture doit être en nombres P3";
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({photo});
    ASSERT_EQ(ids.size(), 1u);
    // The three output formats are written by different encoders, and each has to receive
    // converted pixels.
    for (const std::string format : {"jpg", "png", "webp"}) {
        SCOPED_TRACE(format);
        json fin =
            m.suivre(m.lancer_tache(ids, d / format, {{"widths", {32}}, {"format", format}}));
        ASSERT_EQ(fin["state"], "done") << fin.dump(2);
        fs::path sortie = fs::path(fin["output_directory"].get<std::string>()) /
                          fin["results"][0]["file"].get<std::string>();
        auto vue = medias::couleur_moyenne(sortie);
        // The same green as the source showed: sRGB numbers, no profile needed.
        EXPECT_LT(vue[0], 25);
        EXPECT_GT(vue[1], 235);
        EXPECT_LT(vue[2], 25);
        // A profile kept beside converted numbers would be applied a second time by a viewer that
        // honours it.
        EXPECT_FALSE(medias::a_un_profil(sortie));
    }
}

// Reading is measured from outside. For a photo, the bytes the engine reads during the job are
// compared with the size of the file; for a video, the wrapper's log shows how many times ffmpeg
// was started and with what.
TEST(MoteurMedia, ChaqueSourceNEstLueQuUneFoisPourToutesSesLargeurs) {
    DossierTemporaire d;
    auto photo = medias::photo_bruitee(d, "bruit.jpg");
    auto clip = video_courte(d);
    Moteur m(d, {{"QUOREL_FFMPEG", medias::ffmpeg_temoin(d).string()}});
    ASSERT_TRUE(m.pret());
    auto photo_id = m.ajouter({photo});
    ASSERT_EQ(photo_id.size(), 1u);

    // A photo: decoded once, in the engine itself.
    const long long avant = medias::octets_lus(m.pid());
    json fin = m.suivre(m.lancer_tache(photo_id, d / "photos", {{"widths", {320, 640, 1280}}}));
    const long long lus = medias::octets_lus(m.pid()) - avant;
    ASSERT_EQ(fin["state"], "done") << fin.dump(2);
    EXPECT_EQ(fin["results"].size(), 3u);
    const auto taille = static_cast<long long>(fs::file_size(photo));
    // Below the file's size, the photo would have been read by another process and the upper bound
    // would prove nothing. The limit of one and a half sizes leaves room for the polling requests,
    // which count too, yet stays under two full readings.
    EXPECT_GE(lus, taille);
    EXPECT_LT(lus, taille * 3 / 2) << "la photo a été lue plus d'une fois";
    // No call at all was recorded, so the photo did not go through ffmpeg. This also leaves the
    // log empty for the video part.
    EXPECT_TRUE(medias::appels_ffmpeg(d).empty());

    // A video: one ffmpeg writes every width, yielding to the desktop.
    json video = m.suivre(
        m.lancer_tache(m.ajouter({clip}), d / "videos", {{"video_widths", {64, 128, 256}}}));
    ASSERT_EQ(video["state"], "done") << video.dump(2);
    EXPECT_EQ(video["results"].size(), 3u);
    auto appels = medias::appels_ffmpeg(d);
    ASSERT_EQ(appels.size(), 1u);
    // The number before the first space is the niceness the wrapper noted for itself, inherited
    // from the way the engine started it.
    EXPECT_EQ(appels[0].substr(0, appels[0].find(' ')), "10") << "niceness";
    // One input and three encoders on the same command line: the clip is decoded once and its
    // frames are shared among the widths.
    EXPECT_EQ(medias::compter(appels[0], " -i "), 1);
    EXPECT_EQ(medias::compter(appels[0], "libx264"), 3);
}

// Eight photos in three widths make 24 results, produced by several threads at once. Each poll
// keeps the progress and the list of files, so the order can be checked over the whole life of the
// job and not just at its end.
TEST(MoteurMedia, LaProgressionNeReculeJamais) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter(medias::photos_bruitees(d, 8));
    ASSERT_EQ(ids.size(), 8u);
    std::string id = m.lancer_tache(ids, d / "sorties", {{"widths", {160, 320, 640}}});
    std::vector<double> vues;
    std::vector<std::vector<std::string>> listes;
    json dernier;
    attendre_que(
        [&] {
            dernier = m.get_json("/api/jobs/" + id);
            // A missing progress is stored as -1, which breaks the sorted order if it comes after
            // a real value.
            vues.push_back(dernier.value("progress", -1.0));
            listes.emplace_back();
            for (const auto& r : dernier["results"]) listes.back().push_back(r["file"]);
            return dernier["state"] == "done" || dernier["state"] == "failed";
        },
        90s);
    ASSERT_EQ(dernier["state"], "done") << dernier.dump(2);
    EXPECT_EQ(dernier["results"].size(), 24u);
    EXPECT_EQ(dernier["completed"], 24);
    EXPECT_EQ(dernier["total"], 24);
    EXPECT_TRUE(std::is_sorted(vues.begin(), vues.end())) << ::testing::PrintToString(vues);
    EXPECT_EQ(vues.back(), 1.0);
    // Results are only appended: a page shows them by position, so what one
    // snapshot listed stays in place in every later one. A source's widths
    // come together, from small to large.
    for (std::size_t i = 1; i < listes.size(); ++i) {
        // An ASSERT, because std::equal below reads as many entries from the newer list as the
        // older one has.
        ASSERT_GE(listes[i].size(), listes[i - 1].size());
        EXPECT_TRUE(std::equal(listes[i - 1].begin(), listes[i - 1].end(), listes[i].begin()))
            << "snapshot " << i << " moved a result already listed";
    }
    const auto& fichiers = listes.back();
    for (std::size_t i = 0; i + 2 < fichiers.size(); i += 3) {
        // Cut at the last dash, since the copies have one in their own names: "copie-1-160w.jpg"
        // gives "copie-1".
        const auto nom = fichiers[i].substr(0, fichiers[i].rfind('-'));
        EXPECT_EQ(fichiers[i], nom + "-160w.jpg");
        EXPECT_EQ(fichiers[i + 1], nom + "-320w.jpg");
        EXPECT_EQ(fichiers[i + 2], nom + "-640w.jpg");
    }
    // The threads that did the work yield to the desktop.
    int ouvriers = 0;
    for (const auto& tache : fs::directory_iterator("/proc/" + std::to_string(m.pid()) + "/task")) {
        // The kernel ends the name with a newline. Other threads of the engine, such as those that
        // answer requests, are passed over: only the picture workers have to yield.
        if (quorel::test::lire_fichier(tache.path() / "comm") != "libvips worker\n") continue;
        ++ouvriers;
        EXPECT_EQ(medias::niceness(tache.path() / "stat"), 10);
    }
    // Without this, a renamed or missing kind of thread would make the loop above check nothing
    // and still pass.
    EXPECT_GT(ouvriers, 0);
}

// Forty large photos give the job far more work than it can finish before the cancel. Some
// progress is awaited first, so that the cancel falls while decoding and writing are under way.
TEST(MoteurMedia, AnnulerArreteLesPhotosEnQuelquesInstants) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter(medias::photos_bruitees(d, 40));
    ASSERT_EQ(ids.size(), 40u);
    std::string id = m.lancer_tache(ids, d / "sorties", {{"widths", {320, 1600}}});
    ASSERT_TRUE(attendre_que([&] { return m.get_json("/api/jobs/" + id)["progress"] > 0; }, 30s));

    auto debut = std::chrono::steady_clock::now();
    json reponse = m.post_json("/api/jobs/" + id + "/cancel", json::object());
    // The duration of the request itself: the engine answers once the job has stopped, so this
    // measures how quickly the photos being made are given up.
    auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_EQ(reponse["state"], "cancelled") << reponse.dump(2);
    EXPECT_LT(duree, 2s) << "l'annulation a attendu la fin du travail en cours";
    // Photos cut short by the cancel are not failures and must not be listed as such.
    EXPECT_TRUE(reponse["failures"].empty()) << reponse.dump(2);
    // 40 photos in 2 widths would make 80 files; reaching that number would mean that the job ran
    // to its end and the cancel stopped nothing.
    EXPECT_LT(reponse["results"].size(), 80u);

    // Nothing works on it any more, nothing more is written, nothing
    // half-written stays. The engine runs one job at a time: a job asked
    // after the cancel starts once the cancelled one's work has ended, so by
    // the time it is done, work left running would have written its files.
    const std::string suivante = m.lancer_tache({ids[0]}, d / "suivante", {{"widths", {160}}});
    const json apres = m.suivre(suivante, 90s);
    EXPECT_EQ(apres["state"], "done") << apres.dump(2);
    EXPECT_EQ(apres["results"].size(), 1u) << apres.dump(2);
    std::size_t fichiers = 0;
    for (const auto& e : fs::recursive_directory_iterator(d / "sorties")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".partiel")) << e.path();
        fichiers += e.is_regular_file();
    }
    // The files on disk and the list in the cancel's answer must agree: none written without being
    // reported, none reported and then removed.
    EXPECT_EQ(fichiers, reponse["results"].size());
    EXPECT_EQ(m.get_json("/api/jobs/" + id)["results"].size(), reponse["results"].size());
}

// A second user of the same computer: the test runs as root and becomes uid
// 65534 for the client's side with setpriv.
TEST(MoteurMedia, NeSertQueSonPropreUtilisateur) {
    QUOREL_EXIGE_ROOT("il faut être root pour jouer un autre utilisateur");
    DossierTemporaire d;
    fs::permissions(d.chemin(), fs::perms::all);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    const std::string base = "http://127.0.0.1:" + std::to_string(m.port());
    auto en_autre = [&](const std::vector<std::string>& requete) {
        fs::path sortie = d / "autre.txt";
        std::vector<std::string> args = {"/usr/bin/setpriv",
                                         "--reuid=65534",
                                         "--regid=65534",
                                         "--clear-groups",
                                         "/usr/bin/curl",
                                         "-s",
                                         "-w",
                                         "\n%{http_code}"};
        // The options before the request make curl print the HTTP status on a line of its own
        // after the body, which is why a refusal is recognised by its ending.
        args.insert(args.end(), requete.begin(), requete.end());
        pid_t pid = lancer(args, {}, sortie);
        EXPECT_GT(pid, 0);
        attendre(pid);
        return quorel::test::lire_fichier(sortie);
    };
    // The second and third requests carry the right token. What refuses them is the user at the
    // other end of the connection, so a token that leaked would not be enough. The first asks for
    // the page, which would otherwise give that token away.
    const std::vector<std::vector<std::string>> requetes = {
        {base + "/"},
        {"-H", "X-Quorel-Token: " + m.jeton(), base + "/api/info"},
        {"-H", "X-Quorel-Token: " + m.jeton(), "-H", "Content-Type: application/json", "-d",
         R"({"paths":["/root"]})", base + "/api/sources"}};
    for (const auto& requete : requetes) {
        SCOPED_TRACE(requete.back());
        std::string reponse = en_autre(requete);
        EXPECT_TRUE(reponse.ends_with("\n403")) << reponse;
        EXPECT_EQ(reponse.find("const token"), std::string::npos);
        EXPECT_NE(reponse.find("Accès refusé"), std::string::npos) << reponse;
    }
    // Our own user is still served, the page and the API.
    auto page = m.get_sans_jeton("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("const token='" + m.jeton() + "'"), std::string::npos);
    EXPECT_EQ(m.get_json("/api/info")["studio_contract_version"], 2);
}

// ---------------------------------------------------------------------------
// What is opened, and what comes out of what phones and cameras make

namespace formats {

// ffprobe's view of the first video stream and of the container, as JSON.
json examen(const fs::path& fichier, const fs::path& tmp) {
    fs::path sortie = tmp / ".examen.json";
    pid_t pid =
        lancer({(BIN / "quorel-ffprobe").string(), "-v", "error", "-show_entries",
                "stream=codec_type,codec_name,width,height,sample_aspect_ratio,pix_fmt,profile,"
                "color_primaries,color_transfer,"
                "color_space,duration:stream_side_data=rotation,side_data_type,dv_profile,"
                "dv_bl_signal_compatibility_id:format=duration",
                "-of", "json", fichier.string()},
               {}, sortie);
    attendre(pid);
    json j = json::parse(quorel::test::lire_fichier(sortie), nullptr, false);
    json r = {{"format", j["format"]}, {"video", json()}, {"audio", json()}};
    // Keeps the first stream of each kind and ignores later ones. The slots of the kinds a file
    // lacks stay null, so a test can ask whether there is sound with is_object().
    for (const auto& flux : j["streams"])
        if (r[flux.value("codec_type", "")].is_null()) r[flux.value("codec_type", "")] = flux;
    return r;
}

// The average colour of the `cote`-pixel square centred on (x, y) of a
// video's frame at 0.5 s, decoded as a player does for BT.709.
std::array<double, 3> couleur_video(const fs::path& fichier, const fs::path& tmp, int largeur,
                                    int hauteur, int x, int y, int cote = 8) {
    // Extracts one frame as raw RGB, without header or padding: three bytes a pixel, row after
    // row. Naming the BT.709 matrix on the input side keeps ffmpeg from guessing another one for a
    // small picture, which would shift the colours.
    const fs::path brut = tmp / ".image.rgb";
    ffmpeg({"-ss", "0.5", "-i", fichier.string(), "-frames:v", "1", "-vf",
            "scale=in_color_matrix=bt709:out_color_matrix=bt709,format=rgb24", "-f", "rawvideo",
            brut.string()});
    const std::string octets = quorel::test::lire_fichier(brut);
    std::array<double, 3> somme{};
    // A frame of another size, or none, would make the offsets below meaningless. The negative
    // values cannot be taken for a colour, but they would satisfy an upper bound alone, so callers
    // need a lower one too.
    if (octets.size() != static_cast<std::size_t>(largeur) * hauteur * 3) return {-1, -1, -1};
    // For the point (110, 60) and a side of 8, columns 106 to 113 and rows 56 to 63 are added up.
    // In a picture 160 wide, the pixel at the centre starts at byte (60 × 160 + 110) × 3 = 29130.
    for (int j = y - cote / 2; j < y + cote / 2; ++j)
        for (int i = x - cote / 2; i < x + cote / 2; ++i)
            for (int c = 0; c < 3; ++c)
                somme[c] += static_cast<unsigned char>(
                    octets[(static_cast<std::size_t>(j) * largeur + i) * 3 + c]);
    for (auto& v : somme) v /= cote * cote;
    return somme;
}

// The big-endian 32-bit fields of ISO boxes (sizes, counts, offsets).
std::uint32_t lire32(const std::string& o, std::size_t p) {
    // Each byte goes through an unsigned type first: where char is signed, one of 0x80 or more
    // would otherwise spread its sign over the higher bits.
    return (std::uint32_t(std::uint8_t(o[p])) << 24) |
           (std::uint32_t(std::uint8_t(o[p + 1])) << 16) |
           (std::uint32_t(std::uint8_t(o[p + 2])) << 8) | std::uint8_t(o[p + 3]);
}

void ecrire32(std::string& o, std::size_t p, std::uint32_t v) {
    // Writes the highest byte first, the reverse of lire32: the shifts are 24, 16, 8 and 0.
    for (int b = 0; b < 4; ++b) o[p + b] = static_cast<char>((v >> (24 - 8 * b)) & 0xff);
}

// A clip of testsrc's pattern, 320×240, in BT.2020 10-bit HEVC with the HLG
// transfer as phones record it (or PQ, as HDR10 is), its colours tagged
// unless `etiquetee` is false.
fs::path clip_hdr(const DossierTemporaire& d, const std::string& nom,
                  const std::string& transfert = "arib-std-b67", bool etiquetee = true) {
    fs::path f = d / nom;
    // The pattern becomes planar RGB first so that zscale knows exactly what it converts from. To
    // leave a clip untagged, the tags must go from both places: setparams clears them on the
    // frames, and x265 is not given them for the stream. The hvc1 tag is needed by dolby_vision,
    // which looks for a sample entry of that name.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-vf",
            "format=gbrp,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=pc:t=" + transfert +
                ":p=bt2020:m=bt2020nc:r=tv,format=yuv420p10le" +
                (etiquetee ? ""
                           : ",setparams=color_primaries=unknown:color_trc=unknown:"
                             "colorspace=unknown"),
            "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
            (etiquetee ? "colorprim=bt2020:transfer=" + transfert + ":colormatrix=bt2020nc:" : "") +
                "log-level=error",
            "-tag:v", "hvc1", f.string()});
    return f;
}

fs::path clip_hlg(const DossierTemporaire& d) {
    return clip_hdr(d, "hlg.mov");
}

// Makes an HEVC clip from ffmpeg (one track, its index after the samples) a
// Dolby Vision one, as Debian's ffmpeg cannot write it: the configuration
// record joins the "hvc1" sample entry, and each box around it grows by as
// much. Nothing before the index moves, so the sample offsets still hold.
void dolby_vision(const fs::path& f, int profil, int compatibilite, bool base = true) {
    std::string o = quorel::test::lire_fichier(f);
    auto u32 = [&](std::size_t p) { return lire32(o, p); };
    auto ecrire32 = [&](std::size_t p, std::uint32_t v) { formats::ecrire32(o, p, v); };
    // Walked box by box, so that no sample's bytes are taken for a name.
    auto enfant = [&](std::size_t debut, std::size_t fin, std::string_view type) {
        // A box starts with its size on 4 bytes, then its type on 4, so adding the size leads to
        // the next box. A size under 8 cannot be valid and ends the walk, which would otherwise
        // never advance on a zero. The result is npos when the type is not found.
        for (std::size_t p = debut; p + 8 <= fin && u32(p) >= 8; p += u32(p))
            if (o.compare(p + 4, 4, type) == 0) return p;
        return std::string::npos;
    };
    // Collects the start of each box from moov down to hvc1. All of them contain the record to be
    // added, so all their sizes must grow with it.
    std::vector<std::size_t> chemin;
    std::size_t boite = enfant(0, o.size(), "moov");
    for (std::string_view type : {"trak", "mdia", "minf", "stbl", "stsd", "hvc1"}) {
        ASSERT_NE(boite, std::string::npos) << "avant " << type;
        chemin.push_back(boite);
        // stsd's entries follow its version, flags and count.
        const bool stsd = o.compare(boite + 4, 4, "stsd") == 0;
        // The children normally start after the 8 bytes of size and type. In stsd they start 8
        // bytes further, after 4 bytes of version and flags and 4 of count.
        boite = enfant(boite + (stsd ? 16 : 8), boite + u32(boite), type);
    }
    ASSERT_NE(boite, std::string::npos);
    chemin.push_back(boite);
    ASSERT_GT(chemin.front(), enfant(0, o.size(), "mdat")) << "index après les images attendu";
    // dv_version 1.0, then 7 bits of profile, 6 of level (6: 1080p at 24
    // frames), the RPU, enhancement and base layer flags, and the base
    // layer's signal in the high 4 bits of the next byte; Dolby's size is
    // 24 bytes.
    const std::uint16_t champs = std::uint16_t(profil << 9 | 6 << 3 | 1 << 2 | (base ? 1 : 0));
    // The size field says 32: 8 bytes of size and type, then the 24 of the record, made of 2 for
    // the version, 2 for the fields, 1 for the compatibility and 19 zeros. Profiles up to 7 use
    // the box name dvcC and later ones dvvC.
    std::string enregistrement = std::string("\0\0\0\x20", 4) + (profil <= 7 ? "dvcC" : "dvvC") +
                                 '\x01' + '\x00' + char(champs >> 8) + char(champs & 0xff) +
                                 char(compatibilite << 4) + std::string(19, '\0');
    const std::size_t hvc1 = chemin.back();
    // The record goes at the very end of the hvc1 entry, whose size must still be the old one
    // here. The boxes in `chemin` all start before that point, so their offsets remain valid for
    // the loop that enlarges them.
    o.insert(hvc1 + u32(hvc1), enregistrement);
    for (std::size_t p : chemin) ecrire32(p, u32(p) + std::uint32_t(enregistrement.size()));
    quorel::test::ecrire_fichier(f, o);
}

// The pattern in SDR with BT.2020 primaries, 10-bit.
fs::path clip_bt2020(const DossierTemporaire& d) {
    fs::path f = d / "gamme-large.mp4";
    // The transfer is an SDR one while the primaries are wide. This separates the two conversions:
    // the engine has to bring the gamut back to BT.709 although there is no HDR to tone-map.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-vf",
            "zscale=pin=bt709:tin=bt709:min=bt709:p=bt2020:t=bt2020-10:m=bt2020nc:r=tv,"
            "format=yuv420p10le",
            "-c:v", "libx264", "-color_primaries", "bt2020", "-color_trc", "bt2020-10",
            "-colorspace", "bt2020nc", "-color_range", "tv", f.string()});
    return f;
}

// The same pattern in SDR, tagged as `tags` says (primaries, transfer, matrix).
fs::path clip_sdr(const DossierTemporaire& d, const std::string& nom, const std::string& tag) {
    fs::path f = d / nom;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", "-color_primaries", tag, "-color_trc",
            tag == "bt709" ? "bt709" : "smpte170m", "-colorspace", tag, f.string()});
    return f;
}

// Writes a display matrix turning the picture by 90° into the (only) track
// header of an MP4, as phones do for a clip held upright.
void tourner_de_90(const fs::path& f) {
    std::string octets = quorel::test::lire_fichier(f);
    auto tkhd = octets.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(octets.find("tkhd", tkhd + 1), std::string::npos) << "une seule piste attendue";
    // find gives the place of the name, 4 bytes after the start of the box. The matrix begins 48
    // bytes from that start in version 0 and 60 in version 1, whose two dates and duration take 8
    // bytes each instead of 4.
    const bool version1 = octets[tkhd + 4] == 1;
    std::size_t matrice = tkhd - 4 + (version1 ? 60 : 48);
    // The entries are fixed-point numbers: 65536 is 1.0 in the first two columns, and the last
    // entry, in the third, has 30 fractional bits, so 1 << 30 is 1.0 there. ffprobe reports the
    // result as a rotation of -90.
    const std::int32_t valeurs[9] = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b)
            octets[matrice + i * 4 + b] =
                static_cast<char>((static_cast<std::uint32_t>(valeurs[i]) >> (24 - 8 * b)) & 0xff);
    quorel::test::ecrire_fichier(f, octets);
}

// A picture of two known colours side by side, written by libvips in the
// format its name gives.
fs::path photo_deux_couleurs(const DossierTemporaire& d, const std::string& nom) {
    medias::preparer_vips();
    fs::path f = d / nom;
    auto aplat = [](std::vector<double> couleur) {
        return vips::VImage::black(64, 96, vips::VImage::option()->set("bands", 3))
            .new_from_image(couleur);
    };
    // Two halves of 64×96, green on the left and magenta on the right, make a picture 128 wide and
    // 96 high. The extension in `nom` chooses the encoder.
    aplat({30, 170, 40})
        .join(aplat({200, 40, 150}), VIPS_DIRECTION_HORIZONTAL)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(f.c_str());
    return f;
}

// Gives a HEIF photo written by libvips (one picture item, then its
// data) its own rotation, an "irot" property of a quarter turn
// anticlockwise, as phones write it: the property joins the item's list and
// everything after the metadata moves by the bytes added.
void heif_tournee(const fs::path& f) {
    std::string o = quorel::test::lire_fichier(f);
    auto u32 = [&](std::size_t p) { return lire32(o, p); };
    auto ecrire32 = [&](std::size_t p, std::uint32_t v) { formats::ecrire32(o, p, v); };
    // Finds the first occurrence of the name and steps back over the 4-byte size in front of it.
    // This relies on the layout libvips writes, where these names come before the picture data.
    auto boite = [&](const char* type) { return o.find(type) - 4; };
    const std::size_t meta = boite("meta"), iprp = boite("iprp"), ipco = boite("ipco"),
                      ipma = boite("ipma"), iloc = boite("iloc");
    // The offsets used below hold for this layout alone: offsets, lengths and base offsets of 4
    // bytes and no index. The two checks after it do the same for ipma, which must be in its
    // compact form with one item.
    ASSERT_EQ(o.substr(iloc + 12, 2), "\x44\x40") << "iloc 0, champs de 4 octets";
    ASSERT_EQ(u32(ipma + 8), 0u);
    ASSERT_EQ(u32(ipma + 12), 1u) << "un seul élément";
    const std::uint16_t elements =
        std::uint16_t(std::uint8_t(o[iloc + 14]) << 8 | std::uint8_t(o[iloc + 15]));
    for (std::size_t p = iloc + 16, i = 0; i < elements; ++i) {
        // The base offset of each item, behind its 2-byte id and a 2-byte reference. It moves by
        // 10 because 10 bytes are added before the data: 9 for the irot box and 1 for its entry in
        // the item's list. Each entry takes 10 bytes plus 8 for each extent.
        ecrire32(p + 4, u32(p + 4) + 10);
        const std::size_t etendues = std::uint8_t(o[p + 8]) << 8 | std::uint8_t(o[p + 9]);
        p += 10 + etendues * 8;
    }
    int proprietes = 0;
    for (std::size_t p = ipco + 8; p < ipco + u32(ipco); p += u32(p)) ++proprietes;
    // Properties are numbered from 1 in the order of ipco, so the one appended there gets the next
    // number. The high bit marks it as essential: a reader that does not know it must not show the
    // picture without it.
    o.insert(ipma + u32(ipma), 1, static_cast<char>(0x80 | (proprietes + 1)));
    // The number of properties attached to the item, after 8 bytes of box header, 4 of version and
    // flags, 4 of count and the 2-byte item id. It must change before ipco grows, because that
    // insertion moves ipma and its offset here would no longer be right.
    o[ipma + 18] = static_cast<char>(o[ipma + 18] + 1);
    ecrire32(ipma, u32(ipma) + 1);
    // A complete box of 9 bytes: its size, its name and one byte for the angle, where 1 is a
    // quarter turn.
    o.insert(ipco + u32(ipco), std::string("\0\0\0\x09irot\x01", 9));
    ecrire32(ipco, u32(ipco) + 9);
    // iprp holds both ipco and ipma, and meta holds iprp, so these two grow by the 9 bytes of the
    // box and the 1 of the list together.
    ecrire32(iprp, u32(iprp) + 10);
    ecrire32(meta, u32(meta) + 10);
    quorel::test::ecrire_fichier(f, o);
}

std::vector<double> couleur_photo(const fs::path& f, int x, int y) {
    // Here (x, y) is the top left corner of a 6-pixel square, not its centre as in couleur_video.
    vips::VImage image = vips::VImage::new_from_file(f.c_str()).extract_area(x, y, 6, 6);
    std::vector<double> moyenne;
    for (int b = 0; b < 3; ++b) moyenne.push_back(image.extract_band(b).avg());
    return moyenne;
}

}  // namespace formats

// Each file holds something that ffmpeg or an image library could open, under an extension that
// says otherwise. The content must match the extension before anything else is done with it; the
// last two rows are refused for the extension itself, although their content is true to it.
TEST(MoteurMedia, NOuvreQueLesFormatsQuIlAnnonce) {
    DossierTemporaire d;
    auto privee = video_courte(d);
    // The playlists name a clip that exists and can be read. If a list were followed, a video
    // would come out, so the refusal cannot be owed to a missing file.
    const std::string liste_hls =
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + privee.string() + "\n#EXT-X-ENDLIST\n";
    const std::string liste_concat = "ffconcat version 1.0\nfile '" + privee.string() + "'\n";
    const std::string contenu_autre = "Le contenu de ce fichier ne correspond pas à son extension.";
    const std::vector<std::tuple<std::string, std::string, std::string>> cas = {
        {"cute_cat.mp4", liste_hls, contenu_autre},
        {"liste.mkv", liste_concat, contenu_autre},
        {"liste.mts", liste_concat, contenu_autre},
        {"document.png", "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n", contenu_autre},
        {"dessin.jpg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
         "height=\"8\"/></svg>",
         contenu_autre},
        {"pixels.jpg", std::string("P6\n2 2\n255\n") + std::string(12, '\x80'), contenu_autre},
        {"matrice.png", "2 2\n1 0\n0 1\n", contenu_autre},
        {"pixels.ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x80'),
         "Type de fichier non pris en charge."},
        {"image.bmp", "BM" + std::string(60, '\0'), "Type de fichier non pris en charge."},
    };
    std::vector<std::string> chemins;
    for (const auto& [nom, contenu, raison] : cas) {
        quorel::test::ecrire_fichier(d / nom, contenu);
        chemins.push_back((d / nom).string());
    }
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    json r = m.post_json("/api/sources", {{"paths", chemins}});
    EXPECT_TRUE(r["sources"].empty()) << r.dump(2);
    ASSERT_EQ(r["ignorees"].size(), cas.size()) << r.dump(2);
    for (std::size_t i = 0; i < cas.size(); ++i) {
        EXPECT_EQ(r["ignorees"][i]["nom"], std::get<0>(cas[i]));
        EXPECT_EQ(r["ignorees"][i]["raison"], std::get<2>(cas[i])) << std::get<0>(cas[i]);
    }

    // A clip that turns into a playlist after it was registered: ffmpeg is
    // told the container, so it reads nothing of what the list names.
    fs::copy_file(privee, d / "change.mp4");
    auto ids = m.ajouter({d / "change.mp4"});
    ASSERT_EQ(ids.size(), 1u);
    // The file keeps its path and its id, but its content is no longer what registration checked.
    // The job has to hold against that on its own.
    quorel::test::ecrire_fichier(d / "change.mp4", liste_hls);
    json fin = m.suivre(m.lancer_tache(ids, d / "sorties", {{"video_widths", {160}}}));
    EXPECT_EQ(fin["state"], "failed") << fin.dump(2);
    EXPECT_TRUE(fin["results"].empty());
    // Either outcome is accepted: a destination that was never created, or one left empty.
    EXPECT_FALSE(fs::exists(d / "sorties") && !fs::is_empty(d / "sorties"));
}

TEST(MoteurMedia, LesPhotosDesTelephonesSontLuesAvecLeurPropreChargeur) {
    DossierTemporaire d;
    std::vector<fs::path> photos;
    for (const std::string nom : {"iphone.heic", "pixel.avif", "web.jxl"})
        photos.push_back(formats::photo_deux_couleurs(d, nom));
    // Green above magenta once its own rotation is applied: 96 wide, 128 high.
    fs::path tournee = formats::photo_deux_couleurs(d, "debout.heic");
    formats::heif_tournee(tournee);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    json formats_annonces = m.get_json("/api/info")["capabilities"]["formats"]["input"];
    // JSON arrays compare entry by entry, so the lists of extensions must match in order as well
    // as in content.
    EXPECT_EQ(formats_annonces["image"], json({"jpg", "jpeg", "png", "webp", "tif", "tiff", "gif",
                                               "heic", "heif", "avif", "jxl"}));
    EXPECT_EQ(formats_annonces["video"],
              json({"mp4", "mov", "m4v", "3gp", "mkv", "webm", "avi", "mts", "m2ts"}));
    auto ids = m.ajouter(photos);
    ASSERT_EQ(ids.size(), 3u);
    // The sources are 128×96, so a width of 64 gives a height of 48. PNG adds no loss of its own,
    // and the differences that remain come from the source formats.
    json fin = m.suivre(m.lancer_tache(ids, d / "sorties", {{"widths", {64}}, {"format", "png"}}));
    ASSERT_EQ(fin["state"], "done") << fin.dump(2);
    ASSERT_EQ(fin["results"].size(), 3u);
    const double attendues[2][3] = {{30, 170, 40}, {200, 40, 150}};
    for (const auto& r : fin["results"]) {
        SCOPED_TRACE(r["file"].get<std::string>());
        EXPECT_EQ(r["width"], 64);
        EXPECT_EQ(r["height"], 48);
        fs::path f = fs::path(fin["output_directory"].get<std::string>()) / r["file"];
        // In the reduced picture the two colours meet at column 32. The squares at columns 10 to
        // 15 and 48 to 53 stay clear of that edge, where scaling blends them.
        auto gauche = formats::couleur_photo(f, 10, 20);
        auto droite = formats::couleur_photo(f, 48, 20);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(gauche[c], attendues[0][c], 12) << "canal " << c;
            EXPECT_NEAR(droite[c], attendues[1][c], 12) << "canal " << c;
        }
    }

    // Its rotation counts as a photo's EXIF orientation does: 200 would
    // enlarge it, and the picture comes out turned.
    json debout = m.suivre(m.lancer_tache(m.ajouter({tournee}), d / "debout",
                                          {{"widths", {48, 200}}, {"format", "png"}}));
    ASSERT_EQ(debout["state"], "done") << debout.dump(2);
    ASSERT_EQ(debout["results"].size(), 1u) << debout.dump(2);
    // Shown 96 wide and 128 high, so a width of 48 gives 64. Without the rotation the same width
    // would give 36.
    EXPECT_EQ(debout["results"][0]["width"], 48);
    EXPECT_EQ(debout["results"][0]["height"], 64);
    fs::path f = fs::path(debout["output_directory"].get<std::string>()) /
                 debout["results"][0]["file"].get<std::string>();
    auto haut = formats::couleur_photo(f, 20, 8);
    auto bas = formats::couleur_photo(f, 20, 50);
    for (int c = 0; c < 3; ++c) {
        // A quarter turn anticlockwise carries the right side to the top, so the second colour,
        // magenta, is expected above and green below. The colours meet at row 32, far from both
        // squares.
        EXPECT_NEAR(haut[c], attendues[1][c], 12) << "canal " << c;
        EXPECT_NEAR(bas[c], attendues[0][c], 12) << "canal " << c;
    }
}

// Sources that have to change colour space and sources that must not, checked by the tags written
// in the output. The BT.2020 clip ends in BT.709 whether it is HLG or SDR, while the smpte170m one
// keeps its own tags, since relabelling it without converting would shift its colours.
TEST(MoteurMedia, UneVideoHdrDevientSdrEtUneSdrGardeSesCouleurs) {
    DossierTemporaire d;
    struct Cas {
        fs::path source;
        std::string primaires, transfert, matrice;
    };
    const std::vector<Cas> cas = {
        {formats::clip_hlg(d), "bt709", "bt709", "bt709"},
        {formats::clip_sdr(d, "sdr.mp4", "bt709"), "bt709", "bt709", "bt709"},
        {formats::clip_bt2020(d), "bt709", "bt709", "bt709"},
        {formats::clip_sdr(d, "ntsc.mp4", "smpte170m"), "smpte170m", "smpte170m", "smpte170m"},
    };
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    fs::path hlg;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.source.filename().string());
        auto ids = m.ajouter({c.source});
        ASSERT_EQ(ids.size(), 1u);
        // The source's name without its extension is used for the folder, so each clip has a
        // destination of its own.
        json fin = m.suivre(m.lancer_tache(ids, d / c.source.stem(), {{"video_widths", {160}}}));
        ASSERT_EQ(fin["state"], "done") << fin.dump(2);
        ASSERT_EQ(fin["results"].size(), 1u);
        fs::path f = fs::path(fin["output_directory"].get<std::string>()) /
                     fin["results"][0]["file"].get<std::string>();
        json v = formats::examen(f, d.chemin())["video"];
        EXPECT_EQ(v["codec_name"], "h264");
        EXPECT_EQ(v["pix_fmt"], "yuv420p");
        EXPECT_EQ(v["color_primaries"], c.primaires);
        EXPECT_EQ(v["color_transfer"], c.transfert);
        EXPECT_EQ(v["color_space"], c.matrice);
        EXPECT_EQ(v["width"], 160);
        EXPECT_EQ(v["height"], 120);
        if (c.source.stem() == "hlg") hlg = f;
    }
    // testsrc's pure green bar, tone-mapped: still green, not the olive
    // (106, 157, 61) that rescaled HLG values give.
    ASSERT_FALSE(hlg.empty());
    // (110, 60) falls on the green bar of the 160×120 picture. The olive of a clip that was only
    // rescaled has a green of 157, which the middle bounds would accept; its red of 106 and blue
    // of 61 are what the limits of 40 reject.
    auto vert = formats::couleur_video(hlg, d.chemin(), 160, 120, 110, 60);
    EXPECT_LT(vert[0], 40);
    EXPECT_GT(vert[1], 140);
    EXPECT_LT(vert[1], 180);
    EXPECT_LT(vert[2], 40);
}

// Dolby Vision goes by its base layer: HDR10 or HLG is tone-mapped as any
// such clip, tagged or not; without a standard base layer (profile 5, or
// none in the stream) the clip is refused, not exported in false colours.
TEST(MoteurMedia, UneVideoDolbyVisionSuitSaCoucheDeBase) {
    DossierTemporaire d;
    struct Cas {
        fs::path source;
        int profil, compatibilite;
        bool convertie;
        bool base = true;
    };
    const std::vector<Cas> cas = {
        {formats::clip_hdr(d, "profil5.mov", "smpte2084"), 5, 0, false},
        {formats::clip_hdr(d, "hdr10.mov", "smpte2084"), 8, 1, true},
        {formats::clip_hdr(d, "hlg.mov"), 8, 4, true},
        {formats::clip_hdr(d, "hdr10-sans-etiquettes.mov", "smpte2084", false), 8, 1, true},
        {formats::clip_hdr(d, "sans-base.mov", "smpte2084"), 8, 1, false, false},
    };
    std::vector<fs::path> sources;
    for (const auto& c : cas) {
        formats::dolby_vision(c.source, c.profil, c.compatibilite, c.base);
        // Checks the fixture through ffprobe before the engine sees it. If the patched record were
        // not recognised, the clips would pass as ordinary HDR and the test would say nothing
        // about Dolby Vision.
        json donnees = formats::examen(c.source, d.chemin())["video"]["side_data_list"];
        ASSERT_EQ(donnees.size(), 1u) << c.source;
        EXPECT_EQ(donnees[0]["side_data_type"], "DOVI configuration record");
        EXPECT_EQ(donnees[0]["dv_profile"], c.profil);
        EXPECT_EQ(donnees[0]["dv_bl_signal_compatibility_id"], c.compatibilite);
        sources.push_back(c.source);
    }
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter(sources);
    ASSERT_EQ(ids.size(), cas.size());
    json fin = m.suivre(m.lancer_tache(ids, d / "sorties", {{"video_widths", {160}}}));
    // Two of the five are refused, but a job counts as done as soon as something was produced; the
    // refusals are listed beside the results.
    ASSERT_EQ(fin["state"], "done") << fin.dump(2);
    std::set<std::string> refusees, converties;
    for (const auto& e : fin["failures"]) {
        refusees.insert(e["nom"].get<std::string>());
        EXPECT_EQ(e["raison"],
                  "Vidéo Dolby Vision sans image de base compatible : elle ne peut pas être "
                  "convertie.");
    }
    for (const auto& r : fin["results"]) {
        const std::string nom = r["source_name"];
        SCOPED_TRACE(nom);
        converties.insert(nom);
        fs::path f = fs::path(fin["output_directory"].get<std::string>()) / r["file"];
        json v = formats::examen(f, d.chemin())["video"];
        EXPECT_EQ(v["pix_fmt"], "yuv420p");
        EXPECT_EQ(v["color_primaries"], "bt709");
        EXPECT_EQ(v["color_transfer"], "bt709");
        EXPECT_EQ(v["color_space"], "bt709");
        // testsrc's pure green bar stays green; rescaled PQ reads (98, 125, 72).
        auto vert = formats::couleur_video(f, d.chemin(), 160, 120, 110, 60);
        EXPECT_LT(vert[0], 40);
        EXPECT_GT(vert[1], 140);
        EXPECT_LT(vert[1], 180);
        EXPECT_LT(vert[2], 40);
    }
    std::set<std::string> attendues[2];
    // The flag serves as an index: names to refuse gather in the first set and names to convert in
    // the second.
    for (const auto& c : cas) attendues[c.convertie].insert(c.source.filename().string());
    EXPECT_EQ(refusees, attendues[false]);
    EXPECT_EQ(converties, attendues[true]);
}

// The stored size misleads in both clips: one carries a rotation, the other has pixels that are
// not square. The engine has to measure, limit and name the widths by what a player shows, and
// write files that need neither correction.
TEST(MoteurMedia, UneVideoEstMesureeTelleQuElleSAffiche) {
    DossierTemporaire d;
    fs::path debout = d / "debout.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "1", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", debout.string()});
    formats::tourner_de_90(debout);
    // ffprobe must see the turn in the patched file, or the test would run on an ordinary clip
    // lying flat.
    ASSERT_EQ(formats::examen(debout, d.chemin())["video"]["side_data_list"][0]["rotation"], -90);
    // 240×180 in pixels a third wider than high, as camcorders store 16:9.
    fs::path large = d / "camescope.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=240x180:rate=25", "-t", "1", "-vf", "setsar=4/3",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", large.string()});
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({debout, large});
    ASSERT_EQ(ids.size(), 2u);
    // Shown 180×320 and 320×180: a width that would enlarge is not made;
    // alone it gives the shown width.
    const std::vector<std::tuple<std::string, std::vector<int>, int, int>> cas = {
        {ids[0], {120, 640}, 120, 214},
        {ids[0], {640}, 180, 320},
        {ids[1], {160, 480}, 160, 90},
        {ids[1], {480}, 320, 180},
    };
    for (const auto& [id, largeurs, largeur, hauteur] : cas) {
        SCOPED_TRACE(std::to_string(largeur) + " de " + id);
        json fin = m.suivre(
            m.lancer_tache({id}, d / (id + std::to_string(largeur)), {{"video_widths", largeurs}}));
        ASSERT_EQ(fin["state"], "done") << fin.dump(2);
        ASSERT_EQ(fin["results"].size(), 1u) << fin.dump(2);
        EXPECT_EQ(fin["results"][0]["width"], largeur);
        EXPECT_EQ(fin["results"][0]["height"], hauteur);
        fs::path f = fs::path(fin["output_directory"].get<std::string>()) /
                     fin["results"][0]["file"].get<std::string>();
        json v = formats::examen(f, d.chemin())["video"];
        EXPECT_EQ(v["width"], largeur);
        EXPECT_EQ(v["height"], hauteur);
        // ffprobe leaves this field out when the file does not say, and that means square pixels
        // as well, hence the default.
        EXPECT_EQ(v.value("sample_aspect_ratio", "1:1"), "1:1");
        EXPECT_FALSE(v.contains("side_data_list")) << "tournée une seconde fois à la lecture";
    }
}

// Containers and frame timings that easily lose synchronisation when converted. Each clip has two
// seconds of pattern and of sound, and the lengths of both tracks in the output are compared with
// that and with each other.
TEST(MoteurMedia, LesVideosDesCamerasEtDesTelephonesRestentSynchrones) {
    DossierTemporaire d;
    const std::vector<std::string> son = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    auto faire = [&](const std::string& nom, std::vector<std::string> video,
                     const std::string& son_code = "aac") {
        // ffmpeg applies options to the next file on its command line, so the order counts: the
        // first -t limits the pattern alone, both inputs come before the encoding options, and the
        // output is last.
        std::vector<std::string> args = {"-t",    "2",  "-f",
                                         "lavfi", "-i", "testsrc=size=320x240:rate=30"};
        args.insert(args.end(), son.begin(), son.end());
        args.insert(args.end(), video.begin(), video.end());
        args.insert(args.end(), {"-c:a", son_code, (d / nom).string()});
        ffmpeg(args);
        return d / nom;
    };
    // The last clip keeps four frames out of each seven and drops the three that follow, so the
    // gaps between frames differ. With vfr the frames keep their own times, where a constant rate
    // would fill the holes with copies.
    const std::vector<fs::path> sources = {
        faire("camescope.mts", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
        faire("camescope.m2ts",
              {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-mpegts_m2ts_mode", "1"}),
        faire("ancien.3gp", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
        // 10-bit 4:2:2 with PCM sound, as cameras record.
        faire("pro.mov", {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"}, "pcm_s16le"),
        // Frames kept irregularly: a variable frame rate, as phones record.
        faire("variable.mp4", {"-vf", "select='lt(mod(n\\,7)\\,4)'", "-fps_mode", "vfr", "-c:v",
                               "libx264", "-pix_fmt", "yuv420p"}),
    };
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter(sources);
    ASSERT_EQ(ids.size(), sources.size());
    json fin = m.suivre(m.lancer_tache(ids, d / "sorties", {{"video_widths", {160}}}), 90s);
    ASSERT_EQ(fin["state"], "done") << fin.dump(2);
    ASSERT_EQ(fin["results"].size(), sources.size()) << fin.dump(2);
    for (const auto& r : fin["results"]) {
        SCOPED_TRACE(r["file"].get<std::string>());
        json e = formats::examen(fs::path(fin["output_directory"].get<std::string>()) / r["file"],
                                 d.chemin());
        EXPECT_EQ(e["video"]["pix_fmt"], "yuv420p");
        EXPECT_EQ(e["video"]["profile"], "High");
        EXPECT_EQ(e["video"]["width"], 160);
        EXPECT_EQ(e["video"]["height"], 120);
        ASSERT_TRUE(e["audio"].is_object());
        EXPECT_EQ(e["audio"]["codec_name"], "aac");
        // ffprobe writes durations as text. A track without one counts as zero and fails the
        // comparison with two seconds.
        const double image = std::stod(e["video"].value("duration", "0"));
        const double son_ = std::stod(e["audio"].value("duration", "0"));
        EXPECT_NEAR(image, 2.0, 0.15);
        EXPECT_NEAR(son_, image, 0.1) << "image et son désynchronisés";
    }
}

namespace confiance {

// The engine's peak of resident memory so far, in KiB.
long pic_memoire_kio(pid_t pid) {
    std::istringstream status(
        quorel::test::lire_fichier("/proc/" + std::to_string(pid) + "/status"));
    // VmHWM only rises during the life of a process, so a reading taken after the work still shows
    // its highest point. stol skips the blanks before the number and stops at the unit.
    for (std::string ligne; std::getline(status, ligne);)
        if (ligne.starts_with("VmHWM:")) return std::stol(ligne.substr(6));
    return -1;
}

constexpr long MIO = 1024;  // in KiB

// Opens a plain TCP connection to the engine, for what an HTTP client would not send. It returns
// -1 on failure; otherwise the caller owns the descriptor and has to close it.
int connecter(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A peer that stops reading must not hang the test.
    timeval cinq{5, 0};
    // After five seconds without room in the socket, send fails, and envoyer takes that as the
    // engine having stopped reading.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &cinq, sizeof cinq);
    return fd;
}

// What the engine sends until it closes the connection, for at most `delai`;
// `ferme` tells whether it did close.
std::string lire_jusqu_a_la_fin(int fd, std::chrono::milliseconds delai, bool& ferme) {
    std::string recu;
    ferme = false;
    auto limite = std::chrono::steady_clock::now() + delai;
    for (;;) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            limite - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return recu;
        pollfd p{fd, POLLIN, 0};
        // A timeout returns with `ferme` still false, so silence is not mistaken for a closed
        // connection.
        if (::poll(&p, 1, static_cast<int>(reste.count())) <= 0) return recu;
        char tampon[4096];
        ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        // Zero is an orderly close and a negative value an error such as a reset. Both mean that
        // the engine has let go of the connection.
        if (n <= 0) {
            ferme = true;
            return recu;
        }
        // Beyond 64 KiB the bytes are read and dropped. Reading has to go on, or the close behind
        // them would never be seen.
        if (recu.size() < 65536) recu.append(tampon, static_cast<std::size_t>(n));
    }
}

// Sends `tete`, then up to `total` bytes of `motif` repeated (each piece
// framed as a chunk when `fragmente`), until the engine stops taking them;
// the bytes it took.
std::size_t envoyer(int fd, const std::string& tete, std::size_t total, const std::string& piece,
                    bool fragmente) {
    std::string morceau = piece;
    if (fragmente) {
        char taille[32];
        // A chunk is its size in hexadecimal, a line end, the bytes and another line end. A piece
        // of 1 MiB is announced as "100000".
        std::snprintf(taille, sizeof taille, "%zx\r\n", piece.size());
        morceau = taille + piece + "\r\n";
    }
    std::size_t envoye = 0;
    auto tout = [&](const std::string& octets) {
        for (std::size_t fait = 0; fait < octets.size();) {
            // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the engine into an error; by default it would raise SIGPIPE and end the
            // whole test program.
            ssize_t n = ::send(fd, octets.data() + fait, octets.size() - fait, MSG_NOSIGNAL);
            if (n <= 0) return false;
            fait += static_cast<std::size_t>(n);
            envoye += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!tout(tete)) return envoye;
    // The count includes the head and the chunk framing, and it is tested between pieces, so the
    // last piece may go past `total`. With a total of 0 the head goes out alone.
    while (envoye < total)
        if (!tout(morceau)) return envoye;
    if (fragmente) tout("0\r\n\r\n");
    return envoye;
}

}  // namespace confiance

// A photo that says little in its header but would make a great deal: 480
// pixels wide and 559,240 high (under the pixel cap), once in 8 bits and once
// in 16. Each is refused before it is decoded, with a French reason; a large
// photo that can be made small is still made, read a strip at a time. The
// engine's peak memory stays far below what those pictures would take.
TEST(MoteurMedia, LaMemoireDUnePhotoSuitCeQuiEstProduit) {
    medias::preparer_vips();
    DossierTemporaire d;
    // 480 × 559,240 is 268,435,200 pixels, or about 805 MB at three bytes each, and twice that in
    // 16 bits. Being all black, the picture compresses to almost nothing, so the size of the file
    // gives no hint of this.
    const auto haute = vips::VImage::black(480, 559240, vips::VImage::option()->set("bands", 3));
    haute.pngsave((d / "haute.png").c_str());
    haute.cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .pngsave((d / "haute16.png").c_str());
    // 144 million pixels, 432 MB once decoded. That is more than the limit checked at the end, so
    // a full decode of this picture would be seen.
    vips::VImage::black(12000, 12000, vips::VImage::option()->set("bands", 3))
        .pngsave((d / "grande.png").c_str());
    ASSERT_LT(fs::file_size(d / "haute.png"), 2u << 20);

    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({d / "haute.png", d / "haute16.png", d / "grande.png"});
    ASSERT_EQ(ids.size(), 3u);
    json fin = m.suivre(m.lancer_tache(ids, d / "sorties", json::object()), 120s);
    EXPECT_EQ(fin["state"], "done") << fin.dump(2);
    ASSERT_EQ(fin["failures"].size(), 2u) << fin.dump(2);
    std::set<std::string> refusees;
    for (const auto& e : fin["failures"]) {
        refusees.insert(e["nom"]);
        EXPECT_EQ(e["raison"],
                  "Image trop lourde à traiter : ses dimensions demandent plus de mémoire que le "
                  "moteur n’en accorde à une photo.");
    }
    EXPECT_EQ(refusees, (std::set<std::string>{"haute.png", "haute16.png"}));
    // All three come from the large photo, with the default widths; the widest, 1920, is last and
    // as high as it is wide.
    ASSERT_EQ(fin["results"].size(), 3u) << fin.dump(2);
    EXPECT_EQ(fin["results"][2]["width"], 1920);
    EXPECT_EQ(fin["results"][2]["height"], 1920);
    const long pic = confiance::pic_memoire_kio(m.pid());
    EXPECT_GT(pic, 0);
    EXPECT_LT(pic, 384 * confiance::MIO);
}

// A link inside a picked folder is not followed, wherever it points: what
// lies outside stays out, and what it names inside is found under its own
// name. A folder picked through a link is the user's own choice and is read.
TEST(MoteurMedia, UnLienDansUnDossierNeFaitRienEntrer) {
    DossierTemporaire d;
    fs::create_directories(d / "choisi" / "sous");
    fs::create_directories(d / "ailleurs");
    auto dedans = photo(d, "choisi/vraie.jpg");
    auto prive = photo(d, "ailleurs/privee.jpg");
    photo(d, "ailleurs/autre.jpg");
    fs::create_symlink(prive, d / "choisi" / "lien-dehors.jpg");
    fs::create_symlink(dedans, d / "choisi" / "sous" / "lien-dedans.jpg");
    fs::create_directory_symlink(d / "ailleurs", d / "choisi" / "dossier-lie");
    // A link to the chosen folder itself, used in the second round of the loop.
    fs::create_directory_symlink(d / "choisi", d / "raccourci");

    Moteur m(d);
    ASSERT_TRUE(m.pret());
    for (const fs::path& dossier : {d / "choisi", d / "raccourci"}) {
        SCOPED_TRACE(dossier.string());
        json r = m.post_json("/api/sources", {{"paths", {dossier.string()}}});
        ASSERT_EQ(r["sources"].size(), 1u) << r.dump(2);
        // The real path, even when the folder was reached through its shortcut, so a file gets the
        // same path either way.
        EXPECT_EQ(r["sources"][0]["path"], fs::canonical(dedans).string());
        std::set<std::string> ignores;
        for (const auto& i : r["ignorees"]) {
            ignores.insert(i["nom"]);
            EXPECT_EQ(i["raison"],
                      "Lien symbolique ignoré : seuls les fichiers qui se trouvent dans le "
                      "dossier sont pris.");
        }
        // The two linked files are reported under their own names. The linked folder is not in
        // this list; it is left out without a message.
        EXPECT_EQ(ignores, (std::set<std::string>{"lien-dehors.jpg", "lien-dedans.jpg"}));
        const std::string texte = r.dump();
        // Neither the files behind the links nor the name of the folder they point to may appear
        // anywhere in the answer.
        EXPECT_EQ(texte.find("ailleurs"), std::string::npos) << texte;
    }
}

// Another user of the computer is answered before the engine reads a byte:
// connections that send nothing (or trickle) get the refusal and the door at
// once, and hold nothing that the owner waits for. The test runs as root and
// plays uid 65534 in a child.
TEST(MoteurMedia, UnAutreUtilisateurEstRefuseAvantQueLeMoteurNeLiseRien) {
    if (geteuid() != 0) GTEST_SKIP() << "il faut être root pour jouer un autre utilisateur";
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    constexpr int CONNEXIONS = 12;
    // The child shares the test's copy of its objects, the engine's among them. It leaves through
    // _exit so that no destructor runs there: Moteur's would kill the engine that the parent is
    // still using.
    pid_t etranger = fork();
    ASSERT_GE(etranger, 0);
    if (etranger == 0) {
        // The order matters: groups first, then the group id, and the user id last, because a
        // process that has given up root can no longer change the others.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        int fds[CONNEXIONS];
        // All twelve are opened before any is read, so they are held at the same time, as by
        // someone trying to use up the engine's connections.
        for (int& fd : fds)
            if ((fd = confiance::connecter(m.port())) < 0) _exit(101);
        // One of them starts a request, a byte at a time.
        (void)::send(fds[0], "G", 1, MSG_NOSIGNAL);
        int refusees = 0;
        for (int fd : fds) {
            bool ferme = false;
            // Counted as refused only when the answer came and the connection was closed too,
            // within three seconds. Eleven of the twelve have sent nothing at all.
            std::string recu = confiance::lire_jusqu_a_la_fin(fd, 3s, ferme);
            refusees += ferme && recu.starts_with("HTTP/1.1 403") &&
                        recu.find("Accès refusé") != std::string::npos;
        }
        // The exit status carries the count to the parent. It is at most 12, so it cannot be
        // confused with 100 or 101, the codes for a failed setup.
        _exit(refusees);
    }
    const auto debut = std::chrono::steady_clock::now();
    // Meanwhile the owner is served.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.get_json("/api/info")["studio_contract_version"], 2);
    auto statut = fin_dans(etranger, 30s);
    ASSERT_TRUE(statut.has_value());
    ASSERT_TRUE(WIFEXITED(*statut));
    EXPECT_EQ(WEXITSTATUS(*statut), CONNEXIONS)
        << "connexions d'un autre utilisateur refusées d'emblée";
    // Refusals given at once take next to no time. If the engine waited for a request first,
    // twelve waits of up to three seconds would go well past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 8s);
}

// Whatever a peer sends is read within bounds: the request line, the headers,
// a body (chunked or compressed) and the time it all takes. The engine
// answers or closes, and its memory does not follow what it was sent.
TEST(MoteurMedia, UneRequeteEstLueDansSesBornes) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    // The memory test compares two peaks, so what the engine needs just to start is not held
    // against it.
    const long pic_depart = confiance::pic_memoire_kio(m.pid());
    // 200 MiB, the same number as the Content-Length of 209715200 announced in one of the cases.
    constexpr std::size_t GRAND = 200u << 20;
    const std::string mio(1u << 20, 'a');
    const std::string hote = "Host: 127.0.0.1\r\n";
    const std::string jeton = "X-Quorel-Token: " + m.jeton() + "\r\n";
    std::string zeros_gzip;
    {
        // 64 MiB of zeros, compressed to a few dozen KiB.
        fs::path brut = d / "zeros";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before gzip opens it.
        std::ofstream(brut) << std::string(64u << 20, '\0');
        pid_t pid = lancer({"/bin/gzip", "-k", "-f", brut.string()}, {});
        attendre(pid);
        zeros_gzip = quorel::test::lire_fichier(d / "zeros.gz");
        fs::remove(brut);
        ASSERT_FALSE(zeros_gzip.empty());
    }
    struct Cas {
        std::string nom, tete;
        std::size_t corps;
        bool fragmente;
        std::string statut;  // the start of the answer; empty: any, or none
    };
    // The compressed case announces its true, small length, so a check on Content-Length lets it
    // in. Only a limit on the bytes that come out of the decompression can give the 413 expected
    // there.
    const Cas cas[] = {
        {"ligne de 200 Mio", "GET /", GRAND, false, ""},
        {"trop d'en-têtes",
         "GET / HTTP/1.1\r\n" + hote +
             [] {
                 std::string e;
                 for (int i = 0; i < 200; ++i) e += "X-" + std::to_string(i) + ": 1\r\n";
                 return e;
             }() +
             "\r\n",
         0, false, "HTTP/1.1 400"},
        {"corps fragmenté sans jeton",
         "POST /nothing HTTP/1.1\r\n" + hote + "Transfer-Encoding: chunked\r\n\r\n", GRAND, true,
         "HTTP/1.1 400"},
        {"corps fragmenté avec jeton",
         "POST /api/sources HTTP/1.1\r\n" + hote + jeton + "Transfer-Encoding: chunked\r\n\r\n",
         GRAND, true, "HTTP/1.1 413"},
        {"corps annoncé trop long",
         "POST /api/sources HTTP/1.1\r\n" + hote + jeton + "Content-Length: 209715200\r\n\r\n",
         GRAND, false, "HTTP/1.1 413"},
        {"corps compressé",
         "POST /api/sources HTTP/1.1\r\n" + hote + jeton +
             "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zeros_gzip.size()) +
             "\r\n\r\n" + zeros_gzip,
         0, false, "HTTP/1.1 413"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        int fd = confiance::connecter(m.port());
        ASSERT_GE(fd, 0);
        std::size_t envoye = confiance::envoyer(fd, c.tete, c.corps, mio, c.fragmente);
        if (c.corps > 0) {
            // Not zero, because bytes waiting in the socket buffers count as sent even if the
            // engine never reads them. 50 MiB leaves ample room for those and is still far from
            // the whole 200.
            EXPECT_LT(envoye, GRAND / 4) << "le moteur a tout lu";
        }
        bool ferme = false;
        // Read even after a send was cut short: the engine may answer before it has received the
        // whole request.
        std::string reponse = confiance::lire_jusqu_a_la_fin(fd, 5s, ferme);
        ::close(fd);
        EXPECT_TRUE(ferme) << reponse;
        if (!c.statut.empty()) {
            EXPECT_TRUE(reponse.starts_with(c.statut)) << reponse;
        }
    }
    // A request that never ends is cut off, however patiently it trickles.
    int fd = confiance::connecter(m.port());
    ASSERT_GE(fd, 0);
    const auto debut = std::chrono::steady_clock::now();
    bool ferme = false;
    confiance::envoyer(fd, "GET / HTTP/1.1\r\n", 0, "", false);
    // A complete header line goes out about every half second, so a limit on silence alone would
    // start again each time. Only a limit on the whole request ends it. The loop gives up after 60
    // rounds, about 30 seconds, past the 20 allowed below.
    for (int i = 0; i < 60 && !ferme; ++i) {
        ::send(fd, "X: 1\r\n", 6, MSG_NOSIGNAL);
        // Serves as the pause between two lines as well as the look for a close; it returns at
        // once when the engine closes.
        confiance::lire_jusqu_a_la_fin(fd, 500ms, ferme);
    }
    ::close(fd);
    EXPECT_TRUE(ferme) << "la requête a pu durer indéfiniment";
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 20s);

    // A margin of 24 MiB is well under the 64 MiB the compressed body expands to and the 200 MiB
    // that others try to send, so keeping any of these whole in memory would show.
    EXPECT_LT(confiance::pic_memoire_kio(m.pid()) - pic_depart, 24 * confiance::MIO);
    EXPECT_EQ(m.get_json("/api/info")["studio_contract_version"], 2);
}

// The job table keeps what a page relies on (every job waiting or running,
// the latest finished ones) and no more: past the cap a new job is refused
// with a French reason, and the oldest finished ones are forgotten.
TEST(MoteurMedia, LaTableDesTachesEstBornee) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    // The engine runs one job at a time, so this long one keeps all those created after it
    // waiting. None can finish by itself and disturb the counts.
    const std::string longue = tache_longue_en_cours(m, d);
    auto ids = m.ajouter({photo(d)});
    ASSERT_EQ(ids.size(), 1u);
    auto creer = [&] {
        return m.post("/api/jobs",
                      json{{"sources", ids}, {"destination", (d / "s").string()}}.dump());
    };
    std::vector<std::string> en_attente;
    // With the long job, these 99 make 100 that are not finished, which is the cap; the next
    // request is the one refused.
    for (int i = 0; i < 99; ++i) {
        auto r = creer();
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
        en_attente.push_back(json::parse(r->body)["id"]);
    }
    auto refus = creer();
    ASSERT_TRUE(refus);
    EXPECT_EQ(refus->status, 429);
    EXPECT_EQ(json::parse(refus->body, nullptr, false)["error"],
              "Trop de tâches en attente : réessayez quand les précédentes seront terminées.");

    // 99 cancelled, then two more: 101 finished jobs, the first is forgotten.
    for (const auto& id : en_attente)
        ASSERT_EQ(m.post_json("/api/jobs/" + id + "/cancel", json::object())["state"], "cancelled");
    for (int i = 0; i < 2; ++i) {
        auto r = creer();
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
        std::string id = json::parse(r->body)["id"];
        ASSERT_EQ(m.post_json("/api/jobs/" + id + "/cancel", json::object())["state"], "cancelled");
        en_attente.push_back(id);
    }
    // Of 101 finished jobs the 100 latest are kept, so the first one cancelled is unknown again
    // while the second still answers.
    EXPECT_EQ(m.get("/api/jobs/" + en_attente[0])->status, 404);
    EXPECT_EQ(m.get_json("/api/jobs/" + en_attente[1])["state"], "cancelled");
    EXPECT_EQ(m.get_json("/api/jobs/" + en_attente.back())["state"], "cancelled");
    // Older than all the others, but still running: being forgotten concerns finished jobs only.
    EXPECT_EQ(m.get_json("/api/jobs/" + longue)["state"], "running");
    EXPECT_EQ(m.post_json("/api/jobs/" + longue + "/cancel", json::object())["state"], "cancelled");
}

}  // namespace
