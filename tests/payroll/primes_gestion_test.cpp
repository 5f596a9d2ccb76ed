// Bonus rules and bases as the pages save them, the generation of a bonus into
// pay lines (also two at once), and the correction of a computed amount, on both
// databases.
#include "payroll/primes_gestion.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/noyau_records.h"
#include "payroll/recalcul_ligne.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using test::j;

namespace {

// Builds a posted form from name and value pairs. A key left out stands for an unticked box or a
// field the page did not send, and several tests below depend on that difference.
Formulaire formulaire(std::map<std::string, std::string> champs) {
  Formulaire f;
  f.champs = std::move(champs);
  return f;
}

// The table name and the condition are joined into the SQL text, so only literals belong there;
// values go through params, one for each question mark. The default condition holds for every row
// and counts the whole table.
long long compter(db::Session& s, const std::string& table, const std::string& condition = "1 = 1",
                  const std::vector<db::Param>& params = {}) {
  return s.scalaire("SELECT COUNT(*) FROM " + table + " WHERE " + condition, params)->en_entier();
}

// Fixture for tests that need a database with the payroll rates already in it. The helpers write
// through the session they are given and leave the commit to the caller.
class PrimesGestion : public test::BaseRhPaie {
 protected:
  // A skip raised in the parent SetUp only returns from that function, so IsSkipped has to be
  // checked before a session is opened on base. The seeded rates are committed because the tests
  // open sessions of their own and the recomputed pay lines need them.
  void SetUp() override {
    BaseRhPaie::SetUp();
    if (IsSkipped()) return;
    db::Session s(*base);
    seed_taux_baremes_regles(s);
    s.commit();
  }
  // nouvel_employe has already inserted the row, so the salary and the professional status are
  // added with an update. The hire date is fixed in 2015.
  Employee employe(db::Session& s, const std::string& m, double salaire = 300000) {
    auto e = test::nouvel_employe(s, m, j(2015, 1, 1));
    e.salaire_base_mensuel = salaire;
    e.statut_professionnel = "Employé";
    s.update(e);
    return e;
  }
  // Covers a whole month of 2026. chrono::last works out the real last day, so month 11 ends on
  // the 30th and month 12 on the 31st.
  PayrollPeriod mois(db::Session& s, unsigned m, const std::string& statut) {
    PayrollPeriod p;
    p.date_debut = j(2026, m, 1);
    p.date_fin = Date{std::chrono::year{2026} / std::chrono::month{m} / std::chrono::last};
    p.statut = statut;
    s.insert(p);
    return p;
  }
  // Inserts a line with 30 days worked and no computed amounts; a test that needs a real net must
  // call recompute_line on it.
  PayrollLine ligne(db::Session& s, const PayrollPeriod& p, const Employee& e) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.jours_travailles = 30;
    s.insert(l);
    return l;
  }
  // A rule paying a fixed 100 000 on a dedicated, fully taxable pay item.
  PrimeRule regle_fixe(db::Session& s, const std::string& mode) {
    // The mode is part of the code, so a separe rule and a fusionne rule can exist side by side:
    // "Prime Fin separe" is stored as prime_fin_separe. No rubrique_id is sent, so saving the rule
    // also creates its pay item, with the three ticked boxes as its tax and contribution flags.
    auto r = enregistrer_regle_prime(s, std::nullopt,
                                     formulaire({{"code", "Prime Fin " + mode},
                                                 {"libelle", "Prime " + mode},
                                                 {"montant_fixe", "100 000"},
                                                 {"mode_bulletin", mode},
                                                 {"imposable", "oui"},
                                                 {"cotisable", "oui"},
                                                 {"soumis_tl_cfe", "oui"}}),
                                     std::nullopt);
    // ASSERT_EQ only works in a function returning void, so a refusal is reported here with the
    // message of the field at fault.
    EXPECT_EQ(r.refus, ResultatRegle::aucun) << r.champ.message;
    return *r.regle;
  }
  // generer_prime takes the chosen employees as text, the way a page sends its ticked boxes. The
  // order given is kept.
  std::vector<std::string> ids(std::initializer_list<const Employee*> employes) {
    std::vector<std::string> r;
    for (auto* e : employes) r.push_back(std::to_string(e->id));
    return r;
  }
};

// ---------------------------------------------------------------- rules and pay items
TEST_P(PrimesGestion, RegleNormaliseLeCodeEtCreeSaRubriqueAvecUnCompteurSurCleOuLibelle) {
  // Each case may place one pay item in the way before the new one is created. The key and the
  // label are numbered together: when only the label "Treizième mois" is taken, the key still
  // becomes prime_13e_mois_2, so the two stay matched.
  struct Cas {
    const char* nom;
    std::optional<std::pair<const char*, const char*>> deja;  // an existing item (key, label)
    const char* cle;
    const char* libelle;
  } const cas[] = {
      {"rien de pris", std::nullopt, "prime_13e_mois", "Treizième mois"},
      {"clé prise", std::pair{"prime_13e_mois", "Autre"}, "prime_13e_mois_2", "Treizième mois (2)"},
      {"libellé pris", std::pair{"autre_cle", "Treizième mois"}, "prime_13e_mois_2", "Treizième mois (2)"},
  };
  for (const auto& c : cas) {
    db::Session s(*base);
    // Clears whatever could already hold the tested keys, so that only the item described by the
    // case can collide. The delete belongs to the transaction rolled back at the end of the
    // iteration.
    s.execute("DELETE FROM rubriques_paie_config WHERE cle LIKE 'prime_13e%' OR cle = 'autre_cle'");
    if (c.deja) {
      RubriquePaieConfig r;
      r.cle = c.deja->first;
      r.libelle = c.deja->second;
      s.insert(r);
    }
    // The three flags are, in order, ITS, INPS and AMO together, then TL and CFE. The middle one
    // differs from its neighbours, so a swap with either of them would fail the check below.
    auto rub = _creer_rubrique_pour_regle(s, "Treizième mois", "13e_mois", true, false, true);
    EXPECT_EQ(rub.cle, c.cle) << c.nom;
    EXPECT_EQ(rub.libelle, c.libelle) << c.nom;
    EXPECT_TRUE(rub.deductible_its && !rub.deductible_inps_amo && rub.deductible_tl_cfe && !rub.systeme) << c.nom;
    // Drops both the obstacle and the created item; otherwise the next case would find
    // prime_13e_mois taken and get a number it does not expect.
    s.rollback();
  }

  // Second part, through the full save: the code is trimmed, put in lower case and joined with
  // underscores, and "0,5" with a decimal comma is read as 0.5. Version 1, the active status and
  // the type personnalisee are filled in without being sent.
  db::Session s(*base);
  auto r = enregistrer_regle_prime(s, std::nullopt,
                                   formulaire({{"code", "  Prime Fin Annee "}, {"libelle", "Fin d'année"}, {"taux", "0,5"}}),
                                   std::nullopt);
  ASSERT_EQ(r.refus, ResultatRegle::aucun);
  EXPECT_EQ(r.regle->code, "prime_fin_annee");
  EXPECT_EQ(r.regle->version, 1);
  EXPECT_EQ(r.regle->statut, "actif");
  EXPECT_EQ(r.regle->taux, 0.5);
  EXPECT_EQ(r.regle->type_prime, "personnalisee");
  auto rub = s.find<RubriquePaieConfig>(*r.regle->rubrique_id);
  // The item key is prime_ followed by the normalised rule code, so a code that itself starts with
  // prime_ gives the prefix twice.
  EXPECT_EQ(rub->cle, "prime_prime_fin_annee");
  // Unticked boxes: the item enters no base.
  EXPECT_FALSE(rub->deductible_its || rub->deductible_inps_amo || rub->deductible_tl_cfe);
}

TEST_P(PrimesGestion, UnChampIlliblePasseLaRegleSansRienEcrire) {
  db::Session s(*base);
  // Saving a rule can also create a pay item, so a refused form could leave one behind. The count
  // is taken first because this table need not start empty, unlike prime_rules, which is compared
  // with 0.
  const auto rubriques = compter(s, "rubriques_paie_config");
  // champ is the field the refusal must point at, so the page can show the message beside it. From
  // the third row on, code and libelle are valid, which leaves the field under test as the sole
  // cause. A code of one space counts as missing, 1e400 does not fit a double, and a floor of
  // 50000 over a ceiling of 10000 is reported on the ceiling.
  struct Cas {
    std::map<std::string, std::string> champs;
    ResultatRegle::Refus refus;
    const char* champ;
  } const cas[] = {
      {{{"code", " "}, {"libelle", "X"}}, ResultatRegle::requis, "code"},
      {{{"code", "x"}, {"libelle", ""}}, ResultatRegle::requis, "libelle"},
      {{{"code", "x"}, {"libelle", "X"}, {"taux", "un demi"}}, ResultatRegle::champ_invalide, "taux"},
      {{{"code", "x"}, {"libelle", "X"}, {"plafond", "1e400"}}, ResultatRegle::champ_invalide, "plafond"},
      {{{"code", "x"}, {"libelle", "X"}, {"mois_reference", "13"}}, ResultatRegle::champ_invalide, "mois_reference"},
      {{{"code", "x"}, {"libelle", "X"}, {"base_id", "999"}}, ResultatRegle::champ_invalide, "base_id"},
      {{{"code", "x"}, {"libelle", "X"}, {"rubrique_id", "999"}}, ResultatRegle::champ_invalide, "rubrique_id"},
      {{{"code", "x"}, {"libelle", "X"}, {"methode_calcul", "moyenne"}}, ResultatRegle::champ_invalide, "methode_calcul"},
      // Outside their domain: a rate of the base from 0 to 100 times, amounts not negative, the floor under the ceiling.
      {{{"code", "x"}, {"libelle", "X"}, {"taux", "-1"}}, ResultatRegle::champ_invalide, "taux"},
      {{{"code", "x"}, {"libelle", "X"}, {"taux", "1e19"}}, ResultatRegle::champ_invalide, "taux"},
      {{{"code", "x"}, {"libelle", "X"}, {"taux", "nan"}}, ResultatRegle::champ_invalide, "taux"},
      {{{"code", "x"}, {"libelle", "X"}, {"montant_fixe", "-1000000"}}, ResultatRegle::champ_invalide, "montant_fixe"},
      {{{"code", "x"}, {"libelle", "X"}, {"plancher", "-1"}}, ResultatRegle::champ_invalide, "plancher"},
      {{{"code", "x"}, {"libelle", "X"}, {"plancher", "50000"}, {"plafond", "10000"}}, ResultatRegle::champ_invalide,
       "plafond"},
  };
  // All cases share one session without a rollback between them, so a row written by any of them
  // would still show in the two counts after the loop.
  for (const auto& c : cas) {
    auto r = enregistrer_regle_prime(s, std::nullopt, formulaire(c.champs), std::nullopt);
    EXPECT_EQ(r.refus, c.refus) << c.champ;
    EXPECT_EQ(r.champ.champ, c.champ);
    EXPECT_FALSE(r.champ.message.empty());
  }
  EXPECT_EQ(compter(s, "prime_rules"), 0);
  EXPECT_EQ(compter(s, "rubriques_paie_config"), rubriques);
}

TEST_P(PrimesGestion, ModifierUneRegleVerseeCreeLaVersionSuivanteEtUneArchiveeEstRefusee) {
  db::Session s(*base);
  auto e = employe(s, "1");
  auto v1 = regle_fixe(s, "separe");
  // The form sends the existing rubrique_id, which stops the save from creating another pay item,
  // and changes the amount and the eligible department.
  const std::map<std::string, std::string> champs{
      {"code", v1.code}, {"libelle", "Prime modifiée"}, {"rubrique_id", std::to_string(*v1.rubrique_id)},
      {"montant_fixe", "150000"}, {"elig_departement", "Finance"}};
  // An exclusion placed on version 1, so that the test can show further down that a new version
  // starts with none instead of copying it.
  PrimeRuleExclusion x;
  x.rule_id = v1.id;
  x.employee_id = e.id;
  s.insert(x);
  s.commit();

  // Never paid: edited in place, and the form's pay item is kept (no new item).
  const auto rubriques = compter(s, "rubriques_paie_config");
  // Passing an id edits that rule; nullopt, used everywhere else in these tests, creates one.
  auto en_place = enregistrer_regle_prime(s, v1.id, formulaire(champs), std::nullopt);
  ASSERT_EQ(en_place.refus, ResultatRegle::aucun);
  EXPECT_EQ(en_place.regle->id, v1.id);
  EXPECT_EQ(en_place.regle->version, 1);
  EXPECT_EQ(compter(s, "rubriques_paie_config"), rubriques);

  // Generating writes a calculation line that refers to version 1. From then on the version must
  // stay as it was when it paid, so the same form saved again has to produce version 2. The
  // employee is excluded but ticked, and the ticked list decides.
  ASSERT_EQ(generer_prime(s, v1.id, 2026, ids({&e}), "2026-12-20", std::nullopt).refus, ResultatGeneration::aucun);
  auto v2 = enregistrer_regle_prime(s, v1.id, formulaire(champs), std::nullopt);
  ASSERT_EQ(v2.refus, ResultatRegle::aucun);
  EXPECT_NE(v2.regle->id, v1.id);
  // Version 2 points back to version 1 through rule_precedente_id and takes over as the active
  // one, while version 1 is archived. The eligibility criteria come from the form.
  EXPECT_EQ(v2.regle->version, 2);
  EXPECT_EQ(v2.regle->rule_precedente_id, v1.id);
  EXPECT_EQ(v2.regle->statut, "actif");
  EXPECT_EQ(s.find<PrimeRule>(v1.id)->statut, "archivee");
  EXPECT_EQ(v2.regle->eligibilite(s)->departement, "Finance");
  EXPECT_TRUE(v2.regle->exclusions(s).empty());
  EXPECT_EQ(compter(s, "audit_log", "action = ? AND details = ?", {"modification_regle_prime", v1.code + " v2"}), 1);

  // The archived version: refused, nothing written; its status does not switch either.
  const auto regles = compter(s, "prime_rules");
  auto archivee = enregistrer_regle_prime(s, v1.id, formulaire(champs), std::nullopt);
  EXPECT_EQ(archivee.refus, ResultatRegle::archivee);
  EXPECT_EQ(compter(s, "prime_rules"), regles);
  // After the refused edit, a single active version still carries this code: version 2.
  EXPECT_EQ(compter(s, "prime_rules", "code = ? AND statut = ?", {v1.code, "actif"}), 1);
  // Read again from the database because the local v1 still says actif; the checks that follow
  // need the stored archived status.
  auto stockee = *s.find<PrimeRule>(v1.id);
  EXPECT_FALSE(basculer_statut_regle(s, stockee));
  // The record layer refuses an archived version too, but by throwing, whereas
  // enregistrer_regle_prime returns a refusal the page can display.
  EXPECT_THROW(PrimeRule::enregistrer(s, stockee), std::invalid_argument);

  auto active = *v2.regle;
  // The returned value is the status after the switch, so two calls in a row go to inactif and
  // back to actif.
  EXPECT_EQ(basculer_statut_regle(s, active), "inactif");
  EXPECT_EQ(basculer_statut_regle(s, active), "actif");
}

TEST_P(PrimesGestion, ExclusionUneSeuleFoisParVersionEtEmployeInconnuRefuse) {
  db::Session s(*base);
  auto e = employe(s, "1");
  auto r = regle_fixe(s, "separe");
  // An empty result means there is no error to show. Excluding the same employee twice and sending
  // an empty choice are both accepted without a new row, which is why the count at the end is 1
  // after four calls.
  EXPECT_FALSE(ajouter_exclusion(s, r, std::to_string(e.id), "Départ"));
  EXPECT_FALSE(ajouter_exclusion(s, r, std::to_string(e.id), ""));
  EXPECT_FALSE(ajouter_exclusion(s, r, "", ""));
  // A number that matches no employee is an error, reported on the employee_id field.
  auto inconnu = ajouter_exclusion(s, r, "98765", "");
  ASSERT_TRUE(inconnu);
  EXPECT_EQ(inconnu->champ, "employee_id");
  EXPECT_EQ(compter(s, "prime_rule_exclusions"), 1);
}

// ---------------------------------------------------------------- bases
TEST_P(PrimesGestion, BaseNormaliseSonCodeIgnoreLesChampsInconnusEtRefuseUnCodePris) {
  db::Session s(*base);
  RubriquePaieConfig rub;
  rub.cle = "gratification";
  rub.libelle = "Gratification";
  s.insert(rub);
  // Base codes are trimmed, upper-cased and joined with underscores: " base 13m " becomes
  // BASE_13M. That is the opposite case from rule codes. net_a_payer is not a field a base may use
  // and is dropped without refusing the whole form.
  auto b = enregistrer_base_prime(s, std::nullopt, " base 13m ", "Base 13e",
                                  {"brut_contrat", "net_a_payer", "sal_base_maj"}, {std::to_string(rub.id)});
  ASSERT_EQ(b.refus, ResultatBase::aucun);
  EXPECT_EQ(b.base->code, "BASE_13M");
  std::vector<std::string> champs;
  for (auto& c : s.enfants<PrimeBaseChampSysteme>("base_id", b.base->id)) champs.push_back(c.champ);
  EXPECT_EQ(champs, (std::vector<std::string>{"brut_contrat", "sal_base_maj"}));
  EXPECT_EQ(s.enfants<PrimeBaseRubrique>("base_id", b.base->id).size(), 1u);

  // This base gets one component so that the refused rename below has something to lose.
  auto autre = enregistrer_base_prime(s, std::nullopt, "AUTRE", "Autre", {"brut_periode"}, {});
  ASSERT_EQ(autre.refus, ResultatBase::aucun);
  // "base 13M" differs from the stored code as typed and collides only once normalised. The form
  // also carries a new label and empty component lists, so a save applied before the check would
  // rename the base and empty it.
  auto pris = enregistrer_base_prime(s, autre.base->id, "base 13M", "Renommée", {}, {});
  EXPECT_EQ(pris.refus, ResultatBase::code_pris);
  EXPECT_EQ(pris.champ.message, "Ce code de base est déjà utilisé.");
  // Read back from the database: both the label and the single component must be as they were
  // before the refusal.
  auto relue = s.find<PrimeBaseConfig>(autre.base->id);
  EXPECT_EQ(relue->libelle, "Autre");
  EXPECT_EQ(s.enfants<PrimeBaseChampSysteme>("base_id", autre.base->id).size(), 1u);

  // An unreadable pay item id is refused, while an unknown field name was simply ignored above.
  EXPECT_EQ(enregistrer_base_prime(s, std::nullopt, "X", "X", {}, {"abc"}).refus, ResultatBase::champ_invalide);
  // Saved again, a base keeps only the new components.
  auto modifiee = enregistrer_base_prime(s, b.base->id, "BASE_13M", "Base 13e", {"brut_periode"}, {});
  ASSERT_EQ(modifiee.refus, ResultatBase::aucun);
  EXPECT_EQ(s.enfants<PrimeBaseChampSysteme>("base_id", b.base->id).size(), 1u);
  EXPECT_TRUE(s.enfants<PrimeBaseRubrique>("base_id", b.base->id).empty());
}

// ---------------------------------------------------------------- generation
TEST_P(PrimesGestion, SepareCreeLaPeriodeSpecialeSesLignesRecalculeesEtUneSecondeFoisEstRefusee) {
  db::Session s(*base);
  // Three employees are ticked, and the third is made inactive before the generation.
  auto a = employe(s, "2"), b = employe(s, "10"), parti = employe(s, "3");
  parti.actif = false;
  s.update(parti);
  auto r = regle_fixe(s, "separe");
  // Excluded by name, yet ticked: generated.
  ajouter_exclusion(s, r, std::to_string(b.id), "");

  // The inactive employee is left out without a refusal, so n is 2 for three ticked boxes. In
  // separe mode the given date becomes both the start and the end of a new special period, created
  // as a draft and tied to the rule.
  auto g = generer_prime(s, r.id, 2026, ids({&b, &a, &parti}), "2026-12-20", std::nullopt);
  ASSERT_EQ(g.refus, ResultatGeneration::aucun);
  EXPECT_EQ(g.n, 2);
  const PayrollPeriod& p = *g.periode;
  EXPECT_EQ(p.type_periode, "speciale");
  EXPECT_EQ(p.statut, "brouillon");
  EXPECT_EQ(p.prime_rule_id, r.id);
  EXPECT_FALSE(p.libelle_special);
  EXPECT_EQ(p.date_debut, j(2026, 12, 20));
  EXPECT_EQ(p.date_fin, j(2026, 12, 20));
  // Each line of the special period holds exactly one free line, carrying the rule, its pay item,
  // its label and the amount.
  for (auto& l : s.query<PayrollLine>().where("period_id = ?", {p.id}).all()) {
    auto libres = s.enfants<LigneBulletinLibre>("payroll_line_id", l.id);
    ASSERT_EQ(libres.size(), 1u);
    EXPECT_EQ(libres[0].prime_rule_id, r.id);
    EXPECT_EQ(libres[0].rubrique_id, r.rubrique_id);
    EXPECT_EQ(libres[0].libelle, r.libelle);
    EXPECT_DOUBLE_EQ(libres[0].montant, 100000);
    // The gross is the bonus alone: the monthly salary of 300 000 set on these employees does not
    // enter the line of a special period.
    EXPECT_DOUBLE_EQ(l.brut_periode, 100000) << "line not recomputed";
    EXPECT_DOUBLE_EQ(l.salaire_brut_imposable, 96250);  // less the employee INPS and AMO
    EXPECT_GT(static_cast<double>(l.net_a_payer), 0);
  }
  EXPECT_EQ(compter(s, "payroll_lines", "period_id = ?", {p.id}), 2);
  auto calculs = s.query<PrimeCalculLigne>().where("rule_id = ?", {r.id}).all();
  ASSERT_EQ(calculs.size(), 2u);
  for (auto& c : calculs) {
    EXPECT_DOUBLE_EQ(c.montant_calcule, 100000);
    EXPECT_EQ(c.period_id, p.id);
    EXPECT_TRUE(c.payroll_line_id);
    // A fixed amount is not derived from a base, so the calculation record leaves the retained
    // base empty.
    EXPECT_FALSE(c.base_retenue);
  }
  // The audit entry counts the employees actually paid, 2, and not the 3 that were ticked.
  EXPECT_EQ(compter(s, "audit_log", "action = ? AND details = ?",
                    {"generation_prime", r.code + " ; 2 employé(s) ; période " + std::to_string(p.id)}),
            1);

  // The same day again: refused, nothing written.
  auto encore = generer_prime(s, r.id, 2026, ids({&a}), "2026-12-20", std::nullopt);
  // The date is refused as a whole, even for a single employee.
  EXPECT_EQ(encore.refus, ResultatGeneration::date_prise);
  // The dates used here differ from the taken 2026-12-20, so each refusal comes from the reason
  // listed and not from date_prise. The last case gives a day-first date, where the expected form
  // is year, month, day.
  struct Cas {
    std::vector<std::string> employes;
    const char* date;
    ResultatGeneration::Refus refus;
  } const refus[] = {
      {{}, "2026-12-21", ResultatGeneration::aucun_employe},
      {{"abc"}, "2026-12-21", ResultatGeneration::employe_inconnu},
      {{"98765"}, "2026-12-21", ResultatGeneration::employe_inconnu},
      {ids({&a}), "21/12/2026", ResultatGeneration::date_invalide},
  };
  for (const auto& c : refus) EXPECT_EQ(generer_prime(s, r.id, 2026, c.employes, c.date, std::nullopt).refus, c.refus);
  // Still the single period and the two calculation lines of the first generation, after five
  // refused calls.
  EXPECT_EQ(compter(s, "payroll_periods"), 1);
  EXPECT_EQ(compter(s, "prime_calcul_lignes"), 2);

  // Only an active rule generates; the simulation stays open to any status.
  basculer_statut_regle(s, r);
  // The date is again a free one, which leaves the inactive status as the reason for the refusal.
  EXPECT_EQ(generer_prime(s, r.id, 2026, ids({&a}), "2026-12-22", std::nullopt).refus, ResultatGeneration::inactive);
  EXPECT_EQ(compter(s, "payroll_periods"), 1);
}

TEST_P(PrimesGestion, FusionneDansLeDernierMoisOuvertSansDoublePaiement) {
  db::Session s(*base);
  // The third employee has no line in the November period, so there is nothing to merge a bonus
  // into.
  auto a = employe(s, "1"), b = employe(s, "2"), sans = employe(s, "3");
  auto nov = mois(s, 11, "brouillon");
  auto la = ligne(s, nov, a), lb = ligne(s, nov, b);
  // Both lines are computed before the generation, so net_avant is a real net pay without the
  // bonus and the later comparison means something.
  recompute_line(s, la, a, nov);
  recompute_line(s, lb, b, nov);
  const double net_avant = la.net_a_payer;
  auto r = regle_fixe(s, "fusionne");
  s.commit();

  // In fusionne mode the date may be empty, because the bonus goes into the existing open month.
  // An employee without a line there is skipped and named in sans_ligne, and the others are still
  // paid.
  auto g = generer_prime(s, r.id, 2026, ids({&a, &b, &sans}), "", std::nullopt);
  ASSERT_EQ(g.refus, ResultatGeneration::aucun);
  EXPECT_EQ(g.n, 2);
  EXPECT_EQ(g.periode->id, nov.id);
  EXPECT_EQ(g.sans_ligne, std::vector<std::string>{"Employé 3"});
  // The local la keeps its old amounts, so the line is read again; a higher net shows that adding
  // the bonus also recomputed the line.
  EXPECT_GT(static_cast<double>(s.find<PayrollLine>(la.id)->net_a_payer), net_avant);

  auto encore = generer_prime(s, r.id, 2026, ids({&a, &b}), "", std::nullopt);
  ASSERT_EQ(encore.refus, ResultatGeneration::aucun);
  // Unlike separe, a second run is not refused: it succeeds with nothing generated and names those
  // already paid, which lets employees added later be paid in the same month.
  EXPECT_EQ(encore.n, 0);
  EXPECT_EQ(encore.deja_generes, (std::vector<std::string>{"Employé 1", "Employé 2"}));
  EXPECT_EQ(compter(s, "lignes_bulletin_libres", "prime_rule_id = ?", {r.id}), 2);

  // The latest month closed: refused even though an older month is open.
  mois(s, 12, "cloture");
  s.commit();
  EXPECT_EQ(generer_prime(s, r.id, 2026, ids({&a}), "", std::nullopt).refus,
            ResultatGeneration::pas_de_periode_ouverte);
}

// A double click: both requests at once pay each employee once.
TEST_P(PrimesGestion, DeuxGenerationsSimultaneesNePaientQuUneFois) {
  // Both modes run in one test on the same database, so each pass first empties what the previous
  // one generated.
  for (const std::string mode : {"separe", "fusionne"}) {
    std::int64_t rule_id = 0;
    std::vector<std::string> choisis;
    {
      // The preparation has its own scope: the session is committed and closed before the threads
      // start, so both of them see the same rows and do not wait on it.
      db::Session s(*base);
      // Rows are deleted before the rows they refer to: calculation and free lines, then pay
      // lines, then periods.
      s.execute("DELETE FROM prime_calcul_lignes");
      s.execute("DELETE FROM lignes_bulletin_libres");
      s.execute("DELETE FROM payroll_lines");
      s.execute("DELETE FROM payroll_periods");
      std::vector<Employee> employes;
      // Employees from the first pass stay in the database, so the mode is part of the number:
      // separe0, then fusionne0.
      for (int i = 0; i < 3; ++i) employes.push_back(employe(s, mode + std::to_string(i)));
      if (mode == "fusionne") {
        auto nov = mois(s, 11, "brouillon");
        for (auto& e : employes) ligne(s, nov, e);
      }
      rule_id = regle_fixe(s, mode).id;
      for (auto& e : employes) choisis.push_back(std::to_string(e.id));
      s.commit();
    }
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves under them.
    std::vector<ResultatGeneration> resultats(2);
    std::vector<std::thread> fils;
    for (int i = 0; i < 2; ++i)
      fils.emplace_back([&, i] {
        // One session per thread, as two separate requests would have, so the calls compete in the
        // database and not over shared memory.
        db::Session s(*base);
        resultats[i] = generer_prime(s, rule_id, 2026, choisis, "2026-12-20", std::nullopt);
      });
    // Both results are read only after both threads have ended.
    for (auto& f : fils) f.join();

    db::Session s(*base);
    // Which thread wins is not known, so the sum is checked: one pays 3 employees, the other 0.
    // The counts that follow make sure the database agrees with what was returned.
    EXPECT_EQ(resultats[0].n + resultats[1].n, 3) << mode;
    EXPECT_EQ(compter(s, "lignes_bulletin_libres", "prime_rule_id = ?", {rule_id}), 3) << mode;
    EXPECT_EQ(compter(s, "prime_calcul_lignes", "rule_id = ?", {rule_id}), 3) << mode;
    EXPECT_EQ(compter(s, "payroll_periods"), 1) << mode;
    // The loser is recognised by its count and not by its position.
    const auto& second = resultats[0].n == 3 ? resultats[1] : resultats[0];
    // The late request ends differently by mode: separe finds the date taken and is refused, while
    // fusionne succeeds and reports all three employees as already generated.
    if (mode == "separe")
      EXPECT_EQ(second.refus, ResultatGeneration::date_prise);
    else
      EXPECT_EQ(second.deja_generes.size(), 3u);
  }
}

// ---------------------------------------------------------------- correction
TEST_P(PrimesGestion, CorrectionGardeLeMontantCalculeEtRecalculeLeBulletin) {
  db::Session s(*base);
  auto a = employe(s, "1");
  auto r = regle_fixe(s, "separe");
  auto g = generer_prime(s, r.id, 2026, ids({&a}), "2026-12-20", std::nullopt);
  ASSERT_EQ(g.refus, ResultatGeneration::aucun);
  auto calcul = *s.query<PrimeCalculLigne>().where("rule_id = ?", {r.id}).first();

  // A missing amount, a justification made of spaces and an unreadable amount all give the same
  // refusal: a correction needs both an amount and a reason.
  for (auto [montant, justification] : {std::pair{"", "oubli"}, {"120000", "  "}, {"beaucoup", "oubli"}}) {
    EXPECT_EQ(corriger_calcul_prime(s, calcul, montant, justification).refus, ResultatCorrection::requis);
  }
  // The correction goes to montant_final and leaves the computed 100000 alone, so the difference
  // stays visible. It then flows to the free line and, through a recomputation, to the gross of
  // the pay line, all of which must show 120000.
  ASSERT_EQ(corriger_calcul_prime(s, calcul, "120 000", "Accord de la direction").refus, ResultatCorrection::aucun);
  auto relu = *s.find<PrimeCalculLigne>(calcul.id);
  EXPECT_DOUBLE_EQ(relu.montant_calcule, 100000);
  EXPECT_DOUBLE_EQ(relu.montant_final, 120000);
  EXPECT_EQ(relu.justification_modification, "Accord de la direction");
  auto ligne_payee = *s.find<PayrollLine>(*relu.payroll_line_id);
  EXPECT_DOUBLE_EQ(s.enfants<LigneBulletinLibre>("payroll_line_id", ligne_payee.id)[0].montant, 120000);
  EXPECT_DOUBLE_EQ(ligne_payee.brut_periode, 120000);
  EXPECT_EQ(compter(s, "audit_log", "action = ? AND entite_id = ?",
                    {"modification_manuelle_prime", std::to_string(calcul.id)}),
            1);

  // The free line removed meanwhile: only the record changes.
  s.execute("DELETE FROM lignes_bulletin_libres WHERE payroll_line_id = ?", {ligne_payee.id});
  s.commit();
  // relu still refers to the pay line, but that line no longer has a free line to update; the
  // correction is accepted all the same.
  ASSERT_EQ(corriger_calcul_prime(s, relu, "90000", "Révision").refus, ResultatCorrection::aucun);
  EXPECT_DOUBLE_EQ(s.find<PrimeCalculLigne>(calcul.id)->montant_final, 90000);

  // The period is closed directly in the table. The refusal therefore depends on the stored
  // status, and the amount stays at 90000 from the last accepted correction.
  s.execute("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {g.periode->id});
  s.commit();
  EXPECT_EQ(corriger_calcul_prime(s, relu, "1", "Trop tard").refus, ResultatCorrection::cloturee);
  EXPECT_DOUBLE_EQ(s.find<PrimeCalculLigne>(calcul.id)->montant_final, 90000);
}

// Runs every test of the fixture once on SQLite and once on PostgreSQL; nom_dialecte puts the
// database in the test name.
INSTANTIATE_TEST_SUITE_P(Bases, PrimesGestion, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
