// The settings through the real pages: the organisation's name and logo, a rate
// and an ITS threshold, a tax-rule version put in force, a department added and
// renamed, a grid column and the grid saved, a funder, a dated project and its
// budget line, the project's end moved with a reason, and a two-step approval
// rule (screenshots of each page kept).
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecterAdministrateur,
} from './harnais.mjs';

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

function formulaire(kind) {
  return `form:has(input[name="kind"][value="${kind}"])`;
}

async function attendreMessage(page, texte) {
  const m = await messages(page);
  verifier(m.includes(texte), `expected « ${texte} », got: ${m}`);
}

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 900 } });
  await connecterAdministrateur(page, serveur.base);

  // The organisation's name and logo.
  await page.goto(`${serveur.base}/config`);
  const logo = join(tmpdir(), `logo-${process.pid}.png`);
  writeFileSync(logo, PNG);
  await page.fill(`${formulaire('organisation')} input[name="nom"]`, 'ONG Sahel Santé');
  await page.setInputFiles(`${formulaire('organisation')} input[name="logo"]`, logo);
  await soumettre(page, `${formulaire('organisation')} button[type="submit"]`);
  await attendreMessage(page, "Paramètres de l'organisation mis à jour.");
  verifier(await page.inputValue(`${formulaire('organisation')} input[name="nom"]`) === 'ONG Sahel Santé', 'the name is saved');
  const largeur = await page.$eval('#logo-organisation', (img) => img.complete && img.naturalWidth);
  verifier(largeur === 1, `the logo is shown, width ${largeur}`);

  // A rate, then a threshold of the ITS scale.
  await page.fill(`${formulaire('taux')} input[name="taux_inps_patronal"]`, '0.165');
  await soumettre(page, `${formulaire('taux')} button[type="submit"]`);
  await attendreMessage(page, 'Taux mis à jour.');
  verifier(await page.inputValue('input[name="taux_inps_patronal"]') === '0.165', 'the rate is saved');
  const seuil = page.locator('#bareme-its input[name^="seuil_max_"]').first();
  const ancien = Number(await seuil.inputValue());
  await seuil.fill(String(ancien + 1000));
  await soumettre(page, '#bareme-its button[type="submit"]');
  await attendreMessage(page, 'Barème ITS mis à jour (1 tranche(s) modifiée(s)).');
  await page.screenshot({ path: join(artefacts, 'config.png'), fullPage: true });

  // A tax-rule version created, then put in force.
  await page.goto(`${serveur.base}/parametres/gouvernance-fiscale`);
  await page.fill('#nouvelle-version input[name="type_taxe"]', 'its_ajustement_daf');
  await page.fill('#nouvelle-version input[name="nom"]', 'Ajustement DAF 2030');
  await page.fill('#nouvelle-version input[name="valeur"]', '-0,025');
  await page.fill('#nouvelle-version input[name="date_debut"]', '2030-01-01');
  await soumettre(page, '#nouvelle-version button[type="submit"]');
  await attendreMessage(page, 'Version créée avec le statut « Proposé »');
  const ligne = page.locator('tr', { hasText: 'Ajustement DAF 2030' });
  await ligne.locator('select[name="statut"]').selectOption('en_vigueur');
  await Promise.all([page.waitForNavigation(), ligne.locator('button[type="submit"]').click()]);
  await attendreMessage(page, 'Statut mis à jour : Ajustement DAF 2030 est désormais « en_vigueur ».');
  verifier(await page.locator('tr[data-statut="en_vigueur"]', { hasText: 'Ajustement DAF 2030' }).count() === 1,
    'the version is in force');
  await page.screenshot({ path: join(artefacts, 'gouvernance-fiscale.png'), fullPage: true });

  // A department added, then renamed.
  await page.goto(`${serveur.base}/listes?section=1`);
  await page.fill(`${formulaire('departement')} input[name="nom"]`, 'Suivi-évaluation');
  await soumettre(page, `${formulaire('departement')} button[type="submit"]`);
  await attendreMessage(page, 'Liste mise à jour.');
  const dep = page.locator('tr[data-departement="Suivi-évaluation"]');
  await dep.locator('input[name="nom"]').fill('Suivi et évaluation');
  await Promise.all([page.waitForNavigation(), dep.locator('button[type="submit"]').click()]);
  await attendreMessage(page, 'Département renommé : « Suivi-évaluation » → « Suivi et évaluation ».');
  await page.goto(`${serveur.base}/listes?section=1`);
  verifier(await page.locator('tr[data-departement="Suivi et évaluation"]').count() === 1, 'the new name is listed');
  await page.screenshot({ path: join(artefacts, 'listes-section-1.png'), fullPage: true });
  await page.goto(`${serveur.base}/listes?section=2`);
  await page.screenshot({ path: join(artefacts, 'listes-section-2.png'), fullPage: true });

  // A grid column added, a value typed in it, the grid saved.
  await page.goto(`${serveur.base}/listes?section=9`);
  await page.fill(`${formulaire('grade_colonne')} input[name="libelle_colonne"]`, 'Prime de risque');
  await soumettre(page, `${formulaire('grade_colonne')} button[type="submit"]`);
  await attendreMessage(page, 'Liste mise à jour.');
  const champ = page.locator('#grille input[name^="col_prime_de_risque_"]').first();
  await champ.fill('15000');
  await soumettre(page, '#grille button[type="submit"]');
  await attendreMessage(page, 'Grille de salaire enregistrée');
  await page.goto(`${serveur.base}/listes?section=9`);
  verifier(await page.locator('#grille input[name^="col_prime_de_risque_"]').first().inputValue() === '15000',
    'the grid value is kept');
  await page.screenshot({ path: join(artefacts, 'listes-section-9.png'), fullPage: true });

  // A funder, a dated project under it, a budget line, then the project's end moved with a reason.
  await page.goto(`${serveur.base}/listes?section=6`);
  await page.fill(`${formulaire('projet_timesheet')} input[name="code"]`, 'usaid');
  await page.fill(`${formulaire('projet_timesheet')} input[name="nom"]`, 'USAID');
  await soumettre(page, `${formulaire('projet_timesheet')} button[type="submit"]`);
  await attendreMessage(page, 'Liste mise à jour.');
  await page.goto(`${serveur.base}/listes?section=7`);
  await page.selectOption('#nouveau-projet select[name="funder_id"]', { label: 'USAID — USAID' });
  await page.fill('#nouveau-projet input[name="code"]', 'SANTE-30');
  await page.fill('#nouveau-projet input[name="nom"]', 'Santé communautaire');
  await page.fill('#nouveau-projet input[name="date_debut"]', '2026-01-01');
  await page.fill('#nouveau-projet input[name="date_fin"]', '2027-12-31');
  await soumettre(page, '#nouveau-projet button[type="submit"]');
  await attendreMessage(page, 'Liste mise à jour.');
  await page.goto(`${serveur.base}/listes?section=8`);
  await page.selectOption(`${formulaire('ligne_budgetaire_timesheet')} select[name="project_id"]`, { label: 'SANTE-30 — Santé communautaire' });
  await page.fill(`${formulaire('ligne_budgetaire_timesheet')} input[name="code"]`, 'DRL-1');
  await page.fill(`${formulaire('ligne_budgetaire_timesheet')} input[name="nom"]`, 'Formation des relais');
  await soumettre(page, `${formulaire('ligne_budgetaire_timesheet')} button[type="submit"]`);
  await attendreMessage(page, 'Liste mise à jour.');
  await page.goto(`${serveur.base}/listes?section=7`);
  const projet = page.locator('tr[data-projet="SANTE-30"] form').first();
  await projet.locator('input[name="date_fin"]').fill('2028-06-30');
  await projet.locator('input[name="motif_etat"]').fill('Avenant n° 2');
  await Promise.all([page.waitForNavigation(), projet.locator('button[type="submit"]').click()]);
  await attendreMessage(page, 'Projet « SANTE-30 » mis à jour.');
  await page.goto(`${serveur.base}/listes?section=7`);
  verifier(await page.locator('tr[data-projet="SANTE-30"] input[name="date_fin"]').inputValue() === '2028-06-30',
    'the new end is kept');
  await page.screenshot({ path: join(artefacts, 'listes-section-7.png'), fullPage: true });

  // A two-step approval rule.
  await page.goto(`${serveur.base}/parametres/workflow`);
  await page.fill('#nouvelle-regle input[name="document_type"]', 'demande_achat');
  await page.fill('#nouvelle-regle input[name="libelle"]', 'Achats au-delà d’un million');
  await page.fill('#nouvelle-regle input[name="montant_min"]', '1000000');
  await page.fill('#nouvelle-regle input[name="ordre_priorite"]', '50');
  await soumettre(page, '#nouvelle-regle button[type="submit"]');
  const regle = page.locator('article.regle', { hasText: 'Achats au-delà d’un million' });
  verifier(await regle.count() === 1, 'the rule is listed');
  for (const strategie of ['superviseur_direct', 'admin_validateur']) {
    const etape = page.locator('article.regle', { hasText: 'Achats au-delà d’un million' }).locator('form.nouvelle-etape');
    await etape.locator('select[name="strategie"]').selectOption(strategie);
    await Promise.all([page.waitForNavigation(), etape.locator('button[type="submit"]').click()]);
  }
  const etapes = await page.locator('article.regle', { hasText: 'Achats au-delà d’un million' }).locator('li[data-etape]')
    .evaluateAll((l) => l.map((x) => x.getAttribute('data-etape')));
  verifier(etapes.join(',') === '1,2', `two steps numbered 1 and 2, got ${etapes}`);
  await page.screenshot({ path: join(artefacts, 'parametres-workflow.png'), fullPage: true });
} finally {
  await nav.fermer();
  serveur.arreter();
}
