/*
 * Checks an employee's contract and allowance before saving, and draws matricules. The checks
 * return the message to show, or nothing when the value is accepted, and write nothing themselves.
 * The allowance check exists in two forms: one reads the current holders from the database, the
 * other takes a list already read. Matricules come from a NumerotationMatricule, which is loaded
 * once and then keeps the largest number in memory.
 */
#include "hr/employes_regles.h"

#include <algorithm>
#include <cmath>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "labour_law/chiffres_legaux.h"

namespace solvenar {

namespace {
// Signed: negative when b falls before a.
long long jours_entre(Date a, Date b) {
  return (std::chrono::sys_days{b} - std::chrono::sys_days{a}).count();
}

// The refusal of an amount outside the allowed ones.
std::optional<std::string> montant_indemnite_refuse(double valeur) {
  // Compared exactly, without tolerance, so an amount a fraction away from an allowed one is
  // refused.
  const auto& permis = MONTANTS_AUTORISES_INDEMNITE_RESPONSABILITE;
  if (std::find(permis.begin(), permis.end(), valeur) != permis.end()) return std::nullopt;
  std::string montants;
  for (double m : permis) montants += (montants.empty() ? "" : " ou ") + montant_espaces(m);
  return remplir(
      t("Indemnité de responsabilité : seuls les montants suivants sont autorisés : {montants} FCFA/mois."),
      {{"montants", montants}});
}
}  // namespace

// Rounds to a whole number before grouping, so decimals never reach the text.
std::string montant_espaces(double montant, char separateur) {
  // A half goes away from zero here (2.5 -> 3), as the form has always shown it.
  return entier_groupe(std::round(montant), std::string_view(&separateur, 1));
}

// The rules run from the most basic to the most specific and the first one broken is returned. The
// dates are checked before the length is computed, so the number of days is at least 1 from there
// on.
std::optional<std::string> _valider_duree_cdd(const std::string& type_contrat, Date date_embauche,
                                              std::optional<Date> date_fin_contrat,
                                              bool cdd_ouvrage_determine,
                                              std::optional<int> nombre_renouvellements_cdd) {
  if (type_contrat != "CDD") return std::nullopt;
  if (!date_fin_contrat)
    return t("Un contrat à durée déterminée (CDD) doit avoir une date de fin de contrat renseignée.");
  if (*date_fin_contrat <= date_embauche)
    return t("La date de fin de contrat doit être postérieure à la date d'embauche.");
  // An unknown number of renewals counts as none.
  int renouvellements = nombre_renouvellements_cdd.value_or(0);
  // This kind of contract leaves here in both cases, so neither the maximum length nor the renewal
  // limit below applies to it.
  if (cdd_ouvrage_determine) {
    if (renouvellements == 0) return std::nullopt;
    return t(
        "Un contrat pour ouvrage ou tâche déterminé(e) n'est pas renouvelable (Art. L.21 du Code du travail) "
        ": le "
        "nombre de renouvellements doit rester à 0.");
  }
  // The limit itself is allowed: from 1 January 2023 to 31 December 2024 is 730 days and passes,
  // while an end on 1 January 2025 gives 731 and is refused. Likewise two renewals pass and a
  // third is refused.
  long long jours = jours_entre(date_embauche, *date_fin_contrat);
  if (jours > DUREE_MAX_CDD_JOURS)
    return remplir(
        t("Durée du CDD ({jours} jours) supérieure au maximum légal de 2 ans (730 jours) prévu par l'Art. "
          "L.21 du Code du travail. Au-delà, le contrat doit être un CDI, sauf s'il s'agit d'un contrat pour "
          "ouvrage ou tâche déterminé(e) (case à cocher ci-dessus)."),
        {{"jours", std::to_string(jours)}});
  if (renouvellements > MAX_RENOUVELLEMENTS_CDD)
    return remplir(
        t("Ce CDD a été renouvelé {n} fois : au-delà de {max} renouvellements, l'Art. L.20 du Code du "
          "travail impose la requalification en CDI de plein droit."),
        {{"n", std::to_string(renouvellements)}, {"max", std::to_string(MAX_RENOUVELLEMENTS_CDD)}});
  return std::nullopt;
}

std::optional<std::string> _valider_indemnite_responsabilite(db::Session& s, double nouvelle_valeur,
                                                             std::optional<std::int64_t> emp_id_actuel) {
  // The holders are read only when the amount itself is allowed and not zero.
  if (auto refus = montant_indemnite_refuse(nouvelle_valeur)) return refus;
  // Zero takes no place among the holders, so it passes even when the maximum is reached.
  if (nouvelle_valeur == 0) return std::nullopt;
  return _valider_indemnite_responsabilite(nouvelle_valeur,
                                           titulaires_indemnite_responsabilite(s, emp_id_actuel));
}

std::vector<std::string> titulaires_indemnite_responsabilite(db::Session& s,
                                                             std::optional<std::int64_t> emp_id_actuel) {
  std::vector<db::Param> p = {true};
  std::string sql = "SELECT prenom_nom, indemnite_responsabilite FROM employees WHERE actif = ?";
  // The employee being edited is left out, so that saving a holder again does not count them
  // against themselves.
  if (emp_id_actuel) {
    sql += " AND id <> ?";
    p.push_back(*emp_id_actuel);
  }
  std::vector<std::string> titulaires;
  // The amount is decrypted row by row, since the query cannot compare an encrypted value with
  // zero. The order by id keeps the names in the same order from one message to the next.
  for (auto& l : s.lignes(sql + " ORDER BY id", p)) {
    FloatChiffre montant;
    db::Conv<FloatChiffre>::depuis(montant, l[1], db::chiffre());
    if (static_cast<double>(montant) > 0) titulaires.push_back(l[0].en_texte());
  }
  return titulaires;
}

std::optional<std::string> _valider_indemnite_responsabilite(double nouvelle_valeur,
                                                             const std::vector<std::string>& titulaires) {
  // Checked here too, because this form is also called directly with a list read earlier.
  if (auto refus = montant_indemnite_refuse(nouvelle_valeur)) return refus;
  if (nouvelle_valeur == 0) return std::nullopt;
  // The list must not include the employee being checked: a place is free only while it is shorter
  // than the maximum.
  if (static_cast<int>(titulaires.size()) < MAX_BENEFICIAIRES_INDEMNITE_RESPONSABILITE) return std::nullopt;
  std::string noms;
  for (auto& n : titulaires) noms += (noms.empty() ? "" : ", ") + n;
  return remplir(
      t("Indemnité de responsabilité déjà attribuée au maximum autorisé ({max} personnes) : {noms}. "
        "Retirez-la d'un autre employé avant d'en attribuer une nouvelle."),
      {{"max", std::to_string(MAX_BENEFICIAIRES_INDEMNITE_RESPONSABILITE)}, {"noms", noms}});
}

NumerotationMatricule NumerotationMatricule::charger(db::Session& s) {
  Organisation org = Organisation::get(s);
  NumerotationMatricule n;
  // Both must be set before the first call to noter, which strips them from each matricule.
  n.prefixe = rogner(org.matricule_prefixe.value_or(""), " \t\r\n");
  n.suffixe = rogner(org.matricule_suffixe.value_or(""), " \t\r\n");
  for (auto& l : s.lignes("SELECT matricule FROM employees WHERE matricule IS NOT NULL AND matricule <> ''"))
    n.noter(l[0].en_texte());
  // The setting can only raise the numbering. With 57 in use and a setting of 100, the largest
  // becomes 99 and the next drawn is 100; with 120 in use the setting is ignored and 121 comes
  // next.
  if (org.matricule_prochain_numero && *org.matricule_prochain_numero > n.plus_grand)
    n.plus_grand = *org.matricule_prochain_numero - 1;
  return n;
}

// Takes the number out of a matricule and raises the largest if needed. With the prefix "EMP-",
// "EMP-0042" gives 42. The prefix and suffix are removed only when present, so a bare "50" counts
// as well; whatever is not purely digits after that is ignored.
void NumerotationMatricule::noter(std::string m) {
  if (!prefixe.empty() && m.rfind(prefixe, 0) == 0) m = m.substr(prefixe.size());
  if (!suffixe.empty() && m.size() >= suffixe.size() &&
      m.compare(m.size() - suffixe.size(), suffixe.size(), suffixe) == 0)
    m = m.substr(0, m.size() - suffixe.size());
  // Longer numbers cannot come from this numbering (the column holds 20 characters).
  if (m.empty() || m.size() > 18 ||
      !std::all_of(m.begin(), m.end(), [](unsigned char c) { return std::isdigit(c); }))
    return;
  // At most 18 digits reach this line, which a long long holds, so stoll cannot overflow.
  plus_grand = std::max(plus_grand, std::stoll(m));
}

// Numbers are written without leading zeros: after "EMP-0042" comes "EMP-43". The counter moves at
// each draw, so one object does not give the same number twice.
std::string NumerotationMatricule::suivant() {
  std::string m = prefixe + std::to_string(plus_grand + 1) + suffixe;
  ++plus_grand;
  return m;
}

// Reads the whole numbering again at each call and reserves nothing: until the new employee is
// stored, another call returns the same matricule.
std::string _generer_matricule(db::Session& s) {
  return NumerotationMatricule::charger(s).suivant();
}

// A fraction, not completed years: 5114 days give about 14.001. Negative if the birth date is
// after the hire date.
double age_a_l_embauche(Date date_naissance, Date date_embauche) {
  return static_cast<double>(jours_entre(date_naissance, date_embauche)) / 365.25;
}

}  // namespace solvenar
