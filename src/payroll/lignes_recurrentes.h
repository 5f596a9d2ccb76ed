// Recurring payslip lines: the duplicate test and their application to the open
// pay period. Both add to the caller's transaction and never commit.
#pragma once
#include <cstdint>
#include <optional>

namespace solvenar {
struct LigneBulletinRecurrente;
namespace db {
class Session;
}

// Whether the employee has an active recurring line for the pay item, the line
// `exclure_ligne_id` left out; pending lines of the session count.
bool ligne_recurrente_deja_existante(db::Session& s, std::int64_t employee_id, std::int64_t rubrique_id,
                                     std::optional<std::int64_t> exclure_ligne_id = std::nullopt);

// Applies a recurring line just added (and flushed) at once to the latest
// monthly period unless it is closed: a free line on the employee's pay line,
// or, for an eligible employee without one, a new pay line carrying all the
// employee's active recurring lines; the pay line is then recomputed. Special
// periods are never touched. (Written in periodes_paie.cpp.)
void synchroniser_ligne_recurrente_periode_ouverte(db::Session& s, const LigneBulletinRecurrente& ligne);

}  // namespace solvenar
