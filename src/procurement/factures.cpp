/*
 * Records supplier invoices on approved orders, decides who may record, see or change them, and
 * gathers the amounts for matching them. The rights rest on the people behind the purchase,
 * collected from the order and its request and tested by est_auteur_achat; some roles pass without
 * that test. Recording makes all its refusals before the invoice is inserted, then draws a number,
 * inserts the row, stores the scan and commits. It does not test the right to record, which
 * peut_enregistrer_facture answers separately.
 */
#include "procurement/factures.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/numerotation.h"
#include "core/stockage.h"
#include "procurement/achats_records.h"

namespace solvenar {

// Compared with the lowercased extension of the uploaded name, so entries must be lowercase.
const std::vector<std::string>& EXTENSIONS_FACTURE_AUTORISEES() {
  static const std::vector<std::string> e{".pdf", ".png", ".jpg", ".jpeg"};
  return e;
}

// Any other status, an unknown one included, counts as inactive.
bool statut_demande_paiement_actif(const std::string& statut) {
  return statut == "soumis" || statut == "approuve" || statut == "payee";
}

// When the request is not found, only the order's creator is filled and the other two stay empty.
AuteursAchat auteurs_achat(db::Session& s, const BonCommande& bc) {
  AuteursAchat a;
  a.createur_bc = bc.cree_par_id;
  if (auto da = s.find<DemandeAchat>(bc.demande_achat_id)) {
    a.demandeur = da->demandeur_id;
    a.createur_demande = da->cree_par_id;
  }
  return a;
}

bool est_auteur_achat(const AuteursAchat& a, const CompteConnecte& c,
                      std::optional<std::int64_t> createur_facture) {
  // The requester is an employee id while the three creators are account ids, so they are compared
  // with different fields. The first test matters: without it, an account with no employee would
  // equal a purchase with no requester, both being empty.
  if (c.employee_id && a.demandeur == c.employee_id) return true;
  return a.createur_demande == c.id || a.createur_bc == c.id || createur_facture == c.id;
}

bool peut_enregistrer_facture(db::Session& s, const BonCommande& bc, const CompteConnecte* compte,
                              bool depuis_liste) {
  if (!compte) return false;
  // A preparer passes by role only when coming from the list; otherwise they must be one of the
  // purchase's authors. No invoice creator is passed below, as the invoice does not exist yet.
  if (compte->role == "admin_validateur" || (depuis_liste && compte->role == "preparateur")) return true;
  return est_auteur_achat(auteurs_achat(s, bc), *compte);
}

namespace {
// Empty when the order is not found, which leaves the caller to fall back on the invoice's own
// creator.
std::optional<AuteursAchat> auteurs_facture(db::Session& s, const Facture& f) {
  auto bc = s.find<BonCommande>(f.bon_commande_id);
  if (!bc) return std::nullopt;
  return auteurs_achat(s, *bc);
}
}  // namespace

std::map<std::int64_t, bool> _peut_voir_factures(db::Session& s, const std::vector<Facture>& factures,
                                                 const CompteConnecte* compte) {
  std::map<std::int64_t, bool> r;
  // Every invoice asked for gets an entry, so a refusal reads as false and not as a missing key.
  for (const auto& f : factures) r[f.id] = false;
  if (!compte || factures.empty()) return r;
  static const char* roles[] = {"admin_validateur", "preparateur", "lecture_seule", "super_view"};
  if (std::find(std::begin(roles), std::end(roles), compte->role) != std::end(roles)) {
    for (auto& [id, voit] : r) voit = true;
    return r;
  }
  // The people of each invoice's chain, read for all the invoices at once.
  std::vector<std::int64_t> ids;
  for (const auto& f : factures) ids.push_back(f.id);
  std::vector<db::Param> params;
  std::string condition = db::parmi(s.base().dialecte(), "f.id", ids, params);
  std::map<std::int64_t, std::optional<AuteursAchat>> auteurs;
  // The left joins keep an invoice whose order has no request: its order creator still counts, and
  // the request's two people come back empty.
  for (auto& l : s.lignes("SELECT f.id, b.id, b.cree_par_id, a.demandeur_id, a.cree_par_id FROM factures f "
                          "LEFT JOIN bons_commande b ON b.id = f.bon_commande_id "
                          "LEFT JOIN demandes_achat a ON a.id = b.demande_achat_id WHERE " +
                              condition,
                          params)) {
    // No order found: the invoice gets no entry here, and the loop below then accepts only its
    // creator.
    if (l[1].est_nul()) continue;
    auto id_ou_rien = [](const db::Cellule& c) {
      return c.est_nul() ? std::nullopt : std::optional<std::int64_t>(c.en_entier());
    };
    // The columns are not in select order: requester (3), request creator (4), then order creator
    // (2).
    auteurs[l[0].en_entier()] = AuteursAchat{id_ou_rien(l[3]), id_ou_rien(l[4]), id_ou_rien(l[2])};
  }
  for (const auto& f : factures) {
    auto it = auteurs.find(f.id);
    r[f.id] = it != auteurs.end() && it->second ? est_auteur_achat(*it->second, *compte, f.cree_par_id)
                                                : f.cree_par_id == compte->id;
  }
  return r;
}

// Goes through the list version so that a single invoice and a list follow the same rule.
bool _peut_voir_facture(db::Session& s, const Facture& f, const CompteConnecte* compte) {
  return _peut_voir_factures(s, {f}, compte)[f.id];
}

// Narrower than the right to see: of the four roles that see every invoice, only admin_validateur
// may change them by role. The others must be among the authors.
bool _peut_modifier_facture(db::Session& s, const Facture& f, const CompteConnecte* compte) {
  if (!compte) return false;
  if (compte->role == "admin_validateur") return true;
  auto a = auteurs_facture(s, f);
  return a ? est_auteur_achat(*a, *compte, f.cree_par_id) : f.cree_par_id == compte->id;
}

// A missing file is not a refusal: both the name and the refusal stay empty. Callers must test the
// refusal first, since a name that is too long leaves both filled.
ScanFacture lire_scan_facture(Request& rq, const UploadedFile* fichier) {
  ScanFacture r;
  if (!fichier || fichier->nom_fichier.empty()) return r;
  const std::string extension = extension_minuscule(fichier->nom_fichier);
  const auto& admises = EXTENSIONS_FACTURE_AUTORISEES();
  // The bytes must be what the name says: a renamed executable is refused like a wrong format.
  if (std::find(admises.begin(), admises.end(), extension) == admises.end() ||
      !contenu_conforme(fichier->contenu, extension)) {
    r.refus = rq.t("Format de document non supporté (PDF, PNG ou JPG uniquement).");
    return r;
  }
  r.nom_sur = nom_fichier_sur(fichier->nom_fichier);
  if (auto trop = refus_longueur<Facture>("nom_fichier", r.nom_sur, rq.t("Nom du fichier")))
    r.refus = trop->message;
  return r;
}

// A refusal comes back in the result, while a failure during storage is thrown again after
// cleanup. An account must be connected, as its role and id are read without a test.
EnregistrementFacture _creer_facture(Request& rq, const BonCommande& bc, const Formulaire& f,
                                     const UploadedFile* fichier) {
  db::Session& s = rq.db();
  EnregistrementFacture r;
  auto refus = [&](std::string m) {
    r.refus = std::move(m);
    return r;
  };
  if (bc.statut != "approuve")
    return refus(rq.t("La facture ne peut être enregistrée que sur un bon de commande approuvé."));
  const std::string numero_fournisseur = f.rogne("numero_facture_fournisseur");
  if (numero_fournisseur.empty()) return refus(rq.t("Le numéro de facture du fournisseur est obligatoire."));
  if (auto trop = refus_longueur<Facture>("numero_facture_fournisseur", numero_fournisseur,
                                          rq.t("N° facture fournisseur")))
    return refus(trop->message);
  auto date = lire_date_iso(f.rogne("date_facture"));
  const std::string texte_montant = f.rogne("montant");
  // An empty amount becomes 0, so it is refused further down as not positive instead of as
  // unreadable.
  auto montant = texte_montant.empty() ? std::optional<double>(0.0) : lire_reel(texte_montant);
  if (!date || !date_dans_les_bornes(*date) || !montant)
    return refus(rq.t("Date de facture ou montant invalide."));
  // Beyond what an amount column keeps exactly: refused naming the field.
  if (*montant > MONTANT_MAX_SAISIE) {
    // `lu` only receives the parsed value, which is not used; the general message stands in should
    // refus_montant find nothing to refuse.
    std::optional<double> lu;
    auto m = refus_montant<Facture>("montant", texte_montant, rq.t("Montant"), lu);
    return refus(m ? m->message : rq.t("Date de facture ou montant invalide."));
  }
  if (*montant <= 0) return refus(rq.t("Le montant de la facture doit être positif."));
  auto scan = lire_scan_facture(rq, fichier);
  if (scan.refus) return refus(*scan.refus);

  const CompteConnecte* compte = compte_connecte(rq);
  if (auto d = Facture::doublon(s, bc.fournisseur_id, numero_fournisseur)) {
    if (compte->role != "admin_validateur")
      return refus(remplir(rq.t("Une facture portant le numéro « {numero} » existe déjà pour ce fournisseur "
                                "({facture}) : doublon "
                                "probable."),
                           {{"numero", numero_fournisseur}, {"facture", d->numero}}));
    // Only admin_validateur gets this far with a duplicate. The new invoice has no id yet, so the
    // row points to the existing one and names the new order in its detail.
    log_action(rq, "doublon_facture_force", "facture", std::to_string(d->id),
               "nouveau_bc=" + std::to_string(bc.id) + ", numero_fournisseur=" + numero_fournisseur);
  }

  // Drawing the number commits the forced duplicate's audit row with it.
  const int annee = static_cast<int>(std::chrono::year_month_day(aujourdhui()).year());
  Facture fa;
  // Because of that commit, a later rollback does not undo the draw.
  fa.numero = generer_numero(s, "facture", annee);
  fa.numero_facture_fournisseur = numero_fournisseur;
  fa.bon_commande_id = bc.id;
  fa.cree_par_id = compte->id;
  fa.date_facture = *date;
  fa.date_reception_facture = aujourdhui();
  fa.montant = *montant;
  fa.montant_engage = 0.0;
  fa.statut = "enregistree";
  fa.fixer_echeance(s);
  s.insert(fa);
  std::vector<std::pair<std::string, std::string>> stockes;
  try {
    if (!scan.nom_sur.empty()) {
      fa.nom_fichier = scan.nom_sur;
      // The stored name is built from the invoice's id, so the row is inserted first and updated
      // once the file is saved.
      fa.chemin_stockage = nom_stockage(fa.id, scan.nom_sur);
      sauvegarder_upload(DOSSIER_STOCKAGE_FACTURES, *fa.chemin_stockage, fichier->contenu);
      stockes.emplace_back(DOSSIER_STOCKAGE_FACTURES, *fa.chemin_stockage);
      s.update(fa);
    }
    log_action(rq, "creation_facture", "facture", std::to_string(fa.id), fa.numero);
    s.commit();
  } catch (...) {
    // The rollback covers only the database, so the saved file is deleted separately; otherwise it
    // would remain with no invoice pointing to it.
    s.rollback();
    supprimer_fichiers(stockes);
    throw;
  }
  r.facture = std::move(fa);
  return r;
}

double valeur_recue_commande(db::Session& s, std::int64_t bon_commande_id) {
  auto v = s.scalaire(
      "SELECT SUM(COALESCE(quantite_recue, 0) * COALESCE(prix_unitaire, 0)) FROM bon_commande_lignes WHERE "
      "bon_commande_id = ?",
      {bon_commande_id});
  // An order without lines gives NULL, returned as 0. Ten units received at 25 plus four without a
  // price make 250.
  return v && !v->est_nul() ? v->en_reel() : 0.0;
}

// Passes the ordered, received and invoiced amounts in that order; the last is this invoice alone,
// not the total invoiced on the order.
ThreeWayMatch three_way_facture(db::Session& s, const Facture& f) {
  auto total =
      s.scalaire("SELECT SUM(COALESCE(montant, 0)) FROM bon_commande_lignes WHERE bon_commande_id = ?",
                 {f.bon_commande_id});
  return three_way_match(total && !total->est_nul() ? total->en_reel() : 0.0,
                         valeur_recue_commande(s, f.bon_commande_id), f.montant);
}

}  // namespace solvenar
