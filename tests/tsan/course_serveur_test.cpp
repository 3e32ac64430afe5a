// What the ThreadSanitizer suppressions (tests/tsan.supp) leave seen of an
// HTTP server: cpp-httplib (a library built without ThreadSanitizer) makes
// the threads that run our request handlers and calls them from its own
// code, so a suppression that names the library as a whole would also hide a
// race between two of our handlers. Its own hand-off of a connection to a
// worker must not be reported either. Each case runs in a child process,
// under the options and suppressions of the test run, and halts on the first
// report.
#include <gtest/gtest.h>
#include <httplib.h>

#include <barrier>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorel::test {
namespace {

// Written by two handlers at once, on purpose, without any order between them.
int compteur_partage = 0;

// A server on a port of loopback, served from a thread of its own; `faire`
// runs with its port (already listening: a client may connect at once) and
// is done with the server once its requests have been answered.
template <class F>
void servir(httplib::Server& serveur, F faire) {
    const int port = serveur.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::exit(3);
    std::thread ecoute([&] { serveur.listen_after_bind(); });
    faire(port);
    serveur.stop();
    ecoute.join();
}

[[noreturn]] void course_entre_deux_gestionnaires() {
    std::barrier ensemble(2);
    httplib::Server serveur;
    // Each request waits for the other, so that the server runs the two
    // handlers on two of its threads at once; the writes after the barrier
    // are unordered.
    serveur.Get("/", [&](const httplib::Request&, httplib::Response& reponse) {
        ensemble.arrive_and_wait();
        compteur_partage = compteur_partage + 1;
        reponse.set_content("ok", "text/plain");
    });
    servir(serveur, [](int port) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 2; ++i)
            clients.emplace_back([port] { httplib::Client("127.0.0.1", port).Get("/"); });
        for (auto& c : clients) c.join();
    });
    std::exit(0);
}

[[noreturn]] void requetes_en_parallele() {
    std::mutex verrou;
    int servies = 0;
    httplib::Server serveur;
    serveur.Get("/", [&](const httplib::Request& requete, httplib::Response& reponse) {
        {
            std::lock_guard l(verrou);
            ++servies;
        }
        reponse.set_content(requete.get_param_value("n"), "text/plain");
    });
    int justes = 0;
    std::mutex verrou_justes;
    servir(serveur, [&](int port) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i)
            clients.emplace_back([&, port, i] {
                // A connection each, so that each is handed to a worker.
                for (int j = 0; j < 10; ++j) {
                    const std::string n = std::to_string(i * 10 + j);
                    auto r = httplib::Client("127.0.0.1", port).Get("/?n=" + n);
                    std::lock_guard l(verrou_justes);
                    justes += r && r->body == n;
                }
            });
        for (auto& c : clients) c.join();
    });
    std::exit(servies == 40 && justes == 40 ? 0 : 2);
}

TEST(SuppressionsTsan, UneCourseEntreDeuxGestionnairesEstSignalee) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(course_entre_deux_gestionnaires(), ::testing::ExitedWithCode(66),
                "WARNING: ThreadSanitizer: data race.*compteur_partage");
}

TEST(SuppressionsTsan, LesPassagesParLeServeurNeSontPasSignales) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(requetes_en_parallele(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorel::test
