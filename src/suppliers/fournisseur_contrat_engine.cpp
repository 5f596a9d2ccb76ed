/*
 * Turns a contract's entered state and dates into a label, a badge and an alert threshold. The
 * label and the badge normalise the state first and reach the dates, through `statut_periode`,
 * only when that state does not settle the answer. The day count and the alert threshold read the
 * end date alone, so a caller that wants no alert for a terminated contract must test the state
 * itself.
 */
#include "suppliers/fournisseur_contrat_engine.h"

#include <chrono>

#include "core/commun/texte.h"

namespace solvenar::fournisseur_contrat {

namespace {
int jours_entre(Date de, Date a) {
  return static_cast<int>((std::chrono::sys_days(a) - std::chrono::sys_days(de)).count());
}

// `actif` is left out, and so is any unknown state: for both, the dates decide what is displayed.
bool etat_prevaut(const std::string& etat) {
  return etat == ETAT_DRAFT || etat == ETAT_RESILIE || etat == ETAT_RENOUVELE;
}
}  // namespace

std::string etat_normalise(std::string_view etat) {
  std::string e = minuscules(rogner(etat));
  return e.empty() ? std::string(ETAT_ACTIF) : e;
}

std::string libelle_etat(std::string_view etat) {
  if (etat == ETAT_DRAFT) return "Brouillon";
  if (etat == ETAT_ACTIF) return "Actif";
  if (etat == ETAT_RESILIE) return "Résilié";
  if (etat == ETAT_RENOUVELE) return "Renouvelé";
  return std::string(etat);
}

// Both end dates belong to the period: on its last day a contract is not yet expired. With 90 days
// left it is `expire_bientot`, with 91 it is `actif`.
std::string statut_periode(const Contrat& c, Date d) {
  if (!c.date_debut || !c.date_fin) return std::string(STATUT_INDETERMINE);
  if (d < *c.date_debut) return std::string(STATUT_A_VENIR);
  if (d > *c.date_fin) return std::string(STATUT_EXPIRE);
  if (jours_entre(d, *c.date_fin) <= SEUILS_ALERTE_JOURS.front()) return std::string(STATUT_EXPIRE_BIENTOT);
  return std::string(STATUT_ACTIF);
}

std::string statut_affiche(const Contrat& c, Date d) {
  std::string etat = etat_normalise(c.etat_administratif);
  if (etat_prevaut(etat)) return libelle_etat(etat);
  std::string p = statut_periode(c, d);
  if (p == STATUT_A_VENIR) return "À venir";
  if (p == STATUT_ACTIF) return "Actif";
  if (p == STATUT_EXPIRE_BIENTOT) return "Expire bientôt";
  if (p == STATUT_EXPIRE) return "Expiré";
  return "Indéterminé";
}

std::optional<int> jours_avant_expiration(const Contrat& c, Date d) {
  if (!c.date_fin) return std::nullopt;
  int n = jours_entre(d, *c.date_fin);
  if (n < 0) return std::nullopt;
  return n;
}

std::optional<int> seuil_alerte_franchi(const Contrat& c, Date d) {
  auto jours = jours_avant_expiration(c, d);
  if (!jours) return std::nullopt;
  std::optional<int> r;
  // Relies on the thresholds being in descending order, so the last match is the smallest. With 20
  // days left, 90, 60 and 30 match and 15 does not: the result is 30.
  for (int seuil : SEUILS_ALERTE_JOURS)
    if (seuil >= *jours) r = seuil;
  return r;
}

bool contrat_expire(const Contrat& c, Date d) {
  return etat_normalise(c.etat_administratif) == ETAT_ACTIF && statut_periode(c, d) == STATUT_EXPIRE;
}

bool tous_les_contrats_actifs_sont_expires(const std::vector<Contrat>& contrats, Date d) {
  bool un_actif = false;
  for (const auto& c : contrats) {
    if (etat_normalise(c.etat_administratif) != ETAT_ACTIF) continue;
    un_actif = true;
    if (statut_periode(c, d) != STATUT_EXPIRE) return false;
  }
  // False without any active contract, so an empty list never counts as expired. An active
  // contract lacking a date is indeterminate and also prevents it.
  return un_actif;
}

std::string badge_classe(const Contrat& c, Date d) {
  std::string etat = etat_normalise(c.etat_administratif);
  if (etat == ETAT_DRAFT) return "brouillon";
  if (etat == ETAT_RESILIE) return "rejete";
  if (etat == ETAT_RENOUVELE) return "approuve";
  std::string p = statut_periode(c, d);
  if (p == STATUT_A_VENIR) return "en_attente";
  if (p == STATUT_ACTIF) return "approuve";
  if (p == STATUT_EXPIRE_BIENTOT) return "suspendu";
  if (p == STATUT_EXPIRE) return "rejete";
  return "brouillon";
}

}  // namespace solvenar::fournisseur_contrat
