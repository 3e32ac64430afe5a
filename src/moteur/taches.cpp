/*
 * Carries export jobs from request to final state. Calls that create, list, describe or cancel a
 * job work on a shared table under verrou_, while a single worker thread takes ids from file_ in
 * order and runs one job at a time. A run makes an output folder, plans every source, then
 * produces the variants over several threads, and the lock is held only for short reads and
 * updates of the job. Reaching a final state also trims the table, so an id may become unknown
 * later. Stopping sets flags and kills running tools before the worker is joined.
 */
#include "taches.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "outil.h"
#include "photos.h"

namespace quorel::moteur {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Uses the reentrant time functions because request threads and the worker can call this at the
// same moment. The formatted text must fit in 64 bytes, terminator included.
std::string heure(const char* format, bool utc) {
    std::time_t maintenant = std::time(nullptr);
    std::tm tm{};
    if (utc)
        gmtime_r(&maintenant, &tm);
    else
        localtime_r(&maintenant, &tm);
    char texte[64];
    std::strftime(texte, sizeof texte, format, &tm);
    return texte;
}

const char* nom_etat(int etat) {
    // Indexed by the numeric value of EtatTache, so the order must follow that enum: en_attente is
    // 0 and gives "queued", echouee is 4 and gives "failed".
    static constexpr const char* noms[] = {"queued", "running", "done", "cancelled", "failed"};
    return noms[etat];
}

// A new folder of its own under the destination, so that a job never mixes its
// files with anything already there.
std::expected<fs::path, std::string> creer_dossier_sortie(const fs::path& destination,
                                                          const std::string& id) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec || !fs::is_directory(destination))
        return std::unexpected("Impossible de créer le dossier de destination (" +
                               (ec ? ec.message() : std::string("ce n’est pas un dossier")) + ").");
    const std::string base = "Quorel-" + heure("%Y%m%d-%H%M%S", false) + "-" + id.substr(0, 8);
    for (int n = 1; n <= 100; ++n) {
        fs::path dossier = destination / (n == 1 ? base : base + "-" + std::to_string(n));
        // False without an error means a folder of that name already exists, so the next suffix is
        // tried: base, then base-2, up to base-100. Creation itself is the test, which leaves no
        // gap between checking a name and taking it.
        if (fs::create_directory(dossier, ec)) {
            fs::path canonique = fs::canonical(dossier, ec);
            return ec ? dossier : canonique;
        }
        if (ec)
            return std::unexpected("Impossible de créer le dossier de sortie (" + ec.message() +
                                   ").");
    }
    return std::unexpected("Impossible de créer le dossier de sortie.");
}

}  // namespace

namespace {

// Counts the processors this process may run on, not those of the machine: confined to 4 of 16, it
// gives 4. The result stays between 1 and 32, and is 1 if the mask can't be read.
std::size_t coeurs() {
    cpu_set_t ensemble;
    if (sched_getaffinity(0, sizeof ensemble, &ensemble) != 0) return 1;
    return static_cast<std::size_t>(std::clamp(CPU_COUNT(&ensemble), 1, 32));
}

}  // namespace

Taches::Taches(Outils outils) : outils_(std::move(outils)), postes_(coeurs()) {
    ouvrier_ = std::thread([this] {
        // Exports yield to the desktop. Every thread of the work, libvips'
        // own among them, and every tool started for it descends from this
        // one and keeps its niceness; the HTTP side keeps the usual one.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NICE_TRAVAIL);
        // Must follow setpriority: a thread takes its niceness from its creator when it starts, so
        // threads made earlier would keep the usual one.
        preparer_vips();
        travailler();
    });
}

Taches::~Taches() {
    arreter();
}

// Called with verrou_ held. A pid in enfants is cleared before its process is reaped, so it can't
// have been reused by another process when the signal goes out. Zero marks an idle slot and must
// be skipped, since kill(0, ...) would signal the engine's own process group.
void Taches::stopper(Tache& t) {
    t.arret = true;
    for (pid_t enfant : t.enfants)
        if (enfant > 0) kill(enfant, SIGKILL);
}

void Taches::finir(Tache& t, EtatTache etat) {
    t.etat = etat;
    t.fin = ++fins_;
    ++finies_;
    // With 100 finished jobs kept, the 101st pushes out the one with the smallest fin. The job
    // just finished holds the largest number, so it survives and the caller's reference to it
    // stays valid.
    while (finies_ > MAX_TACHES_FINIES) {
        // The table is small: a scan for the oldest finished job is enough.
        auto ancienne = taches_.end();
        for (auto it = taches_.begin(); it != taches_.end(); ++it)
            if (finale(it->second.etat) && it->second.fin > 0 &&
                (ancienne == taches_.end() || it->second.fin < ancienne->second.fin))
                ancienne = it;
        if (ancienne == taches_.end()) break;
        // ordre_ and taches_ must lose the id together, because liste looks up each id of ordre_
        // with at(), which throws on a missing key.
        ordre_.erase(std::remove(ordre_.begin(), ordre_.end(), ancienne->first), ordre_.end());
        taches_.erase(ancienne);
        --finies_;
    }
}

void Taches::arreter() {
    {
        // The flag is set under the lock so that the worker can't miss it between testing its
        // condition and going to sleep. The lock is released before the join, as the worker needs
        // it to settle its current job.
        std::lock_guard verrou(verrou_);
        arret_ = true;
        for (auto& [id, t] : taches_) stopper(t);
    }
    reveil_.notify_all();
    if (ouvrier_.joinable()) ouvrier_.join();
}

std::expected<std::string, std::string> Taches::creer(Demande demande) {
    const std::string id = uuid_aleatoire();
    {
        std::lock_guard verrou(verrou_);
        // The difference is the number of waiting or running jobs: 150 in the table with 60
        // finished leaves 90, so one more is accepted.
        if (taches_.size() - finies_ >= MAX_TACHES_EN_COURS)
            return std::unexpected(
                "Trop de tâches en attente : réessayez quand les précédentes seront terminées.");
        // Built in place because a Tache holds an atomic and can be neither copied nor moved.
        Tache& t = taches_.try_emplace(id).first->second;
        t.id = id;
        t.cree_le = heure("%Y-%m-%dT%H:%M:%SZ", true);
        t.demande = std::move(demande);
        ordre_.push_back(id);
        file_.push_back(id);
    }
    reveil_.notify_one();
    return id;
}

std::optional<ordered_json> Taches::instantane(const std::string& id) const {
    std::lock_guard verrou(verrou_);
    auto it = taches_.find(id);
    if (it == taches_.end()) return std::nullopt;
    return decrire(it->second);
}

ordered_json Taches::liste(std::size_t combien) const {
    std::lock_guard verrou(verrou_);
    ordered_json jobs = ordered_json::array();
    for (auto it = ordre_.rbegin(); it != ordre_.rend() && jobs.size() < combien; ++it)
        jobs.push_back(decrire(taches_.at(*it)));
    return jobs;
}

std::optional<ordered_json> Taches::annuler(const std::string& id) {
    std::unique_lock verrou(verrou_);
    auto it = taches_.find(id);
    if (it == taches_.end()) return std::nullopt;
    Tache& t = it->second;
    if (t.etat == EtatTache::en_attente) {
        // Taken out of the queue as well, so that the worker doesn't pick up a cancelled job. No
        // tool has started yet, hence nothing to kill or wait for.
        file_.erase(std::remove(file_.begin(), file_.end(), id), file_.end());
        finir(t, EtatTache::annulee);  // may forget older finished jobs, never this one
        return decrire(t);
    }
    if (t.etat == EtatTache::en_cours) {
        t.annulation = true;
        stopper(t);
        // The workers stop, reap their tools and remove their partial files;
        // the answer then tells the settled state rather than a promise. The
        // job is looked up again: the table may have changed meanwhile.
        fin_tache_.wait_for(verrou, std::chrono::seconds(10), [&] {
            auto encore = taches_.find(id);
            return encore == taches_.end() || finale(encore->second.etat);
        });
        // The wait released the lock, so the old iterator may point to an erased job. If ten
        // seconds were not enough, the snapshot still says "running", with cancel_requested set.
        it = taches_.find(id);
        if (it == taches_.end()) return std::nullopt;
    }
    return decrire(it->second);
}

void Taches::travailler() {
    for (;;) {
        std::string id;
        {
            std::unique_lock verrou(verrou_);
            // arret_ is tested before the queue is used, so a stop wins over jobs still waiting.
            reveil_.wait(verrou, [&] { return arret_ || !file_.empty(); });
            if (arret_) return;
            id = file_.front();
            file_.pop_front();
        }
        mener(id);
    }
}

void Taches::mener(const std::string& id) {
    Tache* tache = nullptr;
    {
        std::lock_guard verrou(verrou_);
        auto it = taches_.find(id);
        // Between the worker's pop and this lock, the job may have been cancelled, or even
        // cancelled and forgotten. Either way it must not start.
        if (it == taches_.end() || it->second.etat != EtatTache::en_attente) return;
        tache = &it->second;  // map nodes stay put, and only finished jobs are erased
        tache->etat = EtatTache::en_cours;
        // One slot per thread number, sized before any work is handed out so that `poste` is a
        // valid index in both.
        tache->en_main.assign(postes_, 0.0);
        tache->enfants.assign(postes_, 0);
    }
    Tache& t = *tache;
    const Demande& d = t.demande;  // never written once the job runs
    auto dossier = creer_dossier_sortie(d.destination, id);
    if (!dossier) return conclure(t, EtatTache::echouee, dossier.error());

    // First what each source will give, so that the total is known before
    // any progress is shown; then the variants themselves.
    std::vector<std::optional<Plan>> plans(d.sources.size());
    // Each call writes only its own element of plans, so no lock is needed there. An element left
    // empty is a source without a plan, dropped below.
    repartir(t, d.sources.size(),
             [&](std::size_t i, std::size_t poste) { plans[i] = planifier(t, i, poste); });
    std::vector<Plan> retenus;
    for (auto& p : plans)
        if (p) retenus.push_back(std::move(*p));
    {
        std::lock_guard verrou(verrou_);
        // Progress is counted in variants, not sources: two sources with 3 and 2 widths make a
        // total of 5.
        for (const auto& p : retenus) t.total += p.largeurs.size();
    }
    repartir(t, retenus.size(), [&](std::size_t i, std::size_t poste) {
        const Plan& p = retenus[i];
        // Dropped sources shift the positions in retenus, so the source is found by p.rang and not
        // by i.
        const Source& s = d.sources[p.rang];
        if (s.type == TypeMedia::video)
            faire_video(t, poste, s, p, *dossier);
        else
            faire_photo(t, poste, s, p, *dossier);
    });

    bool annulee, vide, echecs;
    {
        // Read together for one consistent verdict, then unlocked because conclure takes the same
        // non-recursive mutex. Cancellation comes first, even when some variants were made.
        // Otherwise a job fails only with no result and at least one failure: three results and
        // one failure still end as "done", with the failure listed.
        std::lock_guard verrou(verrou_);
        annulee = t.annulation || arret_;
        vide = t.resultats.empty();
        echecs = !t.echecs.empty();
    }
    std::error_code ec;
    if (vide) fs::remove(*dossier, ec);  // an empty folder left behind helps nobody
    if (annulee)
        conclure(t, EtatTache::annulee);
    else if (vide && echecs)
        conclure(t, EtatTache::echouee, "Aucune variante n’a pu être produite.");
    else
        conclure(t, EtatTache::terminee);
}

// Settles a running job; verrou_ must not be held by the caller. The partial shares are cleared
// because no thread has a source in hand any more. Every waiter is woken, as several cancels may
// be waiting and each checks its own job.
void Taches::conclure(Tache& t, EtatTache etat, std::string message) {
    {
        std::lock_guard verrou(verrou_);
        t.message = std::move(message);
        std::fill(t.en_main.begin(), t.en_main.end(), 0.0);
        finir(t, etat);
    }
    fin_tache_.notify_all();
}

// The caller holds verrou_: this reads fields the workers change and, despite the const reference,
// updates progression_vue.
ordered_json Taches::decrire(const Tache& t) {
    ordered_json j;
    j["id"] = t.id;
    j["studio_contract_version"] = VERSION_CONTRAT;
    j["state"] = nom_etat(static_cast<int>(t.etat));
    double progression = 0;
    if (t.etat == EtatTache::terminee) {
        progression = 1;
    } else if (t.total > 0) {
        double en_main = 0;
        for (double e : t.en_main) en_main += e;
        // With 5 variants in total, 2 done and two threads at 0.5 and 0.25, this gives 2.75 / 5 =
        // 0.55. A total of zero never reaches the division.
        progression =
            std::min(1.0, (static_cast<double>(t.faites) + en_main) / static_cast<double>(t.total));
    }
    // Rounded to thousandths, then held at the highest value already shown, so a share that is
    // reset doesn't move the bar backwards.
    t.progression_vue = std::max(t.progression_vue, std::round(progression * 1000) / 1000);
    j["progress"] = t.progression_vue;
    j["completed"] = t.faites;
    j["total"] = t.total;
    j["preview"] = t.demande.apercu;
    j["created_at"] = t.cree_le;
    j["destination"] = t.demande.destination.string();
    j["settings"] = en_json(t.demande.reglages);
    if (t.dossier_sortie) j["output_directory"] = t.dossier_sortie->string();
    j["results"] = ordered_json::array();
    for (const auto& r : t.resultats)
        j["results"].push_back({{"file", r.fichier},
                                {"source", r.source},
                                {"source_name", r.nom_source},
                                {"type", nom_type(r.type)},
                                {"format", r.format},
                                {"width", r.largeur},
                                {"height", r.hauteur},
                                {"size", r.taille}});
    j["failures"] = ordered_json::array();
    for (const auto& e : t.echecs)
        j["failures"].push_back({{"source", e.source}, {"nom", e.nom}, {"raison", e.raison}});
    if (!t.message.empty()) j["message"] = t.message;
    if (t.annulation && !finale(t.etat)) j["cancel_requested"] = true;
    return j;
}

}  // namespace quorel::moteur
