// A user's journey, played by the page itself when its server was given one
// (`./run demo` without a display, the end-to-end test): sources through the
// real chooser, a job followed to its end with every result shown, a result
// revealed, a long job cancelled, the engine's own window opened. Each step
// is reported to the server; nothing happens when there is no journey.
"use strict";

(async () => {
  let reponse;
  try {
    reponse = await fetch("/parcours.json", { cache: "no-store" });
  } catch {
    return;
  }
  if (!reponse.ok) return;
  const parcours = await reponse.json();

  const $ = (id) => document.getElementById(id);
  const attendre = (ms) => new Promise((r) => setTimeout(r, ms));
  const etape = (texte) => fetch("/parcours/etape", { method: "POST", body: texte });
  const erreur = () => ($("message").hidden ? "" : $("message").textContent);

  // Polls until `condition` gives something, or fails with `quoi`; an error
  // shown to the user ends the journey with its text.
  async function jusqua(condition, quoi, ms = 60000) {
    const fin = Date.now() + ms;
    for (;;) {
      const v = condition();
      if (v) return v;
      if (erreur()) throw new Error(erreur());
      if (Date.now() > fin) throw new Error(`délai dépassé : ${quoi}`);
      await attendre(100);
    }
  }

  async function feuVert() {
    while ((await (await fetch("/parcours/suite", { cache: "no-store" })).text()) !== "oui") await attendre(200);
  }

  // The engine's own state word, which the page shows in French.
  const etatTache = (article) => article.dataset.etat ?? "";
  const avance = (article) => article.querySelector(".tache-progression").value > 0;

  async function lancerEtSuivre(finale) {
    const avant = document.querySelectorAll("#taches .tache").length;
    $("lancer").click();
    const article = await jusqua(
      () => document.querySelectorAll("#taches .tache").length > avant && $("taches").firstElementChild,
      "la tâche lancée",
    );
    if (finale) {
      await jusqua(() => ["done", "failed", "cancelled"].includes(etatTache(article)), "la fin de la tâche", 180000);
    }
    return article;
  }

  // Every tile loaded: images decoded, videos with their metadata.
  function tuilesChargees(article) {
    const images = [...article.querySelectorAll(".resultats img")];
    const videos = [...article.querySelectorAll(".resultats video")];
    if (images.some((i) => i.complete && i.naturalWidth === 0)) throw new Error("Une image ne s’affiche pas.");
    if (videos.some((v) => v.error)) throw new Error("Une vidéo ne se charge pas.");
    const pretes = images.every((i) => i.complete) && videos.every((v) => v.readyState >= 1);
    return pretes && { images: images.length, videos: videos.length };
  }

  try {
    await window.studioPret;
    await jusqua(() => $("info-version").textContent === "2", "les informations du moteur");
    await etape(`infos ${$("info-formats").textContent}`);

    // The sources: a folder chosen in the real chooser.
    await etape("choix");
    $("ajouter-dossier").click();
    await jusqua(() => document.querySelectorAll("#sources li").length > 0, "les sources", 120000);
    const lignes = [...document.querySelectorAll("#sources li")];
    const compter = (type) => lignes.filter((l) => !l.classList.contains("ignoree") && l.dataset.type === type).length;
    const ignorees = lignes.filter((l) => l.classList.contains("ignoree")).length;
    await etape(`sources ${compter("image")} photos ${compter("video")} videos ${ignorees} ignorees`);

    // A job over every source, with a preview of the video.
    $("destination").value = parcours.destination;
    $("largeurs").value = "320, 640";
    $("largeurs-video").value = "320";
    $("apercu").checked = true;
    const premiere = await lancerEtSuivre(true);
    if (etatTache(premiere) !== "done") throw new Error(`Tâche : ${etatTache(premiere)}`);
    const vues = await jusqua(() => tuilesChargees(premiere), "les résultats affichés");
    await etape(`resultats ${vues.images} images ${vues.videos} videos`);
    // Whoever drives the journey captures the screen, then lets it go on.
    await feuVert();

    // One result shown in the file manager.
    const revelation = premiere.querySelector("figcaption button");
    const fichier = premiere.querySelector("figcaption span").textContent;
    revelation.click();
    await jusqua(() => !revelation.disabled, "la révélation");
    if (erreur()) throw new Error(erreur());
    await etape(`revele ${fichier}`);

    // A long job over the video alone, cancelled while it runs.
    for (const l of document.querySelectorAll("#sources li:not(.ignoree)")) {
      l.querySelector("input[type=checkbox]").checked = l.dataset.type === "video";
      l.querySelector("input[type=checkbox]").dispatchEvent(new Event("change"));
    }
    $("largeurs-video").value = "1280";
    $("apercu").checked = false;
    const longue = await lancerEtSuivre(false);
    await jusqua(() => etatTache(longue) === "running" && avance(longue), "la tâche longue en cours", 60000);
    await etape("longue en cours");
    // Whoever drives the journey sees its ffmpeg at work first.
    await feuVert();
    longue.querySelector(".tache-annuler").click();
    await jusqua(() => ["done", "failed", "cancelled"].includes(etatTache(longue)), "la fin de la tâche longue");
    await etape(`longue finie ${etatTache(longue)}`);

    // The engine's own window.
    $("lien-medias").click();
    await etape("medias");
    await etape("fin ok");
  } catch (e) {
    await etape(`fin echec ${e.message}`);
  }
})();
