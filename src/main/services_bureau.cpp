#include "services_bureau.h"

#include "main/mise_a_jour/tache.h"

namespace quorel {

std::expected<std::unique_ptr<ServicesBureau>, std::string> ServicesBureau::creer(
    const Lancement& lancement) {
    std::unique_ptr<ServicesBureau> s(new ServicesBureau);
    if (lancement.dialogues) {
        s->dialogues_ = lancement.dialogues;
    } else {
        s->dialogues_propres_ = std::make_unique<shell::GtkDialogs>();
        s->dialogues_ = s->dialogues_propres_.get();
    }
    if (lancement.ouvreur) {
        s->ouvreur_ = lancement.ouvreur;
    } else {
        s->ouvreur_propre_ = std::make_unique<shell::SystemOpener>();
        s->ouvreur_ = s->ouvreur_propre_.get();
    }
    auto assets = shell::AssetServer::start();
    if (!assets) return std::unexpected(assets.error());
    s->assets_ = std::move(*assets);
    return s;
}

void ServicesBureau::brancher(shell::Application& app) {
    app.trust_certificate(assets_->certificate(), "127.0.0.1");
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
