// The preparer's validation of a pay period and its final close. The close is the
// one moment the payroll writes outside its lines: loan instalments, final
// settlements, the leave ledger, the paid-leave balance copy and the month's
// provisions, all committed together; a refusal leaves nothing stored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/db.h"

namespace solvenar {

enum class IssueValidation { introuvable, deja_cloturee, validee };
// From `brouillon`, or again from `valide_preparateur` (the later user and time
// replace the first); audits and commits.
IssueValidation valider_preparateur(db::Session& s, std::int64_t period_id, std::int64_t user_id);

struct ResultatCloture {
  enum Refus { aucun, introuvable, non_validee, deja_cloturee, separation, jours_travailles_nuls } refus = aucun;
  bool speciale = false;
  std::vector<std::string> jours_nuls;     // "matricule (name)" of the lines with no worked day
  std::vector<std::string> prets_au_dela;  // employees whose loan still runs past its schedule
};

// Closes a period validated by the preparer. The status change is the first
// write, so two simultaneous closes cannot both pass; every refusal rolls back.
ResultatCloture cloturer_periode(db::Session& s, std::int64_t period_id, const CompteConnecte& compte);

}  // namespace solvenar
