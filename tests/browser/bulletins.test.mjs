// Payslips through the real pages: payroll staff download one payslip and the month's ZIP from
// the period page, mail the month to the SMTP stand-in, search the archive; the employee's own
// self-service account downloads its payslip (screenshots of each page kept).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  connecter, connecterAdministrateur, creerEmploye, demarrerServeur, dossierArtefacts, lancerNavigateur, messages,
  soumettre, verifier,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const contexte = await nav.browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const page = await contexte.newPage();
  page.on('dialog', (d) => d.accept());
  await connecterAdministrateur(page, serveur.base);

  // An employee with an address: the form gives the self-service credentials once.
  const { identifiant, motDePasse } = await creerEmploye(page, serveur.base, 'Awa Traoré',
    { salaire: '350000', champs: { email: 'awa.traore@exemple.ml' } });

  // The month, created and precomputed.
  await page.goto(`${serveur.base}/periodes`);
  await soumettre(page, '#nouvelle-periode');
  await page.fill('input[name="mois"]', '2027-01');
  await soumettre(page, '#form-periode button[type="submit"]');
  const detail = page.url();
  verifier(/\/periodes\/\d+$/.test(detail), `on the detail page: ${detail} ${await messages(page)}`);
  await page.screenshot({ path: join(artefacts, 'bulletins-periode.png'), fullPage: true });

  // One payslip, then the whole month.
  const ligne = page.locator('table#lignes tr:has-text("Awa Traoré")');
  const [unBulletin] = await Promise.all([page.waitForEvent('download'), ligne.locator('a.lien-bulletin').click()]);
  verifier(/^Bulletin_.+_01-2027\.pdf$/.test(unBulletin.suggestedFilename()), `payslip name ${unBulletin.suggestedFilename()}`);
  const cheminPdf = join(artefacts, 'bulletin-telecharge.pdf');
  await unBulletin.saveAs(cheminPdf);
  verifier(readFileSync(cheminPdf).subarray(0, 5).toString() === '%PDF-', 'a PDF');
  const [zip] = await Promise.all([page.waitForEvent('download'), page.click('#bulletins-zip')]);
  verifier(zip.suggestedFilename() === 'Bulletins_01-2027.zip', `ZIP name ${zip.suggestedFilename()}`);
  const cheminZip = join(artefacts, 'bulletins-01-2027.zip');
  await zip.saveAs(cheminZip);
  verifier(readFileSync(cheminZip).subarray(0, 2).toString() === 'PK', 'a ZIP');

  // The mailing, to the SMTP stand-in when it runs.
  const portSmtp = process.env.SOLVENAR_TEST_SMTP_PORT_CLAIR;
  if (portSmtp) {
    await page.goto(`${serveur.base}/config`);
    const smtp = page.locator('#smtp form');
    await smtp.locator('input[name="smtp_host"]').fill('127.0.0.1');
    await smtp.locator('input[name="smtp_port"]').fill(portSmtp);
    await smtp.locator('input[name="smtp_from_email"]').fill('paie@exemple.ml');
    await smtp.locator('input[name="smtp_use_tls"]').uncheck();
    await Promise.all([page.waitForNavigation(), smtp.locator('button[type="submit"]').click()]);
    await page.goto(detail);
    await soumettre(page, '#form-envoyer-bulletins button[type="submit"]');
    const m = await messages(page);
    verifier(m.includes('1 bulletin(s) envoyé(s) par email : Awa Traoré.'), `mailing: ${m}`);
    await page.screenshot({ path: join(artefacts, 'bulletins-envoyes.png'), fullPage: true });
  } else {
    console.log('SMTP stand-in not running: mailing left out');
  }

  // The archive holds closed months only: this open month is not found.
  await page.goto(`${serveur.base}/bulletins-archives`);
  await page.fill('#form-archives input[name="debut"]', '2027-01-01');
  await soumettre(page, '#form-archives button[type="submit"]');
  const m = await messages(page);
  verifier(m.includes('Aucun bulletin archivé trouvé pour ces critères.'), `archive search: ${m}`);
  await page.screenshot({ path: join(artefacts, 'bulletins-archives.png'), fullPage: true });

  // The employee's own account: the list and its payslip.
  const moi = await (await nav.browser.newContext({ acceptDownloads: true })).newPage();
  await connecter(moi, serveur.base, identifiant, motDePasse, 'Bamako-2027-moi');
  await moi.goto(`${serveur.base}/mes-bulletins`);
  verifier((await moi.textContent('table#mes-bulletins')).includes('Provisoire'), 'the open month is listed');
  await moi.screenshot({ path: join(artefacts, 'mes-bulletins.png'), fullPage: true });
  const [mien] = await Promise.all([moi.waitForEvent('download'), moi.click('table#mes-bulletins a.lien-bulletin')]);
  verifier(mien.suggestedFilename() === unBulletin.suggestedFilename(), `own payslip ${mien.suggestedFilename()}`);
  const refus = await moi.goto(`${serveur.base}/bulletins-archives`);
  verifier(refus.status() !== 200 || !moi.url().endsWith('/bulletins-archives'), 'the archive is refused');
} finally {
  await nav.fermer();
  serveur.arreter();
}
