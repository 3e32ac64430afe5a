// The asset server over real HTTPS on loopback, with a client that trusts
// nothing but the server's own certificate.
#include "shell/asset_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "support/boucle_locale.h"
#include "support/outils.h"

namespace quorel::shell {
namespace {

using test::DossierTemporaire;
namespace fs = std::filesystem;

// What `requete` hands back. `status` stays 0 when no answer arrived, for instance after a failed
// TLS handshake, and `code` then says why. A header sent twice keeps its last value only.
struct Reponse {
    long status = 0;
    std::map<std::string, std::string> entetes;  // names in lower case
    std::string corps;
    CURLcode code = CURLE_OK;
};

// Sends one blocking request on a curl handle of its own, so each call opens a new TLS connection.
// `entetes` holds whole "Name: value" lines. The calling thread does nothing else until the answer
// is in, so the server has to answer from other threads.
Reponse requete(const AssetServer& serveur, const std::string& url,
                const std::vector<std::string>& entetes = {}, const std::string& methode = "GET") {
    Reponse r;
    CURL* c = curl_easy_init();
    // The cast is there because curl_blob takes a plain void*; CURL_BLOB_COPY makes curl keep its
    // own copy of the PEM text.
    curl_blob blob{const_cast<char*>(serveur.certificate_pem().data()),
                   serveur.certificate_pem().size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    // Some curl builds have a default directory of system authorities; without this line it would
    // be searched as well as the certificate given above.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    // "*" turns off every proxy, including one named in the environment, so that requests to
    // loopback go straight to the server.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Bounds the whole transfer: a server that never answers shows up as an error in `code` after
    // 30 s instead of hanging the test run.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    // HEAD needs CURLOPT_NOBODY: set through CURLOPT_CUSTOMREQUEST, only the word sent would
    // change, and curl would wait for the body that Content-Length announces.
    if (methode == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (methode != "GET")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methode.c_str());
    curl_slist* liste = nullptr;
    // Appending returns the head of the list, null as long as there are no headers. Curl reads the
    // list during the transfer without copying it, so it is freed only after curl_easy_perform.
    for (const auto& e : entetes) liste = curl_slist_append(liste, e.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corps);
    // The unary + turns the lambda into a plain function pointer, which a variadic function such
    // as curl_easy_setopt needs. Curl passes a size of 1 as second argument, so `n` alone is the
    // byte count; returning anything else would abort the transfer.
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t, size_t n, void* p) {
            static_cast<std::string*>(p)->append(d, n);
            return n;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.entetes);
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* d, size_t, size_t n, void* p) {
            // Called once per header line, which has no terminating zero, hence the explicit
            // length. "Content-Type: image/jpeg\r\n" is stored as "content-type" with the value
            // "image/jpeg"; the status line and the closing blank line have no colon and are
            // passed over.
            std::string ligne(d, n);
            auto deux = ligne.find(':');
            if (deux != std::string::npos) {
                std::string nom = ligne.substr(0, deux);
                // The step through unsigned char matters: std::tolower is undefined for the
                // negative values that a plain char can hold.
                for (auto& ch : nom)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string valeur = ligne.substr(deux + 1);
                while (!valeur.empty() && (valeur.front() == ' ')) valeur.erase(0, 1);
                while (!valeur.empty() && (valeur.back() == '\r' || valeur.back() == '\n'))
                    valeur.pop_back();
                (*static_cast<std::map<std::string, std::string>*>(p))[nom] = valeur;
            }
            return n;
        });
    r.code = curl_easy_perform(c);
    // Read before the cleanup below, which destroys the handle; it gives 0 if no response was
    // received.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(liste);
    curl_easy_cleanup(c);
    return r;
}

// Bytes that differ from one offset to the next, so a shifted range shows.
std::string motif(std::size_t n) {
    std::string s(n, '\0');
    // i * 7 alone would repeat every 256 bytes and hide a shift of that size. The i / 251 term
    // breaks the period: byte 0 is 0, but byte 256 is (1792 + 1) % 256 = 1.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return s;
}

// Starts a fresh server for each test, with `sorties/job` released along with its subfolders and
// `ailleurs` left closed. Tests that need more release it themselves.
class AssetServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = AssetServer::start();
        // A failed assertion in SetUp keeps the test body from running, so the bodies may use
        // `serveur` without testing it for null.
        ASSERT_TRUE(s.has_value()) << s.error();
        serveur = std::move(*s);
        fs::create_directories(dossier / "sorties" / "job" / "sous");
        fs::create_directories(dossier / "ailleurs");
        test::ecrire_fichier(dossier / "sorties" / "job" / "a.jpg", motif(1000));
        // The refusal test searches the bodies it gets for this very text, so the two must stay
        // the same.
        test::ecrire_fichier(dossier / "ailleurs" / "secret.jpg", "hors du dossier");
        ASSERT_TRUE(serveur->allow_directory(dossier / "sorties" / "job", true).has_value());
    }
    // Builds an address without asking whether the file is released or even exists, which lets the
    // refusal cases address forbidden paths.
    std::string url(const fs::path& p) { return serveur->url_for(p.string()); }

    // Declared before the server and so destroyed after it: the folder object outlives everything
    // that may still read from it.
    DossierTemporaire dossier;
    std::unique_ptr<AssetServer> serveur;
};

TEST_F(AssetServerTest, ServesAFileOfAnAllowedFolderWithItsTypeAndCorsHeaders) {
    auto r = requete(*serveur, url(dossier / "sorties" / "job" / "a.jpg"));
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corps, motif(1000));
    EXPECT_EQ(r.entetes["content-type"], "image/jpeg");
    EXPECT_EQ(r.entetes["content-length"], "1000");
    EXPECT_EQ(r.entetes["accept-ranges"], "bytes");
    EXPECT_EQ(r.entetes["access-control-allow-origin"], "*");
    // A page of another origin can read Content-Range only if this header names it.
    const auto expose = r.entetes["access-control-expose-headers"];
    for (const char* h : {"Content-Range", "Content-Length", "Accept-Ranges"})
        EXPECT_NE(expose.find(h), std::string::npos) << expose;
}

TEST_F(AssetServerTest, UrlHasTheExpectedForm) {
    const std::string base = serveur->base_url();
    ASSERT_TRUE(base.starts_with("https://127.0.0.1:" + std::to_string(serveur->port()) + "/"));
    // The base ends in a slash; starting the search at size() - 2 skips that one and finds the
    // slash before the secret. What is cut out is the secret with its final slash: 32 hex digits
    // of 4 bits each, plus 1, hence 33.
    const std::string secret = base.substr(base.rfind('/', base.size() - 2) + 1);
    EXPECT_GE(secret.size(), 33u);  // at least 128 bits in hex, and the slash
    // The slashes of the path are escaped too, so the whole path is a single URL segment. The "é"
    // becomes two escapes, one for each of its UTF-8 bytes.
    EXPECT_EQ(serveur->url_for("/a b/é#?.jpg"), base + "%2Fa%20b%2F%C3%A9%23%3F.jpg");
    // These are the characters that JavaScript's encodeURIComponent leaves as they are, so both
    // sides build the same address for a path.
    EXPECT_EQ(encode_uri_component("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
    EXPECT_EQ(encode_uri_component("%/+&="), "%25%2F%2B%26%3D");
    // A fresh secret per server.
    auto autre = AssetServer::start();
    ASSERT_TRUE(autre.has_value());
    EXPECT_NE((*autre)->base_url().substr(base.find('/', 8)), base.substr(base.find('/', 8)));
}

TEST_F(AssetServerTest, NamesWithSpacesAccentsAndSignsAreServed) {
    // Each sign is a trap: an unescaped "#" would cut the URL short, "?" would start a query, and
    // "%" would be read as the start of an escape.
    const auto nom = dossier / "sorties" / "job" / "Été 100% #1 ?.JPG";
    test::ecrire_fichier(nom, "contenu");
    auto r = requete(*serveur, url(nom));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corps, "contenu");
    EXPECT_EQ(r.entetes["content-type"], "image/jpeg");
}

TEST_F(AssetServerTest, RefusesEverythingOutsideTheScope) {
    fs::create_symlink(dossier / "ailleurs" / "secret.jpg",
                       dossier / "sorties" / "job" / "lien.jpg");
    fs::create_directory_symlink(dossier / "ailleurs",
                                 dossier / "sorties" / "job" / "dossier-lien");
    const auto job = dossier / "sorties" / "job";
    const std::string base = serveur->base_url();
    const std::string mauvais_secret = "https://127.0.0.1:" + std::to_string(serveur->port()) +
                                       "/" + std::string(base.size() - base.find('/', 8) - 2, '0') +
                                       "/";
    using enum AssetRefusal;
    // Each URL with the refusal expected. A file missing outside the scope gives `outside_scope`,
    // not `missing`, so an answer does not reveal what exists there. The ".." parts stay in the
    // URLs because joining paths does not normalise them, and the escaped slashes keep curl from
    // collapsing them.
    const std::vector<std::pair<std::string, AssetRefusal>> cas = {
        // wrong secret, for a file that is released
        {mauvais_secret + encode_uri_component((job / "a.jpg").string()), not_addressed},
        // no secret at all
        {"https://127.0.0.1:" + std::to_string(serveur->port()) + "/" +
             encode_uri_component((job / "a.jpg").string()),
         not_addressed},
        // a folder that was never released
        {url(dossier / "ailleurs" / "secret.jpg"), outside_scope},
        // missing inside the folder, and missing outside it
        {url(job / "absent.jpg"), missing},
        {url(dossier / "ailleurs" / "absent.jpg"), outside_scope},
        // symlinks inside the folder leading out of it
        {url(job / "lien.jpg"), outside_scope},
        {url(job / "dossier-lien" / "secret.jpg"), outside_scope},
        // an encoded "../" climbing out, in both letter cases of the escapes
        {url(job / ".." / ".." / "ailleurs" / "secret.jpg"), outside_scope},
        {base + "%2F" + encode_uri_component(job.relative_path().string()) +
             "%2F%2e%2e%2F%2E%2E%2Failleurs%2Fsecret.jpg",
         outside_scope},
        // the folder itself: no listing
        {url(job), not_a_file},
        {url(job / "sous"), not_a_file},
        // a relative path and a broken escape
        {base + "a.jpg", not_addressed},
        {base + "%2Fa%2", not_addressed},
        {base + "%2Ftmp%00.jpg", not_addressed},
    };
    // The status cannot tell `not_addressed`, `outside_scope` and `not_a_file` apart, all three
    // being 403, so the observer notes the exact reason. It runs on another thread while this one
    // waits for the answer, hence the mutex. It refers to locals of the test, so no request may
    // follow once they are gone.
    std::mutex m;
    std::optional<AssetRefusal> vu;
    serveur->observe([&](const AssetServer::Access& a) {
        std::lock_guard l(m);
        vu = a.refusal;
    });
    for (const auto& [u, attendu] : cas) {
        auto r = requete(*serveur, u);
        // A refusal is a complete HTTP answer, not a dropped connection.
        EXPECT_EQ(r.code, CURLE_OK) << u;
        EXPECT_EQ(r.status, http_status(attendu)) << u;
        {
            std::lock_guard l(m);
            // An empty `vu` equals no refusal, so this also fails if the observer was not called
            // by the time the answer arrived.
            EXPECT_EQ(vu, attendu) << u;
            // Otherwise the refusal of one case could pass for that of the next.
            vu.reset();
        }
        EXPECT_EQ(r.corps.find("hors du dossier"), std::string::npos) << u;
        // Refusals still carry CORS, so the page sees the status.
        EXPECT_EQ(r.entetes["access-control-allow-origin"], "*") << u;
    }
}

TEST_F(AssetServerTest, NonRecursiveFolderDoesNotCoverItsSubfolders) {
    test::ecrire_fichier(dossier / "ailleurs" / "x.png", "x");
    fs::create_directory(dossier / "ailleurs" / "bas");
    test::ecrire_fichier(dossier / "ailleurs" / "bas" / "y.png", "y");
    // Released without its subfolders: `x.png`, directly inside, is served, while `bas/y.png`, one
    // level down, is not.
    ASSERT_TRUE(serveur->allow_directory(dossier / "ailleurs", false).has_value());
    EXPECT_EQ(requete(*serveur, url(dossier / "ailleurs" / "x.png")).status, 200);
    EXPECT_EQ(requete(*serveur, url(dossier / "ailleurs" / "bas" / "y.png")).status, 403);
}

TEST_F(AssetServerTest, EmptyOrRelativeFolderIsRefusedAndNothingIsOpened) {
    const fs::path ancien = fs::current_path();
    // Makes `ailleurs` the current folder, so that "", "." and "../ailleurs" would all lead to
    // `secret.jpg` if they were resolved against it.
    fs::current_path(dossier / "ailleurs");
    for (const char* d : {"", ".", "ailleurs", "./", "../ailleurs"}) {
        auto r = serveur->allow_directory(d, true);
        ASSERT_FALSE(r.has_value()) << d;
        EXPECT_EQ(r.error(), ScopeRefusal::not_absolute);
    }
    EXPECT_FALSE(serveur->allows(dossier / "ailleurs" / "secret.jpg"));
    EXPECT_EQ(requete(*serveur, url(dossier / "ailleurs" / "secret.jpg")).status, 403);
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(ancien);
}

TEST_F(AssetServerTest, FolderReachedThroughLinksIsComparedByItsRealPath) {
    // The folder is released through a symlink: files are tested by their
    // real location, so the release must cover that location.
    fs::create_directory_symlink(dossier / "sorties", dossier / "raccourci");
    ASSERT_TRUE(serveur->allow_directory(dossier / "raccourci" / "job" / "sous", true).has_value());
    // Written by its real path and asked for below through the link: two names for one file.
    test::ecrire_fichier(dossier / "sorties" / "job" / "sous" / "b.png", "b");
    EXPECT_EQ(requete(*serveur, url(dossier / "raccourci" / "job" / "sous" / "b.png")).status, 200);
}

TEST_F(AssetServerTest, RangesGiveExactlyTheBytesAskedFor) {
    const std::string tout = motif(1000);
    struct Cas {
        const char* range;
        long status;
        const char* content_range;
        std::size_t debut, longueur;
    };
    // `debut` and `longueur` give the slice of the file expected as body. Both ends of a range
    // count, so 10-19 is 10 bytes, and "-5" means the last five, 995 to 999. A suffix longer than
    // the file gives all of it, still as 206. The twenty-digit numbers do not fit in 64 bits and
    // make the range invalid rather than unsatisfiable.
    const Cas cas[] = {
        {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        // a range that runs past the end stops at the end
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        // a range that starts past the end cannot be satisfied
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        // the unit is compared without regard to case
        {"Bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"bytes=0-1,", 206, "bytes 0-1/1000", 0, 2},
        // several ranges: the whole file (a server may ignore Range)
        {"bytes=0-1,5-6", 200, "", 0, 1000},
        // an invalid range or another unit is ignored: the whole file
        {"items=0-1", 200, "", 0, 1000},
        {"bytes=5-3", 200, "", 0, 1000},
        {"bytes=0-99999999999999999999", 200, "", 0, 1000},
        {"bytes=99999999999999999999-", 200, "", 0, 1000},
        {"bytes=a-b", 200, "", 0, 1000},
        {"bytes = 0-1", 200, "", 0, 1000},
        {"bytes=", 200, "", 0, 1000},
    };
    for (const auto& c : cas) {
        auto r = requete(*serveur, url(dossier / "sorties" / "job" / "a.jpg"),
                         {std::string("Range: ") + c.range});
        EXPECT_EQ(r.status, c.status) << c.range;
        // Looking up an absent header gives an empty string, which is what the 200 cases expect.
        EXPECT_EQ(r.entetes["content-range"], c.content_range) << c.range;
        EXPECT_EQ(r.entetes["access-control-allow-origin"], "*") << c.range;
        if (c.status != 416) {
            // Compared inside EXPECT_TRUE so that a failure does not print a kilobyte of binary
            // data.
            EXPECT_TRUE(r.corps == tout.substr(c.debut, c.longueur)) << c.range;
            EXPECT_EQ(r.entetes["content-length"], std::to_string(c.longueur)) << c.range;
        }
    }
}

TEST_F(AssetServerTest, RangeInTheMiddleOfALargeFileIsExact) {
    // 24 MiB, that is 25,165,824 bytes.
    const std::size_t taille = 24u << 20;
    const std::string tout = motif(taille);
    const auto video = dossier / "sorties" / "job" / "grand.mp4";
    test::ecrire_fichier(video, tout);
    std::vector<AssetServer::Access> vus;
    std::mutex m;
    serveur->observe([&](const AssetServer::Access& a) {
        std::lock_guard l(m);
        vus.push_back(a);
    });
    // Both bounds are odd, so they line up with no even block size. The answer must hold
    // 17,654,321 - 5,000,003 + 1 = 12,654,319 bytes.
    const std::size_t debut = 5'000'003, fin = 17'654'321;
    auto r = requete(*serveur, url(video),
                     {"Range: bytes=" + std::to_string(debut) + "-" + std::to_string(fin)});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.entetes["content-type"], "video/mp4");
    ASSERT_EQ(r.corps.size(), fin - debut + 1);
    EXPECT_TRUE(r.corps == tout.substr(debut, fin - debut + 1));
    auto entier = requete(*serveur, url(video));
    EXPECT_EQ(entier.status, 200);
    EXPECT_TRUE(entier.corps == tout);
    std::lock_guard l(m);
    // One report per request, in the order sent: first the range, then the whole file.
    ASSERT_EQ(vus.size(), 2u);
    EXPECT_EQ(vus[0].status, 206);
    ASSERT_TRUE(vus[0].range.has_value());
    EXPECT_EQ(vus[0].range->first, debut);
    EXPECT_EQ(vus[0].range->second, fin);
    EXPECT_EQ(vus[1].status, 200);
}

// What feeds a media element goes out at the pace set, after its burst;
// anything else as fast as it is read. Only lower bounds are timed tight: a
// loaded machine makes every answer slower, never a paced one faster.
TEST_F(AssetServerTest, MediaLoadsArePacedAndOthersAreNot) {
    constexpr std::size_t taille = 384 * 1024;
    // A rate and burst small enough to make pacing measurable on a file of 384 KiB.
    serveur->pace_media({.bytes_per_second = 256 * 1024, .burst = 64 * 1024});
    const auto nom = dossier / "sorties" / "job" / "film.mp4";
    test::ecrire_fichier(nom, motif(taille));
    const struct {
        const char* destination;
        bool mesuree;
    } cas[] = {
        {"Sec-Fetch-Dest: video", true},  {"Sec-Fetch-Dest: audio", true},
        {"Sec-Fetch-Dest: image", false}, {"Sec-Fetch-Dest: empty", false},
        {"X-Sans-Destination: 1", false},
    };
    // The limits leave a gap: a paced load takes at least 1.25 s, an unpaced one must stay under 1
    // s. The last case sends no Sec-Fetch-Dest at all and must not be paced.
    for (const auto& c : cas) {
        const auto debut = std::chrono::steady_clock::now();
        auto r = requete(*serveur, url(nom), {c.destination});
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
        ASSERT_EQ(r.code, CURLE_OK) << c.destination;
        EXPECT_EQ(r.corps, motif(taille)) << c.destination;
        // (384 - 64) KiB at 256 KiB/s: 1.25 s at the least.
        if (c.mesuree)
            EXPECT_GE(s, 1.2) << c.destination;
        else
            EXPECT_LT(s, 1.0) << c.destination;
    }
    // A range is paced the same way, and a rate of 0 turns pacing off.
    const auto debut = std::chrono::steady_clock::now();
    // From byte 65536 on, 320 KiB remain; less the burst of 64 KiB, 256 KiB go out at 256 KiB/s,
    // so 1 s at the least. The limit of 0.95 sits just below.
    auto r = requete(*serveur, url(nom), {"Sec-Fetch-Dest: video", "Range: bytes=65536-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.corps, motif(taille).substr(65536));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count(),
              0.95);
    serveur->pace_media({.bytes_per_second = 0, .burst = 0});
    const auto libre = std::chrono::steady_clock::now();
    // The same request as the first case, which pacing held to 1.25 s or more.
    r = requete(*serveur, url(nom), {"Sec-Fetch-Dest: video"});
    EXPECT_EQ(r.corps, motif(taille));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - libre).count(), 1.0);
}

// A run that shows no local file never makes the certificate: the server
// starts on its first connection, which waits in the queue meanwhile and is
// then served.
TEST(AssetServerStartTest, FirstConnectionAsksForTheStartAndIsServedOnceStarted) {
    // Only reserves the port; `make_certificate` and `serve` follow later in the test, as separate
    // steps.
    auto reserve = AssetServer::reserve();
    ASSERT_TRUE(reserve.has_value()) << reserve.error();
    auto& serveur = **reserve;
    DossierTemporaire dossier;
    test::ecrire_fichier(dossier / "a.jpg", "image");
    ASSERT_TRUE(serveur.allow_directory(dossier.chemin(), false).has_value());
    int appels = 0;
    serveur.when_first_connected([&] { ++appels; });
    // Runs the default main context for a given time. The iterations do not block, so the clock is
    // checked again even when no event comes.
    auto tourner = [](std::chrono::milliseconds duree) {
        const auto fin = std::chrono::steady_clock::now() + duree;
        while (std::chrono::steady_clock::now() < fin) g_main_context_iteration(nullptr, FALSE);
    };
    // With nobody connected, 200 ms of main loop must bring neither a call nor a certificate.
    tourner(std::chrono::milliseconds(200));
    EXPECT_EQ(appels, 0);
    EXPECT_EQ(serveur.certificate(), nullptr);

    // A bare TCP connection without TLS: it succeeds although nothing serves yet, because the
    // system queues it on the listening port.
    const int attente = test::connecter_local(serveur.port());
    ASSERT_GE(attente, 0);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (appels == 0 && std::chrono::steady_clock::now() < limite)
        g_main_context_iteration(nullptr, FALSE);
    // The connection is still in the queue; running the loop a little longer shows that it does
    // not set off the callback a second time.
    tourner(std::chrono::milliseconds(100));
    EXPECT_EQ(appels, 1);
    close(attente);

    // The certificate comes before `serve`, and `requete` needs it too, since it is the only one
    // the client trusts.
    ASSERT_TRUE(serveur.make_certificate().has_value());
    ASSERT_TRUE(serveur.serve().has_value());
    auto r = requete(serveur, serveur.url_for((dossier / "a.jpg").string()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corps, "image");
}

// A deferred start that fails (no certificate, or not served) leaves no one
// waiting: the connection that asked for the start, queued meanwhile, and
// every later one are reset at once, not left to their own time-outs.
TEST(AssetServerStartTest, AFailedStartRefusesQueuedAndLaterConnectionsAtOnce) {
    auto reserve = AssetServer::reserve();
    ASSERT_TRUE(reserve.has_value()) << reserve.error();
    auto& serveur = **reserve;
    bool appele = false;
    // Refuses from inside the callback itself, as a start that fails there would.
    serveur.when_first_connected([&] {
        appele = true;
        serveur.refuse_connections();
    });
    // Tells whether the peer ends the connection within 2 s, and closes `fd` in every case. A
    // reset (-1) and an orderly close (0) both count; EAGAIN or EWOULDBLOCK means that the 5 s
    // receive time-out ran out with the connection still open.
    const auto refusee_vite = [](int fd) {
        timeval limite{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
        const auto debut = std::chrono::steady_clock::now();
        char octet;
        const ssize_t lu = recv(fd, &octet, 1, 0);
        // Saved at once, because close() may change errno.
        const int erreur = errno;
        close(fd);
        return lu <= 0 && !(lu < 0 && (erreur == EAGAIN || erreur == EWOULDBLOCK)) &&
               std::chrono::steady_clock::now() - debut < std::chrono::seconds(2);
    };
    const int en_attente = test::connecter_local(serveur.port());
    ASSERT_GE(en_attente, 0);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!appele && std::chrono::steady_clock::now() < limite)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(appele);
    std::atomic<bool> fini{false};
    // From here on this thread blocks in recv, so another one keeps the main context running. It
    // starts only after the loop above has ended, and `fini` is atomic because the two threads
    // share it.
    std::thread boucle([&] {
        while (!fini) g_main_context_iteration(nullptr, FALSE);
    });
    EXPECT_TRUE(refusee_vite(en_attente)) << "the queued connection";
    for (int i = 0; i < 3; ++i) {
        const int plus_tard = test::connecter_local(serveur.port());
        ASSERT_GE(plus_tard, 0);
        EXPECT_TRUE(refusee_vite(plus_tard)) << "a later connection";
    }
    EXPECT_FALSE(serveur.serve().has_value()) << "a refusing server does not serve";
    // Set before the join, which would otherwise wait forever.
    fini = true;
    boucle.join();
}

TEST_F(AssetServerTest, HeadAndCorsPreflight) {
    auto h = requete(*serveur, url(dossier / "sorties" / "job" / "a.jpg"), {}, "HEAD");
    // HEAD announces the length a GET would have, but sends no body.
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.entetes["content-length"], "1000");
    EXPECT_TRUE(h.corps.empty());
    // What a browser sends first when a page of another origin wants to add a Range header;
    // without the permission checked below it would not send the real request.
    auto o = requete(*serveur, url(dossier / "sorties" / "job" / "a.jpg"),
                     {"Origin: https://app.example", "Access-Control-Request-Method: GET",
                      "Access-Control-Request-Headers: range"},
                     "OPTIONS");
    EXPECT_EQ(o.status, 204);
    EXPECT_EQ(o.entetes["access-control-allow-origin"], "*");
    EXPECT_NE(o.entetes["access-control-allow-methods"].find("GET"), std::string::npos);
    EXPECT_EQ(o.entetes["access-control-allow-headers"], "Range");
}

TEST_F(AssetServerTest, EmptyFileAndNamedPipeBlockNothing) {
    test::ecrire_fichier(dossier / "sorties" / "job" / "vide.png", "");
    auto v = requete(*serveur, url(dossier / "sorties" / "job" / "vide.png"));
    EXPECT_EQ(v.status, 200);
    EXPECT_TRUE(v.corps.empty());
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here: a server that did so would hold the request until the client's time-out. It is
    // refused as not being a regular file.
    ASSERT_EQ(mkfifo((dossier / "sorties" / "job" / "tube.mp4").c_str(), 0600), 0);
    EXPECT_EQ(requete(*serveur, url(dossier / "sorties" / "job" / "tube.mp4")).status, 403);
}

// The scope test compares statuses with `http_status` itself and would follow a change in it; here
// the numbers are written out.
TEST(AssetRefusalTest, EachRefusalHasItsStatus) {
    const std::pair<AssetRefusal, int> cases[] = {
        {AssetRefusal::not_addressed, 403},
        {AssetRefusal::outside_scope, 403},
        {AssetRefusal::missing, 404},
        {AssetRefusal::not_a_file, 403},
        {AssetRefusal::range_unsatisfiable, 416},
    };
    for (const auto& [refusal, status] : cases)
        EXPECT_EQ(http_status(refusal), status) << static_cast<int>(refusal);
}

// None of these files exist: the type comes from the name alone, and a name without extension gets
// the generic binary type.
TEST(ContentTypeTest, FollowsTheExtensionInAnyCase) {
    EXPECT_EQ(content_type_for("/a/IMG_0001.JPG"), "image/jpeg");
    EXPECT_EQ(content_type_for("/a/b.jpeg"), "image/jpeg");
    EXPECT_EQ(content_type_for("/a/b.PNG"), "image/png");
    EXPECT_EQ(content_type_for("/a/b.webp"), "image/webp");
    EXPECT_EQ(content_type_for("/a/b.mp4"), "video/mp4");
    EXPECT_EQ(content_type_for("/a/b.M4V"), "video/mp4");
    EXPECT_EQ(content_type_for("/a/b.mov"), "video/quicktime");
    EXPECT_EQ(content_type_for("/a/sans-extension"), "application/octet-stream");
}

}  // namespace
}  // namespace quorel::shell
