// Studio, as the hosted application offers it, for development: everything
// the page may do with window.quorelMedias, on one screen.
//
// The engine contract fixes only a job's id, output_directory and
// results[].file; how a job reports its state and progress is the engine's
// own affair, so this page reads the usual names (state or status, progress
// as a fraction or a percentage, done/total) and shows the raw snapshot too.
"use strict";

const SUIVI_MS = 500;
const ETATS_FINAUX = new Set([
  "done", "finished", "completed", "complete", "succeeded", "success",
  "failed", "error", "cancelled", "canceled", "terminee", "echouee", "annulee",
]);
const LIBELLES_ETAT = {
  queued: "en attente", running: "en cours", done: "terminée", failed: "échouée",
  cancelled: "annulée", canceled: "annulée",
};
const EXTENSIONS_VIDEO = /\.(mp4|m4v|mov|webm|mkv|ogv)$/i;

const $ = (id) => document.getElementById(id);
const medias = window.quorelMedias;
const sources = [];
const taches = new Map();

function afficherErreur(e) {
  const message = $("message");
  message.textContent = e instanceof Error ? e.message : String(e);
  message.hidden = false;
}

function effacerErreur() {
  $("message").hidden = true;
}

// Every button runs its action with the others' errors cleared, and reports
// its own failure in the message bar.
function action(bouton, fonction) {
  bouton.addEventListener("click", async () => {
    effacerErreur();
    bouton.disabled = true;
    try {
      await fonction();
    } catch (e) {
      afficherErreur(e);
    } finally {
      bouton.disabled = false;
    }
  });
}

function element(balise, proprietes = {}, enfants = []) {
  const e = document.createElement(balise);
  Object.assign(e, proprietes);
  for (const enfant of enfants) e.append(enfant);
  return e;
}

function taille(octets) {
  if (!octets) return "";
  const unites = ["o", "Ko", "Mo", "Go"];
  let i = 0;
  let v = octets;
  while (v >= 1024 && i < unites.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${v.toLocaleString("fr-FR", { maximumFractionDigits: 1 })} ${unites[i]}`;
}

// The same join as the bridge's: a Windows folder takes a backslash.
function joindre(dossier, fichier) {
  return dossier + (dossier.includes("\\") ? "\\" : "/") + fichier;
}

// --- Engine -----------------------------------------------------------------

// The engine describes its formats as it likes; nested lists read as
// "input · image : jpg, png".
function decrireFormats(formats, chemin = []) {
  if (Array.isArray(formats)) return `${chemin.join(" · ")}${chemin.length ? " : " : ""}${formats.join(", ")}`;
  if (formats && typeof formats === "object") {
    return Object.entries(formats).map(([cle, v]) => decrireFormats(v, [...chemin, cle])).join("\n");
  }
  return `${chemin.join(" · ")}${chemin.length ? " : " : ""}${String(formats ?? "—")}`;
}

async function lireInfos() {
  const infos = await medias.infos();
  $("info-version").textContent = String(infos.version);
  $("info-formats").textContent = decrireFormats(infos.capacites.formats);
  const l = infos.limites;
  $("info-limites").textContent =
    `${l.sources} sources, ${l.exportsParTache} exports par tâche, ${l.variantesParSource} variantes par source`;
  $("info-destination").textContent = infos.destinationProposee || "—";
  if (!$("destination").value && infos.destinationProposee) {
    $("destination").value = infos.destinationProposee;
  }
}

// --- Sources ----------------------------------------------------------------

function afficherSources() {
  const liste = $("sources");
  liste.replaceChildren();
  $("aucune-source").hidden = sources.length > 0;
  for (const s of sources) {
    const li = element("li", { className: s.ignoree ? "ignoree" : "" });
    li.dataset.type = s.type;
    if (s.ignoree) {
      li.append(
        element("span", { className: "nom", textContent: s.nom, title: s.nom }),
        element("span", { className: "raison", textContent: s.ignoree }),
      );
      const oublier = element("button", { type: "button", className: "secondaire", textContent: "Masquer" });
      oublier.addEventListener("click", () => {
        sources.splice(sources.indexOf(s), 1);
        afficherSources();
      });
      li.append(oublier);
    } else {
      const coche = element("input", { type: "checkbox", checked: s.choisie, title: "Inclure dans la tâche" });
      coche.addEventListener("change", () => {
        s.choisie = coche.checked;
      });
      const retirer = element("button", { type: "button", className: "secondaire", textContent: "Retirer" });
      action(retirer, async () => {
        await medias.retirerSources([s.id]);
        sources.splice(sources.indexOf(s), 1);
        afficherSources();
      });
      li.append(
        coche,
        element("span", { className: "nom", textContent: s.nom, title: s.nom }),
        element("span", { className: "discret", textContent: `${s.type} · ${taille(s.taille)}` }),
        retirer,
      );
    }
    liste.append(li);
  }
}

async function ajouterSources(dossier) {
  const nouvelles = await medias.choisirSources({ dossier });
  for (const s of nouvelles) {
    // The engine may answer a source it already holds; keep one line for it.
    const deja = sources.findIndex((x) => x.id === s.id);
    const entree = { ...s, choisie: true };
    if (s.ignoree || deja < 0) sources.push(entree);
    else sources[deja] = entree;
  }
  afficherSources();
}

// --- Jobs -------------------------------------------------------------------

function estFinie(instantane) {
  const etat = String(instantane.state ?? instantane.status ?? "").toLowerCase();
  return ETATS_FINAUX.has(etat) || instantane.finished === true || instantane.done === true;
}

function progression(instantane) {
  const p = instantane.progress;
  if (typeof p === "number" && Number.isFinite(p)) return Math.min(1, p > 1 ? p / 100 : p);
  const fait = instantane.done ?? instantane.completed;
  if (typeof fait === "number" && typeof instantane.total === "number" && instantane.total > 0) {
    return Math.min(1, fait / instantane.total);
  }
  return null;
}

function vignette(id, index, resultat, dossier) {
  const url = medias.urlResultat(id, index);
  const video = resultat.type === "video" || EXTENSIONS_VIDEO.test(resultat.file);
  const media = video
    ? element("video", { src: url, controls: true, muted: true, preload: "metadata" })
    : element("img", { src: url, alt: resultat.file, loading: "lazy" });
  const reveler = element("button", { type: "button", className: "secondaire", textContent: "Révéler" });
  action(reveler, () => medias.revelerDansDossier(joindre(dossier, resultat.file)));
  return element("figure", {}, [
    media,
    element("figcaption", {}, [element("span", { textContent: resultat.file, title: resultat.file }), reveler]),
  ]);
}

function afficherInstantane(tache, id, instantane) {
  const { noeud } = tache;
  const etat = String(instantane.state ?? instantane.status ?? "");
  const p = progression(instantane);
  noeud.dataset.etat = etat.toLowerCase();
  noeud.querySelector(".tache-etat").textContent =
    `${LIBELLES_ETAT[noeud.dataset.etat] ?? etat}${p === null ? "" : ` · ${Math.round(p * 100)} %`}`;
  const barre = noeud.querySelector(".tache-progression");
  if (p === null && !estFinie(instantane)) barre.removeAttribute("value");
  else barre.value = p ?? 1;
  noeud.querySelector(".tache-brut").textContent = JSON.stringify(instantane, null, 2);

  // What went wrong, in the engine's words: the job's message, then each
  // source that could not be converted.
  const echecs = [];
  if (typeof instantane.message === "string" && instantane.message) echecs.push(instantane.message);
  for (const f of Array.isArray(instantane.failures) ? instantane.failures : []) {
    echecs.push(`${f.nom ?? f.source ?? "?"} : ${f.raison ?? f.reason ?? "échec"}`);
  }
  const zone = noeud.querySelector(".tache-echecs");
  zone.textContent = echecs.join("\n");
  zone.hidden = echecs.length === 0;

  const dossier = instantane.output_directory;
  noeud.querySelector(".tache-dossier").textContent = dossier ? `Dossier : ${dossier}` : "";
  const resultats = Array.isArray(instantane.results) ? instantane.results : [];
  // Only new results get a tile, so that playing videos are not reloaded.
  const grille = noeud.querySelector(".resultats");
  for (let i = tache.affiches; dossier && i < resultats.length; i += 1) {
    grille.append(vignette(id, i, resultats[i], dossier));
    tache.affiches = i + 1;
  }
}

async function suivre(id) {
  const tache = taches.get(id);
  const erreur = tache.noeud.querySelector(".tache-erreur");
  try {
    const instantane = await medias.etat(id);
    erreur.hidden = true;
    afficherInstantane(tache, id, instantane);
    if (estFinie(instantane)) {
      tache.noeud.querySelector(".tache-annuler").disabled = true;
      return;
    }
  } catch (e) {
    // A failing engine is not polled every half second: the user resumes.
    erreur.textContent = e.message;
    erreur.hidden = false;
    tache.noeud.querySelector(".tache-reprendre").hidden = false;
    return;
  }
  tache.minuteur = setTimeout(() => suivre(id), SUIVI_MS);
}

function ajouterTache(id) {
  const noeud = $("modele-tache").content.firstElementChild.cloneNode(true);
  noeud.querySelector(".tache-id").textContent = id;
  noeud.dataset.tache = id;
  noeud.querySelector(".tache-etat").textContent = "lancée";
  const tache = { noeud, affiches: 0, minuteur: null };
  taches.set(id, tache);
  action(noeud.querySelector(".tache-annuler"), async () => {
    await medias.annuler(id);
  });
  const reprendre = noeud.querySelector(".tache-reprendre");
  reprendre.addEventListener("click", () => {
    reprendre.hidden = true;
    suivre(id);
  });
  $("taches").prepend(noeud);
  $("aucune-tache").hidden = true;
  suivre(id);
}

// Widths are written "320, 640"; an empty field leaves the engine's default.
function largeurs(champ, nom) {
  const texte = $(champ).value.trim();
  if (!texte) return undefined;
  const valeurs = texte.split(/[\s,;]+/).filter(Boolean).map(Number);
  if (valeurs.some((v) => !Number.isInteger(v) || v <= 0)) {
    throw new Error(`${nom} : des nombres entiers positifs séparés par des virgules sont attendus.`);
  }
  return valeurs;
}

function lireReglages() {
  const reglages = {};
  const photos = largeurs("largeurs", "Largeurs des photos");
  if (photos) reglages.widths = photos;
  const videos = largeurs("largeurs-video", "Largeurs des vidéos");
  if (videos) reglages.video_widths = videos;
  if ($("format").value) reglages.format = $("format").value;
  const qualite = $("qualite").value.trim();
  if (qualite) {
    const q = Number(qualite);
    if (!Number.isInteger(q) || q < 1 || q > 100) throw new Error("Qualité : un entier de 1 à 100 est attendu.");
    reglages.quality = q;
  }
  return reglages;
}

async function lancer() {
  const choisies = sources.filter((s) => !s.ignoree && s.choisie).map((s) => s.id);
  if (choisies.length === 0) throw new Error("Ajoute et coche au moins une source.");
  const destination = $("destination").value.trim();
  if (!destination) throw new Error("Choisis une destination.");
  const reglages = lireReglages();
  const id = await medias.lancer({ sources: choisies, destination, reglages, apercu: $("apercu").checked });
  ajouterTache(id);
}

// --- Start ------------------------------------------------------------------

function demarrer() {
  const bureau = window.quorelBureau === true;
  $("bureau").textContent = bureau ? "oui" : "non";
  $("bureau").className = bureau ? "oui" : "non";
  $("pont").textContent = medias ? "présent" : "absent";
  $("pont").className = medias ? "oui" : "non";
  afficherSources();
  if (!medias) {
    for (const b of document.querySelectorAll("[data-pont]")) b.disabled = true;
    afficherErreur("window.quorelMedias est absent : ouvre cette page dans la fenêtre de Quorel.");
    return;
  }
  action($("actualiser"), lireInfos);
  action($("ajouter-fichiers"), () => ajouterSources(false));
  action($("ajouter-dossier"), () => ajouterSources(true));
  action($("retirer-tout"), async () => {
    await medias.retirerSources("toutes");
    sources.length = 0;
    afficherSources();
  });
  action($("choisir-destination"), async () => {
    const dossier = await medias.choisirDestination();
    if (dossier) $("destination").value = dossier;
  });
  action($("lancer"), lancer);
  window.studioPret = lireInfos().catch(afficherErreur);
}

demarrer();
