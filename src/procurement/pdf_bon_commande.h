// The purchase order printed on the platform's document frame for the supplier: identification
// with the supplier's block, delivery, the ordered lines with their total and its words, the
// commercial conditions, the reminder to the supplier, the approval chain and, once approved,
// the QR code and the line of the public verification address. Pure: the page resolves names,
// labels and the address and hands them over as plain texts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

inline constexpr const char* MENTION_RAPPEL_NUMERO_BC =
    "Le fournisseur doit rappeler le numéro du présent Bon de Commande sur la facture et sur les documents "
    "de livraison.";

// "Brouillon", "En attente d'approbation", "Approuvé", "Rejeté", "Annulé"; other statuses as stored.
std::string libelle_statut_bc(const std::string& statut);
// "Magasin", "Livraison directe"; other values as stored.
std::string libelle_destination_bc(const std::string& destination);

struct LigneBcImprimee {
  std::string article_service;
  double quantite = 0, prix_unitaire = 0, montant = 0;
  std::string destination;  // stored value
};

struct BonCommandeImprime {
  std::string numero, statut;
  std::optional<Date> date_commande;
  // The supplier's lines that have a value ("NIF : ...", the address ...), its name first; empty: "-".
  std::string fournisseur_nom, fournisseur_code;
  std::vector<std::string> fournisseur_details;
  std::string pays, devise;             // already resolved (order, else organisation, else XOF)
  std::vector<std::string> references;  // "Demande d'achat : ...", "Analyse des offres : ..."
  std::string demandeur, departement;   // empty: "-"
  std::optional<std::string> lieu_livraison, adresse_livraison, responsable_reception, telephone_reception,
      instructions_livraison, conditions_livraison, conditions_paiement, conditions_generales;
  std::optional<Date> date_livraison_attendue;
  std::vector<LigneBcImprimee> lignes;
};

// The PNG of the QR code of `texte` with a quiet zone of one module, made in memory; none when
// the code cannot be made.
std::optional<std::string> qr_code_png(const std::string& texte);
inline constexpr int PIXELS_PAR_MODULE_QR = 8;

// `adresse_verification`: empty for an order never approved (no QR code, no line).
std::string build_bon_commande_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                   const BonCommandeImprime& bc, const Organisation* organisation,
                                   const std::vector<pdf::EtapeChaine>& etapes,
                                   const std::string& adresse_verification, double* echelle = nullptr);

}  // namespace solvenar
