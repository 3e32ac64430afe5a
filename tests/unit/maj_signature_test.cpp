// Minisign signatures made by the minisign tool, checked by our code.
#include <gtest/gtest.h>

#include "main/mise_a_jour/signature.h"
#include "support/maj_outils.h"

using namespace quorel::maj;
using quorel::test::ClesMinisign;

// Signs one 100,002-byte installer and runs verifier_telechargement over a table whose rows vary
// the signature form, the version in the trusted comment, the key, the data or the encoding;
// has_value() alone tells acceptance. The other tests take that path apart: a key and a signature
// are parsed first, then verified against the data, and version_signee picks the version out of
// the comment.
TEST(MajSignature, SignaturesDuOutil) {
    ClesMinisign cles, autres;
    const std::string installateur = "MZ" + std::string(100000, 'q');
    const std::string pub = cles.publique_base64();
    struct Cas {
        const char* nom;
        std::string signature;
        std::string donnees;
        const char* version;
        // With the same "timestamp:1" signature, false accepts a comment that names no version and
        // true refuses it. A version that is named must match in either case.
        bool exigee;
        bool valide;
    } const cas[] = {
        {"préhachée", cles.signer(installateur, "timestamp:1\tversion:0.2.5"), installateur,
         "0.2.5", false, true},
        {"héritée", cles.signer(installateur, "version:0.2.5", true), installateur, "0.2.5", false,
         true},
        {"version avec v", cles.signer(installateur, "file:q\tversion:v0.2.5"), installateur,
         "0.2.5", false, true},
        {"sans version", cles.signer(installateur, "timestamp:1"), installateur, "0.2.5", false,
         true},
        {"sans version exigée", cles.signer(installateur, "timestamp:1"), installateur, "0.2.5",
         true, false},
        {"autre version", cles.signer(installateur, "version:0.2.6"), installateur, "0.2.5", false,
         false},
        {"autre clé", autres.signer(installateur, "version:0.2.5"), installateur, "0.2.5", false,
         false},
        {"installateur modifié", cles.signer(installateur, "version:0.2.5"), installateur + "x",
         "0.2.5", false, false},
        {"héritée modifiée", cles.signer(installateur, "version:0.2.5", true),
         "NZ" + installateur.substr(2), "0.2.5", false, false},
        {"base64 invalide", "@@@", installateur, "0.2.5", false, false},
        {"vide", "", installateur, "0.2.5", false, false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(
            verifier_telechargement(c.donnees, pub, c.signature, c.version, c.exigee).has_value(),
            c.valide)
            << c.nom;
}

TEST(MajSignature, CommentaireDeConfianceProtege) {
    // A trusted comment rewritten to name another version breaks the global signature.
    ClesMinisign cles;
    const std::string donnees = "contenu";
    auto signature = lire_signature(cles.signer(donnees, "version:0.2.5"));
    auto cle = lire_cle_publique(cles.publique_base64());
    // Both are dereferenced below, so the test has to stop here if one did not parse.
    ASSERT_TRUE(signature && cle);
    EXPECT_TRUE(signature->prehashee);
    EXPECT_TRUE(verifier_signature(donnees, *cle, *signature));
    signature->commentaire = "version:0.2.6";
    EXPECT_FALSE(verifier_signature(donnees, *cle, *signature));
}

TEST(MajSignature, CleDeLaConfiguration) {
    // The compiled key has the form the configuration describes.
    auto cle =
        lire_cle_publique(quorel::test::lire_fichier(QUOREL_SOURCE_DIR "/config/maj.pub.b64"));
    EXPECT_TRUE(cle);
    EXPECT_FALSE(lire_cle_publique("bm9uCg=="));
    // The version is found behind two other tab-separated fields, and both leading v's are
    // dropped.
    EXPECT_EQ(version_signee("timestamp:1\tfile:a\tversion:vv1.2.3"), "1.2.3");
    EXPECT_EQ(version_signee("timestamp:1"), std::nullopt);
    // A field with nothing after it gives an empty string, which stays distinct from the nullopt
    // of a comment without the field.
    EXPECT_EQ(version_signee("version:"), "");
}
