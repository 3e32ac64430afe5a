#pragma once
// The desktop's services for one run: dialogs, opener, the asset server, and
// the update task. Tests may put a stand-in in place of the dialogs.
//
// Only what the main window's first request needs is made before it: the
// asset server's port and secret (the page scripts carry its address). The
// update check waits for the page's first answer; the asset server's
// certificate and its serving wait, after that, for a first connection.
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

    // Once `page` has its first answer or has failed: the once-per-run update
    // check, detached, and the asset server's start on its first connection
    // (its certificate made on a worker, trusted by the shell's web context
    // before the server serves).
    void demarrer_apres_premiere_reponse(shell::Application& app, WebKitWebView* page,
                                         const Configuration& configuration,
                                         maj::OptionsMaj options);

  private:
    ServicesBureau() = default;
    void servir_assets_a_la_demande(shell::Application& app);
    void servir_assets(shell::Application& app);
    void demarrer_mise_a_jour(shell::Application& app, const Configuration& configuration,
                              maj::OptionsMaj options);
    std::unique_ptr<shell::Dialogs> dialogues_propres_;
    shell::Dialogs* dialogues_ = nullptr;
    std::unique_ptr<shell::Opener> ouvreur_;
    std::unique_ptr<shell::AssetServer> assets_;
};

}  // namespace quorel
