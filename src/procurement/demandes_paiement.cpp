/*
 * Supplies what the approval circuit needs to run a payment request: its statuses, checks, effects
 * and messages. The blocking check compares the requested amount with what the invoice still has
 * to give, and the forceable one matches the invoice with its order. Final approval then adds the
 * amount to the invoice's montant_engage, and cancelling an approved request takes it off again.
 * That column is the state shared by all requests on one invoice, so it is tested again at the
 * moment it is written.
 */
#include "procurement/demandes_paiement.h"

#include <fmt/format.h>

#include "core/commun/nombres.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "procurement/facture_paiement_engine.h"
#include "procurement/factures.h"

namespace solvenar {

// Built on the first call and returned by reference to a static, so callers may keep the
// reference. The member pointer lets one loop reach each flag as `d.*membre` beside its name and
// label. The size is part of the type: a seventh item needs it raised here and in the header.
const std::array<ChampChecklist, 6>& CHAMPS_CHECKLIST() {
  static const std::array<ChampChecklist, 6> c{{
      {"checklist_bc_conforme", "Bon de commande approuvé et conforme",
       &DemandePaiement::checklist_bc_conforme},
      {"checklist_reception_conforme", "Réception approuvée sans réserve",
       &DemandePaiement::checklist_reception_conforme},
      {"checklist_facture_verifiee", "Facture originale reçue et vérifiée",
       &DemandePaiement::checklist_facture_verifiee},
      {"checklist_montants_concordants", "Montants concordants (triangulation)",
       &DemandePaiement::checklist_montants_concordants},
      {"checklist_aucun_doublon", "Aucun doublon de facture détecté",
       &DemandePaiement::checklist_aucun_doublon},
      {"declaration_signee", "Déclaration d'exactitude signée par le préparateur",
       &DemandePaiement::declaration_signee},
  }};
  return c;
}

std::string montant_message(double v) {
  return entier_groupe(v, " ");
}

// The two legs are independent and may both report. The first works in both directions, so an
// invoice too far below the received value fails as well; the second is only a ceiling. With a
// tolerance of 5, an invoice of 1060 against 1000 received has a gap of 6 % and fails the first.
std::vector<std::string> _verifier_triangulation(db::Session& s, const Facture& f,
                                                 std::optional<double> tolerance_pourcentage) {
  std::vector<std::string> messages;
  const double tolerance = tolerance_pourcentage.value_or(0.0);
  const double recu = valeur_recue_commande(s, f.bon_commande_id);
  if (!triangulation_dans_tolerance(f.montant, recu, tolerance)) {
    // There is no percentage when nothing was received: an invoice of 500 against 0 fails this leg
    // and its message shows N/A.
    auto ecart = ecart_triangulation_pourcentage(f.montant, recu);
    messages.push_back(
        remplir(t("Écart de triangulation : la facture ({montant}) ne correspond pas à la valeur "
                  "reçue sur le bon de commande ({recu}), écart de {ecart} au-delà de la "
                  "tolérance autorisée."),
                {{"montant", montant_message(f.montant)},
                 {"recu", montant_message(recu)},
                 {"ecart", ecart ? fmt::format("{:.1f}%", *ecart) : std::string("N/A")}}));
  }
  // Ordered against invoiced, as a ceiling on every active invoice of the order.
  auto l = s.lignes(
      "SELECT (SELECT SUM(COALESCE(montant, 0)) FROM factures WHERE bon_commande_id = ? AND statut <> "
      "'annulee'), "
      "(SELECT SUM(COALESCE(montant, 0)) FROM bon_commande_lignes WHERE bon_commande_id = ?)",
      {f.bon_commande_id, f.bon_commande_id});
  // SUM over no rows gives NULL, read here as 0; an order without lines therefore has a ceiling of
  // 0, which any positive total exceeds.
  const double cumul = l[0][0].est_nul() ? 0.0 : l[0][0].en_reel();
  const double commande = l[0][1].est_nul() ? 0.0 : l[0][1].en_reel();
  // With 1000 ordered and a tolerance of 5, a total of 1040 passes and 1060 fails. The excess in
  // the message is counted from the ordered amount, not from the ceiling: 60, not 10.
  if (cumul > commande * (1 + tolerance / 100.0))
    messages.push_back(
        remplir(t("Écart de triangulation : le cumul des factures sur ce bon de commande ({cumul}) "
                  "dépasse le montant commandé ({commande}) au-delà de la tolérance autorisée "
                  "(dépassement de {depassement})."),
                {{"cumul", montant_message(cumul)},
                 {"commande", montant_message(commande)},
                 {"depassement", montant_message(cumul - commande)}}));
  return messages;
}

namespace {
struct DemandeEtFacture {
  DemandePaiement d;
  Facture f;
};
// The id must be that of an existing request whose invoice exists too, since both results are
// dereferenced directly.
DemandeEtFacture lire(db::Session& s, std::int64_t id) {
  auto d = *s.find<DemandePaiement>(id);
  return {d, *s.find<Facture>(d.facture_id)};
}
}  // namespace

// The lambdas capture nothing: each reads its rows through the session it is given, from the id in
// the header, so the descriptor can outlive this call.
CircuitDocument circuit_demande_paiement() {
  CircuitDocument c;
  c.type_cle = TYPE_DEMANDE_PAIEMENT;
  c.table = "demandes_paiement";
  c.scope_numero = TYPE_DEMANDE_PAIEMENT;
  c.colonne_proprietaire = "demandeur_id";
  c.statuts_annulables = {"brouillon", "soumis", "rejete", "approuve"};
  c.statuts_historique = {"approuve", "rejete", "payee"};
  // The amount is never forced: read from the row, the checklist already written.
  c.controles_prealables = [](db::Session& s, const EnteteDocument& e) {
    // A request for exactly the remainder passes: with 400 left, 400 is accepted and 401 refused.
    auto x = lire(s, e.id);
    if (x.d.montant_demande > x.f.reste_a_demander())
      return std::vector<std::string>{
          remplir(t("Le montant demandé dépasse le reste dû sur la facture ({disponible})."),
                  {{"disponible", montant_message(x.f.reste_a_demander())}})};
    return std::vector<std::string>{};
  };
  c.controles_forcables = [](db::Session& s, const EnteteDocument& e) {
    auto x = lire(s, e.id);
    return _verifier_triangulation(s, x.f, Organisation::get(s).tolerance_triangulation_paiement_pourcentage);
  };
  c.code_audit_force = "depassement_triangulation_paiement_force";
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& e) {
    MontantDimensions m;
    m.montant = s.find<DemandePaiement>(e.id)->montant_demande;
    return m;
  };
  // The reservation is checked again where it is made: of two requests approved at once on what
  // is left of one invoice, only the one the remainder still covers reserves; the other's step
  // stays pending.
  c.effet_final = [](db::Session& s, const EnteteDocument& e, const CompteConnecte&) {
    auto x = lire(s, e.id);
    // Test and increment are one statement, so no other reservation can slip between them. On an
    // invoice of 1000 with 700 reserved, a request for 300 brings it to 1000; a second for 200
    // then finds 0 left, updates no row and is refused. The tiny margin keeps floating-point
    // rounding from refusing an exact remainder.
    if (s.execute("UPDATE factures SET montant_engage = COALESCE(montant_engage, 0) + ? WHERE id = ? AND "
                  "COALESCE(montant, 0) - COALESCE(montant_engage, 0) >= ? - 0.000001",
                  {x.d.montant_demande, x.f.id, x.d.montant_demande}) != 1) {
      // Read again because the copy in `x` was taken before the update was refused, and another
      // approval may have changed the remainder since.
      auto reste = s.find<Facture>(x.f.id)->reste_a_demander();
      throw ApprobationRefusee(
          {remplir(t("Le montant demandé dépasse le reste dû sur la facture ({disponible})."),
                   {{"disponible", montant_message(reste)}})});
    }
  };
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& e, const CompteConnecte&) {
    // Takes off the same amount the final effect added, so it must run only for a request that
    // reached final approval, and montant_demande must not have changed since.
    auto d = *s.find<DemandePaiement>(e.id);
    Facture::deplacer_engage(s, d.facture_id, -d.montant_demande);
  };
  auto& p = c.phrases;
  p.creee = "Demande de paiement créée.";
  p.mise_a_jour = "Demande de paiement mise à jour.";
  p.soumise = "Demande de paiement soumise pour approbation.";
  p.approuvee = "Demande de paiement {numero} approuvée.";
  p.rejetee = "Demande de paiement {numero} rejetée et renvoyée pour correction.";
  p.deja_annulee = "Cette demande ne peut plus être annulée.";
  p.annulee = "Demande de paiement annulée.";
  c.courriel = {"Demande de paiement à approuver — ", "La demande de paiement ", "Achats", {}};
  return c;
}

}  // namespace solvenar
