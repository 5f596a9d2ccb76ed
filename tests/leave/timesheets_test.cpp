// The timesheet services on both databases: one sheet per month even when two
// requests create it at once, the pending counts of each kind of account, the
// export limit, and the reminder thresholds of the daily run.
#include "leave/timesheets.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/compte.h"
#include "core/noyau_records.h"
#include "leave/periodes_paie_connues.h"
#include "payroll/paie_records.h"
#include "payroll/periodes_pour_conges.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;
using namespace std::chrono;

namespace test_timesheets_services {

class TimesheetServices : public test::BaseRhPaie {
 protected:
  // An employee with an account of `role` (none when empty).
  std::pair<Employee, CompteConnecte> personne(db::Session& s, const std::string& m, const std::string& role,
                                               std::optional<std::int64_t> superviseur = std::nullopt) {
    Employee e = test::nouvel_employe(s, m);
    e.superviseur_id = superviseur;
    e.email = m + "@exemple.ml";
    s.update(e);
    CompteConnecte c;
    if (!role.empty()) {
      User u = test::nouvel_utilisateur(s, "u" + m);
      u.role = role;
      u.employee_id = e.id;
      s.update(u);
      c = {u.id, u.username, u.nom_complet, role, e.id};
    }
    return {e, c};
  }
  Timesheet feuille(db::Session& s, std::int64_t emp, int annee, int mois, const std::string& statut,
                    std::optional<Horodatage> soumis = std::nullopt) {
    Timesheet t;
    t.employee_id = emp;
    t.annee = annee;
    t.mois = mois;
    t.statut = statut;
    t.soumis_le = soumis;
    s.insert(t);
    return t;
  }
  void conge(db::Session& s, std::int64_t emp, std::int64_t type, const std::string& statut) {
    LeaveRequest r;
    r.employee_id = emp;
    r.leave_type_id = type;
    r.date_debut = j(2026, 8, 3);
    r.date_fin = j(2026, 8, 4);
    r.statut = statut;
    s.insert(r);
  }
};

TEST_P(TimesheetServices, UneSeuleFeuilleParMoisMemeCreeeDeuxFoisALaFois) {
  std::int64_t emp;
  {
    db::Session s(*base);
    emp = test::nouvel_employe(s, "C1").id;
    s.commit();
  }
  for (int mois = 1; mois <= 3; ++mois) {
    std::vector<std::int64_t> ids(6);
    std::vector<std::thread> fils;
    for (std::size_t i = 0; i < ids.size(); ++i)
      fils.emplace_back([&, i] {
        db::Session s(*base);
        ids[i] = _get_or_create_timesheet(s, emp, 2026, mois).id;
      });
    for (auto& f : fils) f.join();
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), 1u) << mois;
    db::Session s(*base);
    EXPECT_EQ(s.query<Timesheet>().where("employee_id = ? AND mois = ?", {emp, mois}).count(), 1);
    EXPECT_EQ(s.find<Timesheet>(ids[0])->statut, "brouillon");
  }
}

TEST_P(TimesheetServices, CompteursEnAttente) {
  db::Session s(*base);
  auto type = test::ligne_minimale(s, "leave_types");
  auto [chef, c_chef] = personne(s, "CH", "employe_timesheet");
  auto [awa, c_awa] = personne(s, "AW", "employe_timesheet", chef.id);
  auto [ali, c_ali] = personne(s, "AL", "employe_timesheet", chef.id);
  auto [autre, c_autre] = personne(s, "AU", "employe_timesheet");
  auto [x, c_admin] = personne(s, "AD", "admin_validateur");
  CompteConnecte admin_seul{c_admin.id, "ad", "ad", "admin_validateur", std::nullopt};
  CompteConnecte lecteur{c_admin.id + 1000, "le", "le", "lecture_seule", std::nullopt};
  feuille(s, awa.id, 2026, 7, "soumis", maintenant_utc());
  feuille(s, ali.id, 2026, 7, "soumis", maintenant_utc());
  feuille(s, ali.id, 2026, 6, "approuve");
  feuille(s, autre.id, 2026, 7, "soumis", maintenant_utc());
  conge(s, awa.id, type, "soumis");
  conge(s, ali.id, type, "annulation_demandee");
  conge(s, autre.id, type, "soumis");
  // Awa is the supervisor's delegate in force: she decides Ali's sheet, never her own.
  LeaveDelegation d;
  d.superviseur_id = chef.id;
  d.delegue_id = awa.id;
  d.date_debut = aujourdhui();
  d.date_fin = aujourdhui();
  s.insert(d);
  s.commit();
  struct Cas {
    const char* nom;
    const CompteConnecte* c;
    int timesheet, conges;
  };
  const Cas cas[] = {
      {"superviseur", &c_chef, 2, 1},
      {"déléguée", &c_awa, 1, 1},
      {"sans subordonné", &c_ali, 0, 0},
      {"administrateur sans fiche", &admin_seul, 0, 2},
      {"lecture seule sans fiche", &lecteur, 0, 0},
      {"anonyme", nullptr, 0, 0},
  };
  for (auto& k : cas) {
    EXPECT_EQ(compter_timesheets_en_attente(s, k.c), k.timesheet) << k.nom;
    EXPECT_EQ(compter_conges_en_attente(s, k.c), k.conges) << k.nom;
  }
  // Past the delegation's end, Awa counts nothing of the supervisor's.
  s.execute("UPDATE leave_delegations SET date_fin = ?", {Date{sys_days{aujourdhui()} - days{1}}});
  s.commit();
  EXPECT_EQ(compter_timesheets_en_attente(s, &c_awa), 0);
}

TEST_P(TimesheetServices, LimiteDExport) {
  faire_connaitre_periodes_aux_conges();  // as the payroll area does at start
  db::Session s(*base);
  const Date t = aujourdhui();
  EXPECT_EQ(
      _mois_export_timesheet_max(s),
      (timesheet::Mois{static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))}));
  auto [awa, c_awa] = personne(s, "AW", "employe_timesheet");
  auto [bob, c_bob] = personne(s, "BO", "employe_timesheet");
  auto [sus, c_sus] = personne(s, "SU", "employe_timesheet");
  sus.suspendu = true;
  s.update(sus);
  PayrollPeriod p;
  p.date_debut = j(2026, 12, 1);
  p.date_fin = j(2026, 12, 31);
  p.statut = "cloture";
  s.insert(p);
  feuille(s, awa.id, 2026, 12, "approuve");
  auto b = feuille(s, bob.id, 2026, 12, "soumis");
  s.commit();
  EXPECT_EQ(_mois_export_timesheet_max(s), (timesheet::Mois{2026, 12}));
  s.execute("UPDATE timesheets SET statut = 'approuve' WHERE id = ?", {b.id});
  s.commit();
  // The suspended employee is not expected; December complete opens January.
  EXPECT_EQ(_mois_export_timesheet_max(s), (timesheet::Mois{2027, 1}));
}

// Without the payroll area the leave side knows no period: the export stops at
// the current month and no closed period holds a request back.
TEST_P(TimesheetServices, SansLaPaieAucunePeriodeConnue) {
  faire_connaitre_periodes_paie({});
  db::Session s(*base);
  PayrollPeriod p;
  p.date_debut = j(2020, 1, 1);
  p.date_fin = j(2030, 12, 31);
  p.statut = "cloture";
  s.insert(p);
  s.commit();
  const Date t = aujourdhui();
  EXPECT_EQ(
      _mois_export_timesheet_max(s),
      (timesheet::Mois{static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))}));
  EXPECT_FALSE(periode_paie_cloturee_sur(s, t, t));
  EXPECT_TRUE(soldes_cp_apres_paie(s, j(2020, 1, 1)).empty());
  // Told: the period counts; nobody is expected, so its month is complete.
  faire_connaitre_periodes_aux_conges();
  EXPECT_TRUE(periode_paie_cloturee_sur(s, t, t));
  EXPECT_EQ(_mois_export_timesheet_max(s), (timesheet::Mois{2020, 2}));
}

TEST_P(TimesheetServices, SeuilsDesRappelsQuotidiens) {
  db::Session s(*base);
  auto [chef, c_chef] = personne(s, "CH", "preparateur");
  auto [awa, c_awa] = personne(s, "AW", "employe_timesheet", chef.id);
  auto [bob, c_bob] = personne(s, "BO", "employe_timesheet", chef.id);
  auto [sans, c_sans] = personne(s, "SA", "employe_timesheet", chef.id);
  sans.email = "";
  s.update(sans);
  const Date today = aujourdhui();
  const timesheet::Mois courant{static_cast<int>(today.year()),
                                static_cast<int>(static_cast<unsigned>(today.month()))};
  const timesheet::Mois passe{courant.annee - 1, courant.mois};
  // Submitted today: too early for an approval reminder; a week ago: due.
  auto recent = feuille(s, awa.id, passe.annee, passe.mois, "soumis", maintenant_utc());
  auto ancien = feuille(s, bob.id, passe.annee, passe.mois, "soumis", maintenant_utc() - days{7});
  s.commit();
  // Without e-mail: nothing sent, dates recorded. The current month is not yet due.
  EXPECT_EQ(_verifier_rappels_timesheet(s, courant), (std::pair{0, 0}));
  EXPECT_EQ(s.query<Timesheet>().where("annee = ? AND mois = ?", {courant.annee, courant.mois}).count(), 0);
  EXPECT_FALSE(s.find<Timesheet>(recent.id)->dernier_rappel_approbation_le);
  EXPECT_EQ(s.find<Timesheet>(ancien.id)->dernier_rappel_approbation_le, today);
  // A month a year back is due: a sheet is made for the employee with an address only.
  const timesheet::Mois vieux = timesheet::mois_precedent(passe);
  _verifier_rappels_timesheet(s, vieux);
  auto f =
      s.query<Timesheet>().where("annee = ? AND mois = ?", {vieux.annee, vieux.mois}).order_by("id").all();
  ASSERT_EQ(f.size(), 2u);
  for (auto& t : f) {
    EXPECT_NE(t.employee_id, sans.id);
    EXPECT_EQ(t.dernier_rappel_soumission_le, today);
    EXPECT_EQ(t.statut, "brouillon");
  }
  // Forced: the current month too, and the recent submission.
  _verifier_rappels_timesheet(s, courant, true);
  EXPECT_EQ(s.query<Timesheet>().where("annee = ? AND mois = ?", {courant.annee, courant.mois}).count(), 2);
  EXPECT_EQ(s.find<Timesheet>(recent.id)->dernier_rappel_approbation_le, today);
}

// A sending that fails is not counted and stops nothing: the dates are recorded.
// A supervisor without address gets no approval reminder and nothing is recorded.
TEST_P(TimesheetServices, EchecsDEnvoiEtSuperviseurSansAdresse) {
  db::Session s(*base);
  Organisation::get(s);
  s.execute(
      "UPDATE organisation SET smtp_host = '127.0.0.1', smtp_port = 9, smtp_use_tls = ?, "
      "smtp_from_email = 'paie@exemple.ml'",
      {false});
  auto [chef, c_chef] = personne(s, "CH", "preparateur");
  auto [muet, c_muet] = personne(s, "MU", "preparateur");
  muet.email = "";
  s.update(muet);
  auto [awa, c_awa] = personne(s, "AW", "employe_timesheet", chef.id);
  auto [bob, c_bob] = personne(s, "BO", "employe_timesheet", muet.id);
  auto a = feuille(s, awa.id, 2025, 1, "soumis", maintenant_utc() - days{10});
  auto b = feuille(s, bob.id, 2025, 1, "soumis", maintenant_utc() - days{10});
  s.commit();
  EXPECT_EQ(_verifier_rappels_timesheet(s, timesheet::Mois{2025, 2}), (std::pair{0, 0}));
  EXPECT_EQ(s.query<Timesheet>()
                .where("annee = 2025 AND mois = 2 AND dernier_rappel_soumission_le = ?", {aujourdhui()})
                .count(),
            2);
  EXPECT_EQ(s.find<Timesheet>(a.id)->dernier_rappel_approbation_le, aujourdhui());
  EXPECT_FALSE(s.find<Timesheet>(b.id)->dernier_rappel_approbation_le);
}

INSTANTIATE_TEST_SUITE_P(Bases, TimesheetServices,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace test_timesheets_services
