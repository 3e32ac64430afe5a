// The self-updater's pure rules, in tables.
#include <gtest/gtest.h>
#include <zip.h>

#include "main/mise_a_jour/http.h"
#include "main/mise_a_jour/installation.h"
#include "main/mise_a_jour/installation_linux.h"
#include "main/mise_a_jour/manifeste.h"
#include "main/mise_a_jour/reconnaissance.h"
#include "main/mise_a_jour/version.h"
#include "support/maj_outils.h"
#include "support/outils.h"

using namespace quorel::maj;

// Runs the updater's rules over tables of inputs and expected results, without a server and
// without starting an installer. The groups follow an update from start to end: versions are
// parsed and compared, addresses filled in, the manifest found and decoded, the downloaded bytes
// recognised and the install command built. Many results are optional or expected values, so a
// table states whether there is a result as well as what it holds. A lambda stands in for the
// network in the endpoint loop.
TEST(MajVersions, LectureStricte) {
    // Pre-release 01 is refused for its leading zero while 0A passes, because that rule covers
    // purely numeric identifiers. The last row exceeds 64 bits and must give no version rather
    // than a wrapped number.
    struct Cas {
        const char* texte;
        bool valide;
    } const cas[] = {
        {"0.2.4", true},
        {"1.0.0-alpha.1", true},
        {"1.0.0+build.7", true},
        {"1.0.0-rc.1+b", true},
        {"1.0.0-0A.is.legal", true},
        {"01.0.0", false},
        {"1.0", false},
        {"1.0.0.0", false},
        {"1.0.0-", false},
        {"1.0.0-01", false},
        {"1.0.0+", false},
        {"v1.0.0", false},
        {"", false},
        {"1.0.0-a..b", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cas) EXPECT_EQ(lire_version(c.texte).has_value(), c.valide) << c.texte;
    EXPECT_EQ(lire_version("1.0.0-rc.1+b")->texte(), "1.0.0-rc.1+b");
}

// The chain covers rules that are easy to break: beta.2 precedes beta.11 because numeric
// identifiers compare as numbers, alpha.1 precedes alpha.beta because a number ranks below a word,
// and a pre-release ranks below its release.
TEST(MajVersions, Precedence) {
    // Each one strictly below the next (the semantic-versioning example chain).
    const char* chaine[] = {"0.2.3",       "0.2.4-rc.1",    "0.2.4",
                            "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                            "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                            "1.0.0-rc.1",  "1.0.0",         "1.0.10",
                            "1.10.0",      "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(chaine); ++i) {
        auto a = *lire_version(chaine[i]);
        auto b = *lire_version(chaine[i + 1]);
        EXPECT_LT(comparer(a, b), 0) << chaine[i] << " < " << chaine[i + 1];
        EXPECT_GT(comparer(b, a), 0) << chaine[i + 1] << " > " << chaine[i];
    }
    EXPECT_EQ(comparer(*lire_version("1.0.0+a"), *lire_version("1.0.0+b")), 0);
}

// Without retour_arriere only a higher version is an update, pre-release or not. With it a lower
// one counts too, as 0.2.3 shows, but an equal one still does not, and build metadata does not
// make a version different.
TEST(MajVersions, DecisionDeMiseAJour) {
    struct Cas {
        const char* annoncee;
        bool retour_arriere;
        bool attendu;
    } const cas[] = {
        {"0.2.4", false, false},     {"0.2.3", false, false},       {"0.2.5", false, true},
        {"0.2.5-rc.1", false, true}, {"0.2.4-rc.1", false, false},  {"0.2.3", true, true},
        {"0.2.4", true, false},      {"0.2.4+autre", false, false},
    };
    auto courante = *lire_version("0.2.4");
    for (const auto& c : cas)
        EXPECT_EQ(est_mise_a_jour(*lire_version(c.annoncee), courante, c.retour_arriere), c.attendu)
            << c.annoncee;
    // All leading v's go, not just the first. The strict parser refuses v1.0.0, so the prefix has
    // to be removed before parsing.
    EXPECT_EQ(sans_v("vv1.2.3"), "1.2.3");
    EXPECT_EQ(sans_v("1.2.3"), "1.2.3");
}

TEST(MajAdresses, Remplacements) {
    // Placeholders are replaced in plain and percent-encoded form, and wherever they recur. The
    // inserted version is itself percent-encoded: the plus of 1.0.0+b becomes %2B and the control
    // byte after it %01.
    struct Cas {
        const char* modele;
        const char* version;
        Plateforme plateforme;
        const char* attendu;
    } const cas[] = {
        {"https://h/maj/latest.json", "0.2.4", plateforme_linux(), "https://h/maj/latest.json"},
        {"https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.2.4",
         plateforme_linux(), "https://h/linux/x86_64/0.2.4?b=deb"},
        {"https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
         "%7B%7Bbundle_type%7D%7D",
         "0.2.4", plateforme_windows(), "https://h/windows-x86_64/0.2.4/nsis"},
        {"https://h/{{current_version}}/{{current_version}}", "1.0.0+b\x01", plateforme_linux(),
         "https://h/1.0.0%2Bb%01/1.0.0%2Bb%01"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(remplir_adresse(c.modele, c.version, c.plateforme), c.attendu) << c.modele;
    // The second argument admits plain http and nothing more: even with it set, text that is no
    // address and a file: address are refused.
    EXPECT_TRUE(verifier_adresse("https://h/maj/latest.json", false));
    EXPECT_FALSE(verifier_adresse("http://h/maj/latest.json", false));
    EXPECT_TRUE(verifier_adresse("http://h/maj/latest.json", true));
    EXPECT_FALSE(verifier_adresse("pas une adresse", true));
    EXPECT_FALSE(verifier_adresse("file:///etc/passwd", true));
}

TEST(MajManifeste, DatesRfc3339) {
    // February 29 passes in 2000, which is divisible by 400, but not in 1900 or 2023. A zone is
    // required, as Z or a two-digit offset, so +2:00 fails. Second 60 is accepted as a leap
    // second, but hour 24 is not.
    struct Cas {
        const char* texte;
        bool valide;
    } const cas[] = {
        {"2024-02-29T12:00:00Z", true},          {"2023-02-29T12:00:00Z", false},
        {"2024-06-01T08:30:00.123+02:00", true}, {"2024-06-01t08:30:00z", true},
        {"2024-06-01T24:00:00Z", false},         {"2024-13-01T00:00:00Z", false},
        {"2024-06-01T08:30:00", false},          {"2024-06-01", false},
        {"2024-06-01T08:30:00+2:00", false},     {"2024-06-01T08:30:60Z", true},
        {"2024-06-01T08:30:00.Z", false},        {"hier", false},
        {"1900-02-29T00:00:00Z", false},         {"2000-02-29T00:00:00-00:00", true},
    };
    for (const auto& c : cas) EXPECT_EQ(date_rfc3339_valide(c.texte), c.valide) << c.texte;
}

TEST(MajManifeste, Decodage) {
    // Two shapes are accepted: a flat one needing both url and signature, and one with a platforms
    // object. That object may be empty, since a missing entry only matters at lookup. pub_date is
    // optional but must be a valid date string when present.
    struct Cas {
        // Owned strings, since the nested rows are built at run time. 200 levels of brackets must
        // pass and 100,000 must not, so the depth limit lies between them.
        std::string corps;
        bool valide;
    } const cas[] = {
        {R"({"version":"0.2.5","url":"https://h/a","signature":"s"})", true},
        {R"({"version":"v0.2.5","url":"https://h/a","signature":"s"})", true},
        {R"({"version":"0.2.5","url":"https://h/a"})", false},
        {R"({"version":"0.2.5","signature":"s"})", false},
        {R"({"version":"0.2.5","platforms":{}})", true},
        {R"({"version":"0.2.5","platforms":[]})", false},
        {R"({"version":"0.2.5","pub_date":"2024-06-01T08:30:00Z","platforms":{}})", true},
        {R"({"version":"0.2.5","pub_date":"juin 2024","platforms":{}})", false},
        {R"({"version":"0.2.5","pub_date":12,"platforms":{}})", false},
        {R"({"version":"zéro","platforms":{}})", false},
        {R"({"platforms":{}})", false},
        {R"([1,2])", false},
        {R"(pas du json)", false},
        // a member nested deeper than any reader should copy
        {R"({"version":"0.2.5","platforms":{},"x":)" + std::string(200, '[') +
             std::string(200, ']') + "}",
         true},
        {R"({"version":"0.2.5","platforms":{},"x":)" + std::string(100'000, '[') +
             std::string(100'000, ']') + "}",
         false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(decoder_manifeste(c.corps).has_value(), c.valide) << c.corps.substr(0, 80);
    auto m = decoder_manifeste(R"({"version":"v0.2.5","notes":"n","url":"u","signature":"s"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version_texte, "0.2.5");
    EXPECT_EQ(m->notes, "n");
}

TEST(MajManifeste, EntreeDePlateforme) {
    auto m = *decoder_manifeste(R"({"version":"0.2.5","platforms":{
        "linux-x86_64":{"url":"https://h/sans","signature":"s1"},
        "linux-x86_64-deb":{"url":"https://h/avec","signature":"s2"},
        "windows-x86_64":{"url":"https://h/win","signature":"s3"},
        "windows-x86_64-nsis":{"url":"https://h/nsis"}}})");
    // This is also the lookup order: the key with the bundle type first, the general one as the
    // fallback.
    EXPECT_EQ(cles_plateforme(plateforme_linux()),
              (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(entree_plateforme(m, plateforme_linux())->url, "https://h/avec");
    // The entry with the bundle type lacks a signature: the one without it is used.
    EXPECT_EQ(entree_plateforme(m, plateforme_windows())->url, "https://h/win");
    EXPECT_FALSE(entree_plateforme(m, Plateforme{"darwin", "aarch64", "app"}));
    auto plat = *decoder_manifeste(R"({"version":"0.2.5","url":"https://h/p","signature":"s"})");
    EXPECT_EQ(entree_plateforme(plat, plateforme_windows())->url, "https://h/p");
}

TEST(MajManifeste, BoucleSurLesPoints) {
    const std::string bon = R"({"version":"0.2.5","url":"https://h/a","signature":"s"})";
    using R = std::expected<Reponse, std::string>;
    // A 204 ends the loop with no update, and a readable manifest ends it with success, even under
    // status 206. Another failing status, a transport error or an unreadable body moves on to the
    // next endpoint. A later success wipes out such a failure; if none comes the result is an
    // error, as it is for an empty list.
    struct Cas {
        const char* nom;
        std::vector<R> reponses;  // one per endpoint
        int attendu;              // 0: error, 1: no update, 2: manifest
        std::size_t appels;
    } const cas[] = {
        {"204 s'arrête", {Reponse{204, "", {}}, Reponse{200, bon, {}}}, 1, 1},
        {"non 2xx puis succès", {Reponse{500, "", {}}, Reponse{200, bon, {}}}, 2, 2},
        {"erreur puis succès efface", {std::unexpected("réseau"), Reponse{200, bon, {}}}, 2, 2},
        {"succès puis rien d'autre", {Reponse{200, bon, {}}, Reponse{204, "", {}}}, 2, 1},
        {"manifeste illisible retenu", {Reponse{200, "{", {}}, Reponse{404, "", {}}}, 0, 2},
        {"seulement des non 2xx", {Reponse{404, "", {}}, Reponse{503, "", {}}}, 0, 2},
        {"erreur de transport", {std::unexpected("réseau")}, 0, 1},
        {"206 décodé", {Reponse{206, bon, {}}}, 2, 1},
        {"aucun point", {}, 0, 0},
    };
    for (const auto& c : cas) {
        std::vector<std::string> points;
        for (std::size_t i = 0; i < c.reponses.size(); ++i)
            points.push_back("https://h/" + std::to_string(i));
        std::size_t appels = 0;
        auto r = chercher_manifeste(points, "0.2.4", plateforme_linux(), false,
                                    [&](const std::string& adresse) {
                                        // Checked before the counter moves, so endpoints must be
                                        // asked in list order and without a repeat.
                                        EXPECT_EQ(adresse, points[appels]);
                                        return c.reponses[appels++];
                                    });
        // The result has two layers: no outer value is an error, an empty inner one means no
        // update, and both present mean a manifest.
        int obtenu = !r ? 0 : (!*r ? 1 : 2);
        EXPECT_EQ(obtenu, c.attendu) << c.nom;
        EXPECT_EQ(appels, c.appels) << c.nom;
    }
    // An endpoint that is not https is skipped and remembered as an error.
    int appels = 0;
    // The fetcher would hand back a good manifest, so a failure with zero calls shows that the
    // address was refused before any request.
    auto r = chercher_manifeste({"http://h/a"}, "0.2.4", plateforme_linux(), false,
                                [&](const std::string&) -> R {
                                    ++appels;
                                    return Reponse{200, bon, {}};
                                });
    EXPECT_FALSE(r);
    EXPECT_EQ(appels, 0);
}

TEST(MajHttp, EnTetesEtTaille) {
    EXPECT_EQ(avec_accept({}, "application/json"), (EnTetes{{"Accept", "application/json"}}));
    // Header names compare without regard to case, and the caller's spelling and value are both
    // left alone.
    EXPECT_EQ(avec_accept({{"aCCept", "text/plain"}}, "application/json"),
              (EnTetes{{"aCCept", "text/plain"}}));
    EXPECT_EQ(avec_accept({{"X-A", "1"}}, "application/octet-stream"),
              (EnTetes{{"X-A", "1"}, {"Accept", "application/octet-stream"}}));
    // The whole text must be digits and the number must fit. Zero is a real size, unlike the empty
    // text, and 12a is not read as 12.
    EXPECT_EQ(lire_taille("1234"), 1234u);
    EXPECT_EQ(lire_taille("0"), 0u);
    EXPECT_FALSE(lire_taille(""));
    EXPECT_FALSE(lire_taille("-1"));
    EXPECT_FALSE(lire_taille("12a"));
    EXPECT_FALSE(lire_taille("99999999999999999999999"));
    EXPECT_TRUE(agent_utilisateur("0.2.4").find("0.2.4") != std::string::npos);
}

namespace {

using quorel::test::archive_zip;

// Builds one member of a Unix ar archive, the container of a .deb: a 60-byte text header with
// fields of 16, 12, 6, 6, 8 and 10 characters and a 2-byte end mark, then the content.
std::string membre_ar(std::string nom, const std::string& contenu) {
    nom += "/";
    // resize also cuts, so a name may have at most 15 characters before its slash; control.tar.xz,
    // with 14, fits.
    nom.resize(16, ' ');
    std::string taille = std::to_string(contenu.size());
    taille.resize(10, ' ');
    std::string entete = nom + "0           0     0     100644  " + taille + "`\n";
    // Members start on even offsets, so odd content gets a padding byte that the size field does
    // not count: x is announced as 1 byte and takes 2.
    return entete + contenu + (contenu.size() % 2 ? "\n" : "");
}

}  // namespace

TEST(MajReconnaissance, ParLesPremiersOctets) {
    const std::string exe = "MZ\x90\x00rest";
    const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest";
    const std::string deb =
        "!<arch>\n" + membre_ar("debian-binary", "2.0\n") + membre_ar("control.tar.xz", "x");
    // A well-formed ar archive without the debian-binary member, since the ar signature alone must
    // not make a Debian package.
    const std::string ar_sans_deb = "!<arch>\n" + membre_ar("autre", "abc");
    // A row without a genre expects refusal. Bytes must suit the given system, bare or inside a
    // ZIP. A ZIP entry needs both name and content: Q.MSI matches despite its capitals, a.deb
    // holding plain text does not, and two packages in one archive are refused.
    struct Cas {
        const char* nom;
        std::string octets;
        Systeme systeme;
        std::optional<Genre> genre;
        std::string contenu;  // the installer's bytes, when recognised
    } const cas[] = {
        {"MZ sous Windows", exe, Systeme::Windows, Genre::Nsis, exe},
        {"MSI sous Windows", msi, Systeme::Windows, Genre::Msi, msi},
        {"MZ sous Linux", exe, Systeme::Linux, std::nullopt, ""},
        {"MSI sous Linux", msi, Systeme::Linux, std::nullopt, ""},
        {"deb sous Linux", deb, Systeme::Linux, Genre::Deb, deb},
        {"deb sous Windows", deb, Systeme::Windows, std::nullopt, ""},
        {"ar sans debian-binary", ar_sans_deb, Systeme::Linux, std::nullopt, ""},
        {"ZIP avec exe", archive_zip({{"lisez-moi.txt", "x"}, {"Quorel_0.2.5_x64-setup.exe", exe}}),
         Systeme::Windows, Genre::Nsis, exe},
        {"ZIP avec MSI en capitales", archive_zip({{"Q.MSI", msi}}), Systeme::Windows, Genre::Msi,
         msi},
        {"ZIP sans installateur", archive_zip({{"lisez-moi.txt", "x"}}), Systeme::Windows,
         std::nullopt, ""},
        {"ZIP avec un deb", archive_zip({{"q.deb", deb}, {"a.txt", "x"}}), Systeme::Linux,
         Genre::Deb, deb},
        {"ZIP avec deux deb", archive_zip({{"a.deb", deb}, {"b.deb", deb}}), Systeme::Linux,
         std::nullopt, ""},
        {"ZIP avec un faux deb", archive_zip({{"a.deb", "pas un paquet"}}), Systeme::Linux,
         std::nullopt, ""},
        {"ZIP avec exe sous Linux", archive_zip({{"a.exe", exe}}), Systeme::Linux, std::nullopt,
         ""},
        {"ZIP vide", std::string("PK\x05\x06", 4) + std::string(18, '\0'), Systeme::Windows,
         std::nullopt, ""},
        {"ZIP tronqué", std::string("PK\x03\x04", 4) + "tronqué", Systeme::Windows, std::nullopt,
         ""},
        {"texte", "<html>404</html>", Systeme::Windows, std::nullopt, ""},
        {"vide", "", Systeme::Linux, std::nullopt, ""},
    };
    for (const auto& c : cas) {
        auto r = reconnaitre(c.octets, c.systeme, 1 << 20);
        ASSERT_EQ(r.has_value(), c.genre.has_value()) << c.nom;
        if (!r) continue;
        EXPECT_EQ(r->genre, *c.genre) << c.nom;
        EXPECT_EQ(r->octets, c.contenu) << c.nom;
    }
}

// A ZIP entry is bounded by what comes out of it, not by the sizes the
// archive announces: 2 MiB of zeros deflate to a few KiB.
TEST(MajReconnaissance, UneEntreeDeZipNeDepassePasLaLimite) {
    // The unpacked package is 8 bytes of archive signature, 64 for the first member and 60 +
    // 2,097,152 for the second, 2,097,284 in all.
    const std::string deb = "!<arch>\n" + membre_ar("debian-binary", "2.0\n") +
                            membre_ar("data.tar", std::string(2 << 20, '\0'));
    const std::string zip = archive_zip({{"quorel.deb", deb}});
    // Keeps the archive itself below both limits used next, so a refusal can only come from the
    // unpacked size.
    ASSERT_LT(zip.size(), 64u << 10);
    quorel::test::DossierTemporaire d;
    quorel::test::ecrire_fichier(d / "maj.zip", zip);
    for (const std::uint64_t limite : {std::uint64_t{1} << 20, deb.size() - 1}) {
        EXPECT_FALSE(reconnaitre(zip, Systeme::Linux, limite)) << limite;
        EXPECT_FALSE(reconnaitre_fichier(d / "maj.zip", Systeme::Linux, limite)) << limite;
        // The file variant unpacks beside the archive under this name, and must remove what it
        // wrote when the limit stops it.
        EXPECT_FALSE(std::filesystem::exists(d / "maj.zip.installateur"))
            << "a partial entry was left";
    }
    // The limit is inclusive: an entry of exactly that size passes.
    auto en_memoire = reconnaitre(zip, Systeme::Linux, deb.size());
    ASSERT_TRUE(en_memoire) << en_memoire.error();
    EXPECT_EQ(en_memoire->octets, deb);
    auto sur_disque = reconnaitre_fichier(d / "maj.zip", Systeme::Linux, deb.size());
    ASSERT_TRUE(sur_disque) << sur_disque.error();
    EXPECT_EQ(quorel::test::lire_fichier(sur_disque->fichier), deb);
}

TEST(MajInstallation, ArgumentsNsis) {
    using M = ModeInstallation;
    // Three quoting cases: a word that needs none, a path whose space forces quotes and whose last
    // backslash is doubled so that it does not escape the closing quote, and inner quotes that
    // each gain a backslash.
    const std::vector<std::string> args = {"--ouvrir", "C:\\Mes images\\", "dit \"oui\""};
    // Passive gives /P, Quiet gives /S and BasicUi neither. A relaunch adds /ARGS with the
    // application's arguments, and also /R except under BasicUi. Without a relaunch those
    // arguments are dropped. Extra arguments come last.
    struct Cas {
        M mode;
        bool relancer;
        std::vector<std::string> extra;
        const char* attendu;
    } const cas[] = {
        {M::Passive, true, {}, R"(/P /UPDATE /R /ARGS --ouvrir "C:\Mes images\\" "dit \"oui\"")"},
        {M::Quiet,
         true,
         {"/D=x"},
         R"(/S /UPDATE /R /ARGS --ouvrir "C:\Mes images\\" "dit \"oui\"" /D=x)"},
        {M::BasicUi, true, {}, R"(/UPDATE /ARGS --ouvrir "C:\Mes images\\" "dit \"oui\"")"},
        {M::Passive, false, {"/x"}, "/P /UPDATE /x"},
        {M::BasicUi, false, {}, "/UPDATE"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(arguments_nsis(c.mode, c.relancer, args, c.extra), c.attendu) << c.attendu;
    EXPECT_EQ(arguments_nsis(M::Passive, true, {}, {}), "/P /UPDATE /R /ARGS");
}

TEST(MajInstallation, ArgumentsMsiEtEchappements) {
    using M = ModeInstallation;
    // The msi form is the ligne form with every quote doubled, for use inside a quoted property.
    // In the last row two backslashes precede a quote: both are doubled and one more escapes the
    // quote, making five. Empty text becomes a pair of quotes, or the argument would vanish.
    struct Echappement {
        const char* brut;
        const char* ligne;
        const char* msi;
    } const echappements[] = {
        {"simple", "simple", "simple"},
        {"a b", "\"a b\"", "\"\"a b\"\""},
        {"", "\"\"", "\"\"\"\""},
        {"a\"b", "\"a\\\"b\"", "\"\"a\\\"\"b\"\""},
        {"C:\\x\\", "C:\\x\\", "C:\\x\\"},
        {"C:\\a b\\", "\"C:\\a b\\\\\"", "\"\"C:\\a b\\\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\"", "\"\"a\\\\\\\\\\\"\"b\"\""},
    };
    for (const auto& e : echappements) {
        EXPECT_EQ(echapper_ligne_commande(e.brut), e.ligne) << e.brut;
        EXPECT_EQ(echapper_propriete_msi(e.brut), e.msi) << e.brut;
    }
    const std::filesystem::path msi = "C:\\Temp dir\\Quorel-0.2.5-installer.msi";
    // LAUNCHAPPARGS holds all arguments in one pair of quotes, so the quotes around a b are
    // doubled inside it. Without a relaunch both launch properties are left out and the arguments
    // ignored. Extra arguments stand before these properties.
    struct Cas {
        M mode;
        bool relancer;
        std::vector<std::string> args, extra;
        const char* attendu;
    } const cas[] = {
        {M::Passive,
         true,
         {"-x", "a b"},
         {},
         R"(/i "C:\Temp dir\Quorel-0.2.5-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="-x ""a b""")"},
        {M::Quiet,
         true,
         {},
         {"TARGETDIR=x"},
         R"(/i "C:\Temp dir\Quorel-0.2.5-installer.msi" /quiet /promptrestart TARGETDIR=x AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {M::BasicUi,
         false,
         {"-x"},
         {},
         R"(/i "C:\Temp dir\Quorel-0.2.5-installer.msi" /qb+ /promptrestart)"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(arguments_msi(msi, c.mode, c.relancer, c.args, c.extra), c.attendu);
    // Mode names match exactly, case included.
    EXPECT_EQ(lire_mode("passive"), M::Passive);
    EXPECT_EQ(lire_mode("basicUi"), M::BasicUi);
    EXPECT_FALSE(lire_mode("Passive"));
}

TEST(MajInstallation, NomsTemporaires) {
    EXPECT_EQ(nom_dossier_temporaire("Quorel", "0.2.5", "Ab12"), "Quorel-0.2.5-updater-Ab12");
    EXPECT_EQ(nom_fichier_installateur("Quorel", "0.2.5", extension(Genre::Nsis)),
              "Quorel-0.2.5-installer.exe");
    EXPECT_EQ(nom_fichier_installateur("Quorel", "0.2.5", extension(Genre::Msi)),
              "Quorel-0.2.5-installer.msi");
    EXPECT_EQ(nom_fichier_installateur("Quorel", "0.2.5", extension(Genre::Deb)),
              "Quorel-0.2.5-installer.deb");
    InstallationLinux i;
    // Paths only: nothing that the helper could take for an option.
    EXPECT_EQ(commande_installation(i, true, "/t/q.sig", "/t/q.deb"),
              (std::vector<std::string>{"/usr/libexec/quorel/installer-mise-a-jour", "/t/q.sig",
                                        "/t/q.deb"}));
    // Without root, pkexec goes in front and the rest is unchanged; the signature precedes the
    // package in both forms.
    EXPECT_EQ(
        commande_installation(i, false, "/t/q.sig", "/t/q.deb"),
        (std::vector<std::string>{"/usr/bin/pkexec", "/usr/libexec/quorel/installer-mise-a-jour",
                                  "/t/q.sig", "/t/q.deb"}));
}
