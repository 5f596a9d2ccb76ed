// Pay periods end to end on SQLite and PostgreSQL: hand-checked payslips driven
// through the month's creation and the line form, a special 13th month, the ITS
// regularisation over three months, the refusals, the deletes and what they take
// back, recompute-all, free and recurring lines.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "simultane.h"
#include "jours.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/paie_records.h"
#include "payroll/prets.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

class PeriodesPaie : public ServeurParBase<PeriodesPaie> {
 protected:
  void SetUp() override {
    ServeurParBase::SetUp();
    if (IsSkipped()) return;
    // Each test starts from a closed past and no active employee of an earlier test.
    executer("UPDATE payroll_periods SET statut = 'cloture'");
    executer("UPDATE employees SET actif = ?", {false});
  }

  Employee employe_paie(const std::string& nom, Date embauche, double base,
                        const std::function<void(Employee&)>& regler = {}) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = "P" + std::to_string(++compteur_) + "-" + std::to_string(::getpid() % 1000);
    e.prenom_nom = unique(nom);
    e.date_embauche = embauche;
    e.salaire_base_mensuel = base;
    if (regler) regler(e);
    s.insert(e);
    s.commit();
    return e;
  }
  std::int64_t rubrique(const std::string& cle) {
    db::Session s(serveur->base());
    if (auto r = s.query<RubriquePaieConfig>().where("cle = ?", {cle}).first()) return r->id;
    RubriquePaieConfig r;
    r.cle = cle;
    r.libelle = "Rubrique " + cle;
    s.insert(r);
    s.commit();
    return r.id;
  }
  std::optional<PayrollPeriod> periode(Date debut, Date fin) {
    db::Session s(serveur->base());
    return s.query<PayrollPeriod>().where("date_debut = ? AND date_fin = ?", {debut, fin}).first();
  }
  PayrollLine ligne(std::int64_t period_id, std::int64_t employee_id) {
    db::Session s(serveur->base());
    auto l = s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period_id, employee_id}).first();
    EXPECT_TRUE(l) << "no line for employee " << employee_id;
    return l.value_or(PayrollLine{});
  }
  std::string detail(std::int64_t id) { return "/periodes/" + std::to_string(id); }
  Reponse creer_mois(const std::string& mois) {
    admin->get("/periodes/nouvelle");
    return admin->post("/periodes/nouvelle", {{"mois", mois}, {"date_paiement", ""}});
  }
  Reponse maj(const PayrollLine& l, Champs champs) {
    admin->get(detail(l.period_id));
    return admin->post(detail(l.period_id) + "/ligne/" + std::to_string(l.id), std::move(champs));
  }
  std::vector<AuditLog> audits_de(const std::string& action) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ?", {action}).order_by("id").all();
  }
  static inline int compteur_ = 0;
};

// Payslips worked out by hand (the engine's own worked examples), reached here
// through the records, the month's creation and the line form.
TEST_P(PeriodesPaie, BulletinsCalculesALaMainParLaCreationEtLeFormulaire) {
  {
    db::Session s(serveur->base());
    CategoryGrade g;
    g.libelle = "T7-" + std::to_string(::getpid() % 1000);
    g.salaire_base_mensuel = 191400;
    g.ind_speciale_1982 = 5000;
    g.ind_solidarite_1991 = 2500;
    if (!s.query<CategoryGrade>().where("libelle = ?", {g.libelle}).count()) s.insert(g);
    s.commit();
  }
  std::string grade = "T7-" + std::to_string(::getpid() % 1000);
  auto ordinaire = employe_paie("Ordinaire", j(2019, 9, 1), 250000, [&](Employee& e) {
    e.categorie = grade;
    e.eligible_transport = true;
  });
  auto partiel = employe_paie("Partiel", j(2019, 9, 1), 250000, [&](Employee& e) {
    e.categorie = grade;
    e.eligible_transport = true;
    e.eligible_caisse = true;
    e.indemnite_responsabilite = 60000;
  });
  auto avantage = employe_paie("Avantage", j(2025, 1, 1), 400000, [](Employee& e) {
    e.eligible_transport = true;
    e.avantage_nature_mensuel = 100000;
  });
  auto contractuel = employe_paie("Contractuel", j(2023, 1, 1), 300000, [](Employee& e) {
    e.eligible_transport = true;
    e.salaire_brut_contractuel = 550000;
    e.indemnite_responsabilite = 60000;
  });
  auto famille = employe_paie("Famille", j(2014, 11, 1), 900000, [](Employee& e) {
    e.eligible_transport = true;
    e.situation_matrimoniale = "Marié";
    e.nombre_enfants_a_charge = 3;
  });
  {
    db::Session s(serveur->base());
    Loan p;
    p.employee_id = partiel.id;
    p.montant = 300000;
    p.date_octroi = j(2026, 12, 1);
    p.date_premiere_echeance = j(2027, 1, 1);
    p.duree_mois = 10;
    p.mensualite = 30000;
    p.statut = "En cours";
    s.insert(p);
    s.commit();
  }

  auto r = creer_mois("2027-01");
  ASSERT_EQ(r.status, 302) << r.body.substr(0, 300);
  auto p = periode(j(2027, 1, 1), j(2027, 1, 31));
  ASSERT_TRUE(p);
  EXPECT_EQ(r.location().find(detail(p->id)) != std::string::npos, true) << r.location();
  EXPECT_TRUE(contient(suivre(r), "Période créée et pré-calculée pour 5 employé(s)."));

  // The part month: 11 days of absence out of 31, overtime pay, the loan's instalment.
  auto lp = ligne(p->id, partiel.id);
  EXPECT_DOUBLE_EQ(lp.jours_travailles, 31);
  auto m = suivre(maj(lp, {{"jours_absence", "11"}, {"heures_supplementaires", "15 000"}}));
  EXPECT_TRUE(contient(m, "Ligne recalculée pour " + partiel.prenom_nom + "."));

  struct Attendu {
    const char* cas;
    std::int64_t employee_id;
    double brut, base_inps_amo, imposable, inps, amo, its, net, masse;
  };
  const Attendu attendus[] = {
      {"mois_ordinaire", ordinaire.id, 297238, 297238, 252500, 10701, 9095, 40728, 236714, 369753},
      {"mois_partiel", partiel.id, 286420, 286420, 174500, 10311, 8764, 19317, 218028, 356288},
      {"avantage_nature", avantage.id, 440000, 540000, 430500, 19440, 16524, 100708, 303328, 671760},
      {"brut_contractuel", contractuel.id, 559000, 559000, 447750, 20124, 17105, 106745, 415026, 695396},
      {"reduction_familiale", famille.id, 1188800, 1188800, 965000, 42797, 36377, 234043, 875583, 1478831},
  };
  for (auto& a : attendus) {
    auto l = ligne(p->id, a.employee_id);
    SCOPED_TRACE(a.cas);
    EXPECT_DOUBLE_EQ(l.brut_periode, a.brut);
    EXPECT_DOUBLE_EQ(l.base_inps_amo, a.base_inps_amo);
    EXPECT_DOUBLE_EQ(l.salaire_brut_imposable, a.imposable);
    EXPECT_DOUBLE_EQ(l.inps_salarial, a.inps);
    EXPECT_DOUBLE_EQ(l.amo_salarial, a.amo);
    EXPECT_DOUBLE_EQ(l.its_net, a.its);
    EXPECT_DOUBLE_EQ(l.net_a_payer, a.net);
    EXPECT_DOUBLE_EQ(l.masse_salariale, a.masse);
    EXPECT_DOUBLE_EQ(l.regularisation_its, 0) << "first month of the year";
    EXPECT_FALSE(l.parametres_appliques.is_null());
  }
  auto lf = ligne(p->id, famille.id);
  EXPECT_DOUBLE_EQ(lf.allocation_charge_famille, 80000);
  EXPECT_DOUBLE_EQ(lf.taux_reduction_its, 0.175);
  EXPECT_DOUBLE_EQ(ligne(p->id, avantage.id).avantage_nature, 100000) << "the employee's benefit is stored on the line";
  EXPECT_DOUBLE_EQ(ligne(p->id, partiel.id).avance_deduite, 30000);
  EXPECT_DOUBLE_EQ(ligne(p->id, partiel.id).jours_travailles, 20);
  EXPECT_DOUBLE_EQ(lf.jours_conges_acquis, 2.5) << "the CP policy's monthly accrual, no seniority bonus below 15 years";
  auto snap = lf.parametres_appliques;
  EXPECT_DOUBLE_EQ(snap["taux_inps_salarial"].get<double>(), 0.036);
  EXPECT_DOUBLE_EQ(snap["ajustement_its_daf"].get<double>(), -0.02);
  EXPECT_EQ(snap["bareme_its"].size(), 7u);
  EXPECT_TRUE(snap["bareme_its"].back()[0].is_null());

  // The detail shows every line's totals and the checks; the list its aggregates.
  auto d = admin->get(detail(p->id));
  EXPECT_EQ(d.status, 200);
  EXPECT_TRUE(contient(d, "297 238"));
  EXPECT_TRUE(contient(d, "2 771 458")) << "the gross of the five lines";
  EXPECT_EQ(admin->get("/periodes").status, 200);

  // A special 13th month for one employee: only its free line makes the gross.
  auto treizieme = rubrique("treizieme_mois_test");
  admin->get("/periodes/speciales/nouvelle");
  r = admin->post("/periodes/speciales/nouvelle", {{"libelle_special", "13e_mois"},
                                                   {"date_reference", "2027-01-25"},
                                                   {"employee_ids", std::to_string(contractuel.id)},
                                                   {"employee_ids", std::to_string(ordinaire.id)}});
  ASSERT_EQ(r.status, 302);
  EXPECT_TRUE(contient(suivre(r), "Bulletin spécial créé pour 2 employé(s)."));
  auto sp = periode(j(2027, 1, 25), j(2027, 1, 25));
  ASSERT_TRUE(sp);
  auto ls = ligne(sp->id, contractuel.id);
  admin->get(detail(sp->id));
  r = admin->post(detail(sp->id) + "/ligne/" + std::to_string(ls.id) + "/ligne-libre",
                  {{"libelle_ligne_libre", "13e mois"},
                   {"montant_ligne_libre", "300000"},
                   {"sens_ligne_libre", "gain"},
                   {"rubrique_id_ligne_libre", std::to_string(treizieme)}});
  EXPECT_TRUE(contient(suivre(r), "Ligne libre « 13e mois » ajoutée pour " + contractuel.prenom_nom + "."));
  ls = ligne(sp->id, contractuel.id);
  EXPECT_DOUBLE_EQ(ls.brut_periode, 300000);
  EXPECT_DOUBLE_EQ(ls.base_inps_amo, 300000);
  EXPECT_DOUBLE_EQ(ls.salaire_brut_imposable, 289000) << "300 000 less 3.6 % INPS, down to a multiple of 250";
  EXPECT_DOUBLE_EQ(ls.jours_conges_acquis, 0);
  EXPECT_DOUBLE_EQ(ls.sal_base_maj, 0);
  EXPECT_DOUBLE_EQ(ls.regularisation_its, 0) << "a special line never counts as a month";
  EXPECT_FALSE(contient(admin->get(detail(sp->id)), "Bulletin manquant")) << "no missing payslip on a special period";
}

// The three months of the "variable" sequence: the March line settles only
// what February left open, so its regularisation is 0 (counting the tax before
// regularisation would give back the same 191 francs a second time).
TEST_P(PeriodesPaie, RegularisationItsSurTroisMois) {
  auto e = employe_paie("Variable", j(2026, 6, 1), 300000, [](Employee& x) { x.eligible_transport = true; });
  struct Mois {
    const char* mois;
    Champs saisie;
    double imposable, regularisation, its;
  };
  const Mois suite[] = {{"2028-01", {}, 288000, 0, 51023},
                        {"2028-02", {{"prime_exceptionnelle", "250000"}}, 529000, -191, 134992},
                        {"2028-03", {{"heures_supplementaires", "40000"}}, 326500, 0, 64308}};
  for (auto& m : suite) {
    SCOPED_TRACE(m.mois);
    ASSERT_EQ(creer_mois(m.mois).status, 302);
    executer("UPDATE payroll_periods SET statut = 'cloture' WHERE type_periode = 'mensuelle' AND date_debut < ?",
             {j(2028, 1, 1)});
    db::Session s(serveur->base());
    auto p = s.query<PayrollPeriod>().where("type_periode = 'mensuelle'").order_by("date_debut DESC").first();
    auto l = ligne(p->id, e.id);
    if (!m.saisie.empty()) maj(l, m.saisie);
    l = ligne(p->id, e.id);
    EXPECT_DOUBLE_EQ(l.salaire_brut_imposable, m.imposable);
    EXPECT_DOUBLE_EQ(l.regularisation_its, m.regularisation);
    EXPECT_DOUBLE_EQ(l.its_net, m.its);
    executer("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {p->id});
  }
  db::Session s(serveur->base());
  auto mars = s.query<PayrollLine>().where("employee_id = ?", {e.id}).order_by("id DESC").first();
  EXPECT_DOUBLE_EQ(mars->cumul_its_retenu_annee, 51023 + 135183 + 64308) << "the year's tax before regularisations";
  EXPECT_DOUBLE_EQ(mars->cumul_its_base_annee, 288000 + 529000 + 326500);
}

TEST_P(PeriodesPaie, RefusDeCreationSansRienEcrire) {
  employe_paie("Refus", j(2020, 1, 1), 200000);
  for (const char* mois : {"2026-13", "2026-2-1", "abc", ""})
    EXPECT_TRUE(contient(suivre(creer_mois(mois)), "Mois invalide.")) << mois;
  admin->get("/periodes/nouvelle");
  auto r = admin->post("/periodes/nouvelle", {{"mois", "2029-02"}, {"date_paiement", "28/02/2029"}});
  EXPECT_TRUE(contient(suivre(r), "Date de paiement invalide : attendu AAAA-MM-JJ."));
  EXPECT_FALSE(periode(j(2029, 2, 1), j(2029, 2, 28)));

  ASSERT_EQ(creer_mois("2036-02").status, 302);
  auto fev = periode(j(2036, 2, 1), j(2036, 2, 29));
  ASSERT_TRUE(fev) << "February of a leap year ends on the 29th";
  auto bloque = creer_mois("2036-03");
  EXPECT_NE(bloque.location().find(detail(fev->id)), std::string::npos) << "lands on the open period";
  EXPECT_TRUE(contient(suivre(bloque), "Impossible de créer une nouvelle période : la période Févr. 36 n'est pas "
                                       "encore clôturée. Clôturez-la d'abord."));
  EXPECT_FALSE(periode(j(2036, 3, 1), j(2036, 3, 31)));
  executer("UPDATE payroll_periods SET statut = 'cloture'");
  EXPECT_TRUE(contient(suivre(creer_mois("2036-02")), "Cette période existe déjà."));

  admin->get("/periodes/speciales/nouvelle");
  struct Cas {
    Champs champs;
    const char* message;
  };
  const Cas cas[] = {
      {{{"libelle_special", "prime"}, {"date_reference", "2029-02-10"}, {"employee_ids", "1"}}, "Libellé invalide."},
      {{{"libelle_special", "bonus"}, {"date_reference", "10/02/2029"}, {"employee_ids", "1"}}, "Date invalide."},
      {{{"libelle_special", "bonus"}, {"date_reference", "2029-02-10"}}, "Sélectionnez au moins un employé."},
      {{{"libelle_special", "bonus"}, {"date_reference", "2029-02-28"}, {"employee_ids", "1"}},
       "Un bulletin existe déjà à cette date exacte — choisissez une autre date (ex. un autre jour du même mois)."},
  };
  executer("INSERT INTO payroll_periods (date_debut, date_fin, statut, type_periode, cree_le) VALUES (?, ?, 'cloture', "
           "'speciale', ?)",
           {j(2029, 2, 28), j(2029, 2, 28), maintenant_utc()});
  for (auto& c : cas) EXPECT_TRUE(contient(suivre(admin->post("/periodes/speciales/nouvelle", c.champs)), c.message)) << c.message;
}

// A protected suspension is credited on the balance and in the ledger; deleting
// the draft month takes both back, so creating the month again credits once.
TEST_P(PeriodesPaie, SuspensionProtegeeCrediteeUneFoisEtRepriseALaSuppression) {
  auto actif = employe_paie("Actif", j(2020, 1, 1), 200000);
  auto prot = employe_paie("Protégée", j(2020, 1, 1), 200000, [](Employee& e) {
    e.suspendu = true;
    e.suspension_protegee = true;
    e.solde_conges_jours = 10;
  });
  auto futur = employe_paie("Futur", j(2030, 6, 1), 200000);
  auto parti = employe_paie("Parti", j(2020, 1, 1), 200000, [](Employee& e) { e.date_fin_contrat = j(2030, 4, 30); });
  auto r = suivre(creer_mois("2030-05"));
  EXPECT_TRUE(contient(r, "Période créée et pré-calculée pour 1 employé(s). Exclus (contrat terminé avant le début de la "
                          "période) : " + parti.prenom_nom + ". Exclus (suspendus) : " + prot.prenom_nom +
                          ". Congé accumulé malgré la suspension (Art. L.149 : maternité/accident du travail/maladie < "
                          "6 mois) pour : " + prot.prenom_nom + ". Exclus (pas encore embauché à cette période) : " +
                          futur.prenom_nom + "."));
  EXPECT_NE(r.body.find("message-warning"), std::string::npos);
  EXPECT_DOUBLE_EQ(employe(prot.id)->solde_conges_jours, 12.5);
  auto p = periode(j(2030, 5, 1), j(2030, 5, 31));
  ASSERT_TRUE(p);
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<LeaveAccrual>().where("employee_id = ? AND type_mouvement = 'acquisition'", {prot.id}).count(), 1);
  }
  ligne(p->id, actif.id);

  admin->get(detail(p->id));
  r = suivre(admin->post(detail(p->id) + "/supprimer"));
  EXPECT_TRUE(contient(r, "Période supprimée."));
  EXPECT_FALSE(periode(j(2030, 5, 1), j(2030, 5, 31)));
  EXPECT_DOUBLE_EQ(employe(prot.id)->solde_conges_jours, 10);
  EXPECT_EQ(audits_de("suppression_periode").back().details, "Mai 30 ; 1 bulletin(s)");
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<LeaveAccrual>().where("employee_id = ?", {prot.id}).count(), 0);
    EXPECT_EQ(s.query<PayrollLine>().where("employee_id = ?", {actif.id}).count(), 0);
  }
  suivre(creer_mois("2030-05"));
  EXPECT_DOUBLE_EQ(employe(prot.id)->solde_conges_jours, 12.5) << "credited once";
}

TEST_P(PeriodesPaie, EditionsSuppressionsEtRecalculGlobal) {
  auto a = employe_paie("Alpha", j(2020, 1, 1), 200000);
  auto b = employe_paie("Beta", j(2020, 1, 1), 200000);
  ASSERT_EQ(creer_mois("2031-01").status, 302);
  auto p = periode(j(2031, 1, 1), j(2031, 1, 31));
  ASSERT_TRUE(p);
  auto la = ligne(p->id, a.id);

  // Worked days follow the days entered and never go below 0; an empty entered
  // untaken-leave figure clears it, 0 stores 0; an unreadable number changes nothing.
  struct Cas {
    Champs champs;
    double travailles;
    std::optional<double> non_pris;
  };
  const Cas cas[] = {
      {{{"jours_absence", "2"}, {"jours_conges_pris", "3"}, {"jours_maladie_pris", "1"}, {"jours_conge_non_pris_saisi", "0"}}, 25, 0.0},
      {{{"jours_absence", "20"}, {"jours_conges_pris", "15"}, {"jours_conge_non_pris_saisi", ""}}, 0, std::nullopt},
  };
  for (auto& c : cas) {
    maj(la, c.champs);
    auto l = ligne(p->id, a.id);
    EXPECT_DOUBLE_EQ(l.jours_travailles, c.travailles);
    EXPECT_EQ(l.jours_conge_non_pris_saisi, c.non_pris);
  }
  auto avant = ligne(p->id, a.id);
  auto r = suivre(maj(la, {{"jours_absence", "1"}, {"prime_exceptionnelle", "douze"}}));
  EXPECT_TRUE(contient(r, "Valeur invalide pour le champ « prime_exceptionnelle » : un nombre est attendu. Ligne inchangée."));
  EXPECT_DOUBLE_EQ(ligne(p->id, a.id).jours_absence, avant.jours_absence);

  // A line addressed through another period answers 404.
  admin->get(detail(p->id));
  auto autre = std::to_string(p->id + 1000);
  EXPECT_EQ(admin->post("/periodes/" + autre + "/ligne/" + std::to_string(la.id), {{"jours_absence", "1"}}).status, 404);

  // An employee hired after the creation joins at recompute-all, carrying his recurring line.
  auto c = employe_paie("Gamma", j(2031, 1, 20), 310000);
  {
    db::Session s(serveur->base());
    LigneBulletinRecurrente rec;
    rec.employee_id = c.id;
    rec.rubrique_id = rubrique("prime_gamma");
    rec.libelle = "Prime Gamma";
    rec.montant = 5000;
    s.insert(rec);
    s.commit();
  }
  admin->get(detail(p->id));
  r = suivre(admin->post(detail(p->id) + "/recalculer-tout"));
  EXPECT_TRUE(contient(r, "3 bulletin(s) recalculé(s) pour l'ensemble du mois."));
  EXPECT_TRUE(contient(r, "1 employé(s) ajouté(s) à cette période : " + c.prenom_nom + "."));
  auto lc = ligne(p->id, c.id);
  EXPECT_DOUBLE_EQ(lc.jours_travailles, 12) << "hired on the 20th of a 31-day month";
  EXPECT_EQ(audits_de("recalcul_periode_complete").back().details, "3 ligne(s) recalculee(s), 1 employe(s) ajoute(s)");
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {lc.id}).count(), 1);
  }

  // Removing one line takes its free lines with it.
  admin->get(detail(p->id));
  r = suivre(admin->post(detail(p->id) + "/ligne/" + std::to_string(lc.id) + "/supprimer"));
  EXPECT_TRUE(contient(r, "Ligne de bulletin de " + c.prenom_nom + " supprimée de cette période."));
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {lc.id}).count(), 0);
  }

  // Validated by the preparer: still editable, not deletable; closed: read-only.
  executer("UPDATE payroll_periods SET statut = 'valide_preparateur' WHERE id = ?", {p->id});
  EXPECT_EQ(maj(la, {{"jours_absence", "3"}}).status, 302);
  EXPECT_DOUBLE_EQ(ligne(p->id, a.id).jours_absence, 3);
  admin->get(detail(p->id));
  EXPECT_TRUE(contient(suivre(admin->post(detail(p->id) + "/supprimer")),
                       "Seule une période encore en Brouillon peut être supprimée."));
  executer("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {p->id});
  auto avant_cloture = contenu_base(serveur->base());
  EXPECT_TRUE(contient(suivre(maj(la, {{"jours_absence", "5"}})), "Période clôturée : modification impossible."));
  admin->get(detail(p->id));
  EXPECT_TRUE(contient(suivre(admin->post(detail(p->id) + "/recalculer-tout")), "Période clôturée : recalcul impossible."));
  auto changees = tables_changees(serveur->base(), avant_cloture);
  changees.erase(std::remove(changees.begin(), changees.end(), "idempotence"), changees.end());
  EXPECT_TRUE(std::all_of(changees.begin(), changees.end(), [](auto& t) { return t != "payroll_lines"; }));
  (void)b;
}

// The page's checks over all the period's lines may be kept between reads: each
// kind of write, from this program's own connection or through the server, shows
// on the very next read.
TEST_P(PeriodesPaie, LaPageSuitChaqueEcritureDesLignesEtDuPersonnel) {
  auto a = employe_paie("Paye", j(2020, 1, 1), 200000);
  auto b = employe_paie("Renomme", j(2020, 1, 1), 200000);
  ASSERT_EQ(creer_mois("2031-03").status, 302);
  auto p = periode(j(2031, 3, 1), j(2031, 3, 31));
  ASSERT_TRUE(p);
  std::optional<Employee> nouveau;
  const std::string autre_nom = unique("Nom change");
  struct Cas {
    std::string quoi;
    std::function<void()> ecrire;
    std::function<std::string()> attendu;
  };
  const Cas cas[] = {
      {"an eligible employee hired since",
       [&] { nouveau = employe_paie("Embauche", j(2020, 1, 1), 150000); },
       [&] { return "Bulletin manquant : " + nouveau->matricule + " — " + nouveau->prenom_nom; }},
      {"an employee suspended while paid", [&] { modifier(a.id, [](Employee& e) { e.suspendu = true; }); },
       [&] { return "Employé suspendu encore payé : " + a.matricule + " — " + a.prenom_nom; }},
      {"an employee renamed", [&] { modifier(b.id, [&](Employee& e) { e.prenom_nom = autre_nom; }); },
       [&] { return autre_nom; }},
      {"a line deleted",
       [&] {
         admin->get(detail(p->id));
         auto l = ligne(p->id, b.id);
         ASSERT_EQ(admin->post(detail(p->id) + "/ligne/" + std::to_string(l.id) + "/supprimer").status, 302);
       },
       [&] { return "Bulletins attendus : 2 · générés : 1"; }},
  };
  for (auto& c : cas) {
    ASSERT_EQ(admin->get(detail(p->id)).status, 200) << c.quoi;
    c.ecrire();
    auto page = admin->get(detail(p->id));
    EXPECT_TRUE(contient(page, c.attendu())) << c.quoi;
  }
}

TEST_P(PeriodesPaie, SuppressionDuneSpecialeEtReferencesQuiLaRetiennent) {
  auto e1 = employe_paie("S1", j(2020, 1, 1), 100000);
  auto e2 = employe_paie("S2", j(2020, 1, 1), 100000);
  auto e3 = employe_paie("S3", j(2020, 1, 1), 100000);
  auto inactif = employe_paie("S4", j(2020, 1, 1), 100000, [](Employee& e) { e.actif = false; });
  admin->get("/periodes/speciales/nouvelle");
  auto r = admin->post("/periodes/speciales/nouvelle",
                       {{"libelle_special", "bonus"}, {"date_reference", "2032-12-25"},
                        {"employee_ids", std::to_string(e1.id)}, {"employee_ids", std::to_string(e2.id)},
                        {"employee_ids", std::to_string(e3.id)}, {"employee_ids", std::to_string(inactif.id)}});
  EXPECT_TRUE(contient(suivre(r), "Bulletin spécial créé pour 3 employé(s)."));
  auto p = periode(j(2032, 12, 25), j(2032, 12, 25));
  ASSERT_TRUE(p);
  executer("INSERT INTO periodes_emploi (employee_id, date_debut, period_id) VALUES (?, ?, ?)",
           {e1.id, j(2020, 1, 1), p->id});
  admin->get(detail(p->id));
  r = suivre(admin->post(detail(p->id) + "/supprimer"));
  EXPECT_TRUE(contient(r, "Période supprimée."));
  EXPECT_EQ(audits_de("suppression_periode").back().details, "25/12/2032 ; 3 bulletin(s)");
  {
    db::Session s(serveur->base());
    auto pe = s.query<PeriodeEmploi>().where("employee_id = ?", {e1.id}).first();
    ASSERT_TRUE(pe);
    EXPECT_FALSE(pe->period_id) << "the employment period no longer points to the removed period";
  }
}

TEST_P(PeriodesPaie, LignesLibresEtRecurrentes) {
  auto e = employe_paie("Rec", j(2020, 1, 1), 250000);
  auto rub = rubrique("prime_rec");
  ASSERT_EQ(creer_mois("2040-01").status, 302);
  auto jan = periode(j(2040, 1, 1), j(2040, 1, 31));
  ASSERT_TRUE(jan);
  auto l = ligne(jan->id, e.id);
  double net = l.net_a_payer;

  // A deduction typed as a positive amount is stored negative; a minus typed as a
  // gain stores the positive value; a pay item value that is not only digits means none.
  struct Cas {
    const char* montant;
    const char* sens;
    const char* rubrique;
    double stocke;
  };
  const Cas cas[] = {{"150", "retenue", "", -150}, {"-150", "gain", "12a", 150}};
  for (auto& c : cas) {
    admin->get(detail(jan->id));
    admin->post(detail(jan->id) + "/ligne/" + std::to_string(l.id) + "/ligne-libre",
                {{"libelle_ligne_libre", std::string("Libre ") + c.sens}, {"montant_ligne_libre", c.montant},
                 {"sens_ligne_libre", c.sens}, {"rubrique_id_ligne_libre", c.rubrique}});
    db::Session s(serveur->base());
    auto f = s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {l.id}).order_by("id DESC").first();
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->montant, c.stocke);
    EXPECT_FALSE(f->rubrique_id);
  }
  EXPECT_DOUBLE_EQ(ligne(jan->id, e.id).net_a_payer, net) << "-150 + 150 on the net only";
  EXPECT_DOUBLE_EQ(ligne(jan->id, e.id).brut_periode, l.brut_periode);

  // A recurring line reaches the open month (the latest one) at once, recomputed.
  admin->get("/lignes-recurrentes");
  Champs rec = {{"employee_id", std::to_string(e.id)}, {"rubrique_id", std::to_string(rub)}, {"libelle", "Prime fixe"},
                {"montant", "10000"}, {"sens", "gain"}};
  auto r = suivre(admin->post("/lignes-recurrentes", rec));
  EXPECT_TRUE(contient(r, "Ligne récurrente « Prime fixe » créée pour " + e.prenom_nom));
  EXPECT_DOUBLE_EQ(ligne(jan->id, e.id).brut_periode, l.brut_periode + 10000);
  EXPECT_TRUE(contient(suivre(admin->post("/lignes-recurrentes", rec)),
                       "« Rubrique prime_rec » est déjà une ligne récurrente active pour " + e.prenom_nom +
                           " — pas de doublon possible."));

  // Closed January, open February: an edit reaches February only.
  executer("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {jan->id});
  ASSERT_EQ(creer_mois("2040-02").status, 302);
  auto fev = periode(j(2040, 2, 1), j(2040, 2, 29));
  db::Session s(serveur->base());
  auto def = s.query<LigneBulletinRecurrente>().where("employee_id = ?", {e.id}).first();
  ASSERT_TRUE(def);
  admin->get("/lignes-recurrentes");
  r = suivre(admin->post("/lignes-recurrentes/" + std::to_string(def->id) + "/modifier",
                         {{"rubrique_id", std::to_string(rub)}, {"libelle", "Prime fixe"}, {"montant", "12000"},
                          {"sens", "gain"}}));
  EXPECT_TRUE(contient(r, "Ligne récurrente « Prime fixe » modifiée. — 1 période(s) non clôturée(s) mise(s) à jour."));
  auto libres = [&](std::int64_t period_id) {
    db::Session x(serveur->base());
    return x.query<LigneBulletinLibre>()
        .where("ligne_recurrente_id = ? AND payroll_line_id = ?", {def->id, ligne(period_id, e.id).id})
        .first();
  };
  ASSERT_TRUE(libres(jan->id) && libres(fev->id));
  EXPECT_DOUBLE_EQ(libres(jan->id)->montant, 10000);
  EXPECT_DOUBLE_EQ(libres(fev->id)->montant, 12000);

  // Used by a closed period: delete refused, deactivation accepted, then a new one.
  admin->get("/lignes-recurrentes");
  r = suivre(admin->post("/lignes-recurrentes/" + std::to_string(def->id) + "/supprimer"));
  EXPECT_TRUE(contient(r, "Impossible de supprimer « Prime fixe » : déjà utilisée sur une période clôturée."));
  admin->get("/lignes-recurrentes");
  suivre(admin->post("/lignes-recurrentes/" + std::to_string(def->id) + "/desactiver"));
  admin->get("/lignes-recurrentes");
  EXPECT_TRUE(contient(suivre(admin->post("/lignes-recurrentes", rec)), "créée pour"));
  EXPECT_EQ(admin->get("/lignes-recurrentes").status, 200);
}

// The preparer's validation and the close through their buttons: who may press
// them, the refusals and their messages, and the warning naming a loan that runs
// past its schedule.
TEST_P(PeriodesPaie, ValidationPreparateurPuisCloture) {
  auto e = employe_paie("Cloture", j(2020, 1, 1), 200000);
  {
    db::Session s(serveur->base());
    creer_pret(s, e.id, "Avance", {3000, 3, j(2037, 10, 1), j(2037, 10, 1), 1000});
    s.commit();
  }
  ASSERT_EQ(creer_mois("2038-01").status, 302);
  auto p = periode(j(2038, 1, 1), j(2038, 1, 31));
  ASSERT_TRUE(p);
  const std::string valider = detail(p->id) + "/valider-preparateur", cloturer = detail(p->id) + "/cloturer";
  auto statut = [&] { return periode(p->date_debut, p->date_fin)->statut; };

  EXPECT_TRUE(contient(suivre(admin->post(cloturer)), "La période doit d'abord être validée par le préparateur."));
  EXPECT_EQ(statut(), "brouillon");
  EXPECT_EQ(admin->post("/periodes/999999/valider-preparateur").status, 404);
  EXPECT_EQ(admin->post("/periodes/999999/cloturer").status, 404);

  // A preparer validates but may not close; the close button is not shown to him.
  auto prep = connecte("preparateur");
  prep.get(detail(p->id));
  EXPECT_TRUE(contient(prep.suivre(prep.post(valider)), "Période validée par le préparateur. En attente de validation finale."));
  EXPECT_EQ(statut(), "valide_preparateur");
  EXPECT_FALSE(contient(prep.get(detail(p->id)), "form-cloturer"));
  EXPECT_TRUE(contient(prep.suivre(prep.post(cloturer)), "Accès refusé : rôle insuffisant pour cette action."));
  EXPECT_EQ(statut(), "valide_preparateur");

  // The administrator validates again, so he may not close while another one is active.
  auto autre = connecte("admin_validateur");
  admin->get(detail(p->id));
  suivre(admin->post(valider));
  EXPECT_TRUE(contient(admin->get(detail(p->id)), "form-cloturer"));
  EXPECT_TRUE(contient(suivre(admin->post(cloturer)),
                       "Séparation des tâches : rh a déjà validé cette période au niveau préparateur — la clôture "
                       "finale doit être effectuée par un autre utilisateur habilité."));
  EXPECT_EQ(statut(), "valide_preparateur");

  autre.get(detail(p->id));
  auto r = autre.suivre(autre.post(cloturer));
  EXPECT_TRUE(contient(r, "Période clôturée et archivée. Elle est désormais verrouillée et consultable dans "
                          "l'historique."));
  EXPECT_TRUE(contient(r, "Prêt(s) au-delà de l'échéancier, solde restant retenu le mois suivant : " +
                              e.prenom_nom + "."));
  EXPECT_EQ(statut(), "cloture");
  EXPECT_FALSE(contient(r, "form-cloturer"));
  EXPECT_FALSE(contient(r, "form-valider-preparateur"));

  autre.get(detail(p->id));
  EXPECT_TRUE(contient(autre.suivre(autre.post(valider)), "Cette période est déjà clôturée et verrouillée définitivement."));
  // Ten closes at once of the closed period, each from a session of its own: each says it is closed already.
  std::vector<Client> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(connecte("admin_validateur"));
    clients.back().get(detail(p->id));
  }
  std::vector<Reponse> reponses(clients.size());
  test::simultanement(static_cast<int>(clients.size()),
                      [&](int i) { reponses[i] = clients[i].suivre(clients[i].post(cloturer)); });
  for (auto& rep : reponses)
    EXPECT_TRUE(contient(rep, "Cette période est déjà clôturée et verrouillée définitivement."));
  EXPECT_EQ(statut(), "cloture");
}

INSTANTIATE_TEST_SUITE_P(Bases, PeriodesPaie, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
