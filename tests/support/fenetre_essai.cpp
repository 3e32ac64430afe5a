#include "fenetre_essai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/outils.h"

namespace quorel::test {

using namespace std::chrono_literals;

FenetreEssai::FenetreEssai(Options plus) : port_moteur(port_libre()) {
    options_ = {
        {"--frontal", pages.adresse()},
        {"--port-moteur", std::to_string(port_moteur)},
        {"--dossier-moteur", QUOREL_BIN_DIR},
    };
    for (auto& [k, v] : plus) options_[k] = v;
}

std::string FenetreEssai::page(const std::string& corps) {
    return std::string("<!doctype html><meta charset=utf-8>") + ServeurPages::SCRIPT + corps;
}

ApplicationEssai& FenetreEssai::demarrer(bool ecran_propre) {
    app = std::make_unique<ApplicationEssai>(options_, std::map<std::string, std::string>{},
                                             ecran_propre);
    return *app;
}

bool FenetreEssai::demarrer_sur_page_prete(const std::string& corps, bool ecran_propre) {
    pages.page("/", page(corps + "<script>rapport('pret');</script>"));
    demarrer(ecran_propre);
    return pages.rapport("pret").has_value();
}

std::string FenetreEssai::url(const std::string& label) {
    app->envoyer("url " + label);
    return app->attendre_ligne("url ").value_or("<rien>");
}

bool FenetreEssai::naviguer_et_attendre_jugement(const std::string& label,
                                                 const std::string& script,
                                                 const std::string& quand,
                                                 const std::string& adresse) {
    app->oublier(quand);
    app->js(label, script);
    while (auto jugee = app->attendre_ligne(quand)) {
        if (*jugee != adresse) continue;
        // The window's answer reaches the page's process before this call
        // does, and a load it let start is announced back before the reply:
        // after it, the window's address says how the judgement went.
        app->js(label, "return 1;");
        return true;
    }
    return false;
}

std::vector<std::string> FenetreEssai::navigateur_apres_tout() {
    // A script's window.open reaches the main window's new-window rule, which
    // sends web addresses out, after whatever the page asked for before.
    app->js("main", std::string("window.open('") + MARQUE_FIN + "'); return 1;");
    std::vector<std::string> urls;
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms)) {
        urls = app->navigateur();
        if (std::ranges::find(urls, MARQUE_FIN) != urls.end()) break;
    }
    const auto fin = std::ranges::find(urls, MARQUE_FIN);
    EXPECT_NE(fin, urls.end()) << "the end mark never reached the browser";
    if (fin != urls.end()) urls.erase(fin);
    return urls;
}

}  // namespace quorel::test
