#pragma once
// Drives the application (the test build of it, quorel-essai) as a real
// process in a real window: its options, a recording default browser, its
// standard streams, and the driver commands it reads on its standard input.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/outils.h"

namespace quorel::test {

class ApplicationEssai {
  public:
    // `options`: command-line options of quorel-essai ("--frontal", ...).
    // `ecran_propre`: on a virtual display of its own, for tests that click
    // or type, so that no other test's window can be in the way.
    explicit ApplicationEssai(std::map<std::string, std::string> options,
                              std::map<std::string, std::string> env = {},
                              bool ecran_propre = false);
    ~ApplicationEssai();

    // Sends one driver command.
    void envoyer(const std::string& ligne);
    // Waits for an output line that starts with `prefixe`; the rest of it.
    std::optional<std::string> attendre_ligne(
        const std::string& prefixe, std::chrono::milliseconds delai = std::chrono::seconds(20));
    // "<label>=<title>|..." for the open windows.
    std::string fenetres();
    // Waits for the media window to be listed; the list at the end.
    std::string attendre_fenetre_medias();
    // Forgets the output lines read so far that start with `prefixe`.
    void oublier(const std::string& prefixe);
    // Runs the body of an async function in a window's page; its JSON result.
    std::string js(const std::string& label, const std::string& corps,
                   std::chrono::milliseconds delai = std::chrono::seconds(20));
    // Waits for the process to end; its exit status, or nullopt on time-out.
    std::optional<int> attendre_fin(std::chrono::milliseconds delai = std::chrono::seconds(20));
    std::string erreurs();  // what it wrote on its standard error
    // The exit status the test expects (0 unless told): the end of the test
    // fails on any other, as on any sanitizer report in its standard error.
    void statut_attendu(int statut);
    // Addresses given to the default browser so far.
    std::vector<std::string> navigateur();
    pid_t pid() const { return pid_; }
    const std::filesystem::path& dossier() const { return dossier_.chemin(); }

  private:
    void lire_sortie();
    DossierTemporaire dossier_;
    pid_t pid_ = -1;
    int entree_ = -1;
    int sortie_ = -1;
    std::thread lecteur_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lignes_;
    size_t lues_ = 0;
    int numero_js_ = 0;
    std::optional<int> statut_;
    int statut_attendu_ = 0;
    std::atomic<bool> arret_{false};
};

}  // namespace quorel::test
