// The prefix test that guards revealing: a table of paths and folders.
#include <gtest/gtest.h>

#include "medias/chemins.h"

namespace quorel::medias {
namespace {

struct Cas {
    friend void PrintTo(const Cas& c, std::ostream* os) {
        *os << "« " << c.chemin << " » dans « " << c.dossier << " »";
    }
    const char* chemin;
    const char* dossier;
    bool attendu;
};

class EstDans : public ::testing::TestWithParam<Cas> {};

TEST_P(EstDans, SuitLesReglesDesCheminsLinux) {
    const Cas& c = GetParam();
    EXPECT_EQ(est_dans(c.chemin, c.dossier), c.attendu)
        << "chemin « " << c.chemin << " », dossier « " << c.dossier << " »";
}

INSTANTIATE_TEST_SUITE_P(
    Table, EstDans,
    ::testing::Values(
        // A released folder covers its files at any depth, and itself.
        Cas{"/exports/job/a.jpg", "/exports/job", true},
        Cas{"/exports/job/sub/b.mp4", "/exports/job", true},
        Cas{"/exports/job", "/exports/job", true},
        // A sibling whose name merely starts like the folder is outside.
        Cas{"/exports/job2/a.jpg", "/exports/job", false},
        Cas{"/exports/other/a.jpg", "/exports/job", false},
        // Letter case matters on Linux, in every component.
        Cas{"/Exports/job/a.jpg", "/exports/job", false},
        Cas{"/exports/JOB/a.jpg", "/exports/job", false},
        // Repeated separators count as one; trailing ones change nothing.
        Cas{"//exports///job//a.jpg", "/exports/job", true},
        Cas{"/exports/job/a.jpg", "/exports/job/", true},
        Cas{"/exports/job/", "/exports/job", true},
        Cas{"/exports/job/a.jpg", "/exports//job///", true},
        // Single-dot components are skipped, on either side.
        Cas{"/exports/./job/./a.jpg", "/exports/job", true},
        Cas{"/exports/job/a.jpg", "/./exports/job/.", true},
        // ".." is a component like any other here: it never matches a name,
        // and the command refuses any "..", so this stays lexical.
        Cas{"/exports/job/../other/a.jpg", "/exports/job", true},
        Cas{"/exports/other/a.jpg", "/exports/job/..", false},
        // A folder longer than the path cannot contain it.
        Cas{"/exports", "/exports/job", false},
        // The root is a component of its own: absolute and relative differ.
        Cas{"exports/job/a.jpg", "/exports/job", false},
        Cas{"/exports/job/a.jpg", "exports/job", false},
        Cas{"exports/job/a.jpg", "exports/job", true}, Cas{"/anything/at/all", "/", true},
        // An empty folder has no components and covers every path.
        Cas{"/exports/job/a.jpg", "", true}, Cas{"relative/a.jpg", "", true}, Cas{"", "", true},
        Cas{"", "/exports", false},
        // A component is compared byte for byte (é in NFC versus NFD).
        Cas{"/exports/\xc3\xa9t\xc3\xa9/a.jpg", "/exports/\xc3\xa9t\xc3\xa9", true},
        Cas{"/exports/e\xcc\x81t\xc3\xa9/a.jpg", "/exports/\xc3\xa9t\xc3\xa9", false}),
    [](const ::testing::TestParamInfo<Cas>& info) { return "cas" + std::to_string(info.index); });

TEST(Composants, GardeLaRacineEtSauteLesPointsEtLesSeparateursRepetes) {
    EXPECT_EQ(composants("//a/./b//c/"), (std::vector<std::string>{"/", "a", "b", "c"}));
    EXPECT_EQ(composants("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(composants("").empty());
    EXPECT_TRUE(composants("./.").empty());
}

}  // namespace
}  // namespace quorel::medias
