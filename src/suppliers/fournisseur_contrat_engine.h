// A supplier contract's period status and expiry alert, read from its dates on
// a reference day; the entered state always prevails over the dates. Plain
// values in and out: no records, no clock (the caller passes the day).
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace solvenar::fournisseur_contrat {

// Entered states.
inline constexpr std::string_view ETAT_DRAFT = "draft";
inline constexpr std::string_view ETAT_ACTIF = "actif";
inline constexpr std::string_view ETAT_RESILIE = "resilie";
inline constexpr std::string_view ETAT_RENOUVELE = "renouvele";

// Period statuses, computed from the dates.
inline constexpr std::string_view STATUT_A_VENIR = "a_venir";
inline constexpr std::string_view STATUT_ACTIF = "actif";
inline constexpr std::string_view STATUT_EXPIRE_BIENTOT = "expire_bientot";
inline constexpr std::string_view STATUT_EXPIRE = "expire";
inline constexpr std::string_view STATUT_INDETERMINE = "indetermine";

// Days before the end, nearest last; the first also opens `expire_bientot`.
inline constexpr std::array<int, 5> SEUILS_ALERTE_JOURS = {90, 60, 30, 15, 7};

// What the rules read of a contract.
struct Contrat {
  std::optional<Date> date_debut;
  std::optional<Date> date_fin;
  std::string etat_administratif;  // as stored: trimmed and lowered here, empty counts as `actif`
};

// The entered state trimmed and in lower case, `actif` when empty.
std::string etat_normalise(std::string_view etat);
// "Brouillon", "Actif", "Résilié", "Renouvelé"; the state itself when unknown.
std::string libelle_etat(std::string_view etat);

std::string statut_periode(const Contrat& c, Date d);
// The entered state's label for draft, terminated and renewed; else the period status's.
std::string statut_affiche(const Contrat& c, Date d);
// Days from `d` to the end, none without an end or once it has passed.
std::optional<int> jours_avant_expiration(const Contrat& c, Date d);
// The nearest threshold reached, none beyond 90 days or after the end.
std::optional<int> seuil_alerte_franchi(const Contrat& c, Date d);
// Entered as active and past its end.
bool contrat_expire(const Contrat& c, Date d);
// Some contract entered as active, and every such contract expired.
bool tous_les_contrats_actifs_sont_expires(const std::vector<Contrat>& contrats, Date d);
// The shared status badge style of the contract on `d`.
std::string badge_classe(const Contrat& c, Date d);

}  // namespace solvenar::fournisseur_contrat
