#pragma once
// Jobs: made on request, run one at a time, each spread over the machine's
// cores at a lower scheduling priority than the desktop; followed and
// cancelled by the page. Photos are made in process (libvips), videos by one
// ffmpeg per source; cancelling or stopping the engine stops both at once.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "variantes.h"

namespace quorel::moteur {

inline constexpr int VERSION_CONTRAT = 2;
// The niceness of the work: below the desktop, above idle.
inline constexpr int NICE_TRAVAIL = 10;
// Jobs kept in memory: those waiting or running, up to a cap past which a new
// one is refused; and the latest finished ones, so that a page following a
// job still finds it once it is over. Older finished jobs are forgotten.
inline constexpr std::size_t MAX_TACHES_EN_COURS = 100;
inline constexpr std::size_t MAX_TACHES_FINIES = 100;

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

    // The new job's id (a UUID); the job waits its turn. Refused when
    // MAX_TACHES_EN_COURS jobs are already waiting or running.
    std::expected<std::string, std::string> creer(Demande demande);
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
        std::size_t rang;  // the source's place in the job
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
        // What each worker has done of the source in its hands, in variants.
        std::vector<double> en_main;
        mutable double progression_vue = 0;  // the page never sees it go back
        std::optional<std::filesystem::path> dossier_sortie;
        std::vector<Resultat> resultats;
        std::vector<Echec> echecs;
        std::set<std::string> noms;  // taken in the output folder
        std::string message;
        std::uint64_t fin = 0;  // the order in which jobs finished, from 1
        bool annulation = false;
        // Read without the lock by the work in progress, so that it stops at once.
        std::atomic<bool> arret{false};
        std::vector<pid_t> enfants;  // each worker's running tool, cleared before it is reaped
    };
    // One source as the job will make it.
    struct Plan {
        std::size_t rang;
        std::vector<int> largeurs;
        double duree = 0;
        Sonde sonde;  // a video's, as ffprobe saw it
    };
    static bool finale(EtatTache e) {
        return e == EtatTache::terminee || e == EtatTache::annulee || e == EtatTache::echouee;
    }
    static nlohmann::ordered_json decrire(const Tache& t);
    void stopper(Tache& t);
    // Marks the job finished and forgets the oldest finished ones past the cap.
    // Under the lock.
    void finir(Tache& t, EtatTache etat);

    void travailler();
    void mener(const std::string& id);
    // Runs `travail(i, poste)` for i in [0, n) on at most `postes_` threads,
    // `poste` naming the thread; stops handing out work once the job stops.
    void repartir(Tache& t, std::size_t n,
                  const std::function<void(std::size_t, std::size_t)>& travail);
    std::optional<Plan> planifier(Tache& t, std::size_t rang, std::size_t poste);
    std::function<bool(pid_t)> suivi(Tache& t, std::size_t poste);
    std::expected<Sonde, std::string> sonder(Tache& t, std::size_t poste,
                                             const std::filesystem::path& fichier);
    // A free name in the output folder, taken for this job.
    std::string reserver_nom(Tache& t, const Source& source, int largeur,
                             const std::string& extension);
    void avancer(Tache& t, std::size_t poste, double en_main);
    void noter(Tache& t, std::size_t poste, std::size_t variantes, std::vector<Resultat> faits,
               std::optional<std::string> echec, const Source& source,
               const std::filesystem::path& dossier);
    void faire_photo(Tache& t, std::size_t poste, const Source& source, const Plan& plan,
                     const std::filesystem::path& dossier);
    void faire_video(Tache& t, std::size_t poste, const Source& source, const Plan& plan,
                     const std::filesystem::path& dossier);
    void conclure(Tache& t, EtatTache etat, std::string message = {});

    const Outils outils_;
    mutable std::mutex verrou_;
    std::condition_variable reveil_;     // the worker: a job is waiting, or the engine stops
    std::condition_variable fin_tache_;  // cancels waiting for their job to settle
    std::map<std::string, Tache> taches_;
    std::vector<std::string> ordre_;
    std::deque<std::string> file_;
    std::uint64_t fins_ = 0;  // jobs finished so far
    std::size_t finies_ = 0;  // finished jobs in the table
    bool arret_ = false;
    const std::size_t postes_;  // one per core
    std::thread ouvrier_;
};

}  // namespace quorel::moteur
