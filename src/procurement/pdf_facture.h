// The invoice's registration sheet and the payment request, printed on the platform's document
// frame. Pure: the pages read names and numbers and hand them over as plain texts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

struct FactureImprimee {
  std::string numero;
  std::string numero_facture_fournisseur;
  std::string fournisseur;  // empty: "-"
  std::optional<Date> date_facture;
  std::string bon_commande;  // the order's number; empty: "-"
  double montant = 0;
  std::string statut;  // the stored value, as it is
};

// The registration sheet: the identification grid only, no chain.
std::string build_facture_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                              const FactureImprimee& facture, const Organisation* organisation);

struct DemandePaiementImprimee {
  std::string numero;
  std::string facture;      // the invoice's internal number
  std::string fournisseur;  // the order's supplier
  std::string bon_commande;
  double montant_demande = 0;
  std::string demandeur;
  std::optional<Date> date_demande;
  // The checklist in its fixed order: (label, ticked).
  std::vector<std::pair<std::string, bool>> checklist;
  bool payee = false;
  std::optional<Horodatage> paye_le;
  std::string mode_paiement, reference_paiement;
};

std::string build_demande_paiement_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                       const DemandePaiementImprimee& demande,
                                       const Organisation* organisation,
                                       const std::vector<pdf::EtapeChaine>& etapes);

}  // namespace solvenar
