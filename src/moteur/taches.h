#pragma once
// Jobs: made on request, run one at a time on a worker thread of their own,
// followed and cancelled by the page. The tools run as children of the worker;
// cancelling or stopping the engine kills the running child.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "variantes.h"

namespace quorel::dev {

inline constexpr int VERSION_CONTRAT = 2;

struct Demande {
    std::vector<Source> sources;  // copied: removing a source later leaves the job alone
    std::filesystem::path destination;
    Reglages reglages;
    bool apercu = false;
};

struct Outils {
    std::expected<std::filesystem::path, std::string> ffmpeg;
    std::expected<std::filesystem::path, std::string> ffprobe;
};

class Taches {
  public:
    explicit Taches(Outils outils);
    ~Taches();
    Taches(const Taches&) = delete;
    Taches& operator=(const Taches&) = delete;

    // The new job's id (a UUID); the job waits its turn.
    std::string creer(Demande demande);
    std::optional<nlohmann::ordered_json> instantane(const std::string& id) const;
    // The latest jobs first, at most `combien`.
    nlohmann::ordered_json liste(std::size_t combien) const;
    // Stops the job: a waiting one at once; a running one by killing its tool,
    // waiting a little for the worker to settle it. Finished jobs are left as
    // they are. The snapshot after the fact; nothing for an unknown id.
    std::optional<nlohmann::ordered_json> annuler(const std::string& id);
    // Kills the running tool and ends the worker. Idempotent.
    void arreter();

  private:
    enum class EtatTache { en_attente, en_cours, terminee, annulee, echouee };
    struct Resultat {
        std::string fichier;
        std::string source;
        std::string nom_source;
        TypeMedia type;
        int largeur;
        int hauteur;
        std::uintmax_t taille;
        std::string format;
    };
    struct Echec {
        std::string source;
        std::string nom;
        std::string raison;
    };
    struct Tache {
        std::string id;
        Demande demande;
        std::string cree_le;
        EtatTache etat = EtatTache::en_attente;
        std::size_t faites = 0;
        std::size_t total = 0;
        double fraction = 0;  // of the variant in progress
        std::optional<std::filesystem::path> dossier_sortie;
        std::vector<Resultat> resultats;
        std::vector<Echec> echecs;
        std::string message;
        bool annulation = false;
        pid_t enfant = 0;  // the running tool, cleared before it is reaped
    };
    static bool finale(EtatTache e) {
        return e == EtatTache::terminee || e == EtatTache::annulee || e == EtatTache::echouee;
    }
    static nlohmann::ordered_json decrire(const Tache& t);

    void travailler();
    void mener(const std::string& id);
    bool interrompue(const Tache& t);
    std::function<bool(pid_t)> suivi(Tache& t);
    std::expected<Sonde, std::string> sonder(Tache& t, const std::filesystem::path& fichier);
    std::expected<void, std::string> produire(Tache& t, const Source& source,
                                              const std::filesystem::path& dossier, int largeur,
                                              double duree);
    void conclure(Tache& t, EtatTache etat, std::string message = {});

    const Outils outils_;
    mutable std::mutex verrou_;
    std::condition_variable reveil_;     // the worker: a job is waiting, or the engine stops
    std::condition_variable fin_tache_;  // cancels waiting for their job to settle
    std::map<std::string, Tache> taches_;
    std::vector<std::string> ordre_;
    std::deque<std::string> file_;
    bool arret_ = false;
    std::thread ouvrier_;
};

}  // namespace quorel::dev
