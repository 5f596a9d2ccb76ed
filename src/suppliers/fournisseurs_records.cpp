/*
 * Binds the supplier records to their tables and works out a supplier's current state from its
 * history rows. The main account and the agreements in force are queried on each call rather than
 * stored on the supplier. compte_principal depends on what approuver writes: the status, the
 * decision time and the retirement of earlier main accounts. No method commits, so the caller's
 * transaction decides when changes last.
 */
#include "suppliers/fournisseurs_records.h"

#include <set>

#include "core/codes_sequentiels.h"

namespace solvenar {

// Types and categories share one column list, so a column added to it must exist in both tables.
SOLVENAR_TABLE(FournisseurType, "fournisseur_types", SOLVENAR_FOURNISSEUR_REFERENTIEL)
SOLVENAR_TABLE(FournisseurCategorie, "fournisseur_categories", SOLVENAR_FOURNISSEUR_REFERENTIEL)
SOLVENAR_TABLE(Fournisseur, "fournisseurs", SOLVENAR_FOURNISSEUR,
               // Undated contracts last on both databases (PostgreSQL would put NULL first).
               db::relation("contrats", "fournisseur_contrats", "fournisseur_id", false,
                            "date_debut IS NULL, date_debut DESC, id DESC"),
               db::relation("reactivations", "fournisseur_reactivations", "fournisseur_id", false,
                            "cree_le DESC, id DESC"),
               db::relation("agrements", "fournisseur_agrements", "fournisseur_id", false,
                            "cree_le DESC, id DESC"),
               db::relation("comptes_bancaires", "fournisseur_comptes_bancaires", "fournisseur_id", false,
                            "cree_le DESC, id DESC"))
SOLVENAR_TABLE(DelaiPaiementReferentiel, "delais_paiement", SOLVENAR_DELAI_PAIEMENT)
SOLVENAR_TABLE(FournisseurContrat, "fournisseur_contrats", SOLVENAR_FOURNISSEUR_CONTRAT)
SOLVENAR_TABLE(FournisseurReactivationHistorique, "fournisseur_reactivations",
               SOLVENAR_FOURNISSEUR_REACTIVATION)
SOLVENAR_TABLE(FournisseurAgrement, "fournisseur_agrements", SOLVENAR_FOURNISSEUR_AGREMENT)
SOLVENAR_TABLE(FournisseurImportBatch, "fournisseur_import_batches", SOLVENAR_FOURNISSEUR_IMPORT_BATCH)
SOLVENAR_TABLE(FournisseurCompteBancaire, "fournisseur_comptes_bancaires",
               SOLVENAR_FOURNISSEUR_COMPTE_BANCAIRE)

std::string Fournisseur::prochain_code(db::Session& s) {
  // The import asks for this code once and continues the series with its own code_numero; prefix
  // and width must stay the same in both.
  return code_suivant(s, "fournisseurs", "F", 4);
}

// Keeps the two fields in step. The comparison is exact, so "Actif" with a capital would leave the
// supplier inactive.
void Fournisseur::definir_statut(const std::string& nouveau) {
  statut = nouveau;
  actif = nouveau == "actif";
}

// Days on the reference entry win; the supplier's own figure counts only when that entry has none.
// With 30 and 45 the result is 30, with null and 45 it is 45, and 0 when neither is set or the
// entry isn't found.
int Fournisseur::delai_paiement_jours(db::Session& s) const {
  if (!delai_paiement_id) return 0;
  auto d = s.find<DelaiPaiementReferentiel>(*delai_paiement_id);
  if (!d) return 0;
  if (d->jours) return *d->jours;
  return delai_paiement_jours_personnalise.value_or(0);
}

// A version proposed as principal doesn't count until approved. The latest decision wins, then the
// highest id.
std::optional<FournisseurCompteBancaire> Fournisseur::compte_principal(db::Session& s) const {
  return s.query<FournisseurCompteBancaire>()
      .where("fournisseur_id = ? AND principal = ? AND statut = ?", {id, true, "approuve"})
      .order_by("decide_le DESC, id DESC")
      .first();
}

// Rows come newest first and the set accepts a category once, so only its latest row is kept: of
// two rows for category 3, the older is dropped.
std::vector<FournisseurAgrement> Fournisseur::agrements_en_vigueur(db::Session& s) const {
  std::vector<FournisseurAgrement> r;
  std::set<std::int64_t> vues;
  for (auto& a : s.enfants<FournisseurAgrement>("fournisseur_id", id, "cree_le DESC, id DESC"))
    if (vues.insert(a.categorie_id).second) r.push_back(a);
  return r;
}

// Needs a version already stored, as the final update goes by id. Approving one that isn't
// principal leaves the other accounts untouched.
void FournisseurCompteBancaire::approuver(db::Session& s, std::optional<std::int64_t> approbateur_id) {
  Date jour = aujourdhui();
  // Every other current main account retires, so that none is left beside
  // the new one whatever was stored before.
  if (principal)
    s.execute(
        "UPDATE fournisseur_comptes_bancaires SET principal = ?, actif = ?, date_fin = ? "
        "WHERE fournisseur_id = ? AND principal = ? AND statut = ? AND id <> ?",
        {false, false, jour, fournisseur_id, true, "approuve", id});
  statut = "approuve";
  actif = true;
  // An effective date already given is kept; today's date only fills a gap.
  if (!date_effet) date_effet = jour;
  approuve_par_id = approbateur_id;
  decide_le = maintenant_utc();
  // Writes the decision columns alone, so other fields changed on the object aren't saved here.
  s.execute(
      "UPDATE fournisseur_comptes_bancaires SET statut = ?, actif = ?, date_effet = ?, approuve_par_id = ?, "
      "decide_le = ? WHERE id = ?",
      {statut, actif, date_effet, approuve_par_id, decide_le, id});
}

}  // namespace solvenar
