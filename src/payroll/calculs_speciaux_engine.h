// Labour-law rules used around the payroll: end-of-contract indemnities, notice, retirement age,
// seniority across employment periods, overtime. Plain values in, plain values out.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payroll/arrondi_engine.h"

namespace solvenar {

// One tier of the seniority scale: upper bound in years (none for the last, open tier) and the
// share of the reference monthly salary paid per year inside the tier.
struct TrancheFinContrat {
  std::optional<double> seuil_max;
  double taux = 0.0;
};

inline constexpr std::array<TrancheFinContrat, 3> TRANCHES_FIN_CONTRAT_DEFAUT{{
    {5.0, 0.2},
    {10.0, 0.25},
    {std::nullopt, 0.3},
}};

inline constexpr double ANCIENNETE_MINIMALE_INDEMNITE = 1.0;
inline constexpr double TAUX_PRECARITE_DEFAUT = 0.025;
inline constexpr std::array<std::string_view, 4> MOTIFS_SANS_PRECARITE{"refus_cdi", "rupture_travailleur",
                                                                       "faute_lourde", "exclu_l20"};
inline constexpr std::array<std::string_view, 1> MOTIFS_SANS_PREAVIS{"Licenciement Faute Lourde"};
inline constexpr int AGE_RETRAITE = 55;
inline constexpr int AGE_RETRAITE_MAXIMUM = 60;
inline constexpr double HEURES_MOIS = 173.33;

struct StatutProfessionnel {
  std::string_view code;
  std::string_view libelle;
};

inline constexpr std::array<StatutProfessionnel, 4> STATUTS_PROFESSIONNELS{{
    {"journalier", "Payé à la journée ou à la semaine"},
    {"mensuel", "Payé au mois"},
    {"maitrise", "Agent de maîtrise et assimilé"},
    {"cadre", "Cadre ou personnel de direction"},
}};

// Legal notice, in days of a 30-day month.
inline constexpr std::array<std::pair<std::string_view, double>, 4> PREAVIS_JOURS_DEFAUT{{
    {"journalier", 8},
    {"mensuel", 30},
    {"maitrise", 60},
    {"cadre", 90},
}};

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

// ---- seniority-scale indemnity

struct PartTrancheAnciennete {
  double de = 0.0;      // lower bound of the part, in years
  double a = 0.0;       // upper bound reached
  double annees = 0.0;  // years inside the tier
  double taux = 0.0;
  double montant = 0.0;  // not rounded
};

// Not rounded: callers apply r0. An empty `tranches` means the default tiers.
double indemnite_bareme_anciennete(double anciennete_annees, double salaire_moyen_mensuel,
                                   std::span<const TrancheFinContrat> tranches = {});
std::vector<PartTrancheAnciennete> detail_bareme_anciennete(double anciennete_annees,
                                                            double salaire_moyen_mensuel,
                                                            std::span<const TrancheFinContrat> tranches = {});

// Rounded; 0 in the four exclusion cases. No rate given means 2.5 %.
double indemnite_precarite(double remuneration_totale_brute, std::optional<double> taux = std::nullopt,
                           std::string_view cas_exclusion = {});

// ---- notice

using DureesPreavis = std::map<std::string, double, std::less<>>;

// 0 for gross misconduct; none for an empty or unknown status, so that no notice is made up.
std::optional<double> duree_preavis_jours(std::string_view statut_professionnel, std::string_view motif = {},
                                          const DureesPreavis& durees = {});

// ---- age and retirement

using DateCalendrier = std::chrono::year_month_day;

// Completed years (birthdays); none when a date is missing.
std::optional<int> age_annees(std::optional<DateCalendrier> date_naissance,
                              std::optional<DateCalendrier> a_la_date);

struct ControleRetraite {
  std::optional<int> age;
  std::optional<std::string> avertissement;
};

// A warning, never a refusal.
ControleRetraite controle_retraite(std::optional<DateCalendrier> date_naissance,
                                   std::optional<DateCalendrier> date_fin_contrat);

// ---- seniority

// Days between the dates over 365.25, never negative; 0 when a date is missing.
double anciennete_annees_depuis(std::optional<DateCalendrier> date_debut,
                                std::optional<DateCalendrier> a_la_date);

struct PeriodeAnciennete {
  DateCalendrier date_debut;
  std::optional<DateCalendrier> date_fin;  // none for the current period
  bool droits_payes = false;               // end-of-contract rights paid when it ended
};

// Art. D.86-11: earlier periods whose rights were not paid carry their seniority forward.
std::optional<DateCalendrier> date_debut_anciennete(std::span<const PeriodeAnciennete> periodes,
                                                    std::optional<DateCalendrier> a_la_date = std::nullopt);
double anciennete_reprise(std::span<const PeriodeAnciennete> periodes,
                          std::optional<DateCalendrier> a_la_date);

// ---- overtime

double taux_horaire(double salaire_mensuel, double heures_mois = HEURES_MOIS);

struct LigneHeuresSup {
  std::string cle;
  std::string libelle;
  double heures = 0.0;
  double taux_majoration = 0.0;
  double taux_horaire_majore = 0.0;  // not rounded
  double montant = 0.0;
};

struct MajorationsHeuresSup {
  double taux_horaire = 0.0;  // not rounded
  std::vector<LigneHeuresSup> lignes;
  double total = 0.0;
};

using HeuresParType = std::map<std::string, double, std::less<>>;

MajorationsHeuresSup majorations_heures_supplementaires(double salaire_mensuel,
                                                        const HeuresParType& heures_par_type,
                                                        double heures_mois = HEURES_MOIS);

}  // namespace solvenar
