/*
 * Builds the engine's HTML page from two constant halves with one line of script between them, the
 * declaration of token. The script in the second half sends that constant as a header with its API
 * calls: every second it fetches /api/jobs and redraws the list, and its cancel buttons post to
 * the job's own path. No job data is kept between two redraws, so what is shown comes from the
 * engine's latest answer.
 */
#include "page.h"

namespace quorel::moteur {

namespace {

// Everything the page shows from the engine is set as text (textContent),
// never as markup: file and folder names come from the user's disk.
constexpr const char* DEBUT = R"(<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>Variantes médias</title>
<style>
  body { font: 15px system-ui, sans-serif; margin: 0; background: #16181d; color: #e8e8ea; }
  header { padding: 18px 28px; border-bottom: 1px solid #2a2d35; }
  h1 { font-size: 20px; margin: 0 0 4px; }
  main { padding: 18px 28px; }
  .vide { color: #9a9ca5; }
  .tache { border: 1px solid #2a2d35; border-radius: 8px; padding: 12px 16px; margin: 0 0 12px; }
  .tete { display: flex; gap: 12px; align-items: center; }
  .etat { font-weight: 600; }
  .barre { height: 6px; background: #2a2d35; border-radius: 3px; margin: 10px 0; overflow: hidden; }
  .barre div { height: 100%; background: #5b8def; }
  .details { color: #9a9ca5; font-size: 13px; }
  .erreur { color: #ef6b6b; }
  button { margin-left: auto; }
</style>
</head>
<body>
<header><h1>Variantes médias</h1><div class="details" id="moteur">Moteur média</div></header>
<main><div id="taches"><p class="vide">Chargement…</p></div></main>
<script>
)";

// Each refresh replaces all the cards, so anything changed on one by hand is soon lost. rafraichir
// catches errors from the call and from carte alike and shows them in place of the list; the next
// tick tries again. carte expects progress from 0 to 1 (0.256 is drawn as 26%) and needs results
// and failures to be arrays, even when empty. A state missing from ETATS is shown as received, and
// the cancel button appears just for queued and running.
constexpr const char* FIN = R"(
const ETATS = {queued: 'En attente', running: 'En cours', done: 'Terminée',
               cancelled: 'Annulée', failed: 'Échouée'};

function el(balise, classe, texte) {
  const e = document.createElement(balise);
  if (classe) e.className = classe;
  if (texte !== undefined) e.textContent = texte;
  return e;
}

async function api(methode, chemin, corps) {
  const options = {method: methode, headers: {'X-Quorel-Token': token}};
  if (corps !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(corps);
  }
  const reponse = await fetch(chemin, options);
  const json = await reponse.json();
  if (!reponse.ok) throw new Error(json.error || 'Erreur du moteur.');
  return json;
}

function carte(t) {
  const c = el('div', 'tache');
  const tete = el('div', 'tete');
  tete.append(el('span', 'etat', ETATS[t.state] || t.state),
              el('span', 'details', 'Tâche ' + t.id.slice(0, 8) + ' · ' +
                 new Date(t.created_at).toLocaleString('fr-FR') + (t.preview ? ' · aperçu' : '')));
  if (t.state === 'queued' || t.state === 'running') {
    const b = el('button', '', 'Annuler');
    b.onclick = () => api('POST', '/api/jobs/' + encodeURIComponent(t.id) + '/cancel', {})
      .then(rafraichir, e => alert(e.message));
    tete.append(b);
  }
  c.append(tete);
  const barre = el('div', 'barre');
  const plein = el('div');
  plein.style.width = Math.round(t.progress * 100) + '%';
  barre.append(plein);
  c.append(barre);
  c.append(el('div', 'details', t.completed + ' / ' + t.total + ' variante(s) · ' +
              t.results.length + ' fichier(s) produit(s)'));
  if (t.output_directory) c.append(el('div', 'details', 'Dossier : ' + t.output_directory));
  for (const f of t.failures) c.append(el('div', 'details erreur', f.nom + ' : ' + f.raison));
  if (t.message) c.append(el('div', 'details erreur', t.message));
  return c;
}

async function rafraichir() {
  const zone = document.getElementById('taches');
  try {
    const {jobs} = await api('GET', '/api/jobs');
    zone.replaceChildren(...(jobs.length ? jobs.map(carte)
                                         : [el('p', 'vide', 'Aucune tâche pour le moment.')]));
  } catch (e) {
    zone.replaceChildren(el('p', 'erreur', 'Moteur injoignable : ' + e.message));
  }
}

rafraichir();
setInterval(rafraichir, 1000);
</script>
</body>
</html>
)";

}  // namespace

std::string page_html(const std::string& jeton) {
    // jeton goes between single quotes unescaped, so it must hold no quote, backslash or line
    // break; the digits from hex_aleatoire meet this. The line has to come before FIN, whose first
    // call to rafraichir already reads token.
    return std::string(DEBUT) + "const token='" + jeton + "';\n" + FIN;
}

}  // namespace quorel::moteur
