// The special-calculation pages end to end, on SQLite and PostgreSQL: the settlement receipt
// download, the departure and overtime simulators, overtime applied to a pay line, the precarity
// review, and the career page's closure and reactivation with the history they keep.
#include <gtest/gtest.h>

#include "core/chiffrement.h"
#include "employes_test.h"
#include "jours.h"
#include "outils_pdf.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace fin_contrat_pages_test {

// Drives the special-calculation and career pages as a signed-in user and checks both the page
// answered and the rows left in the database. The helpers prepare or re-read rows through short
// database sessions of their own, while the actions under test go through HTTP posts. The server
// and its database outlive a single test, so employees get unique names, months are looked up
// before being made, and a test that needs an exact total first clears what others left. The suite
// is instantiated once for SQLite and once for PostgreSQL.
class CalculsSpeciaux : public ServeurParBase<CalculsSpeciaux> {
 protected:
  // Returns the id of the period with exactly these two bounds. A reused month keeps the pay lines
  // already attached to it: in the reactivation test, May 2024 serves three cases with three
  // employees. Call it again with another status and the earlier one is overwritten.
  std::int64_t periode(Date debut, Date fin, const std::string& statut = "brouillon") {
    // One server serves every test: a month already made is taken again with this status.
    db::Session s(serveur->base());
    auto p = s.query<PayrollPeriod>().where("date_debut = ? AND date_fin = ?", {debut, fin}).first();
    // The qualified name is required, because the function declared here hides the inherited one
    // of the same name.
    if (!p) return ServeurParBase::periode(debut, fin, [&](PayrollPeriod& n) { n.statut = statut; });
    p->statut = statut;
    s.update(*p);
    s.commit();
    return p->id;
  }
  // Opens a new session on each call, so it reads what the server has stored and not an object
  // kept from the setup. An unknown id gives an empty optional; the callers dereference it
  // directly because they created the line themselves.
  std::optional<PayrollLine> ligne_lue(std::int64_t id) {
    db::Session s(serveur->base());
    return s.find<PayrollLine>(id);
  }
  // Oldest first, with the id to settle equal start dates, so that index 0 is the former
  // employment and index 1 the one opened by a reactivation.
  std::vector<PeriodeEmploi> periodes_emploi(std::int64_t emp) {
    db::Session s(serveur->base());
    return s.query<PeriodeEmploi>().where("employee_id = ?", {emp}).order_by("date_debut, id").all();
  }
  // Writes an employment directly, without the career page and its checks, to build a past the
  // page would have to find. No end date means the employment is still running, and an empty
  // reason leaves the column unset.
  void periode_emploi(std::int64_t emp, Date debut, std::optional<Date> fin, const std::string& motif = "") {
    db::Session s(serveur->base());
    PeriodeEmploi p;
    p.employee_id = emp;
    p.date_debut = debut;
    p.date_fin = fin;
    if (!motif.empty()) p.motif_fin = motif;
    s.insert(p);
    s.commit();
  }
  // The messages of the page a post leads to.
  std::string apres(const std::string& chemin, const Champs& champs) {
    // Success and refusal both come back as a redirect here, so the status does not tell them
    // apart: callers must look for the message text. Pages that answer directly, such as a
    // successful simulation or a 404, cannot go through this helper.
    auto r = admin->post(chemin, champs);
    EXPECT_EQ(r.status, 302) << chemin << ": " << r.body.substr(0, 300);
    return suivre(r).body;
  }
  static std::string carriere(std::int64_t id) { return "/employes/" + std::to_string(id) + "/carriere"; }
};

// Downloads the receipt of a settlement line, then asks for receipts that must not exist. The
// matricule is passed empty, so the expected file name is built from the value read back from the
// stored employee.
TEST_P(CalculsSpeciaux, RecuDeSoldeToutCompte) {
  auto id = creer(unique("Awa Solde"), {{"matricule", ""}});
  auto emp = *employe(id);
  auto p = periode(j(2026, 6, 1), j(2026, 6, 30));
  // The amounts are distinct so that they can be told apart in the PDF text. The expected 350 000
  // is set on no field: it matches the gross of 450 000 less the 100 000 of unused leave.
  auto solde = ligne(p, id, [](PayrollLine& l) {
    l.est_solde_tout_compte = true;
    l.motif_fin_contrat = "Demission";
    l.anciennete_annees = 2.5;
    l.anciennete_depart_annees = 2.46;
    l.salaire_moyen_reference_utilise = 300000.0;
    l.jours_conge_non_pris_utilise = 10;
    l.indemnite_conge_non_pris = 100000.0;
    l.brut_periode = 450000.0;
    l.net_a_payer = 400000.0;
  });
  auto r = admin->get("/periodes/" + std::to_string(p) + "/solde-tout-compte/" + std::to_string(id) + ".pdf");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  // The month in the file name comes from the period, June 2026, not from the day of the download.
  EXPECT_NE(r.header("Content-Disposition").find("SoldeToutCompte_" + emp.matricule + "_06-2026.pdf"),
            std::string::npos)
      << r.header("Content-Disposition");
  PdfLu lu(r.body, "recu");
  EXPECT_TRUE(lu.rendu_sans_erreur("recu_telecharge_" + nom_base(GetParam())));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Solde de tout compte - " + emp.prenom_nom);
  auto texte = lu.texte();
  for (const char* attendu : {"REÇU POUR SOLDE DE TOUT COMPTE", "350 000", "100 000", "450 000", "400 000", "30/06/2026"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
  {
    db::Session s(serveur->base());
    // The audit row is keyed by the payroll line's id, whereas the address carried the period and
    // the employee. The count of 1 holds because the receipt has been downloaded once at this
    // point.
    EXPECT_EQ(s.query<AuditLog>()
                  .where("action = ? AND entite = ? AND entite_id = ?",
                         {"export_solde_tout_compte_pdf", "payroll_line", std::to_string(solde)})
                  .count(),
              1);
  }

  // Not a settlement: a message, no document, no audit row.
  auto autre = creer(unique("Ba Ordinaire"));
  ligne(p, autre);
  auto refus = admin->get("/periodes/" + std::to_string(p) + "/solde-tout-compte/" + std::to_string(autre) + ".pdf");
  // The employee does have a line in the period, only not a settlement, so the answer is a
  // redirect with an explanation. The 404 cases below are those where no line can be found.
  EXPECT_EQ(refus.status, 302);
  EXPECT_NE(suivre(refus).body.find(html("Ce salarié n'a pas de solde de tout compte sur cette période.")),
            std::string::npos);
  // In order: a real period with an unknown employee, an unknown period with a real employee, and
  // two real records with no line joining them, since this employee was only given a line in June.
  for (auto chemin : {"/periodes/" + std::to_string(p) + "/solde-tout-compte/987654.pdf",
                      "/periodes/987654/solde-tout-compte/" + std::to_string(id) + ".pdf",
                      "/periodes/" + std::to_string(periode(j(2026, 7, 1), j(2026, 7, 31))) +
                          "/solde-tout-compte/" + std::to_string(id) + ".pdf"}) {
    EXPECT_EQ(admin->get(chemin).status, 404) << chemin;
  }
}

// Posts the departure simulator with several reasons and dates for one employee, then with
// unreadable input. The employee is set up so that the figures follow by hand: status cadre, 12
// days of leave, a base salary of 400 000 and a contractual gross of zero.
TEST_P(CalculsSpeciaux, SimulationDeFinDeContrat) {
  auto id = creer(unique("Cheick Simule"), {{"date_embauche", "2016-01-04"}, {"date_naissance", "1972-03-10"}});
  modifier(id, [](Employee& e) {
    e.statut_professionnel = "cadre";
    e.solde_conges_jours = 12;
    e.salaire_base_mensuel = 400000.0;
    e.salaire_brut_contractuel = 0.0;
  });
  // A successful simulation is rendered in the answer to the post itself, hence the 200 here and
  // not the redirect that apres expects.
  auto page = [&](const Champs& c) {
    auto r = admin->post("/calculs-speciaux/simuler-fin-contrat", c);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    return r.body;
  };
  auto e = std::to_string(id);
  // Dismissal at a date, notice on the reference salary (no contractual gross): 90 days of 400 000 / 30.
  auto licenciement = page({{"employee_id", e}, {"motif", "Licenciement"}, {"date_fin", "2026-06-30"}});
  EXPECT_NE(licenciement.find("1 200 000"), std::string::npos) << "notice on the reference salary";
  EXPECT_NE(licenciement.find(html("Indemnité de licenciement")), std::string::npos);
  EXPECT_NE(licenciement.find("(légal : 90)"), std::string::npos);
  EXPECT_NE(licenciement.find("Congés non pris : 12"), std::string::npos) << "the leave balance by default";
  EXPECT_EQ(licenciement.find("avertissement-retraite"), std::string::npos);

  auto faute = page({{"employee_id", e}, {"motif", "Licenciement Faute Lourde"}, {"date_fin", "2026-06-30"}});
  // Same employee and same end date as the dismissal above: the reason alone brings the legal
  // notice from 90 days to 0.
  EXPECT_NE(faute.find("(légal : 0)"), std::string::npos);
  EXPECT_EQ(faute.find(html("<td>Indemnité de licenciement</td>")), std::string::npos);

  // Aged 54 at the end date.
  auto retraite = page({{"employee_id", e}, {"motif", "Retraite"}, {"date_fin", "2026-03-09"}});
  EXPECT_NE(retraite.find("avertissement-retraite"), std::string::npos);

  // Without a date, today.
  auto sans_date = page({{"employee_id", e}, {"motif", "Demission"}, {"jours_preavis", "0"}});
  EXPECT_NE(sans_date.find(date_fr(aujourdhui())), std::string::npos);

  // A notice key stored as 0 means the legal days.
  executer("DELETE FROM company_config WHERE cle = 'preavis_jours_cadre'");
  executer("INSERT INTO company_config (cle, valeur) VALUES ('preavis_jours_cadre', 0)");
  EXPECT_NE(page({{"employee_id", e}, {"motif", "Licenciement"}, {"date_fin", "2026-06-30"}}).find("(légal : 90)"),
            std::string::npos);
  // The setting stays in the shared database after this test, so it is put back to a non-zero
  // figure, the 90 days the page shows as legal for this status.
  executer("UPDATE company_config SET valeur = 90 WHERE cle = 'preavis_jours_cadre'");

  // Unreadable values: a message naming the field, no error page.
  struct Cas {
    Champs champs;
    std::string message;
  };
  // Each case spoils one field: a date written day first where the form takes year-month-day, a
  // number in words, and an id with a trailing letter. A parser that stopped at the first bad
  // character would take "12a" for employee 12.
  const Cas illisibles[] = {
      {{{"employee_id", e}, {"motif", "Demission"}, {"date_fin", "30/06/2026"}}, "Date de fin de contrat : valeur non reconnue."},
      {{{"employee_id", e}, {"motif", "Demission"}, {"jours_preavis", "trente"}}, "Jours de préavis : valeur non reconnue."},
      {{{"employee_id", "12a"}, {"motif", "Demission"}}, "Employé : valeur non reconnue."},
  };
  for (const auto& c : illisibles) {
    EXPECT_NE(apres("/calculs-speciaux/simuler-fin-contrat", c.champs).find(html(c.message)), std::string::npos)
        << c.message;
  }
  // An empty id is treated like an unknown employee and gives a 404, unlike "12a" above, which
  // leads to a message naming the field.
  EXPECT_EQ(admin->post("/calculs-speciaux/simuler-fin-contrat", {{"employee_id", ""}}).status, 404);
  EXPECT_EQ(admin->post("/calculs-speciaux/simuler-fin-contrat", {{"employee_id", "987654"}}).status, 404);
}

// Simulates an overtime amount, applies the same input to a pay line, then goes through the
// refusals. The salary of 173 330 is chosen to give a round 1 000 an hour, so the two rates used
// are that figure plus 10 % and plus 100 %.
TEST_P(CalculsSpeciaux, HeuresSupplementairesSimuleesPuisAppliquees) {
  auto id = creer(unique("Djeneba Heures"));
  auto e = std::to_string(id);
  auto sim = admin->post("/calculs-speciaux/simuler-heures-sup",
                         {{"employee_id", e}, {"salaire_mensuel", "173330"}, {"heures__ouvrable_jour_41_48", "8"},
                          {"heures__non_ouvrable_nuit", "2"}});
  ASSERT_EQ(sim.status, 200);
  // 1 000 an hour: 8 × 1 100 + 2 × 2 000.
  EXPECT_NE(sim.body.find("12 800"), std::string::npos);

  // A period validated by the preparer still accepts the amount; the closed one below does not.
  auto ouverte = periode(j(2026, 4, 1), j(2026, 4, 30), "valide_preparateur");
  auto close = periode(j(2026, 3, 1), j(2026, 3, 31), "cloture");
  // The line starts with 5 000 of overtime so that replacing and adding give different results: 12
  // 800 against 17 800.
  auto l = ligne(ouverte, id, [](PayrollLine& x) { x.heures_supplementaires = 5000; });
  // The order of the pairs matters: the unreadable-salary case further down changes the entry at
  // index 1. The posted total is a false figure, there to show that the server computes its own
  // from the hours and the salary.
  Champs champs = {{"employee_id", e},
                   {"salaire_mensuel", "173330"},
                   {"heures__ouvrable_jour_41_48", "8"},
                   {"heures__non_ouvrable_nuit", "2"},
                   {"total", "999999"}};
  // Works on a copy, so the period id of one request never piles up in the next.
  auto avec = [&](std::int64_t p) {
    auto c = champs;
    c.emplace_back("period_id", std::to_string(p));
    return c;
  };
  auto page = apres("/calculs-speciaux/appliquer-heures-sup", avec(ouverte));
  auto nom = employe(id)->prenom_nom;
  EXPECT_NE(page.find(html("Heures supplémentaires appliquées sur la période de " + nom +
                           " : 5 000 FCFA remplacé par 12 800 FCFA.")),
            std::string::npos);
  auto lue = ligne_lue(l);
  EXPECT_EQ(lue->heures_supplementaires, 12800) << "replaced, not added; the browser's total ignored";
  EXPECT_GT(static_cast<double>(lue->brut_periode), 0.0) << "the line was recomputed";
  {
    db::Session s(serveur->base());
    // Read before the second application below, while a single one has succeeded.
    auto a = s.query<AuditLog>().where("action = ? AND entite_id = ?", {"appliquer_heures_sup", std::to_string(l)}).all();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(*a[0].details, nom + " — 5 000 FCFA remplacé par 12 800 FCFA (simulateur heures supplémentaires)");
  }
  // Applying again replaces again.
  apres("/calculs-speciaux/appliquer-heures-sup", avec(ouverte));
  // An addition would have given 25 600 here.
  EXPECT_EQ(ligne_lue(l)->heures_supplementaires, 12800);

  // This employee has no line in the closed March period either, so the message also shows that
  // the closure is checked before the missing line.
  EXPECT_NE(apres("/calculs-speciaux/appliquer-heures-sup", avec(close))
                .find(html("Période clôturée : impossible d'y appliquer ce montant.")),
            std::string::npos);
  auto sans_ligne = periode(j(2026, 1, 1), j(2026, 1, 31));
  EXPECT_NE(apres("/calculs-speciaux/appliquer-heures-sup", avec(sans_ligne))
                .find(html("Aucune ligne de paie pour " + nom + " sur la période Janv. 26 — générez d'abord la période.")),
            std::string::npos);
  EXPECT_EQ(admin->post("/calculs-speciaux/appliquer-heures-sup", avec(987654)).status, 404);
  // An unreadable salary: a message naming the field, the line left as it was.
  auto illisible = avec(ouverte);
  // Index 1 is the monthly salary in the list above.
  illisible[1].second = "cent mille";
  EXPECT_NE(apres("/calculs-speciaux/appliquer-heures-sup", illisible).find(html("Salaire mensuel : valeur non reconnue.")),
            std::string::npos);
  EXPECT_EQ(ligne_lue(l)->heures_supplementaires, 12800);
}

// Compares the precarity allowance due with the one paid on three settlements: one with a base
// rebuilt from the pay lines, one with a stored base, and one for a re-hired employee. The rate
// behind the expected figures is 2.5 %.
TEST_P(CalculsSpeciaux, RevueDesIndemnitesDePrecarite) {
  // The page covers settlement lines already in the database and its total is compared exactly, so
  // lines left by other tests would change it.
  executer("DELETE FROM payroll_lines");
  auto a = creer(unique("Fanta Reconstituee"));
  auto b = creer(unique("Gaoussou Surpaye"));
  auto mars = periode(j(2025, 3, 1), j(2025, 3, 31), "cloture");
  auto avril = periode(j(2025, 4, 1), j(2025, 4, 30), "cloture");
  ligne(mars, a, [](PayrollLine& l) { l.brut_periode = 400000.0; });
  auto la = ligne(avril, a, [](PayrollLine& l) {
    l.brut_periode = 600000.0;
    l.est_solde_tout_compte = true;
    l.motif_fin_contrat = "Fin CDD";
    l.indemnite_precarite = 0.0;
  });
  // The contract's total pay is stored on this line, so the base is taken from it: 25 000 due on 1
  // 000 000 against 30 000 paid gives a gap of -5 000.
  auto lb = ligne(avril, b, [](PayrollLine& l) {
    l.est_solde_tout_compte = true;
    l.motif_fin_contrat = "Fin CDD";
    l.remuneration_totale_contrat_reference = 1000000.0;
    l.indemnite_precarite = 30000.0;
  });
  // Re-hired in April: only the lines of the current employment make the rebuilt base.
  auto c = creer(unique("Hamidou Repris"));
  periode_emploi(c, j(2020, 1, 1), j(2025, 2, 28), "Fin CDD");
  periode_emploi(c, j(2025, 4, 1), std::nullopt);
  // March falls between the two employments, the first ending on 28 February and the second
  // starting on 1 April. Counting its 900 000 would give a base of 1 700 000 and 42 500 due, where
  // 800 000 and 20 000 are expected.
  ligne(mars, c, [](PayrollLine& l) { l.brut_periode = 900000.0; });
  auto lc = ligne(avril, c, [](PayrollLine& l) {
    l.brut_periode = 800000.0;
    l.est_solde_tout_compte = true;
    l.motif_fin_contrat = "Fin CDD";
  });
  auto r = admin->get("/calculs-speciaux/precarite");
  ASSERT_EQ(r.status, 200);
  // a: rebuilt base 1 000 000 → 25 000 due, nothing paid; b: 25 000 due, 30 000 paid.
  auto rangee = [&](std::int64_t l) {
    auto p = r.body.find("data-ligne=\"" + std::to_string(l) + "\"");
    return p == std::string::npos ? std::string() : r.body.substr(p, r.body.find("</tr>", p) - p);
  };
  // The span after the amount is what marks a rebuilt base.
  EXPECT_NE(rangee(la).find("1 000 000 <span"), std::string::npos) << rangee(la);
  EXPECT_NE(rangee(la).find("25 000"), std::string::npos);
  EXPECT_NE(rangee(lb).find("-5 000"), std::string::npos) << rangee(lb);
  // An empty row would pass this check too; the -5 000 found just before proves that the row is
  // there.
  EXPECT_EQ(rangee(lb).find("<span"), std::string::npos) << "stored base, not rebuilt";
  EXPECT_NE(rangee(lc).find("800 000 <span"), std::string::npos) << rangee(lc);
  EXPECT_NE(rangee(lc).find("20 000"), std::string::npos);
  // 25 000 for the first line plus 20 000 for the third. The overpayment of 5 000 is not deducted,
  // otherwise the total would be 40 000.
  EXPECT_NE(r.body.find("<strong id=\"total-ecart\">45 000</strong>"), std::string::npos);
  EXPECT_LT(r.body.find("data-ligne=\"" + std::to_string(la)), r.body.find("data-ligne=\"" + std::to_string(lb)) + 1);
}

// Takes a contract end through its refusals, a successful closure inside an open pay period, a
// second closure that must be refused, and a closure no pay period covers. The order matters: the
// refusals come first, while the employee still has nothing closed.
TEST_P(CalculsSpeciaux, ClotureDeCarriere) {
  auto id = creer(unique("Hawa Cloture"), {{"date_embauche", "2020-02-01"}});
  modifier(id, [](Employee& e) {
    e.statut_professionnel = "mensuel";
    e.salaire_base_mensuel = 300000.0;
  });
  auto nom = employe(id)->prenom_nom;
  auto juin = periode(j(2027, 6, 1), j(2027, 6, 30));
  auto l = ligne(juin, id);
  // Taken once the employee, the period and the line exist, so the comparison below sees only what
  // the refused posts changed.
  auto avant = contenu_base(serveur->base());

  // Every field is read before anything is written: an unreadable number stores nothing.
  for (auto [champ, libelle] : {std::pair{"jours_preavis", "Jours de préavis"},
                                std::pair{"jours_conge_non_pris", "Jours de congé non pris"}}) {
    // The value is the digit 3 followed by a capital letter O. Reading only its leading digit
    // would store 3 days of notice or leave.
    auto page = apres(carriere(id), {{"action", "cloturer"}, {"date_fin", "2027-06-20"}, {"motif", "Licenciement"},
                                     {champ, "3O"}});
    EXPECT_NE(page.find(html(std::string(libelle) + " : valeur non reconnue.")), std::string::npos) << champ;
  }
  EXPECT_NE(apres(carriere(id), {{"action", "cloturer"}, {"date_fin", "2026-13-01"}, {"motif", "Licenciement"}})
                .find(html("Date de fin de contrat : valeur non reconnue.")),
            std::string::npos);
  EXPECT_NE(apres(carriere(id), {{"action", "cloturer"}, {"date_fin", ""}, {"motif", "Licenciement"}})
                .find(html("Renseignez la date de fin de contrat et le motif.")),
            std::string::npos);
  // The hire date is 1 February 2020, so this end date is readable but comes before it.
  EXPECT_NE(apres(carriere(id), {{"action", "cloturer"}, {"date_fin", "2019-12-31"}, {"motif", "Licenciement"}})
                .find(html("La date de fin de contrat est antérieure à la date d'embauche.")),
            std::string::npos);
  auto changees = tables_changees(serveur->base(), avant);
  // Changes to the audit table are tolerated here; a change to another table fails the check.
  changees.erase(std::remove(changees.begin(), changees.end(), "audit_log"), changees.end());
  EXPECT_TRUE(changees.empty()) << ::testing::PrintToString(changees);

  // Inside the open period with a line: notice stored, line recomputed, one period from the hire date.
  auto page = apres(carriere(id), {{"action", "cloturer"},
                                   {"date_fin", "2027-06-20"},
                                   {"motif", "Licenciement"},
                                   {"jours_preavis", "30"},
                                   {"commentaire", "  départ négocié  "}});
  EXPECT_NE(page.find(html("Fin de contrat enregistrée. Les droits de fin de contrat sont déjà visibles sur le bulletin "
                           "de " + nom + " pour la période du 01/06/2027 au 30/06/2027")),
            std::string::npos);
  auto lue = ligne_lue(l);
  EXPECT_EQ(lue->jours_preavis, 30);
  EXPECT_TRUE(lue->est_solde_tout_compte) << "recomputed as a final settlement";
  EXPECT_GT(static_cast<double>(lue->salaire_compensatoire_preavis), 0.0);
  auto pe = periodes_emploi(id);
  ASSERT_EQ(pe.size(), 1u);
  EXPECT_EQ(pe[0].date_debut, j(2020, 2, 1));
  EXPECT_EQ(pe[0].date_fin, j(2027, 6, 20));
  EXPECT_EQ(pe[0].motif_fin, "Licenciement");
  // The comment was posted with spaces at both ends and is stored trimmed.
  EXPECT_EQ(pe[0].commentaire, "départ négocié");
  EXPECT_EQ(pe[0].cree_par, "rh");
  auto emp = *employe(id);
  EXPECT_EQ(emp.date_fin_contrat, j(2027, 6, 20));
  EXPECT_TRUE(emp.actif) << "deactivated by the period close, not here";
  auto a = audits(emp.matricule, "cloture_carriere");
  // A single entry although six closures were posted: the five refused ones left no trace under
  // this action.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(*a[0].details, "Fin de contrat au 20/06/2027 — motif : Licenciement");

  // Closing again while no period is open would add an overlapping one from the hire date.
  avant = contenu_base(serveur->base());
  EXPECT_NE(apres(carriere(id), {{"action", "cloturer"}, {"date_fin", "2027-07-15"}, {"motif", "Demission"}})
                .find(html("Cet employé n'a pas de période d'emploi en cours : réactivez-le avant d'enregistrer une "
                           "nouvelle fin de contrat.")),
            std::string::npos);
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());

  // No open period covers the date.
  auto autre = creer(unique("Ibrahim Hors Periode"), {{"date_embauche", "2021-01-01"}});
  EXPECT_NE(apres(carriere(autre), {{"action", "cloturer"}, {"date_fin", "2030-01-31"}, {"motif", "Demission"}})
                .find(html("Fin de contrat enregistrée. Les droits seront calculés dès qu'une période de paie couvrant "
                           "le 31/01/2030 existera")),
            std::string::npos);
  // The end of contract is recorded even though no pay period can carry the entitlements yet.
  EXPECT_EQ(periodes_emploi(autre).size(), 1u);

  EXPECT_EQ(admin->post(carriere(id), {{"action", "supprimer"}}).status, 400);
  EXPECT_EQ(admin->get(carriere(987654)).status, 404);
  EXPECT_EQ(admin->get(carriere(id)).status, 200);
  EXPECT_NE(admin->get(fiche(id)).body.find("href=\"" + carriere(id) + "\""), std::string::npos)
      << "the employee form links to the career page";
}

// Reactivates an employee whose former employment ended on 31 May 2024 and checks where seniority
// starts again, depending on what the settlement paid.
TEST_P(CalculsSpeciaux, ReactivationEtAnciennete) {
  // One settlement and its expected effect. When droits_payes is true, the former seniority counts
  // as paid out and the count restarts at the activation date; when false, it goes on from the
  // hire date.
  struct Cas {
    const char* nom;
    std::function<void(PayrollLine&)> solde;  // the settlement line of the ended employment
    bool droits_payes;
    bool periode_posterieure = false;  // the line sits in a period starting after the employment
  };
  // Only a dismissal indemnity paid within the ended employment closes the seniority. Leave and
  // compensated notice do not, and the same 900 000 does not count in June 2024, a period that
  // starts after the end of 31 May.
  const Cas cas[] = {
      {"démission sans indemnité", [](PayrollLine& l) { l.indemnite_conge_non_pris = 50000.0; }, false},
      {"licenciement indemnisé", [](PayrollLine& l) { l.indemnite_licenciement = 900000.0; }, true},
      {"congé et préavis seulement",
       [](PayrollLine& l) {
         l.indemnite_conge_non_pris = 50000.0;
         l.salaire_compensatoire_preavis = 100000.0;
       },
       false},
      {"indemnité d'une période postérieure", [](PayrollLine& l) { l.indemnite_licenciement = 900000.0; }, false,
       true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto id = creer(unique("Kadia Reprise"), {{"date_embauche", "2018-01-01"}});
    periode_emploi(id, j(2018, 1, 1), j(2024, 5, 31), "Demission");
    auto p = c.periode_posterieure ? periode(j(2024, 6, 1), j(2024, 6, 30), "cloture")
                                   : periode(j(2024, 5, 1), j(2024, 5, 31), "cloture");
    ligne(p, id, [&](PayrollLine& l) {
      l.est_solde_tout_compte = true;
      c.solde(l);
    });
    // Puts the employee in the state of someone already gone: inactive, with an end date and a
    // reason. The activation must undo these three fields.
    modifier(id, [](Employee& e) {
      e.actif = false;
      e.date_fin_contrat = j(2024, 5, 31);
      e.motif_fin_contrat = "Demission";
    });
    // The last day of the former contract is refused and the next day, 1 June, is accepted below,
    // so the two employments cannot share a day.
    EXPECT_NE(apres(carriere(id), {{"action", "activer"}, {"date_activation", "2024-05-31"}})
                  .find(html("La date d'activation doit être postérieure à la fin du contrat précédent.")),
              std::string::npos);
    // June has 30 days: the text has the right shape but names no real date.
    EXPECT_NE(apres(carriere(id), {{"action", "activer"}, {"date_activation", "2024-06-31"}})
                  .find(html("Date d'activation : valeur non reconnue.")),
              std::string::npos);
    auto page = apres(carriere(id), {{"action", "activer"}, {"date_activation", "2024-06-01"}});
    std::string debut = c.droits_payes ? "01/06/2024" : "01/01/2018";
    EXPECT_NE(page.find(html("Employé réactivé. Ancienneté comptée à partir du " + debut + ".")), std::string::npos);
    auto pe = periodes_emploi(id);
    ASSERT_EQ(pe.size(), 2u);
    // The former employment was inserted without this flag, so the true case shows that the
    // reactivation looked up the settlement and wrote the result on the old period, not on the new
    // one.
    EXPECT_EQ(pe[0].droits_payes, c.droits_payes);
    EXPECT_EQ(pe[1].date_debut, j(2024, 6, 1));
    EXPECT_FALSE(pe[1].date_fin);
    auto emp = *employe(id);
    EXPECT_TRUE(emp.actif);
    EXPECT_FALSE(emp.date_fin_contrat);
    EXPECT_FALSE(emp.motif_fin_contrat);
    auto audit = audits(emp.matricule, "activation_carriere");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(*audit[0].details, "Nouvelle période d'emploi à compter du 2024-06-01") << "the date year-month-day";
    EXPECT_NE(apres(carriere(id), {{"action", "activer"}, {"date_activation", "2025-01-01"}})
                  .find(html("Cet employé a déjà une période d'emploi en cours.")),
              std::string::npos);
  }
}

// Reactivation for employees to whom the test gives no employment row: the decision then rests on
// whether the employee is active.
TEST_P(CalculsSpeciaux, ReactivationSansPeriodeEnregistree) {
  // Still employed: opening a period would restart the seniority.
  auto en_poste = creer(unique("Lassana En Poste"), {{"date_embauche", "2015-01-01"}});
  auto avant = contenu_base(serveur->base());
  EXPECT_NE(apres(carriere(en_poste), {{"action", "activer"}, {"date_activation", "2026-01-01"}})
                .find(html("Cet employé a déjà une période d'emploi en cours.")),
            std::string::npos);
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());

  // Inactive: one period from the activation date, seniority from it.
  auto parti = creer(unique("Mariam Partie"), {{"date_embauche", "2015-01-01"}});
  // Only the active flag changes. With no ended employment on record, nothing links the new one to
  // the 2015 hire date, hence the seniority counted from 5 January 2026.
  modifier(parti, [](Employee& e) { e.actif = false; });
  EXPECT_NE(apres(carriere(parti), {{"action", "activer"}, {"date_activation", "2026-01-05"}})
                .find(html("Employé réactivé. Ancienneté comptée à partir du 05/01/2026.")),
            std::string::npos);
  // The single row is the new employment; the years since 2015 are not rebuilt as a period.
  ASSERT_EQ(periodes_emploi(parti).size(), 1u);
  // This employee now has a running employment, so the answer also shows that a blank date is
  // reported before that state is looked at.
  EXPECT_NE(apres(carriere(parti), {{"action", "activer"}, {"date_activation", ""}})
                .find(html("Renseignez la date d'activation.")),
            std::string::npos);
}

TEST_P(CalculsSpeciaux, PagesFermeesAuxVisiteursAnonymes) {
  auto id = creer(unique("Nana Gardes"));
  for (std::string chemin : {std::string("/calculs-speciaux"), std::string("/calculs-speciaux/precarite"),
                             carriere(id)}) {
    // A new client per address carries no session, unlike the signed-in one used by the other
    // tests.
    auto r = Client(*serveur).get(chemin);
    EXPECT_EQ(r.status, 302) << chemin;
    // A result of 0 means the address starts with the login path; what follows, the page to return
    // to, is left free.
    EXPECT_EQ(r.location().rfind("/login?next=", 0), 0u) << chemin << " " << r.location();
  }
}

// The database name becomes the suffix of the test name, so a failure tells which of the two it
// happened on.
INSTANTIATE_TEST_SUITE_P(Bases, CalculsSpeciaux, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace fin_contrat_pages_test
