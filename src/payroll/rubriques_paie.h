// The pay items of the reference lists: which of them the engine computes or a
// payslip uses, the creation of a free item, its base flags and its deletion.
// A write adds its rows and its audit row to the session and never commits; a
// refusal writes nothing. The page (routes_listes_paie) turns refusals into messages.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/db.h"
#include "payroll/paie_records.h"

namespace solvenar {

// Keys the list never shows: their amounts are entered on the employee's file.
inline constexpr std::string_view CLES_RUBRIQUES_MASQUEES[] = {"indemnite_transport", "indemnite_caisse"};

// A key of the items the pay engine computes itself.
bool rubrique_du_moteur(const std::string& cle);
// Items some free payslip line uses.
std::set<std::int64_t> rubriques_utilisees(db::Session& s);

// `r` as typed (label, category, limit, flags); takes its key and rank.
enum class RefusRubrique { aucun, libelle_pris, cle_prise };
RefusRubrique ajouter_rubrique(db::Session& s, RubriquePaieConfig& r);

// The bases the item's amounts enter.
void maj_deductibilite(db::Session& s, RubriquePaieConfig& r, bool inps_amo, bool its, bool tl_cfe);

// What keeps an item from being deleted, before the shared rule's references.
enum class RefusSuppressionRubrique { aucun, moteur, utilisee };
RefusSuppressionRubrique refus_suppression_rubrique(db::Session& s, const RubriquePaieConfig& r);

}  // namespace solvenar
