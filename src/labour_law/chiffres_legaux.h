// The figures Malian tax and labour law sets for the pay, with the usual rates of the allowances,
// written once: the engines take them as their defaults and the default data writes them into a new
// database, where an administrator may change the configurable ones. When the law changes, this
// file changes. Pure data.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace solvenar {

// One row of a tiered scale: upper bound (none for the open last row) and the rate inside the row.
struct TrancheLegale {
  std::optional<double> seuil_max;
  double taux = 0.0;
};

// ---- income tax on salaries (ITS), Code Général des Impôts

// Bounds in annual income, FCFA: the monthly taxable salary is multiplied by 12 before it applies.
using TrancheITS = TrancheLegale;

inline constexpr std::array<TrancheITS, 7> BAREME_ITS_DEFAUT{{
    {330000, 0.0},
    {578400, 0.05},
    {1176400, 0.12},
    {1789733, 0.18},
    {2384195, 0.26},
    {3494130, 0.31},
    {std::nullopt, 0.37},
}};

// Art. 12-A: the tax is lowered by two points of effective rate.
inline constexpr double AJUSTEMENT_EFFECTIF_ITS_DEFAUT = -0.02;

// Family reduction of the scale tax.
inline constexpr double REDUCTION_ITS_MARIE = 0.1;
inline constexpr double REDUCTION_ITS_PAR_ENFANT = 0.025;
inline constexpr double REDUCTION_ITS_PAR_ENFANT_HANDICAPE = 0.1;  // on top of the child's own part

// A child counts as dependent below the age of majority whatever it does, and up to the
// prolonged age while it studies or serves.
inline constexpr int AGE_MAJORITE_ENFANT_A_CHARGE = 18;
inline constexpr int AGE_LIMITE_PROLONGATION_ENFANT_A_CHARGE = 25;

// Transport and cash allowances, as shares of their base (base salary and seniority bonus). They
// stay free of ITS up to PLAFOND_EXONERATION_ITS_INDEMNITES, whatever rate they are paid at.
inline constexpr double TAUX_INDEMNITE_TRANSPORT_DEFAUT = 0.1;
inline constexpr double TAUX_INDEMNITE_CAISSE_DEFAUT = 0.1;
inline constexpr double PLAFOND_EXONERATION_ITS_INDEMNITES = 0.10;

// Base flags of a pay item: true means the amount belongs to that base.
struct DrapeauxBases {
  bool inps_amo = true;
  bool its = true;
  bool tl_cfe = true;
};

struct RubriqueSysteme {
  std::string_view cle;
  DrapeauxBases bases;
};

// The legal treatment of the system pay items; a configured item may depart from it.
inline constexpr std::array<RubriqueSysteme, 5> RUBRIQUES_SYSTEME_DEFAUT{{
    {"indemnite_transport", {true, false, true}},
    {"indemnite_caisse", {true, false, true}},
    {"allocation_charge_famille", {true, false, true}},
    {"prime_exceptionnelle", {true, true, true}},
    {"heures_supplementaires", {true, true, true}},
}};

// Any other item belongs to every base.
constexpr DrapeauxBases bases_legales(std::string_view cle) {
  for (const auto& r : RUBRIQUES_SYSTEME_DEFAUT)
    if (r.cle == cle) return r.bases;
  return {};
}

// ---- social contributions and employer taxes, as fractions of their base

inline constexpr double TAUX_INPS_SALARIAL = 0.036;
inline constexpr double TAUX_AMO_SALARIAL = 0.0306;
inline constexpr double TAUX_INPS_PATRONAL = 0.164;  // the general rate; some sectors differ
inline constexpr double TAUX_AMO_PATRONAL = 0.035;
inline constexpr double TAUX_TAXE_LOGEMENT = 0.01;
inline constexpr double TAUX_CFE = 0.035;

// ---- responsibility allowance: the only amounts allowed, and how many may hold it
// (enforced by the personnel file, not by the pay engine)

inline constexpr std::array<double, 3> MONTANTS_AUTORISES_INDEMNITE_RESPONSABILITE{0, 60000, 80000};
inline constexpr int MAX_BENEFICIAIRES_INDEMNITE_RESPONSABILITE = 2;

// ---- seniority bonus

// None before 3 whole years, 3 % from 3 years, then one point per whole year from 5 years, up to 15 %.
inline constexpr double ANCIENNETE_PRIME_PREMIER_PALIER = 3;
inline constexpr double TAUX_PRIME_PREMIER_PALIER = 0.03;
inline constexpr double ANCIENNETE_PRIME_UN_POINT_PAR_AN = 5;
inline constexpr double TAUX_PRIME_ANCIENNETE_MAXIMUM = 0.15;

// ---- sick pay

// After the days at full pay (as many as the notice), half pay for at most this many days, from
// one year of seniority.
inline constexpr int DUREE_DEMI_SALAIRE_MALADIE_JOURS = 30;
inline constexpr double ANCIENNETE_DEMI_SALAIRE_MALADIE = 1.0;

// ---- seizable quota of the net salary (loan and advance deductions)

// Below the monthly minimum wage nothing may be deducted.
inline constexpr double SMIG_MENSUEL_PLANCHER_QUOTITE_CESSIBLE = 40000;

struct PalierQuotiteCessible {
  std::optional<double> plafond_net;  // none: no upper bound
  double fraction;
};

inline constexpr std::array<PalierQuotiteCessible, 4> BAREME_QUOTITE_CESSIBLE{{
    {62880, 0.25},
    {125760, 1.0 / 3},
    {251520, 0.5},
    {std::nullopt, 0.75},
}};

// ---- end of contract
// The reasons a contract ends for, as the employee file offers them.
inline constexpr std::array<std::string_view, 6> MOTIFS_FIN_CONTRAT{
    "Demission", "Fin CDD", "Licenciement", "Licenciement Economique", "Licenciement Faute Lourde",
    "Retraite"};

// Seniority scale: bounds in years, rates as the share of the reference monthly salary paid per
// year inside the tier.
using TrancheFinContrat = TrancheLegale;

inline constexpr std::array<TrancheFinContrat, 3> TRANCHES_FIN_CONTRAT_DEFAUT{{
    {5.0, 0.2},
    {10.0, 0.25},
    {std::nullopt, 0.3},
}};

// Below one year of seniority no seniority-scale indemnity is due.
inline constexpr double ANCIENNETE_MINIMALE_INDEMNITE = 1.0;
// A resignation opens the indemnity for services rendered from this seniority.
inline constexpr double ANCIENNETE_SERVICES_RENDUS = 10.0;
// Art. D.24-1: end of a fixed-term contract, share of the contract's total gross pay.
inline constexpr double TAUX_PRECARITE_DEFAUT = 0.025;

// Art. L.41: legal notice by professional status, in days of a 30-day month.
inline constexpr std::array<std::pair<std::string_view, double>, 4> PREAVIS_JOURS_DEFAUT{{
    {"journalier", 8},
    {"mensuel", 30},
    {"maitrise", 60},
    {"cadre", 90},
}};

// None for a status the law does not name.
constexpr std::optional<double> preavis_legal_jours(std::string_view statut_professionnel) {
  for (const auto& [code, jours] : PREAVIS_JOURS_DEFAUT)
    if (code == statut_professionnel) return jours;
  return std::nullopt;
}

// Art. L.60.
inline constexpr int AGE_RETRAITE = 55;
inline constexpr int AGE_RETRAITE_MAXIMUM = 60;

// ---- working time

// 40 hours a week over 52 weeks, by month.
inline constexpr double HEURES_MOIS = 173.33;
// The same month unrounded: the payslip prints the hours worked from it.
inline constexpr double HEURES_MOIS_EXACTES = 40.0 * 52 / 12;

struct TypeHeuresSup {
  std::string_view cle;
  std::string_view libelle;
  double majoration;  // added to the hourly rate: 0.25 pays the hour at 125 %
};

inline constexpr std::array<TypeHeuresSup, 5> TYPES_HEURES_SUP{{
    {"ouvrable_jour_41_48", "Jour ouvrable, de la 41e à la 48e heure", 0.1},
    {"ouvrable_jour_49_plus", "Jour ouvrable, au-delà de la 48e heure", 0.25},
    {"ouvrable_nuit", "Jour ouvrable, de nuit (21h–5h)", 0.5},
    {"non_ouvrable_jour", "Jour de repos ou férié, de jour", 0.5},
    {"non_ouvrable_nuit", "Jour de repos ou férié, de nuit", 1.0},
}};

// ---- leave, in days

inline constexpr double CONGES_JOURS_PAR_MOIS = 2.5;  // 30 working days a year
inline constexpr double CONGES_PLAFOND_LEGAL_JOURS = 52;
// A balance above this is flagged on the payslip, ahead of the legal ceiling.
inline constexpr double CONGES_SEUIL_ALERTE_JOURS = 50;
inline constexpr double CONGES_PLAFOND_EXCEPTIONNEL_JOURS = 60;  // when 8 days or more were taken
inline constexpr double CONGE_MATERNITE_JOURS = 98;              // 14 weeks
inline constexpr double CONGE_PATERNITE_JOURS = 3;
inline constexpr double CONGE_MARIAGE_SALARIE_JOURS = 3;
inline constexpr double CONGE_MARIAGE_ENFANT_JOURS = 1;
inline constexpr double CONGE_DECES_JOURS = 3;
inline constexpr double CONGE_VEUVAGE_JOURS = 130;  // 4 months and 10 days
// Family-event permissions (marriages, deaths): one yearly total for all of them (Art. L.146).
inline constexpr double CONGES_EVENEMENTS_FAMILIAUX_PLAFOND_JOURS = 10.0;
// Extra paid-leave days a year by seniority (Art. L.154), highest step first; the
// steps replace each other.
struct PalierMajorationConges {
  double anciennete_annees;  // from, inclusive
  double jours_par_an;
};
inline constexpr std::array<PalierMajorationConges, 3> MAJORATION_ANCIENNETE_CONGES = {
    {{25.0, 6.0}, {20.0, 4.0}, {15.0, 2.0}}};

// ---- checks of the scales above: a slip in a bound stops the build

namespace chiffres_legaux_detail {
template <class Ligne, std::size_t N, class Borne>
constexpr bool bornes_croissantes_derniere_ouverte(const std::array<Ligne, N>& lignes, Borne borne) {
  double precedente = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::optional<double>& b = lignes[i].*borne;
    if (i + 1 == N) return !b.has_value();
    if (!b || *b <= precedente) return false;
    precedente = *b;
  }
  return false;
}
}  // namespace chiffres_legaux_detail

static_assert(chiffres_legaux_detail::bornes_croissantes_derniere_ouverte(BAREME_ITS_DEFAUT,
                                                                          &TrancheITS::seuil_max));
static_assert(chiffres_legaux_detail::bornes_croissantes_derniere_ouverte(TRANCHES_FIN_CONTRAT_DEFAUT,
                                                                          &TrancheFinContrat::seuil_max));
static_assert(chiffres_legaux_detail::bornes_croissantes_derniere_ouverte(
    BAREME_QUOTITE_CESSIBLE, &PalierQuotiteCessible::plafond_net));

}  // namespace solvenar
