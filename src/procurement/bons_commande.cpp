/*
 * Reads an order together with the request behind it, and builds the descriptor whose callbacks
 * the approval circuit runs on orders. Two counters tie the parts together: the ordered quantity
 * on the request lines and the committed amount on the DRLs. deplacer_engagements raises both at
 * the final approval and lowers them on cancelling, while the quantity check and the budget
 * snapshot read them to tell what is left. The callbacks capture nothing and load what they need
 * by the document's id.
 */
#include "procurement/bons_commande.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/commun/texte.h"
#include "core/crypto.h"
#include "core/dates.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/numerotation.h"
#include "procurement/achats_records.h"

namespace solvenar {

namespace {

std::vector<BonCommandeLigne> lignes_de(db::Session& s, std::int64_t bc_id) {
  return s.query<BonCommandeLigne>().where("bon_commande_id = ?", {bc_id}).order_by("id").all();
}

// The final approval's commitments (sens +1) and their exact reverse on cancelling (sens -1):
// the ordered quantity of each request line (never below 0) and each line's amount on its DRL
// (without floor, so amendments' deltas come back too).
void deplacer_engagements(db::Session& s, std::int64_t bc_id, double sens) {
  // The order is looked up only to stop when it is gone. The lines are read anew on each call, so
  // a cancellation takes back the quantities and amounts they hold at that moment; code that
  // changes an approved order's lines must move both counters by the same difference, or a
  // remainder stays.
  auto bc = s.find<BonCommande>(bc_id);
  if (!bc) return;
  for (const auto& l : lignes_de(s, bc_id)) {
    DemandeAchatLigne::deplacer_quantite_commandee(s, l.demande_achat_ligne_id, sens * l.quantite);
    if (auto drl = l.budget_line(s))
      TimesheetBudgetLine::deplacer_engage(s, drl->id, sens * l.montant, Plancher::aucun);
  }
}

}  // namespace

std::string generer_numero_bc(db::Session& s, int annee) {
  Organisation org = Organisation::get(s);
  // Trimmed first, so that a code of blanks counts as none; the organisation's template is passed
  // on only with a country code.
  std::string pays = rogner(org.code_pays.value_or(""));
  return generer_numero(s, TYPE_BON_COMMANDE, annee, pays,
                        pays.empty() ? "" : rogner(org.format_numero_bc.value_or("")));
}

std::vector<SnapshotDrl> snapshot_budget_bc(db::Session& s, const BonCommande& bc,
                                            const std::vector<BonCommandeLigne>& lignes) {
  std::vector<SnapshotDrl> r;
  // Runs parallel to r: montants[i] is the order's total on r[i].drl, so both must grow together.
  std::vector<double> montants;
  for (const auto& l : lignes) {
    auto drl = l.budget_line(s);
    if (!drl) continue;
    auto it = std::find_if(r.begin(), r.end(), [&](const SnapshotDrl& x) { return x.drl.id == drl->id; });
    if (it == r.end()) {
      r.push_back({*drl, {}});
      montants.push_back(l.montant);
    } else {
      montants[static_cast<std::size_t>(it - r.begin())] += l.montant;
    }
  }
  for (std::size_t i = 0; i < r.size(); ++i) {
    // An approved order is already inside montant_engage, so its share is taken out before
    // classer_disponibilite_budget subtracts it, or it would count twice. With a ceiling of 1000
    // and 500 committed, 200 of it by this order, 700 was available before and 500 remains after.
    double avant = r[i].drl.montant_engage - (bc.statut == "approuve" ? montants[i] : 0.0);
    r[i].disponibilite = classer_disponibilite_budget(r[i].drl.plafond_annuel, avant, montants[i]);
  }
  return r;
}

std::vector<std::string> verifier_disponibilite_lignes_bc(db::Session& s, std::int64_t bc_id) {
  std::vector<std::string> messages;
  for (const auto& l : lignes_de(s, bc_id)) {
    auto dl = s.find<DemandeAchatLigne>(l.demande_achat_ligne_id);
    if (!dl) continue;
    if (verifier_disponibilite_budget(dl->quantite, dl->quantite_commandee, l.quantite)) continue;
    // A refused line of 3 against a request for 10 with 8 already ordered reports 3.00 asked and
    // 2.00 available; the floor at 0 keeps an overrun request from showing a negative quantity.
    messages.push_back(remplir(
        "Quantité restant à commander insuffisante pour « {article} » : {demande} demandés sur ce bon, "
        "{disponible} disponibles.",
        {{"article", l.article_service},
         {"demande", fmt::format("{:.2f}", l.quantite)},
         {"disponible", fmt::format("{:.2f}", std::max(0.0, dl->quantite - dl->quantite_commandee))}}));
  }
  return messages;
}

std::optional<PrixReference> prix_reference(db::Session& s, std::int64_t article_id, Date jour) {
  auto l = s.lignes(
      "SELECT l.prix_unitaire, b.date_commande FROM bon_commande_lignes l JOIN bons_commande b ON b.id = "
      "l.bon_commande_id WHERE l.article_id = ? AND b.statut IN (?, ?) AND b.date_commande >= ? AND "
      "b.date_commande <= ? ORDER BY b.date_commande DESC, l.id DESC LIMIT 1",
      {article_id, std::string("soumis"), std::string("approuve"),
       Date(std::chrono::sys_days(jour) - std::chrono::days(180)), jour});
  if (l.empty()) return std::nullopt;
  // Only the first ten characters, the date part, are read; a date that cannot be read is replaced
  // by `jour`, so the price is still returned.
  auto date = lire_date_iso(l[0][1].en_texte().substr(0, 10));
  return PrixReference{l[0][0].en_reel(), date.value_or(jour)};
}

bool peut_voir_bc(db::Session& s, const BonCommande& bc, const CompteConnecte* compte) {
  // The header is read again by id, so the status and owner come from the stored order and not
  // from the fields of `bc`; no header means no right. The order circuit must already be declared,
  // as its descriptor is dereferenced directly.
  auto d = lire_entete(s, *circuit_document(TYPE_BON_COMMANDE), bc.id);
  return d && peut_voir(s, *circuit_document(TYPE_BON_COMMANDE), *d, compte);
}

bool peut_modifier_bc(db::Session& s, const BonCommande& bc, const CompteConnecte* compte) {
  auto d = lire_entete(s, *circuit_document(TYPE_BON_COMMANDE), bc.id);
  return d && peut_modifier(s, *circuit_document(TYPE_BON_COMMANDE), *d, compte);
}

CircuitDocument circuit_bon_commande() {
  CircuitDocument c;
  c.type_cle = TYPE_BON_COMMANDE;
  c.table = "bons_commande";
  c.scope_numero = TYPE_BON_COMMANDE;
  // Every decision is taken on behalf of the request's requester.
  c.expression_proprietaire = "(SELECT a.demandeur_id FROM demandes_achat a WHERE a.id = d.demande_achat_id)";
  c.autres_createurs = [](db::Session& s, const EnteteDocument& d) {
    std::vector<std::int64_t> r;
    for (auto& l : s.lignes("SELECT a.cree_par_id FROM bons_commande b JOIN demandes_achat a ON a.id = "
                            "b.demande_achat_id WHERE b.id = ?",
                            {d.id}))
      if (!l[0].est_nul()) r.push_back(l[0].en_entier());
    return r;
  };
  c.autres_lecteurs = [](db::Session&, const EnteteDocument& d, const CompteConnecte& compte) {
    return compte.role == "gestionnaire_stocks" && d.statut == "approuve";
  };
  c.statuts_annulables = {"brouillon", "soumis", "rejete", "approuve"};
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<BonCommandeLigne>().where("bon_commande_id = ?", {d.id}).count();
  };
  c.controles_forcables = [](db::Session& s, const EnteteDocument& d) {
    return verifier_disponibilite_lignes_bc(s, d.id);
  };
  c.code_audit_force = "depassement_quantite_bon_commande_force";
  // Project, funder and department come from the request, while the amount is the sum of the
  // order's own lines. An order or request that cannot be found leaves the fields it would fill at
  // their defaults.
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    MontantDimensions m;
    auto bc = s.find<BonCommande>(d.id);
    if (!bc) return m;
    m.montant = BonCommande::montant_total(lignes_de(s, d.id));
    if (auto da = s.find<DemandeAchat>(bc->demande_achat_id)) {
      m.project_id = da->project_id;
      m.funder_id = da->funder_id;
      m.departement = da->departement;
    }
    return m;
  };
  // Whoever created the approved analysis that retained this supplier approves no step of the
  // order, whatever his role.
  c.additions_decision = [](db::Session& s, const EnteteDocument& d, const WorkflowStepInstance&,
                            const CompteConnecte& compte, bool approbation) -> std::optional<RefusDecision> {
    // Only approving is refused; this rule still lets the same person reject the order.
    if (!approbation) return std::nullopt;
    // The conflict needs all of these at once: an approved analysis of the same request, the same
    // supplier retained there and on the order, and this account as the analysis's creator. An
    // order placed with another supplier raises none.
    auto conflit = s.lignes(
        "SELECT 1 FROM bons_commande b JOIN analyses_offres a ON a.demande_achat_id = b.demande_achat_id "
        "WHERE b.id = ? AND a.statut = ? AND a.fournisseur_retenu_id = b.fournisseur_id AND a.cree_par_id = "
        "?",
        {d.id, std::string("approuve"), compte.id});
    if (conflit.empty()) return std::nullopt;
    return RefusDecision{
        "Conflit d'intérêt : vous avez évalué/recommandé le fournisseur retenu sur ce dossier, vous ne "
        "pouvez "
        "pas approuver ce bon de commande.",
        true};
  };
  c.additions_aux_decisions_seules = true;
  // The token is drawn at the first final approval and then kept: the IS NULL condition makes a
  // later run leave it unchanged, so a token already given out keeps matching.
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    deplacer_engagements(s, d.id, 1.0);
    s.execute("UPDATE bons_commande SET token_verification = ? WHERE id = ? AND token_verification IS NULL",
              {crypto::base64url(crypto::octets_aleatoires(32)), d.id});
  };
  // Takes back the counters but leaves the token in place. It must follow an effet_final on the
  // same order, otherwise quantities that were never added would be subtracted.
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    deplacer_engagements(s, d.id, -1.0);
  };
  auto& p = c.phrases;
  p.creee = "Bon de commande créé.";
  p.verrouillee = "Ce bon de commande est verrouillé (soumis ou traité) : modification impossible.";
  p.verrouillee_lignes = "Ce bon de commande est verrouillé : impossible de modifier les lignes.";
  p.mise_a_jour = "Bon de commande mis à jour.";
  p.ligne_ajoutee = "Ligne ajoutée.";
  p.ligne_supprimee = "Ligne supprimée.";
  p.deja_soumise = "Ce bon de commande est déjà soumis ou traité.";
  p.sans_ligne = "Ajoutez au moins une ligne avant de soumettre le bon de commande.";
  p.soumise = "Bon de commande soumis pour approbation.";
  p.pas_en_attente = "Ce bon de commande n'est pas en attente d'approbation.";
  p.approuvee = "Bon de commande {numero} approuvé.";
  p.motif_rejet =
      "Indiquez le motif du rejet : le commentaire est obligatoire (le préparateur doit savoir quoi "
      "corriger).";
  p.rejetee = "Bon de commande {numero} rejeté et renvoyé pour correction.";
  p.deja_annulee = "Ce bon de commande est déjà annulé ou clôturé.";
  p.non_annulable = "Ce bon de commande est déjà annulé ou clôturé.";
  p.annulee = "Bon de commande annulé.";
  p.pdf_brouillon = "Le document n'est disponible qu'une fois le bon de commande soumis.";
  c.courriel = {"Bon de commande à approuver — ", "Le bon de commande ", "Achats", {}};
  return c;
}

}  // namespace solvenar
