/*
 * Runs the whole update inside one spawned task: build the updater, check for an update, download
 * and install it, then ask about a restart. Each step starts only if the one before it succeeded.
 */
#include "main/mise_a_jour/tache.h"

namespace quorel {

std::string textes_maj::message(const std::string& version) {
    return "La version " + version + " de Quorel est installée. Redémarrer maintenant ?";
}

void lancer_mise_a_jour(const Configuration& config, shell::Tasks& taches,
                        shell::Dialogs& dialogues, std::function<void()> redemarrer,
                        maj::OptionsMaj options) {
    // The task can outlast this call, so it holds its own copy of the configuration; `mutable`
    // lets the captured options and callback be moved out.
    taches.spawn([config, &dialogues, redemarrer = std::move(redemarrer),
                  options = std::move(options)]() mutable {
        // Every failure ends the task without a word: the application simply
        // goes on with the version it has.
        auto actualisateur = maj::construire_actualisateur(config, std::move(options));
        if (!actualisateur) return;
        auto mise_a_jour = maj::verifier(*actualisateur);
        // Ends on a failed check and also on a successful one that found nothing.
        if (!mise_a_jour || !*mise_a_jour) return;
        if (!maj::telecharger_et_installer(*actualisateur, **mise_a_jour)) return;
        dialogues.ask(textes_maj::titre, textes_maj::message((*mise_a_jour)->version),
                      textes_maj::redemarrer, textes_maj::plus_tard,
                      [redemarrer = std::move(redemarrer)](bool confirme) {
                          if (confirme && redemarrer) redemarrer();
                      });
    });
}

}  // namespace quorel
