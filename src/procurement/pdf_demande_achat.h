// The purchase request printed on the platform's document frame: identification, justification,
// the lines with their own-currency amounts and the total in the bookkeeping currency, the recap
// by project with each project's budget holder and row status, and the approval chain with the
// budget holders after the first step. Pure: the page reads names and codes and hands them over
// as plain texts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

struct LigneAchatImprimee {
  std::string article_service;
  double quantite = 0;
  double budget_estime = 0;           // the line's currency
  std::string devise;                 // code; empty: the bookkeeping currency ("-")
  bool multi = false;                 // split by shares: the charge reads "Multi", "(voir récap.)", "-"
  std::string bailleur, projet, drl;  // codes of the line's charge; empty: "-"
  double montant_monnaie_locale = 0;
};

struct GroupeAchatImprime {
  std::string bailleur;               // code; empty: "-"
  std::optional<std::string> projet;  // code; none: "Non ventilé"
  double montant = 0;
  double pourcentage = 0;
  std::string budget_holder;  // empty: "-"
  std::string statut;         // the project's row status; empty: "-"
};

struct DemandeAchatImprimee {
  std::string numero;
  std::string demandeur, departement, priorite;
  std::optional<Date> date_demande, date_souhaitee;
  std::string activite, bailleur, projet;  // codes and number; empty: "-"
  std::optional<std::string> justification;
  std::vector<LigneAchatImprimee> lignes;
  std::vector<GroupeAchatImprime> recap;
};

// `etapes`: the steps of the current cycle with, right after the first, the budget-holder rows.
std::string build_demande_achat_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                    const DemandeAchatImprimee& demande, const Organisation* organisation,
                                    const std::vector<pdf::EtapeChaine>& etapes, double* echelle = nullptr);

}  // namespace solvenar
