// Funding hierarchy, missions and geography records on both databases.
#include "missions/missions_records.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/audit.h"
#include "core/db_evolution.h"
#include "funding/financement_records.h"
#include "missions/activites_avances_records.h"
#include "plateforme_fixture.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

// Exercises the funding, mission and geography records against a real schema, once per database.
// mission inserts and returns an order, while etape only builds a leg, for the caller to insert or
// to pass in a list. The tests cover what the database refuses, counters moved by a single
// statement, status changes kept in memory until saved, and missions summarised from their legs.
// Rows are committed before other sessions must see them, or before writes that are meant to fail.
class FinancementMissions : public test::BasePlateforme {
 protected:
  std::int64_t employe(db::Session& s) { return test::ligne_minimale(s, "employees"); }

  MissionOrder mission(db::Session& s, Date debut, Date fin) {
    MissionOrder m;
    m.employee_id = employe(s);
    m.destination = "Bamako";
    m.motif = "Supervision";
    m.date_debut = debut;
    m.date_fin = fin;
    s.insert(m);
    return m;
  }

  // The funder's id goes into project_id, and the tests take it from a TimesheetProject row.
  // Nothing is inserted here, so the returned leg has no stored row yet.
  MissionItinerary etape(std::int64_t mission_id, std::int64_t funder, int ordre, const std::string& de,
                         const std::string& a, Date debut, Date fin) {
    MissionItinerary l;
    l.mission_order_id = mission_id;
    l.project_id = funder;
    l.ordre = ordre;
    l.origine = de;
    l.destination = a;
    l.date_debut = debut;
    l.date_fin = fin;
    return l;
  }
};

TEST_P(FinancementMissions, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s,
                        {"timesheet_projects", "timesheet_project_codes", "timesheet_budget_lines",
                         "mission_orders", "mission_approvals", "funders", "mission_itineraries", "regions",
                         "cercles", "activite_types", "natures_depense"},
                        {"ix_mission_orders_statut"});
}

TEST_P(FinancementMissions, ChaqueClasseFaitLAllerRetour) {
  test::aller_retour<TimesheetProject>(*base);
  test::aller_retour<TimesheetProjectCode>(*base);
  test::aller_retour<TimesheetBudgetLine>(*base);
  test::aller_retour<MissionOrder>(*base);
  test::aller_retour<MissionApproval>(*base);
  test::aller_retour<Funder>(*base);
  test::aller_retour<MissionItinerary>(*base);
  test::aller_retour<Region>(*base);
  test::aller_retour<Cercle>(*base);
  test::aller_retour<ActiviteType>(*base);
  test::aller_retour<NatureDepense>(*base);
}

TEST_P(FinancementMissions, ValeursParDefaut) {
  db::Session s(*base);
  // Raw inserts name only a few columns, so the values read back below cannot have been written by
  // a record's own initial values.
  s.execute("INSERT INTO timesheet_projects (code, nom) VALUES ('B1', 'Bailleur')");
  s.execute("INSERT INTO timesheet_project_codes (code, nom) VALUES ('P1', 'Projet')");
  s.execute("INSERT INTO timesheet_budget_lines (code, nom, montant_engage) VALUES ('L1', 'Ligne', 0)");
  s.commit();
  auto f = s.query<TimesheetProject>().first();
  EXPECT_TRUE(f->actif);
  EXPECT_EQ(f->ordre, 0);
  auto p = s.query<TimesheetProjectCode>().first();
  EXPECT_EQ(p->etat_administratif, "ACTIF");
  // No funder is attached by default; the field is empty, not 0.
  EXPECT_FALSE(p->funder_id);
  auto l = s.query<TimesheetBudgetLine>().first();
  EXPECT_FALSE(l->plafond_annuel);
  // Without an annual ceiling there is nothing to subtract from, even though montant_engage is a
  // plain 0.
  EXPECT_FALSE(l->disponible());
}

TEST_P(FinancementMissions, ContraintesNommeesEtUnicites) {
  db::Session s(*base);
  Region r1, r2;
  r1.nom = "Kayes";
  r2.nom = "Sikasso";
  s.insert(r1);
  s.insert(r2);
  Cercle c;
  c.region_id = r1.id;
  c.nom = "Bafoulabé";
  s.insert(c);
  Cercle ailleurs = c;
  // An id of 0 makes the copy a new row; keeping the id of c would clash on the primary key
  // instead of testing the name.
  ailleurs.id = 0;
  ailleurs.region_id = r2.id;
  s.insert(ailleurs);  // the same name in another region
  TimesheetProject f;
  f.code = "USAID";
  f.nom = "USAID";
  s.insert(f);
  auto m = mission(s, Date{2026y / March / 1d}, Date{2026y / March / 3d});
  // PostgreSQL aborts the transaction at the first refused statement. The shared rows are
  // committed so that a rollback after one case leaves them for the next.
  s.commit();

  using G = db::ErreurBase;
  // Each case carries its write as a closure over the rows above, with the kind of error it must
  // raise. The two date checks come back as autre, having no kind of their own.
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
    G::Genre genre;
  };
  const Cas cas[] = {
      {"uq_cercle_region_nom",
       [&] {
         Cercle d = c;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"ck_mission_dates", [&] { mission(s, Date{2026y / March / 5d}, Date{2026y / March / 4d}); }, G::autre},
      {"ck_mission_itinerary_dates",
       [&] {
         // The mission and the funder exist, so only the end on 2 March, before the start on 3
         // March, can be refused.
         auto l = etape(m.id, f.id, 1, "A", "B", Date{2026y / March / 3d}, Date{2026y / March / 2d});
         s.insert(l);
       },
       G::autre},
      {"regions.nom",
       [&] {
         Region d = r1;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"timesheet_projects.code",
       [&] {
         TimesheetProject d = f;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"timesheet_project_codes.code",
       [&] {
         TimesheetProjectCode p1, p2;
         // Both records are new and share the code, so the refusal comes with the second insert.
         p1.code = p2.code = "PRJ";
         p1.nom = p2.nom = "Projet";
         s.insert(p1);
         s.insert(p2);
       },
       G::unicite},
      {"timesheet_budget_lines.code",
       [&] {
         TimesheetBudgetLine l1, l2;
         l1.code = l2.code = "DRL";
         l1.nom = l2.nom = "Ligne";
         s.insert(l1);
         s.insert(l2);
       },
       G::unicite},
      {"funders.code",
       [&] {
         Funder a, b;
         a.code = b.code = "F";
         s.insert(a);
         s.insert(b);
       },
       G::unicite},
      {"activite_types.code",
       [&] {
         ActiviteType a, b;
         a.code = b.code = "GEN";
         a.libelle = b.libelle = "Activité générique";
         s.insert(a);
         s.insert(b);
       },
       G::unicite},
      {"natures_depense.libelle",
       [&] {
         NatureDepense a, b;
         a.libelle = b.libelle = "Transport";
         s.insert(a);
         s.insert(b);
       },
       G::unicite},
      {"a leg needs an existing funder",
       [&] {
         // The mission id is valid, which leaves the unknown funder 999999 as the only broken key.
         auto l = etape(m.id, 999999, 1, "A", "B", Date{2026y / March / 1d}, Date{2026y / March / 2d});
         s.insert(l);
       },
       G::cle_etrangere},
  };
  for (const auto& k : cas) test::attendre_refus(s, k.ecrire, k.genre, k.nom);
}

TEST_P(FinancementMissions, DisponibleEtEngagementDUneLigne) {
  TimesheetBudgetLine l;
  EXPECT_FALSE(l.disponible()) << "no ceiling, no available amount";
  l.plafond_annuel = 1000;
  l.montant_engage = 1200;
  // 1000 - 1200 = -200: an overrun shows as a negative amount.
  EXPECT_EQ(l.disponible(), -200.0) << "never clamped";

  db::Session s(*base);
  l.code = "DRL1";
  l.nom = "Ligne";
  l.montant_engage = 100;
  s.insert(l);
  EXPECT_TRUE(TimesheetBudgetLine::deplacer_engage(s, l.id, 250, Plancher::aucun));
  // 100 + 250 - 500 = -150, since Plancher::aucun lets the counter go below 0.
  EXPECT_TRUE(TimesheetBudgetLine::deplacer_engage(s, l.id, -500, Plancher::aucun));
  EXPECT_EQ(s.find<TimesheetBudgetLine>(l.id)->montant_engage, -150.0)
      << "an order cancellation has no floor";
  EXPECT_TRUE(TimesheetBudgetLine::deplacer_engage(s, l.id, 400, Plancher::aucun));
  // The counter stands at -150 + 400 = 250 here, so releasing 300 would give -50 and the floor
  // brings it to 0.
  EXPECT_TRUE(TimesheetBudgetLine::deplacer_engage(s, l.id, -300, Plancher::zero));
  EXPECT_EQ(s.find<TimesheetBudgetLine>(l.id)->montant_engage, 0.0) << "a release stops at 0";
  // An unknown id changes no row and is reported by false, not by an exception.
  EXPECT_FALSE(TimesheetBudgetLine::deplacer_engage(s, 999999, 10, Plancher::aucun));
  // Other sessions cannot see the inserted row until it is committed. The counter is at 0 here,
  // the starting point of the sum below.
  s.commit();

  // Each writer adds its own share in one statement: concurrent approvals
  // never lose one another's.
  std::vector<std::thread> fils;
  for (int i = 0; i < 4; ++i)
    fils.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        // Each thread opens its own session for each move and commits it at once, so no session is
        // shared between threads and the writes really compete.
        db::Session t(*base);
        TimesheetBudgetLine::deplacer_engage(t, l.id, 2.5, Plancher::aucun);
        t.commit();
      }
    });
  // All writers must be done before the counter is read, and fils must not be destroyed while a
  // thread is still joinable.
  for (auto& f : fils) f.join();
  // 4 threads x 10 moves x 2.5 = 100. Multiples of 2.5 are exact in binary, so the order of the
  // additions cannot change the sum.
  EXPECT_EQ(s.find<TimesheetBudgetLine>(l.id)->montant_engage, 100.0);
}

// A row older than its counter column holds NULL there (the column is added
// with its type only): it reads 0, and the first move counts from 0.
TEST_P(FinancementMissions, CompteurAjouteApresCoupPartDeZero) {
  // One row per counter column: where it is stored, how its record reads it and how its record
  // adds to it. A new counter of this kind needs a row here.
  struct Cas {
    const char* table;
    const char* colonne;
    std::function<double(db::Session&, std::int64_t)> lire;
    std::function<bool(db::Session&, std::int64_t)> ajouter;  // + 2.5
  };
  const Cas cas[] = {
      {"timesheet_budget_lines", "montant_engage",
       [](db::Session& s, std::int64_t id) { return s.find<TimesheetBudgetLine>(id)->montant_engage; },
       [](db::Session& s, std::int64_t id) {
         return TimesheetBudgetLine::deplacer_engage(s, id, 2.5, Plancher::aucun);
       }},
      {"activite_budget_lignes", "montant_consomme",
       [](db::Session& s, std::int64_t id) { return s.find<ActiviteBudgetLigne>(id)->montant_consomme; },
       [](db::Session& s, std::int64_t id) {
         return ActiviteBudgetLigne::deplacer_consomme(s, id, 2.5, Plancher::zero);
       }},
      {"demande_achat_lignes", "quantite_commandee",
       [](db::Session& s, std::int64_t id) { return s.find<DemandeAchatLigne>(id)->quantite_commandee; },
       [](db::Session& s, std::int64_t id) {
         return DemandeAchatLigne::deplacer_quantite_commandee(s, id, 2.5);
       }},
      {"bon_commande_lignes", "quantite_recue",
       [](db::Session& s, std::int64_t id) { return s.find<BonCommandeLigne>(id)->quantite_recue; },
       [](db::Session& s, std::int64_t id) { return BonCommandeLigne::deplacer_quantite_recue(s, id, 2.5); }},
      {"factures", "montant_engage",
       [](db::Session& s, std::int64_t id) { return s.find<Facture>(id)->montant_engage; },
       [](db::Session& s, std::int64_t id) { return Facture::deplacer_engage(s, id, 2.5); }},
  };
  db::Session s(*base);
  for (const auto& c : cas) {
    auto id = test::ligne_minimale(s, c.table);
    // Dropping the column from a table that already has a row reproduces a database older than the
    // counter.
    s.execute(std::string("ALTER TABLE \"") + c.table + "\" DROP COLUMN \"" + c.colonne + "\"");
    s.commit();
    std::ostringstream journal;
    // Adds the dropped column back without filling it; the journal only collects the output.
    db::migrer_colonnes_manquantes(s, {db::table_par_nom(c.table)}, journal);
    // Fatal on purpose: if the column held 0 instead of NULL, the checks below would pass without
    // testing anything.
    ASSERT_TRUE(
        s.scalaire(std::string("SELECT \"") + c.colonne + "\" FROM \"" + c.table + "\" WHERE id = ?", {id})
            ->est_nul())
        << c.table;
    EXPECT_EQ(c.lire(s, id), 0.0) << c.table;
    EXPECT_TRUE(c.ajouter(s, id)) << c.table;
    // In SQL, NULL + 2.5 is NULL, so the move has to count a missing value as 0 to reach 2.5.
    EXPECT_EQ(c.lire(s, id), 2.5) << c.table;
    s.commit();
  }
}

TEST_P(FinancementMissions, EtatAdministratifDuProjet) {
  TimesheetProjectCode p;
  p.date_fin = Date{2026y / June / 30d};
  EXPECT_EQ(p.fin_liquidation_effective(), p.date_fin) << "no liquidation date: the end date";
  p.date_fin_liquidation = Date{2026y / September / 30d};
  // Once set, the liquidation date replaces the end date: 30 September instead of 30 June.
  EXPECT_EQ(p.fin_liquidation_effective(), p.date_fin_liquidation);

  std::string long_motif;
  // 300 times two characters gives 600, over the 500 that are kept.
  for (int i = 0; i < 300; ++i) long_motif += "é-";
  // Any state passed here other than ACTIF also clears actif, so the flag and the state change
  // together and must not be set apart.
  p.changer_etat("SUSPENDU", long_motif, std::nullopt);
  EXPECT_FALSE(p.actif);
  EXPECT_EQ(p.etat_administratif, "SUSPENDU");
  EXPECT_EQ(p.motif_etat, tronquer_caracteres(long_motif, 500));
  EXPECT_TRUE(p.date_etat);
  // Returning to ACTIF without a reason erases the old one instead of keeping it.
  p.changer_etat("ACTIF", std::nullopt, std::nullopt);
  EXPECT_TRUE(p.actif);
  EXPECT_FALSE(p.motif_etat);

  // The cut reason, 500 characters of which half are two bytes, fits the column.
  db::Session s(*base);
  p.code = "P-ETAT";
  p.nom = "Projet";
  p.changer_etat("CLOTURE", long_motif, test::ligne_minimale(s, "users"));
  s.insert(p);
  s.commit();
  auto lu = s.find<TimesheetProjectCode>(p.id);
  // The 500 characters kept are 250 of two bytes and 250 of one, 750 bytes in all. Equality after
  // reading back shows that the database cut nothing more.
  EXPECT_EQ(lu->motif_etat, p.motif_etat);
  EXPECT_FALSE(lu->actif);
}

TEST_P(FinancementMissions, NiveauAttenduSelonLeStatut) {
  struct Cas {
    const char* statut;
    std::optional<int> niveau;
    std::optional<std::string> suivant;
  };
  const Cas cas[] = {
      {"brouillon", std::nullopt, std::nullopt},        {"soumis", 1, "approuve_superviseur"},
      {"approuve_superviseur", 2, "approuve_securite"}, {"approuve_securite", 3, "approuve"},
      {"approuve", std::nullopt, std::nullopt},         {"rejete", std::nullopt, std::nullopt},
      {"annule", std::nullopt, std::nullopt},
  };
  for (const auto& c : cas) {
    // The record is never saved: both answers depend on statut alone.
    MissionOrder m;
    m.statut = c.statut;
    EXPECT_EQ(m.niveau_attendu(), c.niveau) << c.statut;
    EXPECT_EQ(m.statut_apres_approbation(), c.suivant) << c.statut;
  }
}

TEST_P(FinancementMissions, DecisionsGardeesApresUnRejet) {
  db::Session s(*base);
  auto m = mission(s, Date{2026y / March / 1d}, Date{2026y / March / 3d});
  // Adds one approval row and leaves the mission's status alone, which is why the test sets statut
  // by hand. Earlier rows are never rewritten.
  auto decision = [&](int niveau, const char* d) {
    MissionApproval a;
    a.mission_order_id = m.id;
    a.niveau = niveau;
    a.approbateur_id = test::ligne_minimale(s, "users");
    a.decision = d;
    s.insert(a);
  };
  decision(1, "approuve");
  decision(2, "rejete");
  m.statut = "rejete";
  s.update(m);
  m.statut = "soumis";  // submitted again: level 1 decides again
  s.update(m);
  // The level follows from the status only, so the approval already stored for level 1 does not
  // let the mission skip it.
  EXPECT_EQ(m.niveau_attendu(), 1);
  decision(1, "approuve");
  s.commit();
  auto rangs = s.enfants<MissionApproval>("mission_order_id", m.id);
  // Fatal because the indexes below need three rows. They also rely on the rows coming back in the
  // order they were inserted.
  ASSERT_EQ(rangs.size(), 3u);
  EXPECT_EQ(rangs[0].niveau, 1);
  EXPECT_EQ(rangs[1].decision, "rejete");
  EXPECT_EQ(rangs[2].niveau, 1);
}

TEST_P(FinancementMissions, ResumeDesEtapes) {
  db::Session s(*base);
  TimesheetProject f;
  f.code = "FND";
  f.nom = "Bailleur";
  s.insert(f);
  // The February dates differ from those of all the legs, so the checks below show that the
  // summary replaced them.
  auto m = mission(s, Date{2026y / February / 1d}, Date{2026y / February / 2d});
  // Entered out of order: the second trip first.
  auto b = etape(m.id, f.id, MissionItinerary::prochain_ordre(s, m.id), "Ségou", "Mopti",
                 Date{2026y / March / 4d}, Date{2026y / March / 6d});
  // Must be stored before the next call to prochain_ordre, which looks at the mission's stored
  // legs: 1 for the first, then 2.
  s.insert(b);
  auto a = etape(m.id, f.id, MissionItinerary::prochain_ordre(s, m.id), "Bamako", "Ségou",
                 Date{2026y / March / 1d}, Date{2026y / March / 3d});
  s.insert(a);
  EXPECT_EQ(b.ordre, 1);
  EXPECT_EQ(a.ordre, 2);
  // This form reads the legs through the session; the one used below takes them as a list. Both
  // change the record only, and update has to save it.
  m.resumer_itineraires(s);
  // The start dates decide the route, not ordre: leg 2 leaves on 1 March and comes before leg 1,
  // which leaves on 4 March.
  EXPECT_EQ(m.destination, "Bamako → Ségou → Mopti");
  EXPECT_EQ(m.date_debut, Date(2026y / March / 1d));
  EXPECT_EQ(m.date_fin, Date(2026y / March / 6d));
  s.update(m);
  s.commit();

  // Equal start dates keep the legs' order; the latest end wins even when it
  // is not the last leg's.
  MissionOrder x = m;
  x.resumer_itineraires(std::vector<MissionItinerary>{
      etape(m.id, f.id, 1, "Kati", "Koulikoro", Date{2026y / April / 1d}, Date{2026y / April / 9d}),
      etape(m.id, f.id, 2, "Koulikoro", "Kati", Date{2026y / April / 1d}, Date{2026y / April / 2d})});
  EXPECT_EQ(x.destination, "Kati → Koulikoro → Kati");
  EXPECT_EQ(x.date_fin, Date(2026y / April / 9d));

  // Without legs the mission keeps what it has.
  MissionOrder y = m;
  // An empty list must not blank the destination or the dates, which the mission may have been
  // given directly.
  y.resumer_itineraires(std::vector<MissionItinerary>{});
  EXPECT_EQ(y.destination, m.destination);
  EXPECT_EQ(y.date_debut, m.date_debut);

  // A route longer than the column is cut to its 200 characters, and saves.
  std::vector<MissionItinerary> longues;
  for (int i = 0; i < 4; ++i)
    longues.push_back(etape(m.id, f.id, i + 1, std::string(100, 'o'), std::string(60, 'd') + "é",
                            Date{2026y / May / 1d}, Date{2026y / May / 2d}));
  MissionOrder z = m;
  z.resumer_itineraires(longues);
  // Cutting again to 200 characters changes nothing, which proves the route already fits.
  EXPECT_EQ(z.destination, tronquer_caracteres(z.destination, 200));
  EXPECT_EQ(z.destination.rfind(std::string(100, 'o') + " → ", 0), 0u);
  // z has the same id as m, so this overwrites the stored mission, and the search by m.id below
  // finds the cut route.
  s.update(z);
  s.commit();
  EXPECT_EQ(s.find<MissionOrder>(m.id)->destination, z.destination);
}

TEST_P(FinancementMissions, EtapesSupprimeesAvecLaMission) {
  db::Session s(*base);
  TimesheetProject f;
  f.code = "FND";
  f.nom = "Bailleur";
  s.insert(f);
  auto m = mission(s, Date{2026y / March / 1d}, Date{2026y / March / 3d});
  auto autre = mission(s, Date{2026y / March / 1d}, Date{2026y / March / 3d});
  // Two legs go to the mission to be removed and one to the other, so the count left can tell a
  // targeted delete from one that empties the table.
  for (auto id : {m.id, m.id, autre.id}) {
    auto l = etape(id, f.id, MissionItinerary::prochain_ordre(s, id), "A", "B", Date{2026y / March / 1d},
                   Date{2026y / March / 2d});
    s.insert(l);
  }
  s.commit();
  // Only the mission is removed here; its two legs must go with it, without a call of their own.
  s.remove(m);
  s.commit();
  EXPECT_FALSE(s.find<MissionOrder>(m.id));
  // Of three legs one is left, and the next check shows that it belongs to the other mission.
  EXPECT_EQ(s.query<MissionItinerary>().count(), 1);
  EXPECT_EQ(s.enfants<MissionItinerary>("mission_order_id", autre.id).size(), 1u);
}

// Every TEST_P above runs once per database, so a rule enforced by only one of them shows up as a
// failure on the other.
INSTANTIATE_TEST_SUITE_P(Bases, FinancementMissions,
                         ::testing::Values(Dialecte::sqlite, Dialecte::postgresql), test::nom_dialecte);

}  // namespace
