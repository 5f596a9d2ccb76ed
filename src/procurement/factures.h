// Supplier invoices: who may register, see and change one (read from the purchase request behind
// the invoice's order), the registration shared by the order's page and the invoice list, and
// the figures of the triangulation read by the invoice and payment-request pages.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "procurement/commandes_receptions_records.h"
#include "procurement/facture_paiement_engine.h"

namespace solvenar {

class Request;
struct Formulaire;
struct UploadedFile;

inline constexpr const char* DOSSIER_STOCKAGE_FACTURES = "factures_fournisseurs";
const std::vector<std::string>& EXTENSIONS_FACTURE_AUTORISEES();  // .pdf .png .jpg .jpeg
// Payment requests that keep their invoice from being cancelled.
bool statut_demande_paiement_actif(const std::string& statut);

// The people of an order's purchasing chain: the request's requester (an employee), the
// request's creator and the order's creator.
struct AuteursAchat {
  std::optional<std::int64_t> demandeur;
  std::optional<std::int64_t> createur_demande;
  std::optional<std::int64_t> createur_bc;
};
AuteursAchat auteurs_achat(db::Session& s, const BonCommande& bc);
// One of those people (or `createur_facture`) is the account.
bool est_auteur_achat(const AuteursAchat& a, const CompteConnecte& compte,
                      std::optional<std::int64_t> createur_facture = std::nullopt);

// Register on the order: the chain's people or an administrator; from the list, a preparer too.
bool peut_enregistrer_facture(db::Session& s, const BonCommande& bc, const CompteConnecte* compte,
                              bool depuis_liste);
bool _peut_voir_facture(db::Session& s, const Facture& f, const CompteConnecte* compte);
// The same rule for many invoices, in one statement whatever their number.
std::map<std::int64_t, bool> _peut_voir_factures(db::Session& s, const std::vector<Facture>& factures,
                                                 const CompteConnecte* compte);
bool _peut_modifier_facture(db::Session& s, const Facture& f, const CompteConnecte* compte);

// The registration, checks in their order; the number is drawn only once they all passed, and
// the scan is removed again when anything fails after it was stored. The refusal's message
// (already in the page's language), or the new invoice, committed.
struct EnregistrementFacture {
  std::optional<std::string> refus;
  std::optional<Facture> facture;
};
EnregistrementFacture _creer_facture(Request& rq, const BonCommande& bc, const Formulaire& f,
                                     const UploadedFile* fichier);

// The checked scan: its safe name, or the refusal (format, length). An empty safe name is no
// file.
struct ScanFacture {
  std::optional<std::string> refus;
  std::string nom_sur;
};
ScanFacture lire_scan_facture(Request& rq, const UploadedFile* fichier);

// The order's received value (quantity received × unit price over its lines).
double valeur_recue_commande(db::Session& s, std::int64_t bon_commande_id);
// Ordered, received and invoiced, with their gaps, for one invoice.
ThreeWayMatch three_way_facture(db::Session& s, const Facture& f);

}  // namespace solvenar
