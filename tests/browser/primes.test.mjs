// Bonuses through the real pages: a payroll user creates a calculation base and a rule,
// simulates the year, unticks one employee, generates the bonus on a special payslip, lands
// on the period, then opens the calculation and corrects it (screenshots kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre,
  connecterAdministrateur, creerEmploye,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  const base = serveur.base;
  await connecterAdministrateur(page, base);
  await creerEmploye(page, base, 'Aminata Diarra');
  await creerEmploye(page, base, 'Moussa Sangaré');

  // The base: the contractual gross.
  await page.goto(`${base}/parametres/paie/primes/bases/nouvelle`);
  await page.fill('#formulaire-base input[name="code"]', 'base 13m');
  await page.fill('#formulaire-base input[name="libelle"]', 'Base treizième mois');
  await page.check('#formulaire-base input[name="champs_systeme"][value="brut_contrat"]');
  await soumettre(page, '#formulaire-base button[type="submit"]');
  const baseEnregistree = await messages(page);
  verifier(baseEnregistree.includes('Base « Base treizième mois » enregistrée.'), `base message: ${baseEnregistree}`);
  verifier((await page.textContent('#bases')).includes('BASE_13M'), 'the code is normalised');

  // The rule: the whole base, at least 100 000 (nobody has a closed month yet).
  await page.goto(`${base}/parametres/paie/primes/nouvelle`);
  await page.fill('#formulaire-regle input[name="code"]', '13e mois');
  await page.fill('#formulaire-regle input[name="libelle"]', 'Treizième mois');
  await page.selectOption('#formulaire-regle select[name="base_id"]', { label: 'Base treizième mois (BASE_13M)' });
  await page.fill('#formulaire-regle input[name="taux"]', '1');
  await page.fill('#formulaire-regle input[name="plancher"]', '100 000');
  await soumettre(page, '#formulaire-regle button[type="submit"]');
  const regle = await messages(page);
  verifier(regle.includes('Règle « Treizième mois » enregistrée.'), `rule message: ${regle}`);
  await page.screenshot({ path: join(artefacts, 'primes-regles.png'), fullPage: true });

  // The simulation of 2026: both employees at the floor, with the warning.
  await soumettre(page, '#regles a:has-text("Simuler")');
  await page.fill('#form-annee input[name="annee"]', '2026');
  await soumettre(page, '#form-annee button[type="submit"]');
  const lignes = await page.$$('#resultats tbody tr[data-id]');
  verifier(lignes.length === 2, `two employees suggested, got ${lignes.length}`);
  verifier((await page.textContent('#total')).trim() === '200 000', 'the total of the simulation');
  verifier((await page.textContent('#resultats')).includes('Aucun bulletin mensuel clôturé trouvé pour cet employé — base à 0.'),
    'the warning of each employee');
  await page.screenshot({ path: join(artefacts, 'primes-simulation.png'), fullPage: true });

  // Moussa unticked; generated on a special payslip of 20 December.
  const moussa = await page.$eval('#resultats tbody tr:has-text("Moussa Sangaré")', (tr) => tr.dataset.id);
  await page.uncheck(`#resultats input[name="employee_ids"][value="${moussa}"]`);
  await page.fill('#form-generation input[name="date_reference"]', '2026-12-20');
  await soumettre(page, '#form-generation button[type="submit"]');
  verifier(/\/periodes\/\d+$/.test(page.url()), `lands on the period, got ${page.url()}`);
  const genere = await messages(page);
  verifier(genere.includes('Prime générée pour 1 employé(s).'), `generation message: ${genere}`);
  const periode = await page.textContent('body');
  verifier(periode.includes('Aminata Diarra') && !periode.includes('Moussa Sangaré'), 'only the ticked employee is paid');
  await page.screenshot({ path: join(artefacts, 'primes-periode.png'), fullPage: true });

  // The calculation opened and corrected.
  await page.goto(`${base}/parametres/paie/primes`);
  await soumettre(page, '#regles a:has-text("Calculs")');
  await soumettre(page, '#calculs a:has-text("Détail")');
  verifier((await page.textContent('#montant-calcule')).trim() === '100 000', 'the computed amount');
  await page.fill('#form-correction input[name="montant_final"]', '120 000');
  await page.fill('#form-correction textarea[name="justification"]', 'Accord de la direction');
  await soumettre(page, '#form-correction button[type="submit"]');
  const corrige = await messages(page);
  verifier(corrige.includes('Montant corrigé.'), `correction message: ${corrige}`);
  verifier((await page.textContent('#montant-calcule')).trim() === '100 000', 'the computed amount is kept');
  verifier((await page.textContent('#montant-final')).trim() === '120 000', 'the corrected amount');
  await page.screenshot({ path: join(artefacts, 'primes-calcul.png'), fullPage: true });
} finally {
  await nav.fermer();
  serveur.arreter();
}
