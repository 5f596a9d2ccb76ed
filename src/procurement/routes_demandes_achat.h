#pragma once
#include "core/db.h"
#include "procurement/achats_records.h"

namespace solvenar {
class App;

// The official copy of a request being approved, built and stored inside the deciding
// transaction, its name recorded on the request (the caller commits).
void archiver_pdf_officiel_demande(db::Session& s, const DemandeAchat& d);

// The purchase request pages on the approval circuit: list, form, lines and their shares,
// attachments, submission, decisions of the steps and of the budget holders, cancellation, and
// the live and official PDFs.
void enregistrer_routes_demandes_achat(App& app);

}  // namespace solvenar
