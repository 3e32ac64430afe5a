#pragma once
// The desktop's services for one run: dialogs, opener, the asset server, and
// the update task. Tests may put stand-ins in place of the first two.
#include <expected>
#include <memory>
#include <string>

#include "application_quorel.h"
#include "shell/asset_server.h"
#include "shell/dialogs_gtk.h"
#include "shell/opener_system.h"

namespace quorel {

class ServicesBureau {
  public:
    static std::expected<std::unique_ptr<ServicesBureau>, std::string> creer(
        const Lancement& lancement);

    shell::Dialogs& dialogues() { return *dialogues_; }
    shell::Opener& ouvreur() { return *ouvreur_; }
    shell::AssetScope& portee_assets() { return *assets_; }
    std::string base_assets() const { return assets_->base_url(); }

    // Lets the shell's web context trust the asset server's certificate.
    void brancher(shell::Application& app);
    // Starts the once-per-run update check, detached.
    void demarrer_mise_a_jour(shell::Application& app, const Configuration& configuration,
                              maj::OptionsMaj options);

  private:
    ServicesBureau() = default;
    std::unique_ptr<shell::Dialogs> dialogues_propres_;
    std::unique_ptr<shell::Opener> ouvreur_propre_;
    shell::Dialogs* dialogues_ = nullptr;
    shell::Opener* ouvreur_ = nullptr;
    std::unique_ptr<shell::AssetServer> assets_;
};

}  // namespace quorel
