// The relay: its admission rules as a table, and its exchanges with
// purpose-built engines on loopback, and with our own media engine.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "medias/admission.h"
#include "medias/relais.h"
#include "support/outils.h"
#include "support/serveur_brut.h"
#include "support/serveur_test.h"

namespace quorel::medias {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using test::ServeurTest;

// ---------------------------------------------------------------------------
// libcurl, loaded when first used

bool libcurl_chargee() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process and never loads it,
    // so asking does not change the answer. A handle obtained this way still adds a reference,
    // which dlclose gives back.
    void* deja = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (deja) dlclose(deja);
    return deja != nullptr;
}

// Run as each test is (ctest), in a process of its own: nothing in the
// program's start loads the library, the first call does. Then a whole
// exchange through it, with each sort of argument: a number, a text, a
// function, a 64-bit size, and information through a pointer.
TEST(LibcurlDifferee, ChargeeAuPremierAppelPuisChaqueSorteDArgumentPasse) {
    // This has to come before the first curl call of the test, since from that call on the library
    // stays loaded and the check could not hold.
    EXPECT_FALSE(libcurl_chargee());
    // Written on the server's thread, read here.
    std::mutex verrou;
    std::string corps_recu;
    // The handler keeps references to verrou and corps_recu, so both are declared before the
    // server: locals are destroyed in reverse order, and the server goes first.
    ServeurTest serveur([&](httplib::Server& s) {
        s.Post("/echo", [&](const httplib::Request& r, httplib::Response& reponse) {
            const std::lock_guard l(verrou);
            corps_recu = r.body;
            reponse.status = 201;
            reponse.set_content("bonjour", "text/plain");
        });
    });
    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(libcurl_chargee());
    const std::string url = "http://127.0.0.1:" + std::to_string(serveur.port()) + "/echo";
    const std::string envoye = "12345678";
    std::string recu;
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_URL, url.c_str()), CURLE_OK);
    // "*" turns off proxies for every host, so a proxy variable in the environment cannot divert
    // this loopback exchange.
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_POST, 1L), CURLE_OK);
    // libcurl keeps this pointer and does not copy the text, so envoye has to live until
    // curl_easy_perform has returned.
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_POSTFIELDS, envoye.c_str()), CURLE_OK);
    // Half of it, by a 64-bit size.
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{4}), CURLE_OK);
    // Giving the lambda the type curl_write_callback turns it into a plain function pointer before
    // it goes through the variadic curl_easy_setopt, where no conversion would take place.
    // Returning anything other than taille * n would make the transfer fail with a write error.
    curl_write_callback ecrire = [](char* d, size_t taille, size_t n, void* cible) -> size_t {
        static_cast<std::string*>(cible)->append(d, taille * n);
        return taille * n;
    };
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ecrire), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEDATA, &recu), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
    // CURLINFO_RESPONSE_CODE writes a long through the pointer, so a narrower type here would be
    // overrun. The value has to be read before curl_easy_cleanup, which ends the handle.
    long statut = 0;
    EXPECT_EQ(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut), CURLE_OK);
    curl_easy_cleanup(c);
    EXPECT_EQ(statut, 201);
    EXPECT_EQ(recu, "bonjour");
    {
        const std::lock_guard l(verrou);
        // Eight bytes were offered and the size option said 4, so "12345678" arrives as "1234".
        // Had the 64-bit size been passed on wrongly, the length seen here would differ.
        EXPECT_EQ(corps_recu, "1234");
    }
    EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
}

// ---------------------------------------------------------------------------
// Admission

struct CasAdmission {
    const char* methode;
    const char* chemin;
    // nullopt means that the request has no body at all, which is not the same as Json(nullptr), a
    // body holding a JSON null. The table has a row for each on the sources path, and both are
    // refused.
    std::optional<Json> corps;
    bool accepte;
};

// GoogleTest uses this operator to print the parameter of a row, so that a failure names the
// request instead of showing raw bytes. It has to stay in the namespace of CasAdmission to be
// found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const CasAdmission& c) {
    return os << c.methode << " " << c.chemin << " " << (c.corps ? c.corps->dump() : "<aucun>");
}

// The accents serve the byte-for-byte rule: "é" is C3 A9 and "É" is C3 89 in UTF-8, so the
// "Été.jpg" row differs from this path by a single byte and has to be refused.
const std::string CHOISI = "/home/léa/Images/été.jpg";
const std::string AUTRE_CHOISI = "/home/léa/Vidéos";

// Builds {"paths": [...]}. The elements are Json and not strings, so that rows can slip a number
// or a null among the paths; sources({}) gives an empty array, which is accepted as it holds no
// path outside the chosen ones.
Json sources(std::vector<Json> chemins) {
    return Json{{"paths", Json(std::move(chemins))}};
}

class Admission : public ::testing::TestWithParam<CasAdmission> {};

// Each row runs with a new Etat in which just two paths are chosen. No engine is involved: the
// verdict depends on that list, the method, the path and the body.
TEST_P(Admission, SuitLesRegles) {
    Etat etat;
    etat.chemins_choisis.avec([](auto& c) { c = {CHOISI, AUTRE_CHOISI}; });
    const auto& cas = GetParam();
    EXPECT_EQ(filtrer_requete(etat, cas.methode, cas.chemin, cas.corps), cas.accepte);
}

// Each row gives method, path, body and expected verdict. Two tests meet here: one on the raw
// text, one on the path as routed. "/api/../x" fails the first, while "/api/%2e%2e/x" has no
// literal ".." and routes to "/x", which is not sources, so it passes. "/api/%2Fsources" decodes
// to "/api//sources", then merges to "/api/sources", so its body is checked. The sources check
// holds for GET too: without a body it is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Admission,
    ::testing::Values(
        // Methods: exactly GET or POST.
        CasAdmission{"GET", "/api/info", std::nullopt, true},
        CasAdmission{"POST", "/api/jobs", Json::object(), true},
        CasAdmission{"get", "/api/info", std::nullopt, false},
        CasAdmission{"Post", "/api/jobs", std::nullopt, false},
        CasAdmission{"PUT", "/api/info", std::nullopt, false},
        CasAdmission{"DELETE", "/api/jobs/1", std::nullopt, false},
        CasAdmission{" GET", "/api/info", std::nullopt, false},
        CasAdmission{"GET ", "/api/info", std::nullopt, false},
        CasAdmission{"", "/api/info", std::nullopt, false},
        // Paths, on their raw text.
        CasAdmission{"GET", "/api", std::nullopt, false},
        CasAdmission{"GET", "/api/", std::nullopt, true},
        CasAdmission{"GET", "/apix/info", std::nullopt, false},
        CasAdmission{"GET", "api/info", std::nullopt, false},
        CasAdmission{"GET", "/API/info", std::nullopt, false},
        CasAdmission{"GET", "//api/info", std::nullopt, false},
        CasAdmission{"GET", "/api/../x", std::nullopt, false},
        CasAdmission{"GET", "/api/jobs/..", std::nullopt, false},
        CasAdmission{"GET", "/api/jobs/a?b", std::nullopt, false},
        CasAdmission{"GET", "/api/jobs/a#b", std::nullopt, false},
        CasAdmission{"GET", "/api/a.b", std::nullopt, true},
        CasAdmission{"GET", "/api/%2e%2e/x", std::nullopt, true},
        CasAdmission{"GET", "/api/jobs/0f3a-9c", std::nullopt, true},
        // Sources: only paths the user picked, byte for byte.
        CasAdmission{"POST", "/api/sources", sources({}), true},
        CasAdmission{"POST", "/api/sources", sources({CHOISI}), true},
        CasAdmission{"POST", "/api/sources", sources({CHOISI, AUTRE_CHOISI}), true},
        CasAdmission{"POST", "/api/sources", sources({CHOISI, "/etc/passwd"}), false},
        CasAdmission{"POST", "/api/sources", sources({"/home/léa/Images/Été.jpg"}), false},
        CasAdmission{"POST", "/api/sources", sources({CHOISI + " "}), false},
        CasAdmission{"POST", "/api/sources", sources({CHOISI, 3}), false},
        CasAdmission{"POST", "/api/sources", sources({Json(nullptr)}), false},
        CasAdmission{"POST", "/api/sources", Json{{"paths", CHOISI}}, false},
        CasAdmission{"POST", "/api/sources", Json{{"chemins", Json::array()}}, false},
        CasAdmission{"POST", "/api/sources", Json::array({sources({})}), false},
        CasAdmission{"POST", "/api/sources", Json(nullptr), false},
        CasAdmission{"POST", "/api/sources", std::nullopt, false},
        CasAdmission{"GET", "/api/sources", std::nullopt, false},
        CasAdmission{"GET", "/api/sources", sources({CHOISI}), true},
        // Other engine routes that merely start like it are not sources.
        CasAdmission{"POST", "/api/sources/remove", Json{{"ids", "all"}}, true},
        CasAdmission{"POST", "/api/sourcesx", std::nullopt, true},
        CasAdmission{"POST", "/api/sources%3F", std::nullopt, true},
        // Every spelling that the engine routes to sources is held to the
        // same test: decoded, slashes merged, dot segments resolved,
        // trailing slash ignored.
        CasAdmission{"POST", "/api/%73ources", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/%73ources", sources({CHOISI}), true},
        CasAdmission{"POST", "/api/%73%6F%75%72%63%65%73", std::nullopt, false},
        CasAdmission{"POST", "/api//sources", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/sources/", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/sources//", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/./sources", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/sources/.", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/%2e/sources", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/sources%2F", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/sources%2f", sources({CHOISI}), true},
        CasAdmission{"POST", "/api/%2Fsources", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/x/%2e%2e/sources", sources({"/etc/passwd"}), false},
        CasAdmission{"POST", "/api/%2e%2e/api/sources", sources({"/etc/passwd"}), false},
        CasAdmission{"GET", "/api//sources", std::nullopt, false},
        // A server decodes once: this is "/api/%73ources" to it, no route.
        CasAdmission{"POST", "/api/%2573ources", std::nullopt, true}));

// Decoding comes before the dot segments are resolved: "/api/a/%2E%2E/b" becomes "/api/a/../b",
// then "/api/b". Going up past the root stays at the root, so three ".." after "/api" still give
// "/x". Malformed escapes such as "%zz" or "%4" are kept as they are, and decoding is done once,
// so "%2573" stops at "%73".
TEST(CheminRoute, CommeUnServeurLeRoute) {
    const std::pair<const char*, const char*> cas[] = {
        {"/api/sources", "/api/sources"},   {"/api/%73ources", "/api/sources"},
        {"/api//sources/", "/api/sources"}, {"/api/./sources", "/api/sources"},
        {"/api/a/%2E%2E/b", "/api/b"},      {"/api/%2e%2e/%2e%2e/%2e%2e/x", "/x"},
        {"/api/%zz/%4", "/api/%zz/%4"},     {"/api/%2573", "/api/%73"},
        {"/api/a%20b", "/api/a b"},         {"/", "/"},
    };
    for (const auto& [chemin, route] : cas) EXPECT_EQ(chemin_route(chemin), route) << chemin;
}

// ---------------------------------------------------------------------------
// Exchanges with a purpose-built engine

struct Vue {
    // Copies of what the server received, so they stay valid after the handler has returned and
    // its request is gone.
    std::string methode, cible, corps;
    // nullopt means that the header was absent, and an empty string that it was there with no
    // value. The tests on tokens and on GET requests rely on this difference.
    std::optional<std::string> jeton, type, longueur;
};

// An engine made for the tests: its page carries the token marker, its API
// checks the token and records every request as the engine sees it.
class MoteurDeTest {
  public:
    using Api = std::function<void(const httplib::Request&, httplib::Response&)>;

    // A fixed port lets one engine take the place of another at the same address; with the
    // default, tests ask port() where to connect. The server is built after the other members, as
    // its routes use them.
    explicit MoteurDeTest(std::string jeton, std::uint16_t port = 0, Api api = {})
        : jeton_(std::move(jeton)),
          api_(std::move(api)),
          serveur_([this](httplib::Server& s) { routes(s); }, port) {}

    std::uint16_t port() const { return serveur_.port(); }
    // Replaces the page served at "/" for later requests. An empty text brings back the default
    // page, the one that carries jeton_. The lock is needed because handlers read page_ on the
    // server's threads.
    void page(std::string texte) {
        std::lock_guard lock(m_);
        page_ = std::move(texte);
    }
    // Returns a copy made under the lock, so that a test can go through it while the server goes
    // on recording.
    std::vector<Vue> vues() const {
        std::lock_guard lock(m_);
        return vues_;
    }
    // Gives the requests in order of arrival as "GET /api/info", with the target undecoded. The
    // lock is taken inside vues(), so this must not be called with m_ held.
    std::vector<std::string> cibles() const {
        std::vector<std::string> c;
        for (const auto& v : vues()) c.push_back(v.methode + " " + v.cible);
        return c;
    }

  private:
    // Takes m_ itself, and the mutex is not recursive: a handler has to call this before locking,
    // as the page's handler does. Absent headers are tested apart because get_header_value returns
    // an empty string for them, which would look like an empty header.
    void noter(const httplib::Request& r) {
        const auto entete = [&](const char* nom) -> std::optional<std::string> {
            if (!r.has_header(nom)) return std::nullopt;
            return r.get_header_value(nom);
        };
        std::lock_guard lock(m_);
        vues_.push_back({r.method, r.target, r.body, entete("X-Quorel-Token"),
                         entete("Content-Type"), entete("Content-Length")});
    }
    void routes(httplib::Server& s) {
        s.Get("/", [this](const httplib::Request& r, httplib::Response& res) {
            noter(r);
            std::lock_guard lock(m_);
            res.set_content(
                page_.empty() ? "<script>const token='" + jeton_ + "';</script>" : page_,
                "text/html");
        });
        // The request is recorded before its token is checked, so refused attempts also show up in
        // vues() and cibles(), which is how the renewal tests count them. The has_header test
        // keeps an absent header from passing for an empty token.
        const auto api = [this](const httplib::Request& r, httplib::Response& res) {
            noter(r);
            if (!r.has_header("X-Quorel-Token") || r.get_header_value("X-Quorel-Token") != jeton_) {
                res.status = 403;
                res.set_content(R"({"error":"Jeton refusé."})", "application/json");
                return;
            }
            // Runs once the token is accepted and without holding m_. Requests can arrive at the
            // same time, so an Api that changes shared data has to protect it itself.
            if (api_) return api_(r, res);
            res.set_content(R"({"ok":true})", "application/json");
        };
        // The pattern asks for at least one character after the slash, so "/" stays with the page,
        // which is served without a token check.
        s.Get("/.+", api);
        s.Post("/.+", api);
    }

    mutable std::mutex m_;
    std::string jeton_;
    std::string page_;
    Api api_;
    std::vector<Vue> vues_;
    ServeurTest serveur_;  // last: it stops before the rest goes
};

// GoogleTest builds a new fixture for each test, so etat starts with no token, and whatever a call
// leaves in it is seen by the later calls of the same test alone.
class Relais : public ::testing::Test {
  protected:
    // Points the relay at a port of this machine. The folder is a temporary one with no engine
    // program in it, so when nothing answers on the port, the attempt to launch an engine fails
    // instead of starting a real one.
    ReglagesMoteur sur(std::uint16_t port) {
        ReglagesMoteur r;
        r.port = port;
        // Nothing to launch: the test's server is the engine.
        r.dossier = dossier.chemin();
        return r;
    }
    // Copies the kept token out of etat; nullopt means that none has been kept yet.
    std::optional<std::string> jeton() {
        return etat.jeton.avec([](const auto& j) { return j; });
    }
    // Puts a token in place as if an earlier call had read it, so the next call goes straight to
    // the API without reading the page first.
    void garder_jeton(std::string j) {
        etat.jeton.avec([&](auto& v) { v = std::move(j); });
    }

    test::DossierTemporaire dossier;
    Etat etat;
};

// Two calls make three requests: the page is read once, for the first call, and the second reuses
// the token kept in etat.
TEST_F(Relais, LitLeJetonPuisLeGardePourLesAppelsSuivants) {
    MoteurDeTest moteur("t-1");
    const auto r1 = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
    const auto r2 = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(r1.has_value()) << r1.error();
    ASSERT_TRUE(r2.has_value()) << r2.error();
    EXPECT_EQ(*r1, Json::parse(R"({"ok":true})"));
    EXPECT_EQ(jeton(), "t-1");
    EXPECT_EQ(moteur.cibles(),
              (std::vector<std::string>{"GET /", "GET /api/info", "GET /api/info"}));
}

TEST_F(Relais, JetonPerimeApresRedemarrageDuMoteurEstRenouveleUneFois) {
    std::uint16_t port;
    {
        // The inner scope ends this engine and frees its port, so that the second one can listen
        // at the same address with another token, as a restarted engine would.
        MoteurDeTest premier("avant");
        port = premier.port();
        ASSERT_TRUE(appeler_moteur(etat, sur(port), "GET", "/api/info", std::nullopt));
        ASSERT_EQ(jeton(), "avant");
    }
    MoteurDeTest second("apres", port);
    const auto r = appeler_moteur(etat, sur(port), "POST", "/api/jobs", Json{{"preview", true}});

    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(jeton(), "apres");
    const auto vues = second.vues();
    // The three requests are the attempt with "avant", answered 403, the page read that yields
    // "apres", and the second attempt. The body has to be sent again in full the second time,
    // which the last check of the test confirms.
    ASSERT_EQ(vues.size(), 3u);
    EXPECT_EQ(vues[0].cible, "/api/jobs");
    EXPECT_EQ(vues[0].jeton, "avant");
    EXPECT_EQ(vues[1].cible, "/");
    EXPECT_EQ(vues[1].jeton, std::nullopt);
    EXPECT_EQ(vues[2].cible, "/api/jobs");
    EXPECT_EQ(vues[2].jeton, "apres");
    EXPECT_EQ(vues[2].corps, R"({"preview":true})");
}

// The marker looked for is "const token='", and this page says "const jeton='". The failure is not
// remembered: the second call reads the page again, and without a token no request goes to the
// API.
TEST_F(Relais, PageSansMarqueRelueAChaqueAppel) {
    MoteurDeTest moteur("x");
    moteur.page("<html><script>const jeton='x';</script></html>");
    for (int i = 0; i < 2; ++i) {
        const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "jeton du moteur introuvable");
    }
    EXPECT_EQ(moteur.cibles(), (std::vector<std::string>{"GET /", "GET /"}));
    EXPECT_EQ(jeton(), std::nullopt);
}

// The marker is there but its value has no end, which gives a message distinct from that of a
// missing marker. The direct call to lire_jeton shows that appeler_moteur passes its error on
// unchanged.
TEST_F(Relais, JetonSansApostropheFermanteEstIllisible) {
    MoteurDeTest moteur("x");
    moteur.page("<script>const token='abc");
    const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "jeton du moteur illisible");
    EXPECT_EQ(lire_jeton(sur(moteur.port())).error(), "jeton du moteur illisible");
}

// The token is the text between the first marker and the next apostrophe, neither trimmed nor
// unescaped: in the first row the spaces and the backslash are kept. In the last row the value
// itself contains "const token=", which must not be taken for a new start.
TEST_F(Relais, LireJetonPrendLaPremiereMarqueTelleQuelle) {
    const std::pair<const char*, const char*> pages[] = {
        {"a const token='  é\\x '; const token='autre'", "  é\\x "},
        {"const token=''", ""},
        {"const token='const token='", "const token="},
    };
    for (const auto& [page, attendu] : pages) {
        MoteurDeTest moteur("x");
        moteur.page(page);
        const auto j = lire_jeton(sur(moteur.port()));
        ASSERT_TRUE(j.has_value()) << j.error();
        EXPECT_EQ(*j, attendu);
    }
}

// A 500 page that carries the marker still yields its token: only the text counts here.
TEST_F(Relais, LeStatutDeLaPageNEstPasRegarde) {
    ServeurTest serveur([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("const token='k'", "text/html");
        });
    });
    EXPECT_EQ(lire_jeton(sur(serveur.port())), "k");
}

TEST_F(Relais, UnJetonVideEstEnvoyeVide) {
    // Every connection gets the same page: the token read finds an empty
    // token, and the request's answer is no JSON (null).
    test::ServeurBrut serveur(
        std::string("HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nconst token=''"));
    const auto r = appeler_moteur(etat, sur(serveur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(jeton(), "");
    // The readiness probe connects and sends nothing.
    std::vector<std::string> recus;
    for (auto& r : serveur.recus())
        if (!r.empty()) recus.push_back(r);
    // One page read without a token header, then one API request. The 200 answer leaves no reason
    // to renew the token.
    ASSERT_EQ(recus.size(), 2u);
    EXPECT_TRUE(recus[0].starts_with("GET / HTTP/1.1\r\n")) << recus[0];
    EXPECT_EQ(recus[0].find("X-Quorel-Token"), std::string::npos) << recus[0];
    EXPECT_TRUE(recus[1].starts_with("GET /api/info HTTP/1.1\r\n")) << recus[1];
    // An empty token still has to go out as a header. libcurl takes "Name:" with nothing after it
    // as an order to drop the header, and needs the form "Name;" to send it empty, so this check
    // catches a header built the simple way.
    EXPECT_NE(recus[1].find("\r\nX-Quorel-Token:\r\n"), std::string::npos) << recus[1];
}

// The line break inside this token would end the header and begin another one, X-Injecte. The
// value is refused before anything is sent, so the engine sees the page read and nothing else.
TEST_F(Relais, UnJetonQuiNeTientPasDansUnEnTeteNEstPasEnvoye) {
    MoteurDeTest moteur("x");
    moteur.page("const token='x\r\nX-Injecte: 1'");
    const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid value for header X-Quorel-Token");
    EXPECT_EQ(moteur.cibles(), (std::vector<std::string>{"GET /"}));
}

TEST_F(Relais, DeuxRefusDeSuiteDonnentLeMessageDuMoteur) {
    // Every token is refused: one renewal, then the refusal is the answer.
    MoteurDeTest moteur("jamais", 0);
    // The page hands out "faux" while the engine accepts "jamais", so a renewal cannot succeed.
    // The second refusal ends the call instead of starting another round.
    moteur.page("const token='faux'");
    garder_jeton("ancien");
    const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Jeton refusé.");
    EXPECT_EQ(moteur.cibles(),
              (std::vector<std::string>{"GET /api/info", "GET /", "GET /api/info"}));
    // The renewed token stays in etat although it was refused too; it has replaced "ancien".
    EXPECT_EQ(jeton(), "faux");
}

// The first page read does not count as the renewal: with nothing kept, the order is page,
// request, page, request, then the call gives up. The 403 has no body to take a message from, so
// the general one is returned.
TEST_F(Relais, DeuxRefusSansJetonEnCacheFontDeuxLecturesEtDeuxRequetes) {
    std::mutex m;
    std::vector<std::string> cibles;
    ServeurTest serveur([&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request& r, httplib::Response& res) {
            std::lock_guard lock(m);
            cibles.push_back(r.target);
            res.set_content("const token='k'", "text/html");
        });
        s.Get("/.+", [&](const httplib::Request& r, httplib::Response& res) {
            std::lock_guard lock(m);
            cibles.push_back(r.target);
            res.status = 403;
        });
    });
    const auto r = appeler_moteur(etat, sur(serveur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Erreur de Variantes médias.");
    // The server is still running at this point, so the list is read under the same lock as its
    // handlers use.
    std::lock_guard lock(m);
    EXPECT_EQ(cibles, (std::vector<std::string>{"/", "/api/info", "/", "/api/info"}));
}

struct CasReponse {
    int statut;
    std::string corps;
    // Holds either the value that the caller gets or the error text. Comparing two std::expected
    // checks both which side is filled and what it holds.
    std::expected<Json, std::string> attendu;
};

// Below 400 the caller gets the parsed body, or null when it is not JSON; text after a valid
// value, as in {"a":1} x, spoils the whole. From 400 on, the "error" field is the message if it is
// a string, even an empty one, and the general message is used otherwise. Nesting of 200 levels
// passes, while 100,000 levels give an error even with status 200. No row uses 403, which would
// set off a token renewal.
TEST_F(Relais, ReponsesDuMoteur) {
    const CasReponse cas[] = {
        {200, R"({"a":1})", Json{{"a", 1}}},
        {200, "<html>pas du JSON</html>", Json(nullptr)},
        {200, "", Json(nullptr)},
        {200, R"({"a":1} x)", Json(nullptr)},
        {200, "null", Json(nullptr)},
        {200, "42", Json(42)},
        {204, "", Json(nullptr)},
        {399, R"({"error":"x"})", Json{{"error", "x"}}},
        {500, R"({"error":"Plus de place sur le disque."})",
         std::unexpected("Plus de place sur le disque.")},
        {500, R"({"error":""})", std::unexpected("")},
        {500, R"({"error":3})", std::unexpected("Erreur de Variantes médias.")},
        {500, R"({"error":null})", std::unexpected("Erreur de Variantes médias.")},
        {500, R"({"erreur":"x"})", std::unexpected("Erreur de Variantes médias.")},
        {500, "", std::unexpected("Erreur de Variantes médias.")},
        {500, "Internal Server Error", std::unexpected("Erreur de Variantes médias.")},
        {500, R"(["error"])", std::unexpected("Erreur de Variantes médias.")},
        {404, R"({"error":"Tâche inconnue."})", std::unexpected("Tâche inconnue.")},
        {400, R"({"error":"Réglages invalides.","champ":"x"})",
         std::unexpected("Réglages invalides.")},
        // nested deeper than the page or the engine ever go: no answer at all
        {200, std::string(100'000, '[') + std::string(100'000, ']'),
         std::unexpected("Erreur de Variantes médias.")},
        {500, R"({"error":"x","y":)" + std::string(300, '{') + std::string(300, '}') + "}",
         std::unexpected("Erreur de Variantes médias.")},
        {200, std::string(200, '[') + std::string(200, ']'),
         Json::parse(std::string(200, '[') + std::string(200, ']'))},
    };
    for (const auto& c : cas) {
        // Each row has its own engine, but all accept "k", so the token read in the first round
        // goes on working with the following engines.
        MoteurDeTest moteur("k", 0, [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.statut;
            res.set_content(c.corps, "application/json");
        });
        const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/x", std::nullopt);
        // Only the start of the body is printed, since the longest one here is 200,000 bytes.
        EXPECT_EQ(r, c.attendu) << c.statut << " " << c.corps.substr(0, 80);
    }
}

TEST_F(Relais, UnCorpsEnUtf8InvalideEstLuCommeDuTexte) {
    MoteurDeTest moteur("k", 0, [](const httplib::Request&, httplib::Response& res) {
        // The literal is cut after \xff because a hexadecimal escape takes every hex digit that
        // follows, and the "b" would have become part of it.
        res.set_content(
            "{\"nom\":\"a\xff"
            "b\xe9t\xc3\xa9\"}",
            "application/json");
    });
    const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/x", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Each invalid byte becomes one U+FFFD and the letters around it stay: \xe9 would open a
    // three-byte sequence, but "t" cannot continue it, so "t" is kept. The valid pair C3 A9 comes
    // through as "é".
    EXPECT_EQ((*r)["nom"], "a\uFFFDb\uFFFDt\u00e9");
}

// The comparison is on the dumped text, so a Json type that sorts its keys would fail here by
// putting "alpha" before "zeta". The source is written without spaces because dump() adds none.
TEST_F(Relais, LOrdreDesClesDuMoteurEstGarde) {
    const std::string corps =
        R"({"zeta":1,"alpha":{"m":2,"b":[3,{"y":null,"x":"é"}]},"mu":[],"beta":1.5})";
    MoteurDeTest moteur("k", 0, [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(corps, "application/json");
    });
    const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(), corps);
}

struct CasEnvoi {
    const char* methode;
    std::optional<Json> corps;
    // The fields in "vue" and "vu" are what the engine is expected to receive, as opposed to what
    // the caller passed.
    const char* methode_vue;
    const char* corps_vu;
    bool type_json;
};

// A GET drops its body, even when one is given. A POST without a body, or with a JSON null, sends
// "{}", but false and 0 are real values and go out as they are. The body is written afresh from
// the Json, so the spaces of the last row are gone on arrival while its key order is kept.
TEST_F(Relais, LaRequeteTelleQueLeMoteurLaVoit) {
    const CasEnvoi cas[] = {
        {"GET", std::nullopt, "GET", "", false},
        {"GET", Json{{"a", 1}}, "GET", "", false},
        {"POST", std::nullopt, "POST", "{}", true},
        {"POST", Json(nullptr), "POST", "{}", true},
        {"POST", Json(false), "POST", "false", true},
        {"POST", Json(0), "POST", "0", true},
        {"POST", Json("texte"), "POST", R"("texte")", true},
        {"POST", Json::array(), "POST", "[]", true},
        {"POST", Json::parse(R"({"z":1, "a":[1, "é"], "m":{}})"), "POST",
         R"({"z":1,"a":[1,"é"],"m":{}})", true},
    };
    MoteurDeTest moteur("jeton-7");
    // With the right token already in place, each call makes exactly one request, which the avant
    // + 1 check below depends on.
    garder_jeton("jeton-7");
    for (const auto& c : cas) {
        const auto avant = moteur.vues().size();
        const auto r = appeler_moteur(etat, sur(moteur.port()), c.methode, "/api/jobs/1", c.corps);
        ASSERT_TRUE(r.has_value()) << r.error();
        const auto vues = moteur.vues();
        ASSERT_EQ(vues.size(), avant + 1);
        const auto& v = vues.back();
        SCOPED_TRACE(std::string(c.methode) + " " + (c.corps ? c.corps->dump() : "<aucun>"));
        EXPECT_EQ(v.methode, c.methode_vue);
        EXPECT_EQ(v.cible, "/api/jobs/1");
        EXPECT_EQ(v.jeton, "jeton-7");
        EXPECT_EQ(v.corps, c.corps_vu);
        if (c.type_json) {
            EXPECT_EQ(v.type, "application/json");
            // The length is counted in bytes, not characters: "texte" with its quotes gives 7, and
            // the "é" of the last row counts for two.
            EXPECT_EQ(v.longueur, std::to_string(std::string(c.corps_vu).size()));
        } else {
            EXPECT_EQ(v.type, std::nullopt);
            EXPECT_EQ(v.longueur, std::nullopt);
        }
    }
}

TEST_F(Relais, LeCheminEstEnvoyeTelQuel) {
    MoteurDeTest moteur("k");
    // By default libcurl resolves dot segments in a URL, so "/api/./jobs" would reach the engine
    // as "/api/jobs". The admission rules judge the raw path, so the engine has to receive that
    // same text.
    for (const char* chemin : {"/api/%2e%2e/x", "/api/./jobs", "/api//jobs/", "/api/a%20b"}) {
        ASSERT_TRUE(appeler_moteur(etat, sur(moteur.port()), "GET", chemin, std::nullopt));
        EXPECT_EQ(moteur.vues().back().cible, chemin);
    }
}

// A JSON text of exactly `taille` bytes: one string.
std::string json_de_taille(std::size_t taille) {
    // The two quotes count in the size, hence the - 2. taille must be at least 2, as the unsigned
    // subtraction would wrap below that; 2 gives an empty JSON string.
    return "\"" + std::string(taille - 2, 'a') + "\"";
}

constexpr std::size_t DIX_MIO = 10 * 1024 * 1024;

// The limit is inclusive: a body of exactly 10,485,760 bytes is accepted. The string read from it
// is two bytes shorter, since its quotes are JSON syntax.
TEST_F(Relais, UnCorpsDeDixMioPasse) {
    MoteurDeTest moteur("k", 0, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(json_de_taille(DIX_MIO), "application/json");
    });
    const auto r = appeler_moteur(etat, sur(moteur.port()), "GET", "/api/x", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->get_ref<const std::string&>().size(), DIX_MIO - 2);
}

TEST_F(Relais, UnCorpsDePlusDeDixMioEchoueAvecOuSansLongueurAnnoncee) {
    // Taken from libcurl itself, so the test does not depend on how the installed library words
    // this error.
    const std::string message = curl_easy_strerror(CURLE_FILESIZE_EXCEEDED);
    MoteurDeTest annonce("k", 0, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(json_de_taille(DIX_MIO + 1), "application/json");
    });
    const auto r1 = appeler_moteur(etat, sur(annonce.port()), "GET", "/api/x", std::nullopt);
    ASSERT_FALSE(r1.has_value());
    EXPECT_EQ(r1.error(), message);

    // Chunked: the length is only known once the limit is passed.
    MoteurDeTest morceaux("k", 0, [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/json",
            [envoye = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                const std::string bloc(64 * 1024, 'a');
                // 160 blocks of 65,536 bytes make exactly 10 MiB, which is not above the bound, so
                // a 161st is sent, for 10,551,296 bytes in all, before the stream ends. The client
                // therefore meets the limit before a normal end of the body.
                if (envoye > DIX_MIO + 1) {
                    sink.done();
                    return true;
                }
                envoye += bloc.size();
                return sink.write(bloc.data(), bloc.size());
            });
    });
    // A new Etat holds no token, so this call starts from a page read, as the first one did.
    Etat autre;
    const auto r2 = appeler_moteur(autre, sur(morceaux.port()), "GET", "/api/x", std::nullopt);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), message);
}

// Without a status line, libcurl takes the answer for HTTP/0.9, which it refuses by default. Its
// description reaches the caller unchanged, and the kept token is not dropped, since this is no
// refusal by the engine. The token is set beforehand so that the failing exchange is the API
// request and not the page read.
TEST_F(Relais, UneReponseQuiNEstPasDuHttpDonneLaDescriptionDuClient) {
    test::ServeurBrut serveur(std::string("bonjour\r\n\r\n"));
    garder_jeton("k");
    const auto r = appeler_moteur(etat, sur(serveur.port()), "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Received HTTP/0.9 when not allowed");
    EXPECT_EQ(jeton(), "k");
}

// Nothing listens on this port, so the relay tries to launch the engine from the temporary folder,
// where there is no program to run. The text expected here is the one shown to the caller, word
// for word.
TEST_F(Relais, UnMoteurQuiNePeutDemarrerDonneLeMessageDuSuperviseur) {
    const auto r = appeler_moteur(etat, sur(test::port_libre()), "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Variantes médias n'a pas pu démarrer (No such file or directory (os error 2)).");
}

TEST_F(Relais, UnMoteurQuiNeRepondJamaisEchoueApresSoixanteSecondes) {
    // Built without an answer to give, this server leaves the request waiting, so the test itself
    // lasts at least a minute.
    test::ServeurBrut muet;
    garder_jeton("k");
    const auto debut = std::chrono::steady_clock::now();
    const auto r = appeler_moteur(etat, sur(muet.port()), "GET", "/api/info", std::nullopt);
    const auto duree = std::chrono::steady_clock::now() - debut;
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    // The lower bound catches a time limit that has become too short, and the upper one a second
    // attempt after the first: two waits of a minute would go far beyond 70 seconds.
    EXPECT_GE(duree, 60s);
    EXPECT_LT(duree, 70s);
    EXPECT_EQ(jeton(), "k");
}

TEST_F(Relais, UnProxyDeLEnvironnementNEstJamaisUtilise) {
    test::ServeurBrut proxy(std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"));
    const std::string adresse_proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* nom : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(nom, adresse_proxy.c_str(), 1);
    for (const char* nom : {"no_proxy", "NO_PROXY"}) unsetenv(nom);
    MoteurDeTest moteur("k");
    const std::string url = "http://127.0.0.1:" + std::to_string(moteur.port()) + "/";

    // The same environment does send an ordinary client through the proxy.
    CURL* ordinaire = curl_easy_init();
    curl_easy_setopt(ordinaire, CURLOPT_URL, url.c_str());
    // The unary + turns the lambda into a function pointer, which the variadic call needs. It
    // accepts and discards the body, which would otherwise go to standard output.
    curl_easy_setopt(
        ordinaire, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t t, std::size_t n, void*) { return t * n; });
    ASSERT_EQ(curl_easy_perform(ordinaire), CURLE_OK);
    long statut = 0;
    curl_easy_getinfo(ordinaire, CURLINFO_RESPONSE_CODE, &statut);
    curl_easy_cleanup(ordinaire);
    // 502 is the proxy's answer, not the engine's, which proves that the variables take effect.
    // Without this control, the unchanged connection count below would prove nothing.
    ASSERT_EQ(statut, 502);
    ASSERT_EQ(proxy.connexions(), 1);

    const auto r = appeler_moteur(etat, sur(moteur.port()), "POST", "/api/sources/remove",
                                  Json{{"ids", "all"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(proxy.connexions(), 1);
    // The ordinary client also asked for "/", but its request stopped at the proxy. The single
    // "GET /" here is the relay's own token read.
    EXPECT_EQ(moteur.cibles(), (std::vector<std::string>{"GET /", "POST /api/sources/remove"}));
}

TEST_F(Relais, SeizeRelaisSimultanesReussissent) {
    MoteurDeTest moteur("k", 0, [](const httplib::Request& r, httplib::Response& res) {
        res.set_content(Json{{"cible", r.target}}.dump(), "application/json");
    });
    std::vector<std::future<std::expected<Json, std::string>>> appels;
    for (int i = 0; i < 16; ++i)
        appels.push_back(std::async(std::launch::async, [&, i] {
            return appeler_moteur(etat, sur(moteur.port()), "GET", "/api/jobs/" + std::to_string(i),
                                  std::nullopt);
        }));
    for (int i = 0; i < 16; ++i) {
        const auto r = appels[i].get();
        ASSERT_TRUE(r.has_value()) << r.error();
        // Each answer repeats the target that the engine saw, so a reply handed to the wrong call
        // would be noticed.
        EXPECT_EQ((*r)["cible"], "/api/jobs/" + std::to_string(i));
    }
    EXPECT_EQ(jeton(), "k");
}

// ---------------------------------------------------------------------------
// Our own media engine

class MoteurDeDeveloppement : public ::testing::Test {
  protected:
    void SetUp() override {
        // The engine has to be built before these tests run. A fatal failure here skips the test
        // body, but GoogleTest still calls TearDown, so arreter_moteur can then run with nothing
        // launched.
        ASSERT_TRUE(std::filesystem::exists(QUOREL_BIN_DIR "/quorel-media"));
        reglages.port = test::port_libre();
        reglages.dossier = QUOREL_BIN_DIR;
    }
    // The relay launches the engine through etat, so the same etat is used to stop it and leave no
    // process behind after the test.
    void TearDown() override { arreter_moteur(etat); }

    Etat etat;
    ReglagesMoteur reglages;
};

// Nothing listens on the port at first: this single call has to launch the engine, wait for it,
// read its token and relay the request.
TEST_F(MoteurDeDeveloppement, LanceLeMoteurEtRelaieInfo) {
    const auto r = appeler_moteur(etat, reglages, "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Ties the test to the contract number that the engine announces, so both have to change
    // together.
    EXPECT_EQ((*r)["studio_contract_version"], 2);
    EXPECT_TRUE(r->contains("destination"));
}

// The engine's real token is not known in advance, so the test checks that the call succeeds and
// that the stale value has been replaced.
TEST_F(MoteurDeDeveloppement, UnJetonPerimeEstRenouvele) {
    etat.jeton.avec([](auto& j) { j = "perime"; });
    const auto r = appeler_moteur(etat, reglages, "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_NE(etat.jeton.avec([](const auto& j) { return j; }), "perime");
}

TEST_F(MoteurDeDeveloppement, SeizeRelaisSimultanesReussissent) {
    // This first call launches the engine and leaves its token in etat, so the sixteen that follow
    // test relaying alone and not a simultaneous launch.
    ASSERT_TRUE(appeler_moteur(etat, reglages, "GET", "/api/info", std::nullopt));
    std::vector<std::future<std::expected<Json, std::string>>> appels;
    for (int i = 0; i < 16; ++i)
        appels.push_back(std::async(std::launch::async, [&] {
            return appeler_moteur(etat, reglages, "GET", "/api/info", std::nullopt);
        }));
    for (auto& a : appels) {
        const auto r = a.get();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)["studio_contract_version"], 2);
    }
}

}  // namespace
}  // namespace quorel::medias
