#include "taches.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "outil.h"

namespace quorel::dev {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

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
    static constexpr const char* noms[] = {"queued", "running", "done", "cancelled", "failed"};
    return noms[etat];
}

// ffmpeg's -progress lines are "key=value" with a bare lower-case key.
bool ligne_de_progression(std::string_view ligne) {
    auto egal = ligne.find('=');
    if (egal == 0 || egal == std::string_view::npos) return false;
    return std::all_of(
        ligne.begin(), ligne.begin() + static_cast<std::ptrdiff_t>(egal),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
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

Taches::Taches(Outils outils) : outils_(std::move(outils)) {
    ouvrier_ = std::thread([this] { travailler(); });
}

Taches::~Taches() {
    arreter();
}

void Taches::arreter() {
    {
        std::lock_guard verrou(verrou_);
        arret_ = true;
        for (auto& [id, t] : taches_)
            if (t.enfant > 0) kill(t.enfant, SIGKILL);
    }
    reveil_.notify_all();
    if (ouvrier_.joinable()) ouvrier_.join();
}

std::string Taches::creer(Demande demande) {
    Tache t;
    t.id = uuid_aleatoire();
    t.cree_le = heure("%Y-%m-%dT%H:%M:%SZ", true);
    t.demande = std::move(demande);
    std::string id = t.id;
    {
        std::lock_guard verrou(verrou_);
        taches_.emplace(id, std::move(t));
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
        t.etat = EtatTache::annulee;
        file_.erase(std::remove(file_.begin(), file_.end(), id), file_.end());
    } else if (t.etat == EtatTache::en_cours) {
        t.annulation = true;
        if (t.enfant > 0) kill(t.enfant, SIGKILL);
        // The worker reaps the tool and removes its partial file; the answer
        // then tells the settled state rather than a promise.
        fin_tache_.wait_for(verrou, std::chrono::seconds(10), [&] { return finale(t.etat); });
    }
    return decrire(t);
}

void Taches::travailler() {
    for (;;) {
        std::string id;
        {
            std::unique_lock verrou(verrou_);
            reveil_.wait(verrou, [&] { return arret_ || !file_.empty(); });
            if (arret_) return;
            id = file_.front();
            file_.pop_front();
        }
        mener(id);
    }
}

bool Taches::interrompue(const Tache& t) {
    std::lock_guard verrou(verrou_);
    return t.annulation || arret_;
}

std::function<bool(pid_t)> Taches::suivi(Tache& t) {
    return [this, &t](pid_t pid) {
        std::lock_guard verrou(verrou_);
        if (pid > 0 && (t.annulation || arret_)) return false;
        t.enfant = pid;
        return true;
    };
}

void Taches::conclure(Tache& t, EtatTache etat, std::string message) {
    {
        std::lock_guard verrou(verrou_);
        t.etat = etat;
        t.message = std::move(message);
        t.fraction = 0;
        t.enfant = 0;
    }
    fin_tache_.notify_all();
}

void Taches::mener(const std::string& id) {
    Tache* tache = nullptr;
    Demande d;
    {
        std::lock_guard verrou(verrou_);
        auto it = taches_.find(id);
        if (it == taches_.end() || it->second.etat != EtatTache::en_attente) return;
        tache = &it->second;  // map nodes stay put, and jobs are never erased
        tache->etat = EtatTache::en_cours;
        d = tache->demande;
    }
    Tache& t = *tache;
    if (!outils_.ffmpeg) return conclure(t, EtatTache::echouee, outils_.ffmpeg.error());
    if (!outils_.ffprobe) return conclure(t, EtatTache::echouee, outils_.ffprobe.error());
    auto dossier = creer_dossier_sortie(d.destination, id);
    if (!dossier) return conclure(t, EtatTache::echouee, dossier.error());

    struct Prevue {
        const Source* source;
        int largeur;
        double duree;
    };
    std::vector<Prevue> plan;
    for (const auto& s : d.sources) {
        if (interrompue(t)) break;
        auto sonde = sonder(t, s.chemin);
        if (!sonde) {
            if (interrompue(t)) break;
            std::lock_guard verrou(verrou_);
            t.echecs.push_back({s.id, s.nom, sonde.error()});
            continue;
        }
        const bool video = s.type == TypeMedia::video;
        const auto& demandees = video ? d.reglages.largeurs_video : d.reglages.largeurs;
        double duree = video ? sonde->duree : 0;
        if (video && d.apercu) duree = std::min(duree, static_cast<double>(DUREE_APERCU_S));
        for (int l : largeurs_a_produire(demandees, sonde->largeur, video, d.apercu))
            plan.push_back({&s, l, duree});
    }
    {
        std::lock_guard verrou(verrou_);
        t.total = plan.size();
    }
    for (const auto& p : plan) {
        if (interrompue(t)) break;
        auto fait = produire(t, *p.source, *dossier, p.largeur, p.duree);
        if (!fait && interrompue(t)) break;
        std::lock_guard verrou(verrou_);
        if (!fait) t.echecs.push_back({p.source->id, p.source->nom, fait.error()});
        ++t.faites;
        t.fraction = 0;
    }

    bool annulee, vide, echecs;
    {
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

std::expected<Sonde, std::string> Taches::sonder(Tache& t, const fs::path& fichier) {
    std::string sortie;
    auto fin = executer(
        *outils_.ffprobe, arguments_sonde(fichier),
        [&](std::string_view ligne) {
            if (sortie.size() < (1u << 20)) sortie.append(ligne).append("\n");
        },
        suivi(t));
    if (!fin) return std::unexpected(fin.error());
    if (fin->tue) return std::unexpected("Analyse interrompue.");
    if (fin->code != 0) return std::unexpected("Fichier illisible ou format non reconnu.");
    return lire_sonde(sortie);
}

std::expected<void, std::string> Taches::produire(Tache& t, const Source& source,
                                                  const fs::path& dossier, int largeur,
                                                  double duree) {
    const bool video = source.type == TypeMedia::video;
    const Reglages& r = t.demande.reglages;  // never written after creation
    const std::string extension = video ? "mp4" : r.format;
    std::string nom = nom_variante(source.nom, largeur, extension);
    std::error_code ec;
    for (int n = 2; fs::exists(dossier / nom, ec); ++n)
        nom = nom_variante(fs::path(source.nom).stem().string() + "-" + std::to_string(n) + ".x",
                           largeur, extension);
    const fs::path final = dossier / nom;
    // Written under a hidden name and renamed once complete, so that a result
    // file never exists half-written.
    const fs::path partiel = dossier / (".partiel-" + nom);
    auto arguments = video ? arguments_video(source.chemin, partiel, largeur, r, t.demande.apercu)
                           : arguments_image(source.chemin, partiel, largeur, r);

    std::string derniere;
    auto fin = executer(
        *outils_.ffmpeg, arguments,
        [&](std::string_view ligne) {
            if (ligne.starts_with("out_time_us=") && duree > 0) {
                double us = std::atof(std::string(ligne.substr(12)).c_str());
                std::lock_guard verrou(verrou_);
                t.fraction = std::clamp(us / (duree * 1e6), 0.0, 1.0);
            } else if (!ligne_de_progression(ligne)) {
                derniere = std::string(ligne.substr(0, 300));
            }
        },
        suivi(t));
    auto echec = [&](std::string message) {
        fs::remove(partiel, ec);
        return std::unexpected(std::move(message));
    };
    if (!fin) return echec(fin.error());
    if (fin->tue) return echec("Conversion interrompue.");
    if (fin->code != 0)
        return echec(derniere.empty() ? "La conversion a échoué."
                                      : "La conversion a échoué : " + derniere);
    fs::rename(partiel, final, ec);
    if (ec) return echec("Impossible d’écrire " + nom + " (" + ec.message() + ").");

    // What was really written, not what was asked for.
    auto mesure = sonder(t, final);
    auto taille = fs::file_size(final, ec);
    std::lock_guard verrou(verrou_);
    t.resultats.push_back({nom, source.id, source.nom, source.type,
                           mesure ? mesure->largeur : largeur, mesure ? mesure->hauteur : 0,
                           ec ? 0 : taille, extension});
    t.dossier_sortie = dossier;
    return {};
}

ordered_json Taches::decrire(const Tache& t) {
    ordered_json j;
    j["id"] = t.id;
    j["studio_contract_version"] = VERSION_CONTRAT;
    j["state"] = nom_etat(static_cast<int>(t.etat));
    double progression = 0;
    if (t.etat == EtatTache::terminee)
        progression = 1;
    else if (t.total > 0)
        progression = std::min(
            1.0, (static_cast<double>(t.faites) + t.fraction) / static_cast<double>(t.total));
    j["progress"] = std::round(progression * 1000) / 1000;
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

}  // namespace quorel::dev
