#include "services_bureau.h"

#include "main/mise_a_jour/tache.h"

namespace quorel {

namespace {

constexpr const char* ECHEC_FICHIERS_LOCAUX = "Le service des fichiers locaux n’a pas pu démarrer.";

}  // namespace

std::expected<std::unique_ptr<ServicesBureau>, std::string> ServicesBureau::creer(
    const Lancement& lancement) {
    std::unique_ptr<ServicesBureau> s(new ServicesBureau);
    if (lancement.dialogues) {
        s->dialogues_ = lancement.dialogues;
    } else {
        s->dialogues_propres_ = std::make_unique<shell::GtkDialogs>();
        s->dialogues_ = s->dialogues_propres_.get();
    }
    s->ouvreur_ = std::make_unique<shell::SystemOpener>();
    auto assets = shell::AssetServer::reserve();
    if (!assets) return std::unexpected(ECHEC_FICHIERS_LOCAUX);
    s->assets_ = std::move(*assets);
    return s;
}

void ServicesBureau::demarrer_apres_premiere_reponse(shell::Application& app, WebKitWebView* page,
                                                     const Configuration& configuration,
                                                     maj::OptionsMaj options) {
    struct Attente {
        ServicesBureau* services;
        shell::Application* app;
        Configuration configuration;
        maj::OptionsMaj options;
        bool faite = false;
    };
    auto* attente = new Attente{this, &app, configuration, std::move(options)};
    // A failed load also ends with FINISHED; COMMITTED comes first otherwise.
    // Never later than that: the page's own pictures may come from the asset
    // server before its load event.
    g_signal_connect_data(
        page, "load-changed",
        G_CALLBACK(+[](WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees) {
            auto* a = static_cast<Attente*>(donnees);
            if (a->faite ||
                (evenement != WEBKIT_LOAD_COMMITTED && evenement != WEBKIT_LOAD_FINISHED))
                return;
            a->faite = true;
            a->services->servir_assets_a_la_demande(*a->app);
            a->services->demarrer_mise_a_jour(*a->app, a->configuration, std::move(a->options));
            g_signal_handlers_disconnect_by_data(vue, a);
        }),
        attente, +[](gpointer donnees, GClosure*) { delete static_cast<Attente*>(donnees); },
        GConnectFlags(0));
}

void ServicesBureau::servir_assets_a_la_demande(shell::Application& app) {
    // A run that never shows a local file never makes the certificate nor
    // loads the TLS stack in the web engine: the first connection to the
    // reserved port starts both, and waits in its queue meanwhile.
    assets_->when_first_connected([this, &app] { servir_assets(app); });
}

void ServicesBureau::servir_assets(shell::Application& app) {
    // Connections made meanwhile wait in the server's queue; the web engine
    // holds the certificate before the first of them is taken. A start that
    // fails refuses them, and every later one, at once: the page's images
    // and videos fail instead of loading for ever.
    shell::AssetServer* serveur = assets_.get();
    app.tasks().spawn([serveur, &app] {
        const bool certificat = serveur->make_certificate().has_value();
        shell::Tasks::run_on_main([serveur, &app, certificat] {
            if (!certificat) return serveur->refuse_connections();
            app.trust_certificate(serveur->certificate(), "127.0.0.1", [serveur] {
                if (!serveur->serve()) serveur->refuse_connections();
            });
        });
    });
}

void ServicesBureau::demarrer_mise_a_jour(shell::Application& app,
                                          const Configuration& configuration,
                                          maj::OptionsMaj options) {
    auto arguments = app.started_as().args;
    if (!arguments.empty()) arguments.erase(arguments.begin());
    options.arguments = std::move(arguments);
    lancer_mise_a_jour(
        configuration, app.tasks(), dialogues(), [&app] { app.restart(); }, std::move(options));
}

}  // namespace quorel
