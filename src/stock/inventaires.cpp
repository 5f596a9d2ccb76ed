/*
 * Compares counted quantities with theoretical ones and turns the gaps into stock adjustments
 * within the approval circuit. Submission is held back until each line is counted and its gap, if
 * there is one, is justified and verified. Approval refreshes the theoretical quantities from the
 * ledger and stores them before writing adjustments. Cancellation relies on those stored values,
 * so it is meaningful only after the approval step has run.
 */
#include "stock/inventaires.h"

#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/i18n.h"

namespace solvenar {

namespace {
// Ordering by id keeps the line order stable, so the same inventory reports the same first refusal
// each time.
std::vector<InventaireLigne> lignes_de(db::Session& s, std::int64_t inventaire_id) {
  return s.query<InventaireLigne>().where("inventaire_id = ?", {inventaire_id}).order_by("id").all();
}

// A justification made only of blanks counts as missing.
bool justifiee(const InventaireLigne& l) {
  return l.justification_ecart && !rogner(*l.justification_ecart).empty();
}

// The caller supplies the signed quantity, the reference that tells an adjustment from its
// reversal, and the time, so that the movements of one operation share a single timestamp.
StockMouvement ajustement(const InventaireLigne& l, std::int64_t magasin_id, double quantite,
                          const char* reference, std::int64_t auteur_id, Horodatage quand) {
  StockMouvement m;
  m.article_id = l.article_id;
  m.magasin_id = magasin_id;
  m.type_mouvement = "ajustement_inventaire";
  m.quantite_signee = quantite;
  m.date_mouvement = quand;
  m.reference_document_type = reference;
  m.reference_document_id = l.inventaire_id;
  m.cree_par_id = auteur_id;
  return m;
}
}  // namespace

// Works on the theoretical quantity stored in the line, not on a fresh balance. A line with no gap
// needs neither justification nor verification: theoretical 10 and counted 10 passes, while
// counted 8 needs both.
std::optional<std::string> refus_soumission_inventaire(db::Session& s, std::int64_t inventaire_id) {
  for (const auto& l : lignes_de(s, inventaire_id)) {
    auto article = s.find<Article>(l.article_id);
    std::string designation = article ? article->designation : "?";
    // Tests for presence, not value: a count of 0 is a valid answer and goes on to the gap test.
    if (!l.quantite_comptee)
      return remplir("Le comptage de « {article} » n'est pas renseigné.", {{"article", designation}});
    if (ecart_inventaire(l.quantite_comptee, l.quantite_theorique) == 0) continue;
    if (!justifiee(l))
      return remplir("L'écart constaté sur « {article} » doit être justifié avant soumission.",
                     {{"article", designation}});
    if (!l.verifie_par_id)
      return remplir(
          "L'écart constaté sur « {article} » doit être vérifié par une seconde personne avant soumission.",
          {{"article", designation}});
  }
  return std::nullopt;
}

// Suppose 10 was stored, 8 was counted and the ledger now says 9. The line is updated to 9 and the
// adjustment is -1, leaving 8 in the warehouse; using the old 10 would have written -2 and left 7.
void ajuster_inventaire(db::Session& s, std::int64_t inventaire_id, std::int64_t auteur_id) {
  auto inv = s.find<Inventaire>(inventaire_id);
  if (!inv) return;
  auto quand = maintenant_utc();
  std::vector<StockMouvement> mouvements;
  for (auto& l : lignes_de(s, inventaire_id)) {
    // Stock that moved since the line was added is part of what was counted.
    double theorique = StockMouvement::solde(s, l.article_id, inv->magasin_id);
    // The stored value must match the one used for the gap, since contre_passer_inventaire
    // recomputes the gap from it.
    if (theorique != l.quantite_theorique)
      s.execute("UPDATE inventaire_lignes SET quantite_theorique = ? WHERE id = ?", {theorique, l.id});
    double ecart = ecart_inventaire(l.quantite_comptee, theorique);
    if (ecart != 0)
      mouvements.push_back(ajustement(l, inv->magasin_id, ecart, TYPE_INVENTAIRE, auteur_id, quand));
  }
  // Inserted after the loop, so the balances read above do not include this inventory's own
  // adjustments.
  s.insert_all(mouvements);
}

// Negates the gap recomputed from the stored quantities: stored 9 and counted 8 gave -1, so +1 is
// written. Reading the ledger again would not work, because after approval it already equals the
// count and the gap would be 0.
void contre_passer_inventaire(db::Session& s, std::int64_t inventaire_id, std::int64_t auteur_id) {
  auto inv = s.find<Inventaire>(inventaire_id);
  if (!inv) return;
  auto quand = maintenant_utc();
  std::vector<StockMouvement> mouvements;
  for (const auto& l : lignes_de(s, inventaire_id)) {
    double ecart = ecart_inventaire(l.quantite_comptee, l.quantite_theorique);
    if (ecart == 0) continue;
    auto m = ajustement(l, inv->magasin_id, -ecart, "inventaire_annulation", auteur_id, quand);
    m.commentaire = "Annulation d'un inventaire déjà approuvé (contre-passe l'ajustement)";
    mouvements.push_back(std::move(m));
  }
  s.insert_all(mouvements);
}

CircuitDocument circuit_inventaire() {
  CircuitDocument c;
  c.type_cle = TYPE_INVENTAIRE;
  c.table = "inventaires";
  c.scope_numero = TYPE_INVENTAIRE;
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<InventaireLigne>().where("inventaire_id = ?", {d.id}).count();
  };
  // Never forceable, by any role; the refusal changes nothing, not even the audit trail.
  c.controles_bloquants = [](db::Session& s, const EnteteDocument& d) {
    auto refus = refus_soumission_inventaire(s, d.id);
    return refus ? std::vector<std::string>{*refus} : std::vector<std::string>{};
  };
  c.auditer_refus_bloquants = false;
  // Approval and cancellation run the two functions as a pair, with the acting account recorded as
  // the author of the movements.
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    ajuster_inventaire(s, d.id, compte.id);
  };
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    contre_passer_inventaire(s, d.id, compte.id);
  };
  auto& p = c.phrases;
  p.creee = "Inventaire enregistré en brouillon.";
  p.verrouillee = "Cet inventaire est verrouillé (soumis ou traité) : modification impossible.";
  p.verrouillee_lignes = "Cet inventaire est verrouillé : impossible de modifier les articles.";
  p.mise_a_jour = "Inventaire mis à jour.";
  p.deja_soumise = "Cet inventaire est déjà soumis ou traité.";
  p.sans_ligne = "Ajoutez au moins un article avant de soumettre l'inventaire.";
  p.soumise = "Inventaire soumis pour validation.";
  p.pas_en_attente = "Cet inventaire n'est pas en attente de validation.";
  p.approuvee = "Inventaire {numero} approuvé.";
  p.rejetee = "Inventaire {numero} rejeté et renvoyé pour correction.";
  p.deja_annulee = "Cet inventaire est déjà annulé.";
  p.annulee = "Inventaire annulé.";
  p.pdf_brouillon = "Le document n'est disponible qu'une fois l'inventaire soumis.";
  c.courriel = {"Inventaire à valider — ", "L'inventaire ", "Stocks", {}};
  return c;
}

}  // namespace solvenar
