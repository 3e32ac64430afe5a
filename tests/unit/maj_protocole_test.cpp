// The protocol against a real HTTPS server on loopback, with installers
// signed by the minisign tool.
#include <gtest/gtest.h>

#include "main/mise_a_jour/protocole.h"
#include "support/maj_outils.h"

using namespace quorel::maj;
using quorel::test::ClesMinisign;
using quorel::test::DossierTemporaire;
using quorel::test::ServeurMaj;
using namespace std::string_literals;

namespace {

// Drives the updater's check and its download-and-install step against a local HTTPS server. A
// test first registers the server's answers, then builds an updater from configuration() and
// options(), calls verifier or telecharger_et_installer, and compares the result with what was
// left behind: the requests the server saw, the helper's journal and copy, and the temporary
// folder. Each test has its own keys, server and folders, so none of these traces carries over to
// the next test.
class MajProtocole : public ::testing::Test {
  protected:
    // The public half goes into the updater's settings, so only what this pair signs should be
    // accepted.
    ClesMinisign cles;
    ServeurMaj serveur;
    // The updater works in tmp and the fake helper writes in outils. Keeping them apart lets a
    // test demand an empty tmp while still reading the helper's journal.
    DossierTemporaire tmp, outils;

    quorel::Configuration configuration(const std::vector<std::string>& chemins,
                                        const std::string& extra = "") {
        quorel::Configuration c;
        c.product_name = "Quorel";
        c.version = "0.2.4";
        c.updater_settings = serveur.reglages(chemins, cles.publique_base64(), extra);
        return c;
    }
    OptionsMaj options(Plateforme p = plateforme_linux()) {
        OptionsMaj o;
        o.plateforme = std::move(p);
        // The server's own certificate is made an authority here, or the TLS connection would be
        // refused.
        o.autorites = serveur.certificat();
        o.dossier_temporaire = tmp.chemin();
        o.installation.assistant = {quorel::test::faux_assistant(outils).string()};
        // As root the helper is started directly, without pkexec in front.
        o.installation.root = true;
        return o;
    }
    Actualisateur actualisateur(const std::vector<std::string>& chemins,
                                Plateforme p = plateforme_linux()) {
        auto a = construire_actualisateur(configuration(chemins), options(std::move(p)));
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(a) << (a ? "" : a.error());
        return *a;
    }
    // plateformes is the inside of the platforms object: results of entree(), joined by commas
    // when there are several.
    std::string manifeste(const std::string& version, const std::string& plateformes) {
        return R"({"version":")" + version + R"(","notes":"n","pub_date":"2024-06-01T08:30:00Z",)" +
               R"("platforms":{)" + plateformes + "}}";
    }
    // Nothing is escaped here, so each argument must already be valid inside a JSON string.
    std::string entree(const std::string& cle, const std::string& chemin,
                       const std::string& signature) {
        return "\"" + cle + R"(":{"url":")" + serveur.adresse(chemin) + R"(","signature":")" +
               signature + "\"}";
    }
};

}  // namespace

TEST_F(MajProtocole, VerificationDesPoints) {
    // One signature serves all rows because verifier passes it along without checking it: /pre
    // announces 0.2.5-rc.1 beside a signature that names 0.2.5 and still counts as an update.
    const std::string sig = cles.signer("x", "version:0.2.5");
    serveur.repondre("/vide", {204, ""});
    serveur.repondre("/erreur", {500, "boum"});
    serveur.repondre("/egale", {200, manifeste("0.2.4", entree("linux-x86_64", "/i", sig))});
    serveur.repondre("/basse", {200, manifeste("0.1.9", entree("linux-x86_64", "/i", sig))});
    serveur.repondre("/v", {200, manifeste("v0.2.5", entree("linux-x86_64", "/sans", sig))});
    serveur.repondre("/deux",
                     {200, manifeste("0.2.5", entree("linux-x86_64", "/sans", sig) + "," +
                                                  entree("linux-x86_64-deb", "/avec", sig))});
    serveur.repondre("/windows",
                     {200, manifeste("0.2.5", entree("windows-x86_64-nsis", "/nsis", sig) + "," +
                                                  entree("linux-x86_64", "/l", sig))});
    serveur.repondre(
        "/date", {200, R"({"version":"0.2.5","pub_date":"1er juin","url":"u","signature":"s"})"});
    serveur.repondre("/pre", {200, manifeste("0.2.5-rc.1", entree("linux-x86_64", "/rc", sig))});
    serveur.repondre("/maj/linux/x86_64/0.2.4.json",
                     {200, manifeste("0.2.5", entree("linux-x86_64-deb", "/var", sig))});
    struct Cas {
        const char* nom;
        std::vector<std::string> points;
        Plateforme plateforme;
        int attendu;  // 0 error, 1 none, 2 update
        // Path only; the full address is built from it at comparison, since it depends on the
        // running server.
        std::string url;
    } const cas[] = {
        {"204 avant un bon point", {"/vide", "/v"}, plateforme_linux(), 1, ""},
        {"erreur puis bon point", {"/erreur", "/v"}, plateforme_linux(), 2, "/sans"},
        {"version égale", {"/egale"}, plateforme_linux(), 1, ""},
        {"version plus basse", {"/basse"}, plateforme_linux(), 1, ""},
        {"v en tête", {"/v"}, plateforme_linux(), 2, "/sans"},
        {"deux clés", {"/deux"}, plateforme_linux(), 2, "/avec"},
        {"valeurs Windows", {"/windows"}, plateforme_windows(), 2, "/nsis"},
        {"aucune entrée pour Windows", {"/v"}, plateforme_windows(), 0, ""},
        {"date illisible", {"/date"}, plateforme_linux(), 0, ""},
        {"pré-version", {"/pre"}, plateforme_linux(), 2, "/rc"},
        {"variables",
         {"/maj/{{target}}/%7B%7Barch%7D%7D/{{current_version}}.json"},
         plateforme_linux(),
         2,
         "/var"},
        {"404 seulement", {"/absent"}, plateforme_linux(), 0, ""},
    };
    for (const auto& c : cas) {
        auto r = verifier(actualisateur(c.points, c.plateforme));
        int obtenu = !r ? 0 : (!*r ? 1 : 2);
        ASSERT_EQ(obtenu, c.attendu) << c.nom << (r ? "" : " : " + r.error());
        if (obtenu == 2) {
            EXPECT_EQ((*r)->url, serveur.adresse(c.url)) << c.nom;
            // Wrapping the literal in std::string compares the characters; two plain C strings
            // would compare as pointers.
            EXPECT_EQ((*r)->version, c.nom == std::string("pré-version") ? "0.2.5-rc.1" : "0.2.5");
            EXPECT_EQ((*r)->version_courante, "0.2.4");
        }
    }
    // 204 stopped the loop: the endpoint after it was never asked.
    auto vus = serveur.requetes();
    // The three requests come from the rows that try /erreur first, that use /v alone, and that
    // use it for Windows. A fourth would mean that the row starting with /vide went on after its
    // 204.
    EXPECT_EQ(std::count_if(vus.begin(), vus.end(), [](auto& r) { return r.chemin == "/v"; }), 3);
    for (const auto& r : vus) {
        EXPECT_EQ(r.accept, "application/json");
        EXPECT_EQ(r.agent, "quorel-mise-a-jour/0.2.4");
    }
}

TEST_F(MajProtocole, CertificatNonReconnuSansAutoriteDeTest) {
    serveur.repondre("/v", {200, manifeste("0.2.5", entree("linux-x86_64", "/i", "s"))});
    auto o = options();
    // The updater can still be built without the test authority; it is the connection that fails,
    // before any HTTP request reaches the server.
    o.autorites.reset();
    auto a = construire_actualisateur(configuration({"/v"}), o);
    ASSERT_TRUE(a);
    EXPECT_FALSE(verifier(*a));
    EXPECT_TRUE(serveur.requetes().empty());
}

TEST_F(MajProtocole, ReglagesInutilisables) {
    // An empty endpoint list and an unreadable public key are both refused at construction, so no
    // unusable updater ever gets as far as the network.
    EXPECT_FALSE(construire_actualisateur(configuration({}), options()));
    auto c = configuration({"/v"});
    c.updater_settings = serveur.reglages({"/v"}, "pas une clé");
    EXPECT_FALSE(construire_actualisateur(c, options()));
}

TEST_F(MajProtocole, TelechargementVerificationInstallation) {
    const std::string paquet = quorel::test::paquet_debian_essai();
    const std::string nsis = "MZ" + std::string(5000, 'n');
    ClesMinisign autres;
    serveur.repondre("/paquet.deb", {200, paquet, "application/octet-stream"});
    // Served with one byte more than what was signed.
    serveur.repondre("/modifie.deb", {200, paquet + "x", "application/octet-stream"});
    serveur.repondre("/setup.exe", {200, nsis, "application/octet-stream"});
    serveur.repondre("/vide.zip", {200, std::string("PK\x05\x06", 4) + std::string(18, '\0'),
                                   "application/zip"});
    serveur.repondre("/fragmente.deb", {200, paquet, "application/octet-stream", true});
    // The signature covers the whole archive as downloaded, not the package inside it.
    const std::string zip = quorel::test::archive_zip({{"notes.txt", "n"}, {"quorel.deb", paquet}});
    serveur.repondre("/paquet.zip", {200, zip, "application/zip"});
    // `erreur` empty: installed. Otherwise the text says which stage stopped it.
    struct Cas {
        const char* nom;
        std::string chemin;
        std::string signature;
        std::string erreur;
    } const cas[] = {
        {"paquet signé", "/paquet.deb", cles.signer(paquet, "timestamp:1\tversion:0.2.5"), ""},
        {"paquet envoyé par morceaux", "/fragmente.deb", cles.signer(paquet, "version:0.2.5"), ""},
        {"paquet dans une archive ZIP", "/paquet.zip", cles.signer(zip, "version:0.2.5"), ""},
        {"archive héritée", "/paquet.zip", cles.signer(zip, "version:0.2.5", true), ""},
        {"signature héritée sans version", "/paquet.deb", cles.signer(paquet, "a", true), ""},
        {"autre clé", "/paquet.deb", autres.signer(paquet, "version:0.2.5"),
         "La mise à jour est signée par une autre clé."},
        {"autre version", "/paquet.deb", cles.signer(paquet, "version:0.2.6"),
         "La signature ne correspond pas à la version annoncée."},
        {"paquet modifié", "/modifie.deb", cles.signer(paquet, "version:0.2.5"),
         "Signature de la mise à jour invalide."},
        {"404", "/absent.deb", cles.signer(paquet, "version:0.2.5"),
         "Le téléchargement de la mise à jour a échoué (HTTP 404)."},
        {"installateur Windows", "/setup.exe", cles.signer(nsis, "version:0.2.5"),
         "Ce programme d'installation Windows ne peut pas servir sur ce système."},
        {"ZIP sans installateur", "/vide.zip",
         cles.signer(std::string("PK\x05\x06", 4) + std::string(18, '\0'), "version:0.2.5"),
         "L'archive ne contient pas de programme d'installation."},
    };
    // No answer is registered for /v and none is needed: each MiseAJour is filled in by hand, so
    // the manifest is not fetched.
    auto a = actualisateur({"/v"});
    for (const auto& c : cas) {
        // Clears the previous row's trace, or the journal check below would pass on old evidence.
        // Removing a file that is not there is no error.
        std::filesystem::remove(outils / "journal");
        MiseAJour m{.version = "0.2.5",
                    .version_courante = "0.2.4",
                    .url = serveur.adresse(c.chemin),
                    .signature = c.signature};
        auto r = telecharger_et_installer(a, m);
        const bool reussite = c.erreur.empty();
        EXPECT_EQ(r.has_value(), reussite) << c.nom << (r ? "" : " : " + r.error());
        if (!r) {
            EXPECT_EQ(r.error(), c.erreur) << c.nom;
        }
        // The install helper was given the package, and only a verified one.
        EXPECT_EQ(std::filesystem::exists(outils / "journal"), reussite) << c.nom;
        if (reussite) {
            // Holds for the ZIP rows as well: the helper gets the extracted package, not the
            // archive.
            EXPECT_EQ(quorel::test::lire_fichier(outils / "copie"), paquet);
        }
        // Nothing is left in, and nothing unverified ever reached, the temporary folder.
        EXPECT_TRUE(std::filesystem::is_empty(tmp.chemin())) << c.nom;
    }
    for (const auto& r : serveur.requetes()) {
        EXPECT_EQ(r.accept, "application/octet-stream");
        EXPECT_EQ(r.agent, "quorel-mise-a-jour/0.2.4");
    }
    // Other key, other version: refused before the download is even asked for.
    const auto vues = serveur.requetes();
    // Four rows name this path, but only the two with an acceptable signature download it. The
    // signature's key and version are thus checked ahead of the transfer, its match with the bytes
    // after it.
    EXPECT_EQ(std::count_if(vues.begin(), vues.end(),
                            [](const auto& r) { return r.chemin == "/paquet.deb"; }),
              2);
    // A download address that is not https is refused before any request.
    MiseAJour m{.version = "0.2.5",
                .url = "http://127.0.0.1:9/paquet.deb",
                .signature = cles.signer(paquet, "v")};
    auto r = telecharger_et_installer(a, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Adresse de mise à jour non sécurisée.");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.chemin()));
}

TEST_F(MajProtocole, TailleLimiteDuTelechargement) {
    const std::string paquet = quorel::test::paquet_debian_essai();
    const std::string signature = cles.signer(paquet, "version:0.2.5");
    serveur.repondre("/annonce.deb", {200, paquet, "application/octet-stream"});
    serveur.repondre("/fragmente.deb", {200, paquet, "application/octet-stream", true});
    // The limit is inclusive: a package of exactly that size installs, one byte less refuses it.
    // Both ways of sending are tried, because a fragmented answer has no announced length and has
    // to be counted as it arrives.
    struct Cas {
        const char* chemin;
        std::uint64_t limite;
        bool reussite;
    } const cas[] = {
        {"/annonce.deb", paquet.size(), true},
        {"/annonce.deb", paquet.size() - 1, false},  // Content-Length says so at once
        {"/fragmente.deb", paquet.size(), true},
        {"/fragmente.deb", paquet.size() - 1, false},  // the received bytes pass it
        {"/fragmente.deb", 100, false},
    };
    for (const auto& c : cas) {
        auto config = configuration({"/v"});
        config.update_size_limit = c.limite;
        auto a = construire_actualisateur(config, options());
        ASSERT_TRUE(a);
        std::filesystem::remove(outils / "journal");
        MiseAJour m{.version = "0.2.5", .url = serveur.adresse(c.chemin), .signature = signature};
        auto r = telecharger_et_installer(*a, m);
        EXPECT_EQ(r.has_value(), c.reussite) << c.chemin << " " << c.limite;
        if (!c.reussite) {
            // Both ways of passing the limit report the same text.
            EXPECT_EQ(r.error(), TROP_GRAND) << c.chemin << " " << c.limite;
        }
        EXPECT_EQ(std::filesystem::exists(outils / "journal"), c.reussite);
        EXPECT_TRUE(std::filesystem::is_empty(tmp.chemin())) << c.chemin << " " << c.limite;
    }
}

TEST_F(MajProtocole, ManifesteTropGrand) {
    const std::string sig = cles.signer("x", "version:0.2.5");
    std::string gros = manifeste("0.2.5", entree("linux-x86_64", "/i", sig));
    // Position 1 is just after the opening brace, so the body stays valid JSON with one more
    // member. The filler alone is TAILLE_MAX_REPONSE characters long, which puts the whole body
    // over the limit, and a refusal cannot be blamed on syntax.
    gros.insert(1, "\"remplissage\":\"" + std::string(TAILLE_MAX_REPONSE, 'r') + "\",");
    serveur.repondre("/gros", {200, gros});
    serveur.repondre("/gros-fragmente", {200, gros, "application/json", true});
    EXPECT_FALSE(verifier(actualisateur({"/gros"})));
    // Sent in pieces, so the limit must also hold without an announced length.
    EXPECT_FALSE(verifier(actualisateur({"/gros-fragmente"})));
}
