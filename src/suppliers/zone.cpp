#include "suppliers/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "core/db.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&FournisseurType::table(), &FournisseurCategorie::table(), &Fournisseur::table(),
                     &DelaiPaiementReferentiel::table(), &FournisseurContrat::table(),
                     &FournisseurReactivationHistorique::table(), &FournisseurAgrement::table(),
                     &FournisseurImportBatch::table(), &FournisseurCompteBancaire::table()});
  declarer_module(rangs::modules::fournisseurs, "fournisseurs", "Fournisseurs");
  declarer_type_document_approbation({"fournisseur_compte_bancaire", "fournisseur_comptes_bancaires",
                                      "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
}
}  // namespace

Zone zone_fournisseurs() {
  return {"suppliers", declarer, nullptr};
}

}  // namespace solvenar
