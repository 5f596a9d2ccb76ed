// A workbook import's batch between its analysis and its confirmation: shown while in
// preview, then left once by a conditional update, so of two confirmations or
// cancellations sent together one writes and the other is told it came too late.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "core/audit.h"
#include "core/db.h"
#include "core/http.h"

namespace solvenar {

inline constexpr const char* MESSAGE_IMPORT_DEJA_TRAITE = "Cet import a déjà été traité.";

// The batch still in preview (404 when none; the refusal once it left it).
template <class Lot>
std::variant<Response, Lot> lot_en_apercu(Request& rq, std::int64_t id, const std::string& url_import) {
  auto b = rq.db().find<Lot>(id);
  if (!b) return not_found();
  if (b->statut != "apercu") return rq.refuse("warning", rq.t(MESSAGE_IMPORT_DEJA_TRAITE), url_import);
  return *b;
}

// Cancels a batch still in preview (nothing of its rows was written yet). `table` is the
// batches' table, named by the caller's code, never by the request.
template <class Lot>
Response annuler_lot_en_apercu(Request& rq, std::int64_t id, const std::string& table,
                               const std::string& entite, const std::string& action_audit,
                               const std::string& url_import) {
  auto t = lot_en_apercu<Lot>(rq, id, url_import);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  db::Session& s = rq.db();
  if (s.execute("UPDATE " + table + " SET statut = 'annule' WHERE id = ? AND statut = 'apercu'", {id}) != 1) {
    s.rollback();
    return rq.refuse("warning", rq.t(MESSAGE_IMPORT_DEJA_TRAITE), url_import);
  }
  log_action(s, action_audit, entite, std::to_string(id));
  s.commit();
  rq.flash("success", rq.t("Import annulé — aucune donnée n'a été écrite."));
  return redirect(url_import);
}

}  // namespace solvenar
