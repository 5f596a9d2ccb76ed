#include "procurement/receptions.h"

#include <algorithm>

#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/noyau_records.h"
#include "procurement/achats_records.h"
#include "procurement/reception_engine.h"
#include "stock/stocks_records.h"

namespace solvenar {

namespace {

ReponsesChecklist reponses(const ReceptionLigne& l) {
  return {l.conforme_quantite, l.conforme_qualite, l.conforme_emballage, l.conforme_documents};
}

std::optional<BonCommande> bon_commande_de(db::Session& s, std::int64_t reception_id) {
  auto r = s.find<Reception>(reception_id);
  if (!r) return std::nullopt;
  return s.find<BonCommande>(r->bon_commande_id);
}

// The lot of (article, number), when it exists.
std::optional<StockLot> lot_de(db::Session& s, std::int64_t article_id, const std::string& numero) {
  return s.query<StockLot>().where("article_id = ? AND numero_lot = ?", {article_id, numero}).first();
}

bool entre_en_stock(const BonCommandeLigne& c) {
  return c.destination == "magasin" && c.article_id && c.magasin_id;
}

std::string texte_article(const LigneRecue& l) {
  return l.commande ? l.commande->article_service : "?";
}

}  // namespace

std::optional<std::int64_t> demandeur_bon_commande(db::Session& s, const BonCommande& bc) {
  auto da = s.find<DemandeAchat>(bc.demande_achat_id);
  if (!da) return std::nullopt;
  return da->demandeur_id;
}

bool peut_creer_reception(db::Session& s, const BonCommande& bc, const CompteConnecte* compte) {
  if (!compte) return false;
  if (compte->role == "admin_validateur" || compte->role == "gestionnaire_stocks") return true;
  if (bc.cree_par_id && *bc.cree_par_id == compte->id) return true;
  auto da = s.find<DemandeAchat>(bc.demande_achat_id);
  if (!da) return false;
  return (compte->employee_id && *compte->employee_id == da->demandeur_id) ||
         (da->cree_par_id && *da->cree_par_id == compte->id);
}

std::vector<LigneRecue> lignes_recues(db::Session& s, std::int64_t reception_id) {
  std::vector<LigneRecue> r;
  auto lignes = s.enfants<ReceptionLigne>("reception_id", reception_id);
  if (lignes.empty()) return r;
  // The order lines in one statement: those of the receipt's order.
  std::map<std::int64_t, BonCommandeLigne> commandes;
  if (auto bc = bon_commande_de(s, reception_id))
    for (auto& c : s.enfants<BonCommandeLigne>("bon_commande_id", bc->id)) commandes.emplace(c.id, c);
  for (auto& l : lignes) {
    LigneRecue x{l, std::nullopt};
    if (auto it = commandes.find(l.bon_commande_ligne_id); it != commandes.end()) x.commande = it->second;
    r.push_back(std::move(x));
  }
  return r;
}

std::optional<std::string> refus_checklist(db::Session& s, std::int64_t reception_id) {
  for (const auto& l : lignes_recues(s, reception_id)) {
    auto rep = reponses(l.ligne);
    if (!checklist_est_complete(rep))
      return "La check-list de conformité de « " + texte_article(l) + " » n'est pas complète.";
    if (checklist_necessite_commentaire(rep) && rogner(l.ligne.commentaire_conformite.value_or("")).empty())
      return "Un commentaire est obligatoire pour « " + texte_article(l) + " » (item non conforme).";
  }
  return std::nullopt;
}

std::vector<std::string> depassements_reception(db::Session& s, std::int64_t reception_id) {
  std::vector<std::string> r;
  auto tolerance = Organisation::get(s).tolerance_sur_reception_pourcentage;
  for (const auto& l : lignes_recues(s, reception_id)) {
    if (!l.commande) continue;
    if (auto m = depassement_reception(l.commande->article_service, l.commande->quantite,
                                       l.commande->quantite_recue, l.ligne.quantite_recue, tolerance))
      r.push_back(*m);
  }
  return r;
}

void receptionner(db::Session& s, std::int64_t reception_id, std::int64_t auteur_id) {
  auto bc = bon_commande_de(s, reception_id);
  if (!bc) return;
  auto quand = maintenant_utc();
  for (const auto& l : lignes_recues(s, reception_id)) {
    if (!l.commande) continue;
    const auto& c = *l.commande;
    BonCommandeLigne::deplacer_quantite_recue(s, c.id, l.ligne.quantite_recue);
    if (!entre_en_stock(c)) continue;
    std::optional<std::int64_t> lot_id;
    std::string numero = rogner(l.ligne.lot_numero.value_or(""));
    if (!numero.empty()) {
      auto lot = lot_de(s, *c.article_id, numero);
      if (!lot) {
        // A new lot takes the line's expiry; an existing one keeps its own.
        StockLot nouveau;
        nouveau.article_id = *c.article_id;
        nouveau.numero_lot = numero;
        nouveau.date_peremption = l.ligne.date_peremption;
        nouveau.cree_par_id = auteur_id;
        s.insert(nouveau);
        lot = nouveau;
      }
      lot_id = lot->id;
    }
    StockMouvement m;
    m.article_id = *c.article_id;
    m.magasin_id = *c.magasin_id;
    m.type_mouvement = "entree";
    m.quantite_signee = l.ligne.quantite_recue;
    m.date_mouvement = quand;
    m.reference_document_type = TYPE_RECEPTION;
    m.reference_document_id = reception_id;
    m.cree_par_id = auteur_id;
    m.cout_unitaire = c.prix_unitaire;
    m.date_peremption = l.ligne.date_peremption;
    m.lot_id = lot_id;
    s.insert(m);
  }
  auto commande = *s.find<BonCommande>(bc->id);
  if (!commande.receptionne_complet && commande.marquer_receptionne_complet(s))
    log_action(s, "bon_commande_receptionne_complet", "bon_commande", std::to_string(commande.id),
               commande.numero);
}

void annuler_receptionner(db::Session& s, std::int64_t reception_id, std::int64_t auteur_id) {
  auto bc = bon_commande_de(s, reception_id);
  if (!bc) return;
  auto quand = maintenant_utc();
  std::vector<StockMouvement> mouvements;
  for (const auto& l : lignes_recues(s, reception_id)) {
    if (!l.commande) continue;
    const auto& c = *l.commande;
    BonCommandeLigne::deplacer_quantite_recue(s, c.id, -l.ligne.quantite_recue);
    if (!entre_en_stock(c)) continue;
    StockMouvement m;
    m.article_id = *c.article_id;
    m.magasin_id = *c.magasin_id;
    m.type_mouvement = "sortie";
    m.quantite_signee = -l.ligne.quantite_recue;
    m.date_mouvement = quand;
    m.reference_document_type = "reception_annulation";
    m.reference_document_id = reception_id;
    m.cree_par_id = auteur_id;
    m.commentaire = "Annulation d'une réception déjà approuvée";
    std::string numero = rogner(l.ligne.lot_numero.value_or(""));
    if (!numero.empty())
      if (auto lot = lot_de(s, *c.article_id, numero)) m.lot_id = lot->id;
    mouvements.push_back(std::move(m));
  }
  s.insert_all(mouvements);
  // An order that this receipt completed is open to receipts again once a line is short.
  auto commande = *s.find<BonCommande>(bc->id);
  if (commande.receptionne_complet && !commande.entierement_receptionne(s))
    s.execute(
        "UPDATE bons_commande SET receptionne_complet = ?, receptionne_complet_le = NULL WHERE id = ? AND "
        "receptionne_complet = ?",
        {false, commande.id, true});
}

CircuitDocument circuit_reception() {
  CircuitDocument c;
  c.type_cle = TYPE_RECEPTION;
  c.table = "receptions";
  c.scope_numero = TYPE_RECEPTION;
  c.expression_proprietaire =
      "(SELECT da.demandeur_id FROM bons_commande bc JOIN demandes_achat da ON da.id = bc.demande_achat_id "
      "WHERE bc.id = d.bon_commande_id)";
  c.autres_createurs = [](db::Session& s, const EnteteDocument& d) {
    std::vector<std::int64_t> r;
    for (auto& l :
         s.lignes("SELECT bc.cree_par_id, da.cree_par_id FROM receptions r JOIN bons_commande bc ON "
                  "bc.id = r.bon_commande_id LEFT JOIN demandes_achat da ON da.id = "
                  "bc.demande_achat_id WHERE r.id = ?",
                  {d.id}))
      for (auto& x : l)
        if (!x.est_nul()) r.push_back(x.en_entier());
    return r;
  };
  c.roles_supervision.push_back("gestionnaire_stocks");
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<ReceptionLigne>().where("reception_id = ?", {d.id}).count();
  };
  c.controles_prealables = [](db::Session& s, const EnteteDocument& d) {
    std::vector<std::string> r;
    if (auto m = refus_checklist(s, d.id)) r.push_back(*m);
    return r;
  };
  c.controles_forcables = [](db::Session& s, const EnteteDocument& d) {
    return depassements_reception(s, d.id);
  };
  c.code_audit_force = "depassement_quantite_reception_force";
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    MontantDimensions m;
    for (const auto& l : lignes_recues(s, d.id))
      if (l.commande) m.montant += l.ligne.quantite_recue * l.commande->prix_unitaire;
    if (auto bc = bon_commande_de(s, d.id))
      if (auto da = s.find<DemandeAchat>(bc->demande_achat_id)) {
        m.project_id = da->project_id;
        m.funder_id = da->funder_id;
        m.departement = da->departement;
      }
    return m;
  };
  // A stock manager never decides a receipt's step, even where a rule names the account.
  c.additions_decision = [](db::Session&, const EnteteDocument&, const WorkflowStepInstance&,
                            const CompteConnecte& compte, bool) -> std::optional<RefusDecision> {
    if (compte.role == "gestionnaire_stocks") return RefusDecision{};
    return std::nullopt;
  };
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    receptionner(s, d.id, compte.id);
  };
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    annuler_receptionner(s, d.id, compte.id);
  };
  auto& p = c.phrases;
  p.creee = "Réception créée.";
  p.verrouillee = "Cette réception est verrouillée (soumise ou traitée) : modification impossible.";
  p.verrouillee_lignes = "Cette réception est verrouillée : impossible de modifier les lignes.";
  p.mise_a_jour = "Réception mise à jour.";
  p.ligne_ajoutee = "Ligne ajoutée.";
  p.ligne_supprimee = "Ligne supprimée.";
  p.deja_soumise = "Cette réception est déjà soumise ou traitée.";
  p.sans_ligne = "Ajoutez au moins une ligne avant de soumettre la réception.";
  p.soumise = "Réception soumise pour validation.";
  p.pas_en_attente = "Cette réception n'est pas en attente de validation.";
  p.approuvee = "Réception {numero} approuvée.";
  p.motif_rejet =
      "Indiquez le motif du rejet : le commentaire est obligatoire (le préparateur doit savoir quoi "
      "corriger).";
  p.rejetee = "Réception {numero} rejetée et renvoyée pour correction.";
  p.deja_annulee = "Cette réception est déjà annulée.";
  p.annulee = "Réception annulée.";
  p.pdf_brouillon = "Le document n'est disponible qu'une fois la réception soumise.";
  c.courriel = {"Réception à valider — ", "La réception ", "Achats", {}};
  return c;
}

}  // namespace solvenar
