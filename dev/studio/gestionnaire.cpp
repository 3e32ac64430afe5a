// quorel-gestionnaire: a stand-in for the desktop's file manager on the
// session bus (org.freedesktop.FileManager1), for journeys played where no
// desktop runs (`./run demo` without a display). It writes "pret" once it
// owns the name, then one line "ShowItems <uri> ..." per call, until SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/faux_gestionnaire.h"

int main() {
    sigset_t arrets;
    sigemptyset(&arrets);
    sigaddset(&arrets, SIGTERM);
    sigaddset(&arrets, SIGINT);
    pthread_sigmask(SIG_BLOCK, &arrets, nullptr);

    quorel::test::FauxGestionnaire gestionnaire;
    std::printf("pret\n");
    std::fflush(stdout);
    std::size_t vus = 0;
    const timespec attente{0, 200'000'000};
    while (sigtimedwait(&arrets, nullptr, &attente) < 0) {
        const auto appels = gestionnaire.appels();
        for (; vus < appels.size(); ++vus) {
            std::printf("ShowItems");
            for (const auto& uri : appels[vus].first) std::printf(" %s", uri.c_str());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
