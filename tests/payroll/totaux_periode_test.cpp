// The sums kept with a pay period, on both databases: after each kind of write
// of its lines (creation, one line edited, free lines, a line deleted, recompute
// of all, a line recomputed by another area, a line put in by hand), what the
// period page reads equals the sum of the lines as they are stored; a special
// run's creation and close, a deleted period, and a database from before (the
// periods list's sums too).
#include "payroll/totaux_periode.h"

#include <gtest/gtest.h>

#include <functional>

#include "payroll/cloture_periode.h"
#include "payroll/periodes_paie.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using test::j;

namespace {

class SommesPeriode : public test::BaseRhPaie {
 protected:
  void SetUp() override {
    BaseRhPaie::SetUp();
    if (IsSkipped()) return;
    db::Session s(*base);
    seed_taux_baremes_regles(s);
    const double bases[] = {175050, 402650, 707600};
    for (int i = 0; i < 3; ++i) {
      auto e = test::nouvel_employe(s, "T" + std::to_string(i + 1), j(2012 + i, 3, 1));
      e.salaire_base_mensuel = bases[i];
      e.eligible_transport = i != 1;
      e.nombre_enfants_a_charge = i;
      s.update(e);
      employes.push_back(e);
    }
    s.commit();
  }

  // The lines' amounts as the records read them, summed.
  static TotauxPeriode somme_des_lignes(db::Session& s, std::int64_t period_id) {
    return sommer_lignes(s.query<PayrollLine>().where("period_id = ?", {period_id}).order_by("id").all());
  }
  static bool sommes_stockees(db::Session& s, std::int64_t period_id) {
    auto r = s.scalaire("SELECT totaux FROM payroll_period_totaux WHERE period_id = ?", {period_id});
    return r && !r->est_nul();
  }
  // What the page reads equals the lines' sum, and is kept for the next read.
  static void verifier(db::Session& s, std::int64_t period_id) {
    const TotauxPeriode attendu = somme_des_lignes(s, period_id);
    EXPECT_EQ(totaux_periode(s, period_id).sommes, attendu.sommes);
    EXPECT_TRUE(sommes_stockees(s, period_id)) << "kept after the read";
    EXPECT_EQ(totaux_periode(s, period_id).sommes, attendu.sommes) << "read again from what is kept";
  }
  PayrollLine ligne_de(db::Session& s, std::int64_t period_id, std::size_t i) {
    return *s.query<PayrollLine>()
                .where("period_id = ? AND employee_id = ?", {period_id, employes[i].id})
                .first();
  }

  std::vector<Employee> employes;
};

TEST_P(SommesPeriode, EgauxALaSommeDesLignesApresChaqueEcriture) {
  db::Session s(*base);
  auto creation = creer_periode_mensuelle(s, "2026-06", "");
  ASSERT_TRUE(creation.periode);
  const PayrollPeriod p = *creation.periode;

  struct Cas {
    const char* ecriture;
    std::function<void()> faire;
    bool gardes_par_l_ecriture;  // else marked stale, summed again at the next read
  };
  const std::vector<Cas> cas{
      {"the month created", [] {}, true},
      {"one line's inputs edited",
       [&] {
         auto l = ligne_de(s, p.id, 0);
         ASSERT_EQ(
             maj_ligne_paie(s, p, l, {{"prime_exceptionnelle", "50000"}, {"heures_supplementaires", "4"}})
                 .refus,
             ResultatLigne::aucun);
       },
       true},
      {"a free line added",
       [&] {
         auto l = ligne_de(s, p.id, 1);
         ASSERT_EQ(ajouter_ligne_libre(s, p, l, "Prime de terrain", "20000", "gain", "").refus,
                   ResultatLigneLibre::aucun);
       },
       true},
      {"the free line removed",
       [&] {
         auto libre = s.query<LigneBulletinLibre>().order_by("id").first();
         ASSERT_TRUE(libre);
         ASSERT_EQ(supprimer_ligne_libre(s, *libre).refus, ResultatLigneLibre::aucun);
       },
       true},
      {"recompute-all after a salary moved",
       [&] {
         employes[2].salaire_base_mensuel = 800000;
         s.update(employes[2]);
         s.commit();
         ASSERT_FALSE(recalculer_periode(s, p).cloturee);
       },
       true},
      {"recompute-all adding a newcomer",
       [&] {
         auto e = test::nouvel_employe(s, "T4", j(2026, 6, 10));
         e.salaire_base_mensuel = 250000;
         s.update(e);
         s.commit();
         EXPECT_EQ(recalculer_periode(s, p).ajoutes.size(), 1u);
       },
       true},
      {"a line recomputed alone, as other areas do",
       [&] {
         employes[0].salaire_base_mensuel = 190000;
         s.update(employes[0]);
         auto l = ligne_de(s, p.id, 0);
         recompute_line(s, l, employes[0], p);
         s.commit();
       },
       false},
      {"a line deleted",
       [&] {
         auto l = ligne_de(s, p.id, 1);
         ASSERT_EQ(supprimer_ligne_paie(s, p, l).refus, ResultatLigne::aucun);
       },
       true},
      {"a line put in by hand",
       [&] {
         PayrollLine l;
         l.period_id = p.id;
         l.employee_id = employes[1].id;
         l.brut_periode = 123456;
         l.net_a_payer = 100000;
         s.insert(l);
         s.commit();
       },
       false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.ecriture);
    c.faire();
    if (HasFatalFailure()) return;
    if (c.gardes_par_l_ecriture) {
      EXPECT_TRUE(sommes_stockees(s, p.id)) << "stored by the write itself";
    }
    verifier(s, p.id);
  }
  EXPECT_GT(totaux_periode(s, p.id)["brut"], 0);
}

TEST_P(SommesPeriode, PeriodeSpecialeCloseEtPeriodeSupprimee) {
  db::Session s(*base);
  auto speciale = creer_periode_speciale(s, "bonus", "2026-07-15",
                                         {std::to_string(employes[0].id), std::to_string(employes[2].id)});
  ASSERT_TRUE(speciale.periode);
  const auto id = speciale.periode->id;
  EXPECT_TRUE(sommes_stockees(s, id));
  verifier(s, id);

  // Closed by another account than the preparer's: recomputed, the sums kept again.
  auto preparateur = test::nouvel_utilisateur(s, "preparateur");
  auto validateur = test::nouvel_utilisateur(s, "validateur");
  preparateur.role = validateur.role = "admin_validateur";
  s.update(preparateur);
  s.update(validateur);
  s.commit();
  ASSERT_EQ(valider_preparateur(s, id, preparateur.id), IssueValidation::validee);
  CompteConnecte c;
  c.id = validateur.id;
  c.username = validateur.username;
  c.role = validateur.role;
  ASSERT_EQ(cloturer_periode(s, id, c).refus, ResultatCloture::aucun);
  EXPECT_TRUE(sommes_stockees(s, id));
  verifier(s, id);

  auto mois = creer_periode_mensuelle(s, "2026-08", "");
  ASSERT_TRUE(mois.periode);
  ASSERT_EQ(supprimer_periode(s, *mois.periode).refus, ResultatSuppressionPeriode::aucun);
  EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM payroll_period_totaux WHERE period_id = ?", {mois.periode->id})
                ->en_entier(),
            0)
      << "the sums go with their period";
}

TEST_P(SommesPeriode, BaseDAvantOuLignesCompteesAutrement) {
  db::Session s(*base);
  auto creation = creer_periode_mensuelle(s, "2026-06", "");
  ASSERT_TRUE(creation.periode);
  const auto id = creation.periode->id;

  // A database from before: nothing kept yet; the first read sums and keeps.
  s.execute("DELETE FROM payroll_period_totaux");
  s.commit();
  verifier(s, id);

  // Sums kept over another number of lines (a period deleted by hand whose id came
  // back): not taken for this period's.
  TotauxPeriode faux;
  faux.sommes.fill(1);
  enregistrer_totaux_periode(s, id, faux, 7);
  s.commit();
  const auto tous = totaux_des_periodes(s);
  ASSERT_TRUE(tous.count(id));
  EXPECT_EQ(tous.at(id).effectif, 3);
  EXPECT_EQ(tous.at(id).totaux.sommes, somme_des_lignes(s, id).sommes) << "the periods list sums again too";
  verifier(s, id);
  EXPECT_NE(totaux_periode(s, id).sommes, faux.sommes);
}

INSTANTIATE_TEST_SUITE_P(Bases, SommesPeriode,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
