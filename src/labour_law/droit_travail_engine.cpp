/*
 * Works out end-of-contract indemnities, notice days, retirement warnings, seniority and overtime
 * as free functions that keep no state between calls. The scale indemnity is the sum of the parts
 * returned by detail_bareme_anciennete, so a displayed breakdown and the total come from one
 * calculation. Seniority over several periods first finds the date it counts from, then measures
 * from there to the given date. Missing dates give an empty or zero result, while an impossible
 * date that reaches exiger_date_valide throws std::invalid_argument.
 */
#include "labour_law/droit_travail_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace solvenar {

namespace {

std::span<const TrancheFinContrat> tranches_ou_defaut(std::span<const TrancheFinContrat> tranches) {
  if (tranches.empty()) return TRANCHES_FIN_CONTRAT_DEFAUT;
  return tranches;
}

void exiger_date_valide(const DateCalendrier& d) {
  if (!d.ok()) throw std::invalid_argument("Date invalide.");
}

// The check comes first because the conversion itself accepts a day past the end of the month and
// rolls it over: 31 February 2023 would silently become 3 March 2023.
std::chrono::sys_days jour(const DateCalendrier& d) {
  exiger_date_valide(d);
  return std::chrono::sys_days{d};
}

}  // namespace

// ---- seniority-scale indemnity

std::vector<PartTrancheAnciennete> detail_bareme_anciennete(double anciennete_annees,
                                                            double salaire_moyen_mensuel,
                                                            std::span<const TrancheFinContrat> tranches) {
  std::vector<PartTrancheAnciennete> parts;
  // No part at all below the minimum seniority, so indemnite_bareme_anciennete then returns 0.
  if (anciennete_annees < ANCIENNETE_MINIMALE_INDEMNITE || salaire_moyen_mensuel == 0.0) return parts;
  double plancher = 0.0;
  // Tiers must come in ascending order of seuil_max, since each one starts where the last part
  // ended. With tiers ending at 5 and 10 years and 7.5 years of seniority, the parts are 0 to 5 (5
  // years) and 5 to 7.5 (2.5 years).
  for (const auto& t : tranches_ou_defaut(tranches)) {
    // A tier without seuil_max is open-ended and takes all the seniority that is left.
    const double haut = t.seuil_max ? std::min(anciennete_annees, *t.seuil_max) : anciennete_annees;
    if (haut > plancher) {
      const double annees = haut - plancher;
      parts.push_back({plancher, haut, annees, t.taux, annees * salaire_moyen_mensuel * t.taux});
      plancher = haut;
    }
    // This tier reaches the employee's seniority, so later tiers have nothing left to cover.
    if (t.seuil_max && *t.seuil_max >= anciennete_annees) break;
  }
  return parts;
}

double indemnite_bareme_anciennete(double anciennete_annees, double salaire_moyen_mensuel,
                                   std::span<const TrancheFinContrat> tranches) {
  double total = 0.0;
  for (const auto& part : detail_bareme_anciennete(anciennete_annees, salaire_moyen_mensuel, tranches))
    total += part.montant;
  return total;
}

double indemnite_precarite(double remuneration_totale_brute, std::optional<double> taux,
                           std::string_view cas_exclusion) {
  if (std::ranges::find(MOTIFS_SANS_PRECARITE, cas_exclusion) != MOTIFS_SANS_PRECARITE.end()) return 0.0;
  // Only a missing rate falls back to the default; an explicit rate of 0 is kept and gives 0.
  return r0(remuneration_totale_brute * taux.value_or(TAUX_PRECARITE_DEFAUT));
}

// ---- notice

std::optional<double> duree_preavis_jours(std::string_view statut_professionnel, std::string_view motif,
                                          const DureesPreavis& durees) {
  // Tested before the status, so gross misconduct gives 0 days even when the status is not filled
  // in.
  if (std::ranges::find(MOTIFS_SANS_PREAVIS, motif) != MOTIFS_SANS_PREAVIS.end()) return 0.0;
  if (statut_professionnel.empty()) return std::nullopt;
  // A non-empty table replaces the legal durations as a whole: a status it lacks gives no result
  // rather than the legal figure.
  if (durees.empty()) return preavis_legal_jours(statut_professionnel);
  const auto it = durees.find(statut_professionnel);
  if (it == durees.end()) return std::nullopt;
  return it->second;
}

// ---- age and retirement

std::optional<int> age_annees(std::optional<DateCalendrier> date_naissance,
                              std::optional<DateCalendrier> a_la_date) {
  if (!date_naissance || !a_la_date) return std::nullopt;
  exiger_date_valide(*date_naissance);
  exiger_date_valide(*a_la_date);
  int age = static_cast<int>(a_la_date->year()) - static_cast<int>(date_naissance->year());
  const auto mois_jour = [](const DateCalendrier& d) {
    return std::pair{static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())};
  };
  // The birthday has not come round yet in the final year. Born 15 June 1964, a person is 59 on 14
  // June 2024 and 60 the next day. Someone born on 29 February gains the year on 1 March in common
  // years.
  if (mois_jour(*a_la_date) < mois_jour(*date_naissance)) --age;
  return age;
}

ControleRetraite controle_retraite(std::optional<DateCalendrier> date_naissance,
                                   std::optional<DateCalendrier> date_fin_contrat) {
  if (!date_naissance)
    return {std::nullopt,
            "Date de naissance non renseignée : l'âge de départ à la retraite (Art. L.60) ne peut pas "
            "être vérifié."};
  const auto age = age_annees(date_naissance, date_fin_contrat);
  // Without an end date there is no age to check, hence nothing to warn about.
  if (!age) return {std::nullopt, std::nullopt};
  // Both bounds are strict, so an age equal to AGE_RETRAITE or to AGE_RETRAITE_MAXIMUM raises no
  // warning.
  if (*age < AGE_RETRAITE)
    return {age, fmt::format("Départ à la retraite à {} ans, avant l'âge légal de {} ans (Art. L.60). "
                             "Vérifiez le motif de fin de contrat.",
                             *age, AGE_RETRAITE)};
  if (*age > AGE_RETRAITE_MAXIMUM)
    return {age, fmt::format("Départ à la retraite à {} ans : l'Art. L.60 limite la poursuite des "
                             "relations de travail à {} ans.",
                             *age, AGE_RETRAITE_MAXIMUM)};
  return {age, std::nullopt};
}

// ---- seniority

double anciennete_annees_depuis(std::optional<DateCalendrier> date_debut,
                                std::optional<DateCalendrier> a_la_date) {
  if (!date_debut || !a_la_date) return 0.0;
  const auto jours = (jour(*a_la_date) - jour(*date_debut)).count();
  // From 1 January 2020 to 1 January 2024 there are 1461 days, which makes exactly 4.0 years. An
  // end before the start is brought up to 0.
  return std::max(0.0, static_cast<double>(jours) / 365.25);
}

std::optional<DateCalendrier> date_debut_anciennete(std::span<const PeriodeAnciennete> periodes,
                                                    std::optional<DateCalendrier> /*a_la_date*/) {
  if (periodes.empty()) return std::nullopt;
  std::vector<const PeriodeAnciennete*> triees;
  triees.reserve(periodes.size());
  for (const auto& p : periodes) triees.push_back(&p);
  // Periods may arrive in any order; pointers are sorted so that the caller's data stays
  // untouched.
  std::ranges::stable_sort(triees, {}, [](const PeriodeAnciennete* p) { return jour(p->date_debut); });
  DateCalendrier debut = triees.back()->date_debut;
  // Walks back from the latest period, whose own start always counts, and stops at the first one
  // already paid. With starts in 2010 (paid), 2015 (unpaid) and 2020, the result is 2015; if 2015
  // were the paid one, it would be 2020, even with 2010 unpaid.
  for (auto it = triees.rbegin() + 1; it != triees.rend(); ++it) {
    if ((*it)->droits_payes) break;
    debut = (*it)->date_debut;
  }
  return debut;
}

double anciennete_reprise(std::span<const PeriodeAnciennete> periodes,
                          std::optional<DateCalendrier> a_la_date) {
  const auto debut = date_debut_anciennete(periodes, a_la_date);
  if (!debut) return 0.0;
  return anciennete_annees_depuis(debut, a_la_date);
}

// ---- overtime

double taux_horaire(double salaire_mensuel, double heures_mois) {
  if (salaire_mensuel == 0.0 || heures_mois == 0.0) return 0.0;
  return salaire_mensuel / heures_mois;
}

MajorationsHeuresSup majorations_heures_supplementaires(double salaire_mensuel,
                                                        const HeuresParType& heures_par_type,
                                                        double heures_mois) {
  MajorationsHeuresSup r;
  r.taux_horaire = taux_horaire(salaire_mensuel, heures_mois);
  double somme = 0.0;
  // Going through the table rather than the caller's map fixes the order of the lines and ignores
  // keys the table does not know.
  for (const auto& type : TYPES_HEURES_SUP) {
    const auto it = heures_par_type.find(type.cle);
    const double heures = it == heures_par_type.end() ? 0.0 : it->second;
    if (heures == 0.0) continue;
    LigneHeuresSup ligne;
    ligne.cle = type.cle;
    ligne.libelle = type.libelle;
    ligne.heures = heures;
    ligne.taux_majoration = type.majoration;
    ligne.taux_horaire_majore = r.taux_horaire * (1 + type.majoration);
    // Computed from the unrounded hourly rate, then rounded line by line. The total adds these
    // rounded amounts, so it agrees with the lines shown. Ten hours at 1000 with a 0.15 surcharge
    // give 11500.
    ligne.montant = r0(heures * r.taux_horaire * (1 + type.majoration));
    somme += ligne.montant;
    r.lignes.push_back(std::move(ligne));
  }
  r.total = r0(somme);
  return r;
}

}  // namespace solvenar
