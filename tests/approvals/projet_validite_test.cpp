// Project validity: state and period status, availability with the switch off
// and on, refusal texts, date changes, closing and the start-up initialisation.
#include "approvals/projet_validite.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "plateforme_fixture.h"

using namespace solvenar;
using namespace solvenar::projet_validite;
using namespace std::chrono;
using db::Dialecte;

namespace {

// Takes year, month, day in that order. The result isn't checked: J(2026, 6, 31) would give a
// value whose ok() is false, so callers must pass real calendar days.
constexpr Date J(int a, unsigned m, unsigned j) {
  return year{a} / month{m} / day{j};
}

// Sets the period switch for one test and puts the previous value back.
class Interrupteur {
 public:
  // A null valeur removes the variable, which is a different case from setting it to an empty
  // string. The environment belongs to the whole process, so two tests using this class can't run
  // at the same time in threads of one process.
  explicit Interrupteur(const char* valeur) {
    // The old value is copied into a string before setenv or unsetenv runs, because either call
    // may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv(NOM)) avant_ = v;
    if (valeur)
      setenv(NOM, valeur, 1);
    else
      unsetenv(NOM);
  }
  // Instances can be nested because destructors run in reverse order. With on("true") followed by
  // off(nullptr) in one scope, off first puts "true" back, then on restores what was there before
  // the test.
  ~Interrupteur() {
    if (avant_)
      setenv(NOM, avant_->c_str(), 1);
    else
      unsetenv(NOM);
  }

 private:
  static constexpr const char* NOM = "SOLVENAR_PERIODE_VALIDITE_PROJET_ACTIVE";
  // Empty means the variable did not exist, so the destructor unsets it; a variable that existed
  // with an empty value is kept as an empty string and set again.
  std::optional<std::string> avant_;
};

// Builds a project in memory only. The id, the state and the active flag keep the defaults of the
// type, so a test that needs other values sets them afterwards or goes through en_etat.
TimesheetProjectCode projet(std::string code, std::optional<Date> debut, std::optional<Date> fin,
                            std::optional<Date> fin_liquidation = std::nullopt) {
  TimesheetProjectCode p;
  p.code = std::move(code);
  // Reads p.code and not the code parameter, which has just been moved from.
  p.nom = "Projet " + p.code;
  p.date_debut = debut;
  p.date_fin = fin;
  p.date_fin_liquidation = fin_liquidation;
  return p;
}

// Works on its own copy, so one base project can yield several variants in a test. The state text
// and the active flag are set independently, which lets a test build pairs that disagree, such as
// "Suspendu" with actif true.
TimesheetProjectCode en_etat(TimesheetProjectCode p, std::string etat, bool actif,
                             std::optional<std::string> motif = std::nullopt) {
  p.etat_administratif = std::move(etat);
  p.actif = actif;
  p.motif_etat = std::move(motif);
  return p;
}

TEST(ProjetValidite, InterrupteurLuAChaqueAppel) {
  const std::pair<const char*, bool> cas[] = {
      {nullptr, false}, {"1", true},  {"true", true},   {" TRUE ", true}, {"oui", true}, {"Yes", true},
      {"on", true},     {"0", false}, {"false", false}, {"non", false},   {"", false},   {"2", false},
  };
  // Each pass installs another value and asks again, so a result cached on the first call would
  // already fail at the second row, where "1" follows the absent variable. Case and surrounding
  // spaces are ignored, and a value outside the accepted words, such as "2", counts as off.
  for (auto [valeur, attendu] : cas) {
    Interrupteur i(valeur);
    EXPECT_EQ(regle_active(), attendu) << (valeur ? valeur : "(absent)");
  }
}

TEST(ProjetValidite, EtatEffectif) {
  auto p = projet("P1", std::nullopt, std::nullopt);
  struct Cas {
    const char* stocke;
    bool actif;
    std::string_view attendu;
  };
  // A recognised state wins over the flag once trimmed and put in upper case: "Suspendu" with
  // actif true gives SUSPENDU. An empty or unknown text falls back to the flag, so "ARCHIVE" gives
  // ACTIF when the flag is true and SUSPENDU when it is false.
  const Cas cas[] = {
      {"ACTIF", true, "ACTIF"},
      {" actif ", true, "ACTIF"},
      {"Suspendu", true, "SUSPENDU"},
      {"cloture", false, "CLOTURE"},
      {"", true, "ACTIF"},
      {"", false, "SUSPENDU"},
      {"ARCHIVE", true, "ACTIF"},
      {"ARCHIVE", false, "SUSPENDU"},
  };
  for (const auto& c : cas) {
    auto q = en_etat(p, c.stocke, c.actif);
    EXPECT_EQ(etat_administratif(&q), c.attendu) << '"' << c.stocke << "\" actif=" << c.actif;
  }
  // A null project reads as suspended rather than active, so a failed lookup lands on the
  // restrictive side.
  EXPECT_EQ(etat_administratif(nullptr), "SUSPENDU");
  EXPECT_TRUE(prorogation_autorisee(&p));
  auto close = en_etat(p, "CLOTURE", false);
  EXPECT_FALSE(prorogation_autorisee(&close));
}

// A project from 2026-01-01 to 2026-06-30, settled until 2026-09-30.
TEST(ProjetValidite, StatutDePeriodeEtDisponibilites) {
  Interrupteur on("1");
  const auto p = projet("P1", J(2026, 1, 1), J(2026, 6, 30), J(2026, 9, 30));
  struct Cas {
    Date jour;
    std::string_view statut, libelle;
    bool nouvelle, liquidation;
    std::string motif;
  };
  // Shared by two rows, since the text quotes the end of the period and the settlement limit but
  // not the day being tested.
  const std::string liquidation =
      "periode d'eligibilite close le 2026-06-30 : seule la liquidation d'un engagement anterieur reste "
      "possible "
      "jusqu'au 2026-09-30";
  // The rows sit on both sides of each boundary. Start, end and settlement limit are all
  // inclusive: 30 June still accepts new charges, 1 July accepts settlement only, 30 September is
  // the last day to settle and 1 October is expired.
  const Cas cas[] = {
      {J(2025, 12, 31), "A_VENIR", "A venir", false, false, "periode non commencee, debut le 2026-01-01"},
      {J(2026, 1, 1), "ACTIF", "Actif", true, true, ""},
      {J(2026, 6, 30), "ACTIF", "Actif", true, true, ""},
      {J(2026, 7, 1), "EN_LIQUIDATION", "En liquidation", false, true, liquidation},
      {J(2026, 9, 30), "EN_LIQUIDATION", "En liquidation", false, true, liquidation},
      {J(2026, 10, 1), "EXPIRE", "Expire", false, false, "projet expire depuis le 2026-09-30"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(date_iso(c.jour));
    EXPECT_EQ(statut_periode(&p, c.jour), c.statut);
    EXPECT_EQ(statut_affiche(&p, c.jour), c.libelle);
    EXPECT_EQ(disponible_pour_nouvelle_imputation(&p, c.jour), c.nouvelle);
    EXPECT_EQ(disponible_pour_liquidation(&p, c.jour), c.liquidation);
    // The reason explains why a new charge is refused, so it is filled in on settlement days too,
    // even though disponible_pour_liquidation is true there. It is empty only on the rows where
    // nouvelle is true.
    EXPECT_EQ(motif_indisponibilite(&p, c.jour), c.motif);
  }
  // A date-time is reduced to its date.
  Horodatage tard = sys_days{J(2026, 6, 30)} + hours{23} + minutes{30};
  // At 23:30 on the last day the charge is still accepted; comparing the instant with midnight of
  // 30 June would refuse it. Midnight of 1 July is already outside.
  EXPECT_TRUE(disponible_pour_nouvelle_imputation(&p, tard));
  EXPECT_FALSE(disponible_pour_nouvelle_imputation(&p, Horodatage{sys_days{J(2026, 7, 1)}}));

  // Without a liquidation date the period expires the day after its end.
  const auto sans = projet("P2", J(2026, 1, 1), J(2026, 6, 30));
  EXPECT_EQ(statut_periode(&sans, J(2026, 7, 1)), "EXPIRE");
  // With no settlement limit, the message quotes the end of the period itself as the expiry date.
  EXPECT_EQ(motif_indisponibilite(&sans, J(2026, 7, 1)), "projet expire depuis le 2026-06-30");
  EXPECT_FALSE(disponible_pour_liquidation(&sans, J(2026, 7, 1)));

  // A null project is refused for both uses and has its own status and reason, so callers may pass
  // the result of a failed lookup directly. The day can be left out here.
  EXPECT_EQ(statut_periode(nullptr), "INDETERMINE");
  EXPECT_FALSE(disponible_pour_nouvelle_imputation(nullptr, J(2026, 3, 1)));
  EXPECT_FALSE(disponible_pour_liquidation(nullptr, J(2026, 3, 1)));
  EXPECT_EQ(motif_indisponibilite(nullptr), "projet introuvable");
}

TEST(ProjetValidite, EtatsSaisisPrimentSurLesDates) {
  Interrupteur on("true");
  const auto base = projet("P1", J(2026, 1, 1), J(2026, 6, 30), J(2026, 9, 30));
  const Date mars = J(2026, 3, 1), aout = J(2026, 8, 1);

  // March lies inside the period, so the refusal of new charges comes from the state alone.
  // Suspension still lets earlier commitments be settled, both during the period and in August,
  // inside the settlement window that runs to 30 September.
  auto suspendu = en_etat(base, "SUSPENDU", false, std::string("Audit du bailleur"));
  EXPECT_EQ(statut_affiche(&suspendu, mars), "Suspendu");
  EXPECT_FALSE(disponible_pour_nouvelle_imputation(&suspendu, mars));
  EXPECT_EQ(motif_indisponibilite(&suspendu, mars), "projet suspendu (Audit du bailleur)");
  EXPECT_TRUE(disponible_pour_liquidation(&suspendu, mars)) << "settling earlier commitments";
  EXPECT_TRUE(disponible_pour_liquidation(&suspendu, aout));
  // The check over a whole period applies the state as well: March 2026 fits the dates entirely,
  // yet it is refused.
  EXPECT_FALSE(imputation_periode_autorisee(&suspendu, J(2026, 3, 1), J(2026, 3, 31)));
  // Without a recorded reason the parentheses are dropped, not left empty.
  auto sans_motif = en_etat(base, "SUSPENDU", false);
  EXPECT_EQ(motif_indisponibilite(&sans_motif, mars), "projet suspendu");

  // Closing goes further than suspension: settlement is refused too, even on a day inside the
  // period.
  auto close = en_etat(base, "CLOTURE", false);
  EXPECT_EQ(statut_affiche(&close, mars), "Cloture");
  EXPECT_FALSE(disponible_pour_liquidation(&close, mars));
  EXPECT_EQ(motif_indisponibilite(&close, mars), "projet cloture");

  // The reason text does not depend on the switch.
  Interrupteur off(nullptr);
  EXPECT_EQ(motif_indisponibilite(&close, mars), "projet cloture");
}

TEST(ProjetValidite, InterrupteurEteintLeDrapeauActifSeul) {
  auto sans_dates = projet("P1", std::nullopt, std::nullopt);
  auto inactif = en_etat(projet("P2", J(2026, 1, 1), J(2026, 12, 31)), "SUSPENDU", false);
  const Date d = J(2026, 3, 1);
  {
    // With the switch off the dates are ignored, so a project without dates and a request without
    // bounds both pass. The inactive project is refused for settlement as well, unlike a suspended
    // project when the switch is on.
    Interrupteur off(nullptr);
    EXPECT_TRUE(disponible_pour_nouvelle_imputation(&sans_dates, d));
    EXPECT_TRUE(disponible_pour_liquidation(&sans_dates, d));
    EXPECT_TRUE(imputation_periode_autorisee(&sans_dates, std::nullopt, std::nullopt));
    EXPECT_FALSE(disponible_pour_nouvelle_imputation(&inactif, d));
    EXPECT_FALSE(disponible_pour_liquidation(&inactif, d));
    EXPECT_FALSE(imputation_periode_autorisee(&inactif, d, d));
    // The document check returns no message at all while the switch is off, even for an inactive
    // project that the availability functions refuse.
    EXPECT_TRUE(messages_indisponibilite({{&inactif, d, std::nullopt}}).empty());
  }
  // The same undated project that passed above is now refused: once the rule applies, missing
  // dates count as an undocumented period, not as an unlimited one.
  Interrupteur on("on");
  EXPECT_FALSE(disponible_pour_nouvelle_imputation(&sans_dates, d));
  EXPECT_EQ(statut_affiche(&sans_dates, d), "Periode a documenter");
  EXPECT_EQ(motif_indisponibilite(&sans_dates, d), "periode de validite non documentee sur ce projet");
}

TEST(ProjetValidite, MoisEntierSansProrata) {
  Interrupteur on("1");
  const auto semestre = projet("P1", J(2026, 1, 1), J(2026, 6, 30));
  const auto mi_juin = projet("P2", J(2026, 1, 1), J(2026, 6, 15));
  const Date debut = J(2026, 6, 1), fin = J(2026, 6, 30);
  EXPECT_TRUE(imputation_periode_autorisee(&semestre, debut, fin));
  // The project ends on 15 June, so 16 to 30 June falls outside and the whole month is refused; no
  // part of it is accepted. May fits completely and passes.
  EXPECT_FALSE(imputation_periode_autorisee(&mi_juin, debut, fin));
  EXPECT_TRUE(imputation_periode_autorisee(&mi_juin, J(2026, 5, 1), J(2026, 5, 31)));
  // With the switch on, a request lacking its end can't be shown to fit, so it is refused; with
  // the switch off, missing bounds are accepted.
  EXPECT_FALSE(imputation_periode_autorisee(&semestre, debut, std::nullopt));
  EXPECT_FALSE(imputation_periode_autorisee(&semestre, J(2025, 12, 1), J(2025, 12, 31)));
  EXPECT_FALSE(imputation_periode_autorisee(nullptr, debut, fin));
}

// An activity from 10 to 20 July on a project closed to new charges on 30 June:
// the header and two lines give one message per (project, date), not one per line.
TEST(ProjetValidite, MessagesDUnDocumentParProjetEtDate) {
  Interrupteur on("1");
  auto p = projet("PRJ-A", J(2026, 1, 1), J(2026, 6, 30), J(2026, 9, 30));
  // These projects are not saved, so their ids are set by hand. autre and sans_code both have an
  // empty code, so the code could not tell them apart.
  p.id = 4;
  auto autre = projet("", J(2026, 1, 1), J(2026, 12, 31));
  autre.id = 5;
  auto sans_code = en_etat(projet("", J(2026, 1, 1), J(2026, 12, 31)), "SUSPENDU", false);
  sans_code.id = 6;
  const Date debut = J(2026, 7, 10), fin = J(2026, 7, 20);
  // Ten entries give three messages. The six dated entries of p collapse to 10 and 20 July, each
  // keeping the label "Transport" that came first. autre is open, and the entries without a
  // project or without a date are skipped.
  const std::vector<Imputation> imputations{
      {&p, debut, std::string("Transport")},
      {&p, fin, std::string("Transport")},
      {&p, debut, std::nullopt},
      {&p, fin, std::nullopt},
      {&p, debut, std::string("Hebergement")},
      {&p, fin, std::string("Hebergement")},
      {&autre, debut, std::string("Carburant")},  // open at that date
      {nullptr, debut, std::string("Sans projet")},
      {&p, std::nullopt, std::string("Sans date")},
      {&sans_code, debut, std::string("")},
  };
  const std::string motif =
      "periode d'eligibilite close le 2026-06-30 : seule la liquidation d'un engagement anterieur reste "
      "possible "
      "jusqu'au 2026-09-30";
  // Messages follow the order in which the project and date pairs first appear. An empty code is
  // shown as "?", and an empty label leaves out the "Ligne" part. The charge date is written day
  // first, while the reason keeps ISO dates.
  EXPECT_EQ(messages_indisponibilite(imputations),
            (std::vector<std::string>{
                "Imputation refusee sur le projet PRJ-A au 10/07/2026 : " + motif + ". Ligne : Transport.",
                "Imputation refusee sur le projet PRJ-A au 20/07/2026 : " + motif + ". Ligne : Transport.",
                "Imputation refusee sur le projet ? au 10/07/2026 : projet suspendu.",
            }));
  EXPECT_TRUE(messages_indisponibilite({{&autre, debut, std::nullopt}}).empty());
}

TEST(ProjetValidite, PeriodeIncluse) {
  const std::optional<Date> rien;
  const Date a = J(2026, 1, 1), b = J(2026, 6, 30), c = J(2026, 12, 31);
  struct Cas {
    const char* nom;
    std::optional<Date> enfant_debut, enfant_fin, parent_debut, parent_fin;
    bool attendu;
  };
  // A missing parent bound sets no limit on that side, and a child with no bounds takes over the
  // parent's. A child with just one bound is refused by a parent that has both: from 1 January
  // with no end does not fit 1 January to 31 December. Equal bounds are inside.
  const Cas cas[] = {
      {"parent without start", b, c, rien, c, true},
      {"parent without end", a, c, a, rien, true},
      {"child without bounds inherits", rien, rien, a, b, true},
      {"child with start only", a, rien, a, c, false},
      {"child with end only", rien, b, a, c, false},
      {"inside, bounds equal", a, c, a, c, true},
      {"starts before", J(2025, 12, 31), b, a, c, false},
      {"ends after", a, c, a, b, false},
  };
  for (const auto& k : cas)
    EXPECT_EQ(periode_incluse(k.enfant_debut, k.enfant_fin, k.parent_debut, k.parent_fin), k.attendu)
        << k.nom;
}

// ---------------------------------------------------------------- with the database
class ProjetValiditeBase : public test::BasePlateforme {
 protected:
  // Returns the inserted copy because callers need its id for the rows they attach; the argument
  // they passed in is left as it was. Committing is left to the test.
  TimesheetProjectCode enregistrer(db::Session& s, TimesheetProjectCode p) {
    s.insert(p);
    return p;
  }
  // Creates an activity, then overwrites the fields that matter here. projet_id is the project of
  // the header and projet_ligne that of the budget lines, so the two can differ. projet_ligne has
  // no effect while lignes is 0.
  void activite(db::Session& s, std::optional<std::int64_t> projet_id, const std::string& numero, Date debut,
                Date fin, const std::string& statut = "brouillon",
                std::optional<std::int64_t> projet_ligne = std::nullopt, int lignes = 0) {
    auto id = test::ligne_minimale(s, "activites");
    s.execute(
        "UPDATE activites SET project_id = ?, numero = ?, date_debut = ?, date_fin = ?, statut = ? WHERE id "
        "= ?",
        {projet_id, numero, debut, fin, statut, id});
    for (int i = 0; i < lignes; ++i) {
      auto l = test::ligne_minimale(s, "activite_budget_lignes");
      s.execute("UPDATE activite_budget_lignes SET activite_id = ?, project_id = ? WHERE id = ?",
                {id, projet_ligne, l});
    }
  }
  // Same scheme as activite, but with a single date and at most one line, created only when
  // projet_ligne is given.
  void demande(db::Session& s, std::optional<std::int64_t> projet_id, const std::string& numero, Date date,
               const std::string& statut = "brouillon",
               std::optional<std::int64_t> projet_ligne = std::nullopt) {
    auto id = test::ligne_minimale(s, "demandes_achat");
    s.execute(
        "UPDATE demandes_achat SET project_id = ?, numero = ?, date_demande = ?, statut = ? WHERE id = ?",
        {projet_id, numero, date, statut, id});
    if (projet_ligne) {
      auto l = test::ligne_minimale(s, "demande_achat_lignes");
      s.execute("UPDATE demande_achat_lignes SET demande_achat_id = ?, project_id = ? WHERE id = ?",
                {id, projet_ligne, l});
    }
  }
  // The project must be saved first, since the budget line refers to it by id. Either bound may be
  // absent, which the period checks treat differently from a full period.
  void drl(db::Session& s, std::int64_t projet_id, const std::string& code, std::optional<Date> debut,
           std::optional<Date> fin) {
    TimesheetBudgetLine l;
    l.project_id = projet_id;
    l.code = code;
    l.nom = code;
    l.date_debut = debut;
    l.date_fin = fin;
    s.insert(l);
  }
};

TEST_P(ProjetValiditeBase, ListesDesProjetsOuverts) {
  db::Session s(*base);
  auto b = projet("B", J(2026, 1, 1), J(2026, 12, 31));
  // Puts B behind the others although its code sorts second: the lists order by ordre first and by
  // code next, hence A, C, D, B.
  b.ordre = 1;
  enregistrer(s, b);
  enregistrer(s, projet("C", J(2026, 1, 1), J(2026, 6, 15)));
  enregistrer(s, projet("A", J(2026, 1, 1), J(2026, 12, 31)));
  enregistrer(s, projet("D", std::nullopt, std::nullopt));
  enregistrer(s, en_etat(projet("E", J(2026, 1, 1), J(2026, 12, 31)), "SUSPENDU", false));
  s.commit();
  auto codes = [](const std::vector<TimesheetProjectCode>& v) {
    std::vector<std::string> r;
    for (const auto& p : v) r.push_back(p.code);
    return r;
  };
  {
    Interrupteur on("1");
    // On 10 June C is still open and on 20 June it is not, as it ends on the 15th. D is left out
    // for lack of dates and E for its state.
    EXPECT_EQ(codes(projets_disponibles(s, J(2026, 6, 10))), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(codes(projets_disponibles(s, J(2026, 6, 20))), (std::vector<std::string>{"A", "B"}));
    // C covers only the first half of June, so it drops out of a list asked for the whole month.
    EXPECT_EQ(codes(projets_disponibles_sur_periode(s, J(2026, 6, 1), J(2026, 6, 30))),
              (std::vector<std::string>{"A", "B"}));
  }
  Interrupteur off("0");
  // With the switch off the day no longer matters: 2030 is beyond every period here, yet D and the
  // dated projects come back. E stays out because its active flag is false.
  EXPECT_EQ(codes(projets_disponibles(s, J(2030, 1, 1))), (std::vector<std::string>{"A", "C", "D", "B"}));
  EXPECT_EQ(codes(projets_disponibles_sur_periode(s, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"A", "C", "D", "B"}));
  // One missing date is enough to count as undocumented: AA has a start but no end and is listed
  // next to D.
  enregistrer(s, projet("AA", J(2026, 1, 1), std::nullopt));
  EXPECT_EQ(codes(projets_sans_periode(s)), (std::vector<std::string>{"AA", "D"}));
}

TEST_P(ProjetValiditeBase, ChargesHorsDeLaNouvellePeriode) {
  db::Session s(*base);
  auto p = enregistrer(s, projet("P1", J(2026, 1, 1), J(2026, 12, 31)));
  auto autre = enregistrer(s, projet("P2", J(2026, 1, 1), J(2026, 12, 31)));
  // Cancelled, with header and two lines on P1. Its start and its end both fall after 31 October,
  // so each date gives one header entry and one line entry; the two lines do not double them.
  activite(s, p.id, "ACT-2026-0002", J(2026, 11, 2), J(2026, 11, 20), "annule", p.id, 2);
  // The header belongs to P2 and only the line to P1, so it appears as a line entry alone. Its
  // start on 1 March is inside the new period, which leaves 5 November.
  activite(s, autre.id, "ACT-2026-0001", J(2026, 3, 1), J(2026, 11, 5), "approuve", p.id, 1);
  demande(s, p.id, "DA-2026-0007", J(2026, 11, 2));
  demande(s, autre.id, "DA-2026-0003", J(2026, 12, 1), "soumis", p.id);
  // Header and line both belong to P2, so this request must not show up in the result for P1.
  demande(s, autre.id, "DA-2026-0004", J(2026, 12, 1), "soumis", autre.id);
  demande(s, p.id, "DA-2026-0001", J(2026, 10, 31));
  s.commit();

  auto hors = transactions_hors_periode(s, &p, J(2026, 1, 1), J(2026, 10, 31));
  std::vector<std::string> vus;
  for (const auto& t : hors) vus.push_back(date_iso(t.date) + " " + t.module + " " + t.numero);
  EXPECT_EQ(vus, (std::vector<std::string>{
                     "2026-11-02 Activite ACT-2026-0002",
                     "2026-11-02 Activite (ligne) ACT-2026-0002",
                     "2026-11-02 Demande d'achat DA-2026-0007",
                     "2026-11-05 Activite (ligne) ACT-2026-0001",
                     "2026-11-20 Activite ACT-2026-0002",
                     "2026-11-20 Activite (ligne) ACT-2026-0002",
                     "2026-12-01 Demande d'achat (ligne) DA-2026-0003",
                 }))
      << "the bound itself is inside; each entry once; every status counts";
  // The last argument caps the number of entries returned: two out of the seven found above.
  EXPECT_EQ(transactions_hors_periode(s, &p, J(2026, 1, 1), J(2026, 10, 31), 2).size(), 2u);
  // A missing bound yields an empty result, not a search open on that side.
  EXPECT_TRUE(transactions_hors_periode(s, &p, J(2026, 1, 1), std::nullopt).empty());
  EXPECT_TRUE(transactions_hors_periode(s, nullptr, J(2026, 1, 1), J(2026, 2, 1)).empty());
  auto non_enregistre = projet("P9", J(2026, 1, 1), J(2026, 12, 31));
  // A project that was not saved has no charges attached to it, so the result is empty.
  EXPECT_TRUE(transactions_hors_periode(s, &non_enregistre, J(2026, 1, 1), J(2026, 2, 1)).empty());
}

TEST_P(ProjetValiditeBase, ControleDUnChangementDeDates) {
  db::Session s(*base);
  using V = std::vector<std::string>;
  // A new project: the dates only.
  EXPECT_EQ(controler_modification_dates(s, nullptr, std::nullopt, std::nullopt),
            (V{"La date de debut du projet est obligatoire.", "La date de fin du projet est obligatoire."}));
  EXPECT_EQ(controler_modification_dates(s, nullptr, J(2026, 1, 1), std::nullopt),
            (V{"La date de fin du projet est obligatoire."}));
  // Both order errors are reported in one call: 30 April comes before 1 May, and 1 April comes
  // before 30 April.
  EXPECT_EQ(controler_modification_dates(s, nullptr, J(2026, 5, 1), J(2026, 4, 30), J(2026, 4, 1)),
            (V{"La date de fin (2026-04-30) ne peut pas etre anterieure a la date de debut (2026-05-01).",
               "La date de fin de liquidation (2026-04-01) ne peut pas etre anterieure a la date de fin "
               "(2026-04-30)."}));
  // Equal dates are accepted, so a project may last a single day.
  EXPECT_TRUE(controler_modification_dates(s, nullptr, J(2026, 1, 1), J(2026, 1, 1), J(2026, 1, 1)).empty());

  auto p = enregistrer(s, projet("P1", J(2026, 1, 1), J(2026, 12, 31)));
  demande(s, p.id, "DA-2026-0001", J(2026, 11, 15));
  drl(s, p.id, "DRL-C", J(2026, 1, 1), J(2026, 12, 31));
  // Has a start but no end, so it can't fit a project period with both bounds. DRL-A, with
  // neither, inherits the project's dates and passes; DRL-D ends exactly on the new end and passes
  // too.
  drl(s, p.id, "DRL-B", J(2026, 2, 1), std::nullopt);
  drl(s, p.id, "DRL-A", std::nullopt, std::nullopt);
  drl(s, p.id, "DRL-D", J(2026, 1, 1), J(2026, 10, 31));
  s.commit();

  // Shortening the end before an existing request and a budget line.
  EXPECT_EQ(controler_modification_dates(s, &p, J(2026, 1, 1), J(2026, 10, 31), J(2026, 12, 31)),
            (V{"Periode refusee : 1 transaction(s) deja imputee(s) tomberaient hors de la nouvelle periode - "
               "Demande d'achat DA-2026-0001 du 2026-11-15.",
               "Periode refusee : les DRL suivantes sortiraient de la periode du projet - DRL-B, DRL-C. "
               "Ajustez-les d'abord."}));
  // The start is left out, so the project's current 1 January is used with the new end of 31
  // October. DRL-B and DRL-C are the two outside.
  auto drl_hors = drl_hors_periode(s, &p, std::nullopt, J(2026, 10, 31));
  EXPECT_EQ(drl_hors.size(), 2u) << "the current start completes the new end";
  EXPECT_TRUE(drl_hors_periode(s, nullptr, J(2026, 1, 1), J(2026, 2, 1)).empty());
  // An extension passes; the liquidation end is never compared with the charges.
  auto prolonge = controler_modification_dates(s, &p, J(2026, 1, 1), J(2027, 6, 30), J(2027, 6, 30));
  // The request of 15 November now fits, and so do the budget lines with both dates. DRL-B remains
  // because its missing end still fails, however late the project ends.
  EXPECT_EQ(prolonge, (V{"Periode refusee : les DRL suivantes sortiraient de la periode du projet - DRL-B. "
                         "Ajustez-les d'abord."}));
}

// Twelve charges left outside: all are counted, the first ten listed.
TEST_P(ProjetValiditeBase, MessageDePeriodeCompteToutesLesCharges) {
  db::Session s(*base);
  auto p = enregistrer(s, projet("P1", J(2026, 1, 1), J(2026, 12, 31)));
  // One request a day from 1 to 12 December, all after the new end of 30 November. Number and day
  // rise together, so the first ten are clear whichever of the two gives the order.
  for (unsigned i = 1; i <= 12; ++i) demande(s, p.id, fmt::format("DA-2026-{:04d}", i), J(2026, 12, i));
  s.commit();
  auto messages = controler_modification_dates(s, &p, J(2026, 1, 1), J(2026, 11, 30));
  ASSERT_EQ(messages.size(), 1u);
  // Rebuilds the expected list for ten entries separated by " ; ", while the message's count must
  // still say 12.
  std::string liste;
  for (unsigned i = 1; i <= 10; ++i)
    liste += (i > 1 ? " ; " : "") + fmt::format("Demande d'achat DA-2026-{:04d} du 2026-12-{:02d}", i, i);
  EXPECT_EQ(messages[0],
            "Periode refusee : 12 transaction(s) deja imputee(s) tomberaient hors de la nouvelle "
            "periode - " +
                liste + ".");
}

TEST_P(ProjetValiditeBase, ClotureEtChangementsDEtat) {
  db::Session s(*base);
  auto admin = test::ligne_minimale(s, "users");
  auto p = enregistrer(s, projet("P1", J(2026, 1, 1), J(2026, 12, 31)));
  // The draft activity and the submitted request below block closing; the approved activity does
  // not, and it is absent from the refusal.
  activite(s, p.id, "ACT-2026-0001", J(2026, 3, 1), J(2026, 3, 2), "brouillon");
  activite(s, p.id, "ACT-2026-0002", J(2026, 3, 1), J(2026, 3, 2), "approuve");
  demande(s, p.id, "DA-2026-0001", J(2026, 3, 1), "soumis");
  s.commit();

  using V = std::vector<std::string>;
  EXPECT_EQ(
      appliquer_etat(s, &p, "CLOTURE", "Fin de la convention", admin),
      (V{"Cloture impossible : 1 activite(s) encore dans le circuit : ACT-2026-0001 ; 1 demande(s) d'achat "
         "encore dans le circuit : DA-2026-0001"}));
  // The refusal must leave the object in memory untouched as well, or a later save of p would
  // store a closure that was turned down.
  EXPECT_EQ(p.etat_administratif, "ACTIF");
  EXPECT_TRUE(p.actif);
  EXPECT_FALSE(s.transaction_ouverte()) << "a refusal writes nothing";

  // Cancelled documents have left the circuit, so after these two updates nothing stands in the
  // way of closing.
  s.execute("UPDATE activites SET statut = 'annule' WHERE numero = 'ACT-2026-0001'");
  s.execute("UPDATE demandes_achat SET statut = 'annule' WHERE numero = 'DA-2026-0001'");
  s.commit();
  // The state is trimmed and put in upper case and the reason is trimmed before being stored, as
  // the row read back below confirms. An empty result means success.
  EXPECT_TRUE(appliquer_etat(s, &p, " cloture ", "  Fin de la convention ", admin).empty());
  s.commit();
  auto relu = s.find<TimesheetProjectCode>(p.id);
  EXPECT_EQ(relu->etat_administratif, "CLOTURE");
  EXPECT_FALSE(relu->actif);
  EXPECT_EQ(relu->motif_etat, "Fin de la convention");
  EXPECT_EQ(relu->utilisateur_etat_id, admin);
  EXPECT_TRUE(relu->date_etat);
  EXPECT_EQ(etat_administratif(&*relu), "CLOTURE");

  // Reopening needs a reason too; a reason of 600 characters is cut to 500.
  EXPECT_EQ(appliquer_etat(s, &p, "ACTIF", "   ", admin),
            (V{"Le motif est obligatoire pour tout changement d'etat d'un projet."}));
  // An unknown state is refused when entered, whereas etat_administratif, reading one already
  // stored, falls back to the active flag.
  EXPECT_EQ(appliquer_etat(s, &p, "ARCHIVE", "motif", admin), (V{"Etat administratif inconnu : ARCHIVE."}));
  EXPECT_EQ(appliquer_etat(s, nullptr, "ACTIF", "motif", admin), (V{"Projet introuvable."}));
  EXPECT_TRUE(appliquer_etat(s, &p, "ACTIF", std::string(600, 'x'), std::nullopt).empty());
  s.commit();
  relu = s.find<TimesheetProjectCode>(p.id);
  EXPECT_TRUE(relu->actif);
  EXPECT_EQ(relu->motif_etat->size(), 500u);
  // Passing no user clears the administrator recorded by the earlier closing, so the stored user
  // belongs to the latest change and not to the previous one.
  EXPECT_FALSE(relu->utilisateur_etat_id);
}

TEST_P(ProjetValiditeBase, BlocagesComptentToutEtListentDix) {
  db::Session s(*base);
  auto p = enregistrer(s, projet("P1", J(2026, 1, 1), J(2026, 12, 31)));
  // Odd numbers are drafts and even ones submitted, which shows that both statuses count as still
  // in the circuit.
  for (int i = 1; i <= 12; ++i)
    activite(s, p.id, fmt::format("ACT-2026-{:04d}", i), J(2026, 3, 1), J(2026, 3, 2),
             i % 2 ? "brouillon" : "soumis");
  s.commit();
  // Called directly, it returns one phrase for each kind of document, without the "Cloture
  // impossible" prefix that appliquer_etat adds. The count covers all 12, but the numbers stop at
  // the tenth.
  auto blocages = blocages_cloture(s, &p);
  ASSERT_EQ(blocages.size(), 1u);
  EXPECT_EQ(
      blocages[0],
      "12 activite(s) encore dans le circuit : ACT-2026-0001, ACT-2026-0002, ACT-2026-0003, ACT-2026-0004, "
      "ACT-2026-0005, ACT-2026-0006, ACT-2026-0007, ACT-2026-0008, ACT-2026-0009, ACT-2026-0010");
  // The project list's edit form skips the check.
  EXPECT_TRUE(appliquer_etat(s, &p, "CLOTURE", "Decision du bailleur", std::nullopt, false).empty());
  EXPECT_TRUE(blocages_cloture(s, nullptr).empty());
}

TEST_P(ProjetValiditeBase, InitialisationDesEtatsManquants) {
  db::Session s(*base);
  // A, B and C have a NULL or empty state and must be filled from their flag. D already has a
  // state that disagrees with its flag and must keep it.
  s.execute(
      "INSERT INTO timesheet_project_codes (code, nom, actif, etat_administratif) VALUES "
      "('A', 'a', ?, NULL), ('B', 'b', ?, NULL), ('C', 'c', ?, ''), ('D', 'd', ?, 'SUSPENDU')",
      {true, false, true, true});
  // A NULL flag counts as not active, so E must end up SUSPENDU.
  s.execute(
      "INSERT INTO timesheet_project_codes (code, nom, actif, etat_administratif) VALUES ('E', 'e', NULL, "
      "NULL)");
  s.commit();
  // Taken after the test's own commit, so the difference checked below is the work of the
  // initialisation alone, which commits for itself.
  auto commits = s.nombre_commits();
  EXPECT_EQ(initialiser_etats_administratifs(s), 4);
  EXPECT_EQ(s.nombre_commits(), commits + 1);
  EXPECT_FALSE(s.transaction_ouverte());
  // The map orders the rows by code, so the query needs no ORDER BY to be compared.
  std::map<std::string, std::string> etats;
  for (auto& l : s.lignes("SELECT code, etat_administratif FROM timesheet_project_codes"))
    etats[l[0].en_texte()] = l[1].en_texte();
  EXPECT_EQ(etats,
            (std::map<std::string, std::string>{
                {"A", "ACTIF"}, {"B", "SUSPENDU"}, {"C", "ACTIF"}, {"D", "SUSPENDU"}, {"E", "SUSPENDU"}}));
  // A second run finds no missing state, so it is harmless to repeat at each start.
  EXPECT_EQ(initialiser_etats_administratifs(s), 0);
  EXPECT_EQ(s.nombre_commits(), commits + 1) << "nothing to do, nothing committed";
  EXPECT_FALSE(s.transaction_ouverte());
}

// Each TEST_P runs once on SQLite and once on PostgreSQL, so the expected orders and texts must
// hold on both. The plain TEST cases need no database and run once.
INSTANTIATE_TEST_SUITE_P(Bases, ProjetValiditeBase, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
