// The page bridge, run as it stands in a fresh page-like context against a
// fake IPC object that records every call and answers from a script.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const racine =
  process.env.QUOREL_SOURCE_DIR ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const fichier = path.join(racine, "src", "medias", "pont.js");
const script = new vm.Script(fs.readFileSync(fichier, "utf8"), { filename: fichier });

const MISE_A_JOUR = "Mets l\u2019application Quorel \u00e0 jour pour utiliser Studio.";
const PAR_DEFAUT = "Erreur de Variantes m\u00e9dias.";

// A scripted answer that rejects the call with exactly `valeur`.
class Rejet {
  constructor(valeur) {
    this.valeur = valeur;
  }
}
const rejet = (valeur) => new Rejet(valeur);

// How a scripted answer is looked up: engine requests by method and path,
// choosers by mode, the other commands by name.
function cle(commande, args) {
  if (commande === "medias_api") return `${args.methode} ${args.chemin}`;
  if (commande === "medias_choisir") return `choisir ${args.mode}`;
  return commande;
}

// A new page: a fresh global object standing for `window`, with (or without)
// the shell's IPC object, then the bridge script injected.
// `reponses` maps a key of `cle` to a value, a Rejet, or a function of the
// arguments returning either (for answers that change from call to call).
function page(reponses = {}, { ipc = true, avant } = {}) {
  const ctx = vm.createContext({});
  vm.runInContext("globalThis.window = globalThis;", ctx);
  const appels = [];
  const urls = [];
  if (ipc) {
    ctx.__DESKTOP_INTERNALS__ = {
      invoke(commande, args) {
        appels.push({ commande, args: structuredClone(args) });
        const k = cle(commande, args);
        if (!(k in reponses)) return Promise.reject(`appel imprévu : ${k}`);
        let r = reponses[k];
        if (typeof r === "function") r = r(args);
        return r instanceof Rejet ? Promise.reject(r.valeur) : Promise.resolve(r);
      },
      convertFileSrc(chemin, protocole) {
        urls.push([chemin, protocole]);
        return `https://${protocole}.localhost/${encodeURIComponent(chemin)}`;
      },
    };
  }
  if (avant) vm.runInContext(avant, ctx);
  script.runInContext(ctx);
  return { ctx, medias: ctx.quorelMedias, appels, urls, reponses };
}

// Objects built inside the page belong to its realm; compare their content.
const contenu = (v) => structuredClone(v);

async function echoue(ctx, promesse, message) {
  await assert.rejects(promesse, (e) => {
    assert.ok(e instanceof vm.runInContext("Error", ctx), `not an Error of the page: ${e}`);
    assert.equal(e.message, message);
    return true;
  });
}

const INFO = {
  studio_contract_version: 2,
  capabilities: { formats: ["jpeg", "webp", "mp4"], max_size: 8000 },
  destination: "/home/lea/Images/Quorel",
  name: "quorel-media",
};

describe("installation", () => {
  test("installs a frozen object with the nine functions", () => {
    const { ctx, medias } = page();
    assert.deepEqual(Object.keys(medias).sort(), [
      "annuler",
      "choisirDestination",
      "choisirSources",
      "etat",
      "infos",
      "lancer",
      "retirerSources",
      "revelerDansDossier",
      "urlResultat",
    ]);
    assert.ok(Object.isFrozen(medias));
    const infos = medias.infos;
    for (const essai of ["quorelMedias.infos = () => 1;", "quorelMedias.autre = 1;", "delete quorelMedias.etat;"]) {
      assert.throws(() => vm.runInContext(`"use strict"; ${essai}`, ctx), { name: "TypeError" });
    }
    assert.equal(medias.infos, infos);
    assert.equal(medias.autre, undefined);
    assert.equal(typeof medias.etat, "function");
  });

  test("leaves nothing behind but the object", () => {
    const { ctx } = page();
    const globals = Object.keys(ctx).sort();
    assert.deepEqual(globals, ["__DESKTOP_INTERNALS__", "quorelMedias", "window"]);
  });

  test("a second injection leaves the first object in place", async () => {
    const p = page({ "GET /api/info": INFO });
    script.runInContext(p.ctx);
    assert.equal(p.ctx.quorelMedias, p.medias);
    await p.ctx.quorelMedias.infos();
    assert.equal(p.appels.length, 1);
  });

  test("an object already defined by the page is left alone", () => {
    const { ctx } = page({}, { avant: "window.quorelMedias = { deLaPage: true };" });
    assert.deepEqual(contenu(ctx.quorelMedias), { deLaPage: true });
  });

  test("without the IPC object nothing is installed", () => {
    const { ctx } = page({}, { ipc: false });
    assert.equal(ctx.quorelMedias, undefined);
    assert.equal(vm.runInContext("typeof quorelMedias", ctx), "undefined");
  });

  test("runs in strict mode and as it stands in a browser page", () => {
    const source = fs.readFileSync(fichier, "utf8");
    assert.match(source, /^\s*"use strict";/m);
    assert.doesNotMatch(source, /\b(require|import|export|module\.exports)\b/);
  });
});

describe("rejections become Errors", () => {
  const cas = [
    ["a string", "Requête refusée.", "Requête refusée."],
    ["an empty string", "", PAR_DEFAUT],
    ["an object with a message", { message: "Moteur injoignable." }, "Moteur injoignable."],
    ["an object with an empty message", { message: "" }, PAR_DEFAUT],
    ["an object with a non-text message", { message: 503 }, PAR_DEFAUT],
    ["an object without message", { code: 5 }, PAR_DEFAUT],
    ["null", null, PAR_DEFAUT],
    ["undefined", undefined, PAR_DEFAUT],
    ["a number", 42, PAR_DEFAUT],
    ["a boolean", false, PAR_DEFAUT],
    ["an Error instance", new Error("connexion refusée (os error 111)"), "connexion refusée (os error 111)"],
    ["a TypeError instance", new TypeError("boom"), "boom"],
  ];
  for (const [nom, valeur, message] of cas) {
    test(`${nom} → ${JSON.stringify(message)}`, async () => {
      const { ctx, medias } = page({ "GET /api/info": rejet(valeur) });
      await echoue(ctx, medias.infos(), message);
    });
  }

  test("an IPC object that throws instead of rejecting", async () => {
    const { ctx, medias } = page({
      "GET /api/info": () => {
        throw "Canal fermé.";
      },
    });
    await echoue(ctx, medias.infos(), "Canal fermé.");
  });

  // Every asynchronous function hands a failure of its first command to the
  // page unchanged, as an Error.
  const premiers = [
    ["infos", [], "GET /api/info"],
    ["choisirSources", [], "choisir fichiers"],
    ["choisirSources", [{ dossier: true }], "choisir dossier"],
    ["retirerSources", ["toutes"], "POST /api/sources/remove"],
    ["choisirDestination", [], "choisir destination"],
    ["lancer", [{ sources: ["s1"], destination: "/d" }], "POST /api/jobs"],
    ["etat", ["ab-12"], "GET /api/jobs/ab-12"],
    ["annuler", ["ab-12"], "POST /api/jobs/ab-12/cancel"],
    ["revelerDansDossier", ["/d/a.jpg"], "medias_reveler"],
  ];
  for (const [fonction, args, k] of premiers) {
    test(`${fonction} propagates "${k}" failing`, async () => {
      const { ctx, medias, appels } = page({ [k]: rejet("Échec précis.") });
      await echoue(ctx, medias[fonction](...args), "Échec précis.");
      assert.equal(appels.length, 1);
    });
  }
});

describe("infos", () => {
  test("describes the engine through the contract", async () => {
    const { medias, appels } = page({ "GET /api/info": INFO });
    const r = await medias.infos();
    assert.deepEqual(contenu(r), {
      version: 2,
      capacites: { formats: ["jpeg", "webp", "mp4"] },
      limites: { sources: 64, exportsParTache: 500, variantesParSource: 100 },
      destinationProposee: "/home/lea/Images/Quorel",
    });
    assert.equal(r.capacites.formats, INFO.capabilities.formats, "formats are passed unchanged");
    assert.deepEqual(appels, [
      { commande: "medias_api", args: { methode: "GET", chemin: "/api/info", corps: null } },
    ]);
  });

  for (const [nom, version] of [
    ["the string 2", "2"],
    ["3", 3],
    ["1", 1],
    ["a missing version", undefined],
    ["null", null],
  ]) {
    test(`a contract version of ${nom} asks for an update`, async () => {
      const { ctx, medias } = page({ "GET /api/info": { ...INFO, studio_contract_version: version } });
      await echoue(ctx, medias.infos(), MISE_A_JOUR);
    });
  }

  test("a malformed answer surfaces as the ordinary JavaScript error", async () => {
    const { ctx, medias } = page({ "GET /api/info": { studio_contract_version: 2 } });
    await assert.rejects(medias.infos(), (e) => e instanceof vm.runInContext("TypeError", ctx));
  });
});

describe("choisirSources", () => {
  const REPONSE = {
    sources: [
      { id: "s-1", name: "plage.jpg", size: 123456, type: "image", width: 4000 },
      { id: "s-2", name: "vague.mp4", size: 9876543, type: "video" },
    ],
    ignorees: [
      { nom: "notes.txt", raison: "Format non pris en charge." },
      { nom: "vide.jpg", raison: "Fichier illisible." },
    ],
  };
  const ENTREES = [
    { id: "s-1", nom: "plage.jpg", taille: 123456, type: "image" },
    { id: "s-2", nom: "vague.mp4", taille: 9876543, type: "video" },
    { id: "ignoree-0", nom: "notes.txt", taille: 0, type: "image", ignoree: "Format non pris en charge." },
    { id: "ignoree-1", nom: "vide.jpg", taille: 0, type: "image", ignoree: "Fichier illisible." },
  ];

  const modes = [
    ["no argument", [], "fichiers"],
    ["an empty options object", [{}], "fichiers"],
    ["null", [null], "fichiers"],
    ["dossier false", [{ dossier: false }], "fichiers"],
    ["dossier 0", [{ dossier: 0 }], "fichiers"],
    ["dossier true", [{ dossier: true }], "dossier"],
    ["dossier 1", [{ dossier: 1 }], "dossier"],
    ["dossier \"oui\"", [{ dossier: "oui" }], "dossier"],
  ];
  for (const [nom, args, mode] of modes) {
    test(`${nom} asks for ${mode} and sends the paths in order`, async () => {
      const chemins = ["/home/lea/b.jpg", "/home/lea/a.jpg", "/home/lea/vacances"];
      const { medias, appels } = page({
        [`choisir ${mode}`]: chemins,
        "POST /api/sources": REPONSE,
      });
      const r = await medias.choisirSources(...args);
      assert.deepEqual(contenu(r), ENTREES);
      assert.deepEqual(appels, [
        { commande: "medias_choisir", args: { mode } },
        {
          commande: "medias_api",
          args: { methode: "POST", chemin: "/api/sources", corps: { paths: chemins } },
        },
      ]);
    });
  }

  for (const mode of ["fichiers", "dossier"]) {
    test(`a dismissed ${mode} chooser answers [] and sends nothing to the engine`, async () => {
      const { medias, appels } = page({ [`choisir ${mode}`]: [] });
      const r = await medias.choisirSources({ dossier: mode === "dossier" });
      assert.deepEqual(contenu(r), []);
      assert.equal(appels.length, 1);
    });
  }

  test("an answer with no ignored file gives only the sources", async () => {
    const { medias } = page({
      "choisir fichiers": ["/a.jpg"],
      "POST /api/sources": { sources: [REPONSE.sources[0]], ignorees: [] },
    });
    assert.deepEqual(contenu(await medias.choisirSources()), [ENTREES[0]]);
  });

  test("only ignored files give entries numbered from 0", async () => {
    const { medias } = page({
      "choisir fichiers": ["/a.txt"],
      "POST /api/sources": { sources: [], ignorees: [{ nom: "a.txt", raison: "Non." }] },
    });
    assert.deepEqual(contenu(await medias.choisirSources()), [
      { id: "ignoree-0", nom: "a.txt", taille: 0, type: "image", ignoree: "Non." },
    ]);
  });

  test("an answer without sources surfaces as the ordinary JavaScript error", async () => {
    const { ctx, medias } = page({ "choisir fichiers": ["/a.jpg"], "POST /api/sources": { ignorees: [] } });
    await assert.rejects(medias.choisirSources(), (e) => e instanceof vm.runInContext("TypeError", ctx));
  });

  test("an engine refusal of the sources reaches the page", async () => {
    const { ctx, medias } = page({
      "choisir fichiers": ["/a.jpg"],
      "POST /api/sources": rejet("Requête refusée."),
    });
    await echoue(ctx, medias.choisirSources(), "Requête refusée.");
  });
});

describe("retirerSources", () => {
  for (const [nom, ids, envoye] of [
    ["\"toutes\"", "toutes", "all"],
    ["a list", ["s-1", "s-3"], ["s-1", "s-3"]],
    ["an empty list", [], []],
    ["\"all\" as such", "all", "all"],
  ]) {
    test(`${nom} sends ids ${JSON.stringify(envoye)}`, async () => {
      const { medias, appels } = page({ "POST /api/sources/remove": { removed: 2 } });
      assert.equal(await medias.retirerSources(ids), undefined);
      assert.deepEqual(appels, [
        {
          commande: "medias_api",
          args: { methode: "POST", chemin: "/api/sources/remove", corps: { ids: envoye } },
        },
      ]);
    });
  }
});

describe("choisirDestination", () => {
  for (const [nom, reponse, attendu] of [
    ["one folder", ["/home/lea/Exports"], "/home/lea/Exports"],
    ["several folders", ["C:\\Exports", "D:\\Autre"], "C:\\Exports"],
    ["a dismissed chooser", [], null],
    ["an empty first path", [""], null],
  ]) {
    test(`${nom} → ${JSON.stringify(attendu)}`, async () => {
      const { medias, appels } = page({ "choisir destination": reponse });
      assert.equal(await medias.choisirDestination(), attendu);
      assert.deepEqual(appels, [{ commande: "medias_choisir", args: { mode: "destination" } }]);
    });
  }
});

describe("lancer", () => {
  for (const [nom, demande, preview] of [
    ["apercu omitted", {}, false],
    ["apercu true", { apercu: true }, true],
    ["apercu false", { apercu: false }, false],
    ["apercu 1", { apercu: 1 }, true],
    ["apercu \"oui\"", { apercu: "oui" }, true],
    ["apercu 0", { apercu: 0 }, false],
    ["apercu \"\"", { apercu: "" }, false],
    ["apercu null", { apercu: null }, false],
  ]) {
    test(`${nom} sends preview ${preview}`, async () => {
      const reglages = { formats: ["webp"], largeurs: [640, 1280], qualite: 80 };
      const { medias, appels } = page({ "POST /api/jobs": { id: "0f3c-9a", state: "queued" } });
      const id = await medias.lancer({
        sources: ["s-1", "s-2"],
        destination: "/home/lea/Exports",
        reglages,
        ...demande,
      });
      assert.equal(id, "0f3c-9a");
      const { args } = appels[0];
      assert.deepEqual(Object.keys(args.corps), ["sources", "destination", "settings", "preview"]);
      assert.deepEqual(args, {
        methode: "POST",
        chemin: "/api/jobs",
        corps: { sources: ["s-1", "s-2"], destination: "/home/lea/Exports", settings: reglages, preview },
      });
      assert.equal(appels.length, 1);
    });
  }
});

describe("etat, urlResultat", () => {
  const TACHE = "5b1e0c2a-77d4-4c1f-9e0b-3a2f6c8d9e10";
  const enCours = { studio_contract_version: 2, id: TACHE, state: "running", progress: 0.4, results: [] };
  const fini = (dossier, fichiers = ["a.jpg", "b.webp"]) => ({
    studio_contract_version: 2,
    id: TACHE,
    state: "done",
    output_directory: dossier,
    results: fichiers.map((file) => ({ file, size: 10 })),
  });

  test("a running job is returned unchanged without releasing anything", async () => {
    const { medias, appels } = page({ [`GET /api/jobs/${TACHE}`]: enCours });
    assert.equal(await medias.etat(TACHE), enCours);
    assert.deepEqual(appels, [
      { commande: "medias_api", args: { methode: "GET", chemin: `/api/jobs/${TACHE}`, corps: null } },
    ]);
    assert.equal(medias.urlResultat(TACHE, 0), "");
  });

  test("an output folder is released once per job per page", async () => {
    const instantane = fini("/home/lea/Exports/job");
    const p = page({ [`GET /api/jobs/${TACHE}`]: instantane, medias_autoriser: "/home/lea/Exports/job" });
    assert.equal(await p.medias.etat(TACHE), instantane);
    await p.medias.etat(TACHE);
    await p.medias.etat(TACHE);
    const autorisations = p.appels.filter((a) => a.commande === "medias_autoriser");
    assert.deepEqual(autorisations, [{ commande: "medias_autoriser", args: { tache: TACHE } }]);
    // The release is asked for after the snapshot was read, never before.
    assert.equal(p.appels[1].commande, "medias_autoriser");

    // A reloaded page starts afresh and releases the folder again.
    const recharge = page(p.reponses);
    await recharge.medias.etat(TACHE);
    assert.equal(recharge.appels.filter((a) => a.commande === "medias_autoriser").length, 1);
  });

  test("each job is released on its own", async () => {
    const { medias, appels } = page({
      "GET /api/jobs/a1": { ...fini("/x/a1"), id: "a1" },
      "GET /api/jobs/b2": { ...fini("/x/b2"), id: "b2" },
      medias_autoriser: (args) => `/x/${args.tache}`,
    });
    await medias.etat("a1");
    await medias.etat("b2");
    await medias.etat("a1");
    assert.deepEqual(
      appels.filter((a) => a.commande === "medias_autoriser").map((a) => a.args.tache),
      ["a1", "b2"],
    );
  });

  test("a failed release is not recorded and is asked for again next time", async () => {
    let essais = 0;
    const p = page({
      [`GET /api/jobs/${TACHE}`]: fini("/home/lea/Exports/job"),
      medias_autoriser: () => (++essais === 1 ? rejet("Résultats pas encore disponibles.") : "/home/lea/Exports/job"),
    });
    await echoue(p.ctx, p.medias.etat(TACHE), "Résultats pas encore disponibles.");
    assert.equal(p.medias.urlResultat(TACHE, 0), "", "nothing cached after a failure");
    await p.medias.etat(TACHE);
    assert.equal(essais, 2);
    assert.equal(p.medias.urlResultat(TACHE, 0), "https://asset.localhost/%2Fhome%2Flea%2FExports%2Fjob%2Fa.jpg");
    await p.medias.etat(TACHE);
    assert.equal(essais, 2);
  });

  for (const [nom, version] of [
    ["the string 2", "2"],
    ["3", 3],
    ["a missing version", undefined],
  ]) {
    test(`a snapshot with version ${nom} asks for an update, releases and caches nothing`, async () => {
      const bon = fini("/home/lea/Exports/job", ["a.jpg"]);
      const mauvais = { ...fini("/home/lea/Exports/job", ["a.jpg", "b.jpg"]), studio_contract_version: version };
      let n = 0;
      const p = page({
        [`GET /api/jobs/${TACHE}`]: () => (++n === 1 ? mauvais : n === 2 ? bon : mauvais),
        medias_autoriser: "/home/lea/Exports/job",
      });
      await echoue(p.ctx, p.medias.etat(TACHE), MISE_A_JOUR);
      assert.equal(p.appels.length, 1, "no release after a failed version check");
      assert.equal(p.medias.urlResultat(TACHE, 0), "");

      await p.medias.etat(TACHE);
      await echoue(p.ctx, p.medias.etat(TACHE), MISE_A_JOUR);
      // The good snapshot stays the cached one.
      assert.notEqual(p.medias.urlResultat(TACHE, 0), "");
      assert.equal(p.medias.urlResultat(TACHE, 1), "");
    });
  }

  test("job ids are percent-encoded in engine paths, and sent raw to the release", async () => {
    const tache = "a b/c?d#é";
    const encode = "a%20b%2Fc%3Fd%23%C3%A9";
    const { medias, appels } = page({
      [`GET /api/jobs/${encode}`]: fini("/x"),
      [`POST /api/jobs/${encode}/cancel`]: { cancelled: true },
      medias_autoriser: "/x",
    });
    await medias.etat(tache);
    assert.equal(await medias.annuler(tache), undefined);
    assert.deepEqual(appels, [
      { commande: "medias_api", args: { methode: "GET", chemin: `/api/jobs/${encode}`, corps: null } },
      { commande: "medias_autoriser", args: { tache } },
      { commande: "medias_api", args: { methode: "POST", chemin: `/api/jobs/${encode}/cancel`, corps: {} } },
    ]);
  });

  test("an empty output folder counts as none", async () => {
    const { medias, appels } = page({ [`GET /api/jobs/${TACHE}`]: fini("") });
    await medias.etat(TACHE);
    assert.equal(appels.length, 1);
    assert.equal(medias.urlResultat(TACHE, 0), "");
  });

  test("urlResultat before any etat answers the empty string", () => {
    const { medias, urls, appels } = page();
    assert.equal(medias.urlResultat(TACHE, 0), "");
    assert.deepEqual(urls, []);
    assert.deepEqual(appels, []);
  });

  const jointures = [
    ["a Windows folder", "C:\\Users\\Léa\\Exports\\job", "a.jpg", "C:\\Users\\Léa\\Exports\\job\\a.jpg"],
    ["a slash folder", "/home/lea/Exports/job", "a.jpg", "/home/lea/Exports/job/a.jpg"],
    ["a mixed folder", "C:/Exports\\job", "a.jpg", "C:/Exports\\job\\a.jpg"],
    ["a folder ending with a slash", "/home/lea/Exports/", "a.jpg", "/home/lea/Exports//a.jpg"],
    ["a file name with spaces", "/tmp/job", "plage 2 #1.webp", "/tmp/job/plage 2 #1.webp"],
  ];
  for (const [nom, dossier, file, chemin] of jointures) {
    test(`urlResultat joins ${nom}`, async () => {
      const { medias, urls } = page({
        [`GET /api/jobs/${TACHE}`]: fini(dossier, ["z.jpg", file]),
        medias_autoriser: dossier,
      });
      await medias.etat(TACHE);
      const url = medias.urlResultat(TACHE, 1);
      assert.equal(typeof url, "string", "urlResultat is synchronous");
      assert.deepEqual(urls, [[chemin, "asset"]]);
      assert.equal(url, `https://asset.localhost/${encodeURIComponent(chemin)}`);
    });
  }

  for (const index of [2, 7, -1, 0.5, undefined]) {
    test(`urlResultat at index ${index} of two results answers the empty string`, async () => {
      const { medias, urls } = page({
        [`GET /api/jobs/${TACHE}`]: fini("/x"),
        medias_autoriser: "/x",
      });
      await medias.etat(TACHE);
      assert.equal(medias.urlResultat(TACHE, index), "");
      assert.deepEqual(urls, []);
    });
  }

  test("urlResultat sees new results only after the next etat", async () => {
    let fichiers = ["a.jpg"];
    const { medias } = page({
      [`GET /api/jobs/${TACHE}`]: () => fini("/x", fichiers),
      medias_autoriser: "/x",
    });
    await medias.etat(TACHE);
    fichiers = ["a.jpg", "b.jpg"];
    assert.equal(medias.urlResultat(TACHE, 1), "");
    await medias.etat(TACHE);
    assert.equal(medias.urlResultat(TACHE, 1), "https://asset.localhost/%2Fx%2Fb.jpg");
  });

  test("urlResultat of another job answers the empty string", async () => {
    const { medias } = page({ [`GET /api/jobs/${TACHE}`]: fini("/x"), medias_autoriser: "/x" });
    await medias.etat(TACHE);
    assert.equal(medias.urlResultat("autre", 0), "");
  });
});

describe("annuler, revelerDansDossier", () => {
  test("annuler posts an empty object and answers nothing", async () => {
    const { medias, appels } = page({ "POST /api/jobs/ab-12/cancel": { state: "cancelled" } });
    assert.equal(await medias.annuler("ab-12"), undefined);
    assert.deepEqual(appels, [
      { commande: "medias_api", args: { methode: "POST", chemin: "/api/jobs/ab-12/cancel", corps: {} } },
    ]);
  });

  test("revelerDansDossier passes the path unchanged and answers nothing", async () => {
    const chemin = "C:\\Exports\\job\\plage 1.jpg";
    const { medias, appels } = page({ medias_reveler: null });
    assert.equal(await medias.revelerDansDossier(chemin), undefined);
    assert.deepEqual(appels, [{ commande: "medias_reveler", args: { chemin } }]);
  });

  test("a refused reveal reaches the page", async () => {
    const { ctx, medias } = page({ medias_reveler: rejet("Dossier non autorisé.") });
    await echoue(ctx, medias.revelerDansDossier("/etc/passwd"), "Dossier non autorisé.");
  });
});
