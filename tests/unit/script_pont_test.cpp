// The bridge script reaches the page as the bytes of src/medias/pont.js:
// nothing lost or re-encoded on the way into the executable (its French
// texts carry non-ASCII characters, the typographic apostrophe among them).
#include <gtest/gtest.h>

#include "script_pont.h"
#include "support/outils.h"

namespace {

TEST(ScriptPont, EmbarqueLeFichierOctetPourOctet) {
    const std::string fichier =
        quorel::test::lire_fichier(std::string(QUOREL_SOURCE_DIR) + "/src/medias/pont.js");
    ASSERT_FALSE(fichier.empty());
    EXPECT_EQ(quorel::embedded::script_pont, fichier);
}

TEST(ScriptPont, GardeLesTextesFrancaisEnUtf8) {
    const std::string_view s = quorel::embedded::script_pont;
    EXPECT_NE(s.find("\"Mets l\u2019application Quorel \u00e0 jour pour utiliser Studio.\""),
              std::string_view::npos);
    EXPECT_NE(s.find("\"Erreur de Variantes m\u00e9dias.\""), std::string_view::npos);
    EXPECT_EQ(s.find('\0'), std::string_view::npos);
}

}  // namespace
