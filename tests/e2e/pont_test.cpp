// The page bridge in the real main window, against our media engine:
// what the hosted application does with window.quorelMedias, end to end.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/application_essai.h"
#include "support/bus_prive.h"
#include "support/faux_gestionnaire.h"
#include "support/maj_outils.h"
#include "support/outils.h"
#include "support/serveur_pages.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

// The page: phase one on the first load, phase two after a reload.
constexpr const char* PAGE = R"(<!doctype html><meta charset=utf-8><body><script>
const q = window.quorelMedias;
const params = new URLSearchParams(location.search);
const attendre = ms => new Promise(r => setTimeout(r, ms));
async function suivre(id) {
  const fin = Date.now() + 60000;
  for (;;) {
    const s = await q.etat(id);
    if (["done", "failed", "cancelled"].includes(s.state) || Date.now() > fin) return s;
    await attendre(200);
  }
}
// The picture's width; when it does not load, how long it took to fail and
// what a fetch of the same address answers (status, length, first and last
// bytes), to tell a refusal or a partial file from a connection that failed.
function charger(url) {
  const debut = Date.now();
  return new Promise(r => { const i = new Image(); i.onload = () => r(i.naturalWidth);
                            i.onerror = () => fetch(url, {cache: 'no-store'})
                              .then(async f => { const b = new Uint8Array(await f.arrayBuffer());
                                                 r('-1 after ' + (Date.now() - debut) +
                                                   ' ms, status ' + f.status + ', ' + b.length +
                                                   ' bytes from ' + b[0] + ',' + b[1] + ' to ' +
                                                   b[b.length - 2] + ',' + b[b.length - 1]); },
                                    e => r('-1, ' + e));
                            i.src = url; });
}
async function phase1() {
  const infos = await q.infos();
  rapport("infos " + infos.version + " " + JSON.stringify(infos.limites) + " " +
          (typeof infos.destinationProposee) + " " + (infos.capacites.formats !== undefined));
  rapport("avant " + JSON.stringify(q.urlResultat("x", 0)));
  const sources = await q.choisirSources();
  rapport("sources " + sources.map(s => s.nom + ":" + s.type + ":" + (s.ignoree || "")).join(","));
  const photo = sources.find(s => s.type === "image");
  const video = sources.find(s => s.type === "video");
  const id = await q.lancer({sources: [photo.id], destination: params.get("dest"),
                             reglages: {widths: [320]}});
  const fin = await suivre(id);
  rapport("etat " + fin.state + " " + fin.results.length);
  const url = q.urlResultat(id, 0);
  rapport("url " + url.startsWith("https://127.0.0.1:"));
  rapport("image " + await charger(url));
  const dossier = fin.output_directory;
  const fichier = dossier + "/" + fin.results[0].file;
  await q.revelerDansDossier(fichier);
  rapport("revele " + fichier);
  let refus = "";
  try { await q.revelerDansDossier("/etc/passwd"); } catch (e) { refus = e.message; }
  rapport("refus " + refus);
  const long = await q.lancer({sources: [video.id], destination: params.get("dest"), reglages: {}});
  rapport("lance");
  await q.annuler(long);
  rapport("annulation demandee");
  const annule = await suivre(long);
  // A reload aborts the requests still in flight: the report must have arrived first.
  await rapport("annule " + annule.state + (annule.state === "cancelled" ? "" : " " + JSON.stringify(annule)));
  sessionStorage.setItem("tache", id);
  location.reload();
}
async function phase2() {
  const id = sessionStorage.getItem("tache");
  rapport("apres " + JSON.stringify(q.urlResultat(id, 0)));
  await q.etat(id);
  rapport("image2 " + await charger(q.urlResultat(id, 0)));
}
(sessionStorage.getItem("tache") ? phase2() : phase1()).catch(e => rapport("erreur " + e.message));
</script>)";

// The page drives the whole run; the test only reads its reports, matching each by prefix and
// comparing the text after it. The reload at the end of phase one starts phase two, since
// sessionStorage then holds the job's id.
TEST(Pont, DeLaSourceAuResultatPuisApresUnRechargement) {
    // A bus of its own, with a stand-in file manager, inherited by the application.
    BusPrive bus;
    {
        // This inner block ends before the bus goes: the application is destroyed first, then the
        // page server, the file manager and the folder.
        DossierTemporaire medias;
        // A space, accents and an upper-case extension, so that quoting, JSON, file names and URIs
        // all meet them on the way.
        const auto photo = medias / "Photo été.JPG";
        const auto video = medias / "clip.mp4";
        ASSERT_EQ(executer("ffmpeg -loglevel error -f lavfi -i testsrc=size=640x480 -frames:v 1 '" +
                           photo.string() + "'"),
                  0);
        // Thirty seconds at 30 frames a second, 900 frames, give the cancellation time to land
        // before the job is done; ultrafast keeps making the clip itself short.
        ASSERT_EQ(executer("ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30 -t 30 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                           video.string() + "'"),
                  0);
        std::filesystem::create_directories(medias / "exports");
        FauxGestionnaire gestionnaire;

        ServeurPages pages;
        // SCRIPT goes first because PAGE calls rapport() without defining it.
        pages.page("/", std::string(ServeurPages::SCRIPT) + PAGE);
        // The three choices are joined by "|", and the last is never created. The destination
        // enters the query unescaped and is read back by URLSearchParams, so the temporary path
        // must hold no "&", "+", "#" or "%".
        ApplicationEssai app(
            {{"--frontal", pages.adresse() + "?dest=" + (medias / "exports").string()},
             {"--port-moteur", std::to_string(port_libre())},
             {"--dossier-moteur", QUOREL_BIN_DIR},
             {"--choix",
              photo.string() + "|" + video.string() + "|" + (medias / "absent.jpg").string()}});
        // JSON.stringify keeps the order of the keys, so their order counts here as well as their
        // values.
        EXPECT_EQ(
            pages.rapport("infos ", 30s),
            "2 {\"sources\":64,\"exportsParTache\":500,\"variantesParSource\":100} string true");
        // Before any job the address is an empty string; the quotes added by JSON.stringify tell
        // it from undefined.
        EXPECT_EQ(pages.rapport("avant "), "\"\"");
        // Each picked file in order, the one that is missing with the engine's reason.
        EXPECT_EQ(pages.rapport("sources "),
                  "Photo été.JPG:image:,clip.mp4:video:,absent.jpg:image:Fichier introuvable.");
        // One source at one width makes one result.
        EXPECT_EQ(pages.rapport("etat ", 60s), "done 1");
        EXPECT_EQ(pages.rapport("url "), "true");
        // The source is 640 wide, so 320 can only come from the reduced variant; a load that fails
        // reports "-1" and its details instead.
        EXPECT_EQ(pages.rapport("image "), "320") << "the variant asked, by its address";
        // The variant made, in the job's own folder under the destination.
        auto revele = pages.rapport("revele ");
        // Fatal when missing, because the path is dereferenced here and again for the URI below.
        ASSERT_TRUE(revele);
        const std::filesystem::path fichier(*revele);
        EXPECT_EQ(fichier.filename(), "Photo été-320w.jpg");
        EXPECT_EQ(fichier.parent_path().parent_path(), medias / "exports");
        EXPECT_TRUE(std::filesystem::is_regular_file(fichier)) << fichier;
        // Had the call been accepted, the page would have caught nothing and reported an empty
        // text.
        EXPECT_EQ(pages.rapport("refus "), "Dossier non autorisé.");
        EXPECT_TRUE(pages.rapport("lance", 30s));
        EXPECT_TRUE(pages.rapport("annulation demandee", 30s));
        // Longer than the page's own 60 s of polling, so a job that does not stop is reported with
        // its state and not as a mere timeout.
        EXPECT_EQ(pages.rapport("annule ", 90s), "cancelled");
        // Looks only at what has already arrived, to show the page's own exception beside the
        // reports it kept from coming.
        if (auto e = pages.rapport("erreur ", 0ms)) ADD_FAILURE() << *e;
        EXPECT_EQ(pages.rapport("apres "), "\"\"") << "a fresh object after the reload";
        // The page calls etat(id) before asking for the address again; the id alone, kept across
        // the reload, gave an empty one.
        EXPECT_EQ(pages.rapport("image2 ", 30s), "320") << "the folder is released again";
        EXPECT_FALSE(pages.rapport("erreur ", 0ms).has_value());

        auto appels = gestionnaire.appels();
        // The page asked twice, but the refused path must never reach the file manager.
        ASSERT_EQ(appels.size(), 1u);
        // The expected URI is percent-encoded, "Photo%20%C3%A9t%C3%A9-320w.jpg" at its end, and
        // the string is ours to free.
        gchar* uri = g_filename_to_uri(revele->c_str(), nullptr, nullptr);
        EXPECT_EQ(appels[0].first, std::vector<std::string>{uri});
        g_free(uri);
    }
}

}  // namespace
}  // namespace quorel::test
