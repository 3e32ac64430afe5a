// How one source of a job becomes its variants: what it will give, then the
// photo made in process or the video made by one ffmpeg, on the job's workers.
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "formats.h"
#include "outil.h"
#include "photos.h"
#include "shell/expected.h"
#include "taches.h"

namespace quorel::moteur {

namespace fs = std::filesystem;

namespace {

// ffmpeg's -progress lines are "key=value" with a bare lower-case key.
bool ligne_de_progression(std::string_view ligne) {
    auto egal = ligne.find('=');
    if (egal == 0 || egal == std::string_view::npos) return false;
    return std::all_of(
        ligne.begin(), ligne.begin() + static_cast<std::ptrdiff_t>(egal),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A photo whose widest variant cannot be made within the memory given to one
// worker is refused before anything of it is decoded.
std::expected<Sonde, std::string> dans_le_budget(const Demande& d, const Source& s,
                                                 const Sonde& sonde) {
    auto largeurs = largeurs_a_produire(d.reglages.largeurs, sonde.largeur, false, d.apercu);
    auto budget = tenir_budget(s.chemin, *std::max_element(largeurs.begin(), largeurs.end()),
                               d.reglages.format);
    if (!budget) return std::unexpected(budget.error());
    return sonde;
}

// Of a photo's work, the share that its one decode takes.
constexpr double PART_DECODAGE = 0.4;

}  // namespace

void Taches::repartir(Tache& t, std::size_t n,
                      const std::function<void(std::size_t, std::size_t)>& travail) {
    // Each thread takes the next source when it is free: a job of any size
    // holds only the sources in hand.
    std::atomic<std::size_t> suivante{0};
    auto ouvrier = [&](std::size_t poste) {
        for (std::size_t i; !t.arret && (i = suivante++) < n;) travail(i, poste);
    };
    std::vector<std::thread> aides;
    for (std::size_t poste = 1; poste < std::min(postes_, n); ++poste)
        aides.emplace_back(ouvrier, poste);
    ouvrier(0);
    for (auto& a : aides) a.join();
}

std::function<bool(pid_t)> Taches::suivi(Tache& t, std::size_t poste) {
    return [this, &t, poste](pid_t pid) {
        std::lock_guard verrou(verrou_);
        if (pid > 0 && t.arret) return false;
        t.enfants[poste] = pid;
        return true;
    };
}

std::expected<Sonde, std::string> Taches::sonder(Tache& t, std::size_t poste,
                                                 const fs::path& fichier) {
    QUOREL_TRY(outils_.ffprobe);
    auto format = format_selon_extension(fichier);
    if (!format || format->type != TypeMedia::video)
        return std::unexpected("Type de fichier non pris en charge.");
    std::string sortie;
    auto fin = executer(
        *outils_.ffprobe, arguments_sonde(fichier, format->decodeur),
        [&](std::string_view ligne) {
            if (sortie.size() < (1u << 20)) sortie.append(ligne).append("\n");
        },
        suivi(t, poste));
    QUOREL_TRY(fin);
    if (fin->tue) return std::unexpected("Analyse interrompue.");
    if (fin->code != 0) return std::unexpected("Fichier illisible ou format non reconnu.");
    return lire_sonde(sortie);
}

std::optional<Taches::Plan> Taches::planifier(Tache& t, std::size_t rang, std::size_t poste) {
    const Source& s = t.demande.sources[rang];
    const bool video = s.type == TypeMedia::video;
    auto sonde = video ? sonder(t, poste, s.chemin) : sonder_photo(s.chemin);
    if (!video && sonde) sonde = dans_le_budget(t.demande, s, *sonde);
    std::lock_guard verrou(verrou_);
    if (t.arret) return std::nullopt;
    if (!sonde) {
        t.echecs.push_back({s.id, s.nom, sonde.error()});
        return std::nullopt;
    }
    const Reglages& r = t.demande.reglages;
    Plan p{rang, largeurs_a_produire(video ? r.largeurs_video : r.largeurs, sonde->largeur, video,
                                     t.demande.apercu)};
    if (video) {
        p.duree = t.demande.apercu ? std::min(sonde->duree, double(DUREE_APERCU_S)) : sonde->duree;
        p.sonde = *sonde;
    }
    return p;
}

std::string Taches::reserver_nom(Tache& t, const Source& source, int largeur,
                                 const std::string& extension) {
    std::string nom = nom_variante(source.nom, largeur, extension);
    std::lock_guard verrou(verrou_);
    for (int n = 2; t.noms.contains(nom); ++n)
        nom = nom_variante(fs::path(source.nom).stem().string() + "-" + std::to_string(n) + ".x",
                           largeur, extension);
    t.noms.insert(nom);
    return nom;
}

void Taches::avancer(Tache& t, std::size_t poste, double en_main) {
    std::lock_guard verrou(verrou_);
    t.en_main[poste] = std::max(t.en_main[poste], en_main);
}

void Taches::noter(Tache& t, std::size_t poste, std::size_t variantes, std::vector<Resultat> faits,
                   std::optional<std::string> echec, const Source& source,
                   const fs::path& dossier) {
    std::lock_guard verrou(verrou_);
    // A variant cut short by a cancel is neither a result nor a failure.
    if (echec && !t.arret) t.echecs.push_back({source.id, source.nom, std::move(*echec)});
    // Results are only ever appended: a page follows a job by the position of
    // each result, so one already shown must never move. A source's widths
    // come together, from small to large.
    std::sort(faits.begin(), faits.end(),
              [](const Resultat& a, const Resultat& b) { return a.largeur < b.largeur; });
    for (auto& r : faits) {
        t.resultats.push_back(std::move(r));
        t.dossier_sortie = dossier;
    }
    // The source's whole share moves from "in hand" to "done" at once, so
    // that the progress never goes back.
    t.faites += variantes;
    t.en_main[poste] = 0;
}

void Taches::faire_photo(Tache& t, std::size_t poste, const Source& source, const Plan& plan,
                         const fs::path& dossier) {
    const Reglages& r = t.demande.reglages;
    const double n = static_cast<double>(plan.largeurs.size());
    std::vector<Resultat> faits;
    auto fin = [&](std::optional<std::string> echec) {
        noter(t, poste, plan.largeurs.size(), std::move(faits), std::move(echec), source, dossier);
    };
    // The largest width first: the one decode is made at that size.
    auto photo = Photo::decoder(source.chemin, plan.largeurs.back(), t.arret);
    if (!photo) return fin(photo.error());
    avancer(t, poste, n * PART_DECODAGE);
    for (auto l = plan.largeurs.rbegin(); l != plan.largeurs.rend(); ++l) {
        const std::string nom = reserver_nom(t, source, *l, r.format);
        // Written under a hidden name and renamed once complete, so that a
        // result file never exists half-written.
        const fs::path partiel = dossier / (".partiel-" + nom);
        std::error_code ec;
        auto hauteur = photo->ecrire(*l, partiel, r, t.arret);
        if (hauteur) fs::rename(partiel, dossier / nom, ec);
        if (!hauteur || ec) {
            fs::remove(partiel, ec);
            return fin(hauteur ? "Impossible d’écrire " + nom + "." : hauteur.error());
        }
        auto taille = fs::file_size(dossier / nom, ec);
        faits.push_back({plan.rang, nom, source.id, source.nom, source.type, *l, *hauteur,
                         ec ? 0 : taille, r.format});
        avancer(t, poste, n * PART_DECODAGE + (1 - PART_DECODAGE) * double(faits.size()));
    }
    fin(std::nullopt);
}

void Taches::faire_video(Tache& t, std::size_t poste, const Source& source, const Plan& plan,
                         const fs::path& dossier) {
    const double n = static_cast<double>(plan.largeurs.size());
    std::vector<Resultat> faits;
    auto fin = [&](std::optional<std::string> echec) {
        noter(t, poste, plan.largeurs.size(), std::move(faits), std::move(echec), source, dossier);
    };
    if (!outils_.ffmpeg) return fin(outils_.ffmpeg.error());
    auto format = format_selon_extension(source.chemin);
    if (!format || format->type != TypeMedia::video)
        return fin("Type de fichier non pris en charge.");
    std::vector<SortieVideo> sorties;
    std::vector<std::string> noms;
    for (int l : plan.largeurs) {
        noms.push_back(reserver_nom(t, source, l, "mp4"));
        sorties.push_back({l, hauteur_video(plan.sonde, l), dossier / (".partiel-" + noms.back())});
    }
    std::error_code ec;
    auto nettoyer = [&] {
        for (const auto& s : sorties) fs::remove(s.fichier, ec);
    };

    std::string derniere;
    auto resultat = executer(
        *outils_.ffmpeg,
        arguments_video(source.chemin, format->decodeur, plan.sonde, sorties, t.demande.reglages,
                        t.demande.apercu),
        [&](std::string_view ligne) {
            if (ligne.starts_with("out_time_us=") && plan.duree > 0) {
                double us = std::atof(std::string(ligne.substr(12)).c_str());
                avancer(t, poste, n * std::clamp(us / (plan.duree * 1e6), 0.0, 1.0));
            } else if (!ligne_de_progression(ligne)) {
                derniere = std::string(ligne.substr(0, 300));
            }
        },
        suivi(t, poste));
    if (!resultat || resultat->tue || resultat->code != 0) {
        nettoyer();
        if (!resultat) return fin(resultat.error());
        if (resultat->tue) return fin("Conversion interrompue.");
        return fin(derniere.empty() ? "La conversion a échoué."
                                    : "La conversion a échoué : " + derniere);
    }
    for (std::size_t i = 0; i < sorties.size(); ++i) {
        const fs::path final = dossier / noms[i];
        fs::rename(sorties[i].fichier, final, ec);
        if (ec) {
            nettoyer();
            return fin("Impossible d’écrire " + noms[i] + " (" + ec.message() + ").");
        }
        // The graph scales to exact sizes, so the sizes asked for are those
        // written: no second ffprobe per variant.
        auto taille = fs::file_size(final, ec);
        faits.push_back({plan.rang, noms[i], source.id, source.nom, source.type, sorties[i].largeur,
                         sorties[i].hauteur, ec ? 0 : taille, "mp4"});
    }
    fin(std::nullopt);
}

}  // namespace quorel::moteur
