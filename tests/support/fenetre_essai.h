#pragma once
// The application on a local stand-in of the hosted application, with the
// media engine on a port of its own: the set-up of the window tests, and the
// waits they share, each on an event rather than a fixed time.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/application_essai.h"
#include "support/serveur_pages.h"

namespace quorel::test {

class FenetreEssai {
  public:
    using Options = std::map<std::string, std::string>;
    // `plus`: options of quorel-essai over the defaults (this server as the
    // hosted application, the engine's port, the built engine).
    explicit FenetreEssai(Options plus = {});

    // A page as the window tests serve them: with the report script.
    static std::string page(const std::string& corps);

    // Starts the application on whatever the test serves at "/".
    ApplicationEssai& demarrer(bool ecran_propre = false);
    // Serves a page at "/" that reports "pret" after `corps`, starts the
    // application on it and waits for that report. False if it never came.
    [[nodiscard]] bool demarrer_sur_page_prete(const std::string& corps = "",
                                               bool ecran_propre = false);

    std::string fenetres() { return app->fenetres(); }
    std::string url(const std::string& label);
    // What the default browser was given, once everything that the main
    // window asked for before has been handled: one more address sent out
    // after them, and awaited, marks the end (and is left out).
    std::vector<std::string> navigateur_apres_tout();

    // Runs `script` in window `label` and waits until a navigation it makes
    // to `adresse` is judged, as quorel-essai announces it: `quand` is
    // "navigation " before any request, "reponse " once its answer came,
    // "echec " once it failed without one. False on time-out.
    [[nodiscard]] bool naviguer_et_attendre_jugement(const std::string& label,
                                                     const std::string& script,
                                                     const std::string& quand,
                                                     const std::string& adresse);

    // The address `navigateur_apres_tout` sends out last.
    static constexpr const char* MARQUE_FIN = "https://autre.example/fin-des-essais";

    ServeurPages pages;
    std::uint16_t port_moteur;
    std::unique_ptr<ApplicationEssai> app;

  private:
    Options options_;
};

}  // namespace quorel::test
