#pragma once
// Tests that act as root (another user, private namespaces, dpkg). Where CI
// runs them (CI=true) a test that cannot run fails: a skip there would pass
// unread. Elsewhere it is skipped, with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quorel::test {

inline bool sous_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace quorel::test

// Ends the test (skipped, or failed under CI) unless `condition` holds.
#define QUOREL_EXIGE(condition, raison)                                                 \
    do {                                                                                \
        if (!(condition)) {                                                             \
            if (::quorel::test::sous_ci()) FAIL() << "cannot run under CI: " << raison; \
            GTEST_SKIP() << raison;                                                     \
        }                                                                               \
    } while (0)

#define QUOREL_EXIGE_ROOT(raison) QUOREL_EXIGE(::geteuid() == 0, raison)
