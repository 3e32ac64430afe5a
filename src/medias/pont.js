// Bridge between the hosted Quorel page and the local media service
// ("Variantes médias", which the web application calls Studio).
//
// Injected at document start into the main frame of every page of the main
// window, after the shell has installed its IPC object. It defines the frozen
// object window.quorelMedias; each function is a thin wrapper over one
// application command. Errors reach the page as Error objects carrying the
// application's French message.
(function () {
  "use strict";

  // A second injection into the same page keeps the first object, and a page
  // without the shell's IPC object (an ordinary browser) gets nothing.
  if (typeof window.quorelMedias !== "undefined" || !window.__DESKTOP_INTERNALS__) {
    return;
  }

  const ipc = window.__DESKTOP_INTERNALS__;

  const VERSION_CONTRAT = 2;
  const MESSAGE_MISE_A_JOUR = "Mets l’application Quorel à jour pour utiliser Studio.";
  const MESSAGE_PAR_DEFAUT = "Erreur de Variantes médias.";

  // Per page: the last snapshot of each job followed with etat, and the jobs
  // whose output folder the application has already released. A reload starts
  // both afresh, and the next etat releases the folder again.
  const instantanes = new Map();
  const autorisees = new Set();

  // The application rejects with a plain French string; anything else that
  // carries no readable text gets the generic message rather than an empty
  // or "[object Object]" error.
  function texteErreur(e) {
    if (typeof e === "string") {
      return e !== "" ? e : MESSAGE_PAR_DEFAUT;
    }
    if (e !== null && typeof e === "object" && typeof e.message === "string" && e.message !== "") {
      return e.message;
    }
    return MESSAGE_PAR_DEFAUT;
  }

  async function inv(commande, args) {
    try {
      return await ipc.invoke(commande, args);
    } catch (e) {
      throw new Error(texteErreur(e));
    }
  }

  function api(methode, chemin, corps) {
    return inv("medias_api", {
      methode: methode,
      chemin: chemin,
      corps: corps === undefined ? null : corps,
    });
  }

  // Output folders come from the engine as it wrote them: a Windows folder
  // gets a backslash, anything else a slash.
  function joindre(dossier, fichier) {
    return dossier + (dossier.includes("\\") ? "\\" : "/") + fichier;
  }

  function verifierContrat(reponse) {
    if (reponse.studio_contract_version !== VERSION_CONTRAT) {
      throw new Error(MESSAGE_MISE_A_JOUR);
    }
  }

  function cheminTache(tache) {
    return "/api/jobs/" + encodeURIComponent(tache);
  }

  async function infos() {
    const reponse = await api("GET", "/api/info");
    verifierContrat(reponse);
    return {
      version: VERSION_CONTRAT,
      capacites: { formats: reponse.capabilities.formats },
      limites: { sources: 64, exportsParTache: 500, variantesParSource: 100 },
      destinationProposee: reponse.destination,
    };
  }

  async function choisirSources(options) {
    const dossier = options ? Boolean(options.dossier) : false;
    const chemins = await inv("medias_choisir", { mode: dossier ? "dossier" : "fichiers" });
    if (chemins.length === 0) {
      return [];
    }
    const reponse = await api("POST", "/api/sources", { paths: chemins });
    const acceptees = reponse.sources.map(function (s) {
      return { id: s.id, nom: s.name, taille: s.size, type: s.type };
    });
    const ignorees = reponse.ignorees.map(function (i, position) {
      return { id: "ignoree-" + position, nom: i.nom, taille: 0, type: "image", ignoree: i.raison };
    });
    return acceptees.concat(ignorees);
  }

  async function retirerSources(ids) {
    await api("POST", "/api/sources/remove", { ids: ids === "toutes" ? "all" : ids });
  }

  async function choisirDestination() {
    const chemins = await inv("medias_choisir", { mode: "destination" });
    return chemins.length > 0 && chemins[0] ? chemins[0] : null;
  }

  async function lancer(demande) {
    const reponse = await api("POST", "/api/jobs", {
      sources: demande.sources,
      destination: demande.destination,
      settings: demande.reglages,
      preview: Boolean(demande.apercu),
    });
    return reponse.id;
  }

  async function etat(tache) {
    const instantane = await api("GET", cheminTache(tache));
    verifierContrat(instantane);
    if (instantane.output_directory && !autorisees.has(tache)) {
      await inv("medias_autoriser", { tache: tache });
      autorisees.add(tache);
    }
    instantanes.set(tache, instantane);
    return instantane;
  }

  async function annuler(tache) {
    await api("POST", cheminTache(tache) + "/cancel", {});
  }

  function urlResultat(tache, index) {
    const instantane = instantanes.get(tache);
    const resultats = instantane ? instantane.results : undefined;
    const entree = Array.isArray(resultats) ? resultats[index] : undefined;
    if (!entree || !instantane.output_directory || !autorisees.has(tache)) {
      return "";
    }
    return ipc.convertFileSrc(joindre(instantane.output_directory, entree.file), "asset");
  }

  async function revelerDansDossier(chemin) {
    await inv("medias_reveler", { chemin: chemin });
  }

  window.quorelMedias = Object.freeze({
    infos: infos,
    choisirSources: choisirSources,
    retirerSources: retirerSources,
    choisirDestination: choisirDestination,
    lancer: lancer,
    etat: etat,
    annuler: annuler,
    urlResultat: urlResultat,
    revelerDansDossier: revelerDansDossier,
  });
})();
