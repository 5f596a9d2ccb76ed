#pragma once

namespace solvenar {
class App;

// The payment request pages: creation from an invoice, the request's page on the approval
// circuit (save, checklist and submission, decisions, cancellation, PDF) and the payment.
void enregistrer_routes_demandes_paiement(App& app);

}  // namespace solvenar
