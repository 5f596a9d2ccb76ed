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

#include "core/arrondis.h"
#include "labour_law/chiffres_legaux.h"

namespace solvenar {

inline constexpr std::array<std::string_view, 4> MOTIFS_SANS_PRECARITE{"refus_cdi", "rupture_travailleur",
                                                                       "faute_lourde", "exclu_l20"};
inline constexpr std::array<std::string_view, 1> MOTIFS_SANS_PREAVIS{"Licenciement Faute Lourde"};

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

// Rounded; 0 in the four exclusion cases. No rate given means TAUX_PRECARITE_DEFAUT.
double indemnite_precarite(double remuneration_totale_brute, std::optional<double> taux = std::nullopt,
                           std::string_view cas_exclusion = {});

// ---- notice

using DureesPreavis = std::map<std::string, double, std::less<>>;

// 0 for gross misconduct; none for an empty or unknown status, so that no notice is made up. No
// durations given means the legal ones.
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
