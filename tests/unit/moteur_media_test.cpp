// The media engine, run for real: the quorel-media executable on a
// free loopback port, with the ffmpeg and ffprobe that sit beside it, making
// variants of media that each test generates (photos with special traits are
// made with libvips).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <vector>
#include <vips/vips8>

#include "medias/moteur.h"
#include "support/outils.h"
#include "support/processus.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorel::test::DossierTemporaire;
using quorel::test::enfants_de;
using quorel::test::processus_mentionnant;

const fs::path BIN = QUOREL_BIN_DIR;

pid_t lancer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::optional<fs::path>& sortie = std::nullopt) {
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        std::string nom = v.substr(0, v.find('='));
        if (!env.contains(nom) && nom != "XDG_PICTURES_DIR" && !nom.starts_with("QUOREL_"))
            variables.push_back(v);
    }
    for (const auto& [nom, valeur] : env) variables.push_back(nom + "=" + valeur);
    std::vector<char*> argv, envp;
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

int attendre(pid_t pid) {
    int statut = 0;
    waitpid(pid, &statut, 0);
    return statut;
}

// Waits for the end of a child for at most `delai`; its wait status if it ended.
std::optional<int> fin_dans(pid_t pid, std::chrono::milliseconds delai) {
    auto limite = std::chrono::steady_clock::now() + delai;
    for (;;) {
        int statut = 0;
        if (waitpid(pid, &statut, WNOHANG) == pid) return statut;
        if (std::chrono::steady_clock::now() >= limite) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {(BIN / "quorel-ffmpeg").string(), "-v", "error", "-y"});
    pid_t pid = lancer(args, {});
    ASSERT_GT(pid, 0);
    int statut = attendre(pid);
    ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "ffmpeg a échoué";
}

json sonde(const fs::path& fichier, const fs::path& tmp) {
    fs::path sortie = tmp / ".sonde.json";
    pid_t pid = lancer({(BIN / "quorel-ffprobe").string(), "-v", "error", "-select_streams", "v:0",
                        "-show_entries", "stream=width,height,codec_name:format=format_name", "-of",
                        "json", fichier.string()},
                       {}, sortie);
    attendre(pid);
    return json::parse(quorel::test::lire_fichier(sortie), nullptr, false);
}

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
        env.emplace("QUOREL_FFMPEG", (BIN / "quorel-ffmpeg").string());
        env.emplace("QUOREL_FFPROBE", (BIN / "quorel-ffprobe").string());
        env.emplace("HOME", maison.chemin().string());
        env.emplace("XDG_CONFIG_HOME", (maison / ".config").string());
        pid_ = lancer(
            {(BIN / "quorel-media").string(), "ui", "--no-open", "--port", std::to_string(port_)},
            env);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(30s);
        pret_ = attendre_que([&] { return static_cast<bool>(client_->Get("/")); }, 10s);
        if (auto page = client_->Get("/")) {
            page_ = page->body;
            std::smatch m;
            if (std::regex_search(page_, m, std::regex("const token='([^']*)'"))) jeton_ = m[1];
        }
    }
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
    void marquer_termine() { termine_ = true; }

    httplib::Result get_sans_jeton(const std::string& chemin) {
        return client_->Get(chemin.c_str());
    }
    httplib::Result get(const std::string& chemin, std::optional<std::string> jeton = {}) {
        return client_->Get(chemin.c_str(), {{"X-Quorel-Token", jeton.value_or(jeton_)}});
    }
    httplib::Result post(const std::string& chemin, const std::string& corps,
                         std::optional<std::string> jeton = {}) {
        return client_->Post(chemin.c_str(), {{"X-Quorel-Token", jeton.value_or(jeton_)}}, corps,
                             "application/json");
    }
    json get_json(const std::string& chemin) {
        auto r = get(chemin);
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json post_json(const std::string& chemin, const json& corps) {
        auto r = post(chemin, corps.dump());
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    std::vector<std::string> ajouter(const std::vector<fs::path>& chemins) {
        json paths = json::array();
        for (const auto& c : chemins) paths.push_back(c.string());
        json r = post_json("/api/sources", {{"paths", paths}});
        std::vector<std::string> ids;
        for (const auto& s : r["sources"]) ids.push_back(s["id"]);
        return ids;
    }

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

fs::path photo(const DossierTemporaire& d, const std::string& nom = "photo.jpg") {
    fs::path f = d / nom;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", f.string()});
    return f;
}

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
    std::string id = moteur.lancer_tache(ids, d / "sorties", {{"video_widths", {1280, 640}}});
    EXPECT_TRUE(attendre_que(
        [&] {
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
    faux[0] = faux[0] == 'a' ? 'b' : 'a';
    for (const std::string& jeton : {std::string(), faux, m.jeton() + "0", m.jeton().substr(1)}) {
        SCOPED_TRACE("jeton « " + jeton + " »");
        std::vector<httplib::Result> reponses;
        reponses.push_back(m.get("/api/info", jeton));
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
    auto sans_entete = m.get_sans_jeton("/api/info");
    ASSERT_TRUE(sans_entete);
    EXPECT_EQ(sans_entete->status, 403);
    EXPECT_EQ(json::parse(sans_entete->body, nullptr, false)["error"],
              "Accès refusé : jeton absent ou invalide.");
    auto bon = m.get("/api/info");
    ASSERT_TRUE(bon);
    EXPECT_EQ(bon->status, 200);
}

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
    quorel::test::ecrire_fichier(d / ".config" / "user-dirs.dirs",
                                 "# réglages\nXDG_PICTURES_DIR=\"$HOME/Photos perso\"\n");
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    EXPECT_EQ(m.get_json("/api/info")["destination"], (d / "Photos perso" / "Quorel").string());
}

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
    EXPECT_EQ(sortie.parent_path(), fs::canonical(d / "sorties"));

    ASSERT_EQ(fin["results"].size(), 3u) << fin.dump(2);
    std::map<std::string, int> largeurs;
    for (const auto& r : fin["results"]) {
        std::string fichier = r["file"];
        SCOPED_TRACE(fichier);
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
            EXPECT_LT(octets.find("moov"), octets.find("mdat"));
        } else {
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

TEST(MoteurMedia, UneTacheQuiNeProduitRienEchoueEnDisantPourquoi) {
    DossierTemporaire d;
    quorel::test::ecrire_fichier(d / "abimee.jpg", "ceci n'est pas une image");
    auto image = photo(d);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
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
    if (!statut) {
        kill(second, SIGKILL);
        attendre(second);
    }
    ASSERT_TRUE(statut) << "deux moteurs écoutent sur le même port";
    EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 1);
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
    auto r = m.post("/api/jobs",
                    json{{"sources", {ids[0]}}, {"destination", d.chemin().string()}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("Source inconnue"), std::string::npos) << r->body;

    EXPECT_EQ(m.post_json("/api/sources/remove", {{"ids", "all"}})["removed"], 1);
    r = m.post("/api/jobs",
               json{{"sources", {ids[1]}}, {"destination", d.chemin().string()}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

TEST(MoteurMedia, UneMauvaiseRequeteDonne400EtUnMessage) {
    DossierTemporaire d;
    auto image = photo(d);
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({image});
    ASSERT_EQ(ids.size(), 1u);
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
    const std::string debut = R"({"sources":)" + src + R"(,"destination":)" + dest;
    struct Cas {
        std::string chemin, corps, erreur;
    };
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

TEST(MoteurMedia, AnnulerTueFfmpegEtMarqueLaTacheAnnulee) {
    DossierTemporaire d;
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    std::string id = tache_longue_en_cours(m, d);
    EXPECT_EQ(m.get_json("/api/jobs/" + id)["state"], "running");

    json reponse = m.post_json("/api/jobs/" + id + "/cancel", json::object());
    EXPECT_EQ(reponse["state"], "cancelled") << reponse.dump(2);
    json apres = m.get_json("/api/jobs/" + id);
    EXPECT_EQ(apres["state"], "cancelled");
    // The variant being made when the cancel came was stopped, not finished.
    EXPECT_TRUE(apres["results"].empty()) << apres.dump(2);
    EXPECT_FALSE(apres.contains("output_directory"));
    EXPECT_TRUE(enfants_de(m.pid()).empty());
    EXPECT_TRUE(processus_mentionnant(d.chemin().string()).empty());
    // No half-written variant stays on the disk.
    for (const auto& e : fs::recursive_directory_iterator(d / "sorties"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".partiel")) << e.path();
    // The engine goes on serving.
    EXPECT_EQ(m.get_json("/api/info")["studio_contract_version"], 2);
}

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
        ASSERT_TRUE(attendre_que([&] { return partiels_dans(d / "sorties"); }, 10s))
            << "ffmpeg writes its variants under a partial name";
        kill(m.pid(), signal);
        auto statut = fin_dans(m.pid(), signal == SIGTERM ? quorel::medias::GRACE_ARRET : 10s);
        ASSERT_TRUE(statut) << "le moteur ne s'est pas arrêté";
        m.marquer_termine();
        if (signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 1) << *statut;
            EXPECT_FALSE(partiels_dans(d / "sorties")) << "nothing half-written stays";
        }
        // The kernel ends the tool with the engine: nothing lets it finish its work.
        EXPECT_TRUE(
            attendre_que([&] { return processus_mentionnant(d.chemin().string()).empty(); }, 2s));
    }
}

TEST(MoteurMedia, SArreteQuandSonParentDisparait) {
    DossierTemporaire d;
    pid_t parent = lancer({"/bin/sleep", "600"}, {});
    ASSERT_GT(parent, 0);
    Moteur m(d, {{"QUOREL_PARENT_PID", std::to_string(parent)}});
    ASSERT_TRUE(m.pret());
    std::this_thread::sleep_for(1200ms);
    ASSERT_FALSE(fin_dans(m.pid(), 0ms)) << "le parent vit encore";
    kill(parent, SIGKILL);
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
    image = image.copy();
    image.set(VIPS_META_ORIENTATION, 6);
    image.jpegsave(f.c_str());
    return f;
}

// A plain sRGB green, stored in Display P3 numbers with the P3 profile embedded.
fs::path photo_p3(const DossierTemporaire& d) {
    preparer_vips();
    fs::path f = d / "verte-p3.jpg";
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
    return vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) != 0;
}

// A photo whose bytes do not compress: its reading shows in the engine's I/O.
fs::path photo_bruitee(const DossierTemporaire& d, const std::string& nom) {
    fs::path f = d / nom;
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
    std::string io = quorel::test::lire_fichier("/proc/" + std::to_string(pid) + "/io");
    auto p = io.find("rchar: ");
    return p == std::string::npos ? -1 : std::stoll(io.substr(p + 7));
}

// Field `n` (counted from 1, as in proc(5)) of a /proc/…/stat file.
long long champ_stat(const fs::path& stat, int n) {
    std::string texte = quorel::test::lire_fichier(stat);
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

// CPU time used by a process so far (user and system), in clock ticks.
long long temps_processeur(pid_t pid) {
    const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
    return champ_stat(stat, 14) + champ_stat(stat, 15);
}

// An ffmpeg that writes down how it was called, and at which niceness, before
// it does its work.
fs::path ffmpeg_temoin(const DossierTemporaire& d) {
    fs::path f = d / "ffmpeg-temoin";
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
    ASSERT_GT(stockee[0], 90) << "la fixture doit être en nombres P3";
    Moteur m(d);
    ASSERT_TRUE(m.pret());
    auto ids = m.ajouter({photo});
    ASSERT_EQ(ids.size(), 1u);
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
        EXPECT_FALSE(medias::a_un_profil(sortie));
    }
}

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
    EXPECT_GE(lus, taille);
    EXPECT_LT(lus, taille * 3 / 2) << "la photo a été lue plus d'une fois";
    EXPECT_TRUE(medias::appels_ffmpeg(d).empty());

    // A video: one ffmpeg writes every width, yielding to the desktop.
    json video = m.suivre(
        m.lancer_tache(m.ajouter({clip}), d / "videos", {{"video_widths", {64, 128, 256}}}));
    ASSERT_EQ(video["state"], "done") << video.dump(2);
    EXPECT_EQ(video["results"].size(), 3u);
    auto appels = medias::appels_ffmpeg(d);
    ASSERT_EQ(appels.size(), 1u);
    EXPECT_EQ(appels[0].substr(0, appels[0].find(' ')), "10") << "niceness";
    EXPECT_EQ(medias::compter(appels[0], " -i "), 1);
    EXPECT_EQ(medias::compter(appels[0], "libx264"), 3);
}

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
        ASSERT_GE(listes[i].size(), listes[i - 1].size());
        EXPECT_TRUE(std::equal(listes[i - 1].begin(), listes[i - 1].end(), listes[i].begin()))
            << "snapshot " << i << " moved a result already listed";
    }
    const auto& fichiers = listes.back();
    for (std::size_t i = 0; i + 2 < fichiers.size(); i += 3) {
        const auto nom = fichiers[i].substr(0, fichiers[i].rfind('-'));
        EXPECT_EQ(fichiers[i], nom + "-160w.jpg");
        EXPECT_EQ(fichiers[i + 1], nom + "-320w.jpg");
        EXPECT_EQ(fichiers[i + 2], nom + "-640w.jpg");
    }
    // The threads that did the work yield to the desktop.
    int ouvriers = 0;
    for (const auto& tache : fs::directory_iterator("/proc/" + std::to_string(m.pid()) + "/task")) {
        if (quorel::test::lire_fichier(tache.path() / "comm") != "libvips worker\n") continue;
        ++ouvriers;
        EXPECT_EQ(medias::niceness(tache.path() / "stat"), 10);
    }
    EXPECT_GT(ouvriers, 0);
}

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
    auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_EQ(reponse["state"], "cancelled") << reponse.dump(2);
    EXPECT_LT(duree, 2s) << "l'annulation a attendu la fin du travail en cours";
    EXPECT_TRUE(reponse["failures"].empty()) << reponse.dump(2);
    EXPECT_LT(reponse["results"].size(), 80u);

    // Nothing works any more, nothing more is written, nothing half-written stays.
    const long long temps = medias::temps_processeur(m.pid());
    std::this_thread::sleep_for(600ms);
    EXPECT_LE(medias::temps_processeur(m.pid()) - temps, 5) << "le moteur travaille encore";
    std::size_t fichiers = 0;
    for (const auto& e : fs::recursive_directory_iterator(d / "sorties")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".partiel")) << e.path();
        fichiers += e.is_regular_file();
    }
    EXPECT_EQ(fichiers, reponse["results"].size());
    EXPECT_EQ(m.get_json("/api/jobs/" + id)["results"].size(), reponse["results"].size());
}

// A second user of the same computer: the test runs as root and becomes uid
// 65534 for the client's side with setpriv.
TEST(MoteurMedia, NeSertQueSonPropreUtilisateur) {
    if (geteuid() != 0) GTEST_SKIP() << "il faut être root pour jouer un autre utilisateur";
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
        args.insert(args.end(), requete.begin(), requete.end());
        pid_t pid = lancer(args, {}, sortie);
        EXPECT_GT(pid, 0);
        attendre(pid);
        return quorel::test::lire_fichier(sortie);
    };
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

}  // namespace
