/*
 * Holds callbacks about pay periods and passes each question to the matching one, so leave code
 * needs no payroll types. While a callback is not set, its question gets a neutral answer: no
 * date, false or an empty map.
 */
#include "leave/periodes_paie_connues.h"

namespace solvenar {

namespace {
// A local static is built on first use, so registration does not depend on initialisation order
// between files.
PeriodesPaieConnues& connues() {
  static PeriodesPaieConnues p;
  return p;
}
}  // namespace

void faire_connaitre_periodes_paie(PeriodesPaieConnues periodes) {
  connues() = std::move(periodes);
}

std::optional<Date> debut_derniere_periode_paie(db::Session& s) {
  auto& f = connues().debut_derniere;
  return f ? f(s) : std::nullopt;
}

std::optional<Date> debut_derniere_periode_paie_ouverte(db::Session& s) {
  auto& f = connues().debut_derniere_ouverte;
  return f ? f(s) : std::nullopt;
}

bool periode_paie_cloturee_sur(db::Session& s, Date debut, Date fin) {
  auto& f = connues().cloturee_sur;
  return f && f(s, debut, fin);
}

std::map<std::int64_t, double> soldes_cp_apres_paie(db::Session& s, Date premier) {
  auto& f = connues().soldes_cp_apres_paie;
  return f ? f(s, premier) : std::map<std::int64_t, double>{};
}

}  // namespace solvenar
