// The tax and social reconciliation of closed pay periods: the five
// obligations of a period refreshed from its pay lines, their resolved figures
// and status, the dashboard figures over every closed period, and the
// approval circuit row of a period.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "approvals/workflow_records.h"
#include "core/dates.h"
#include "core/noyau_records.h"
#include "core/db.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

namespace solvenar {

inline constexpr const char* DOCUMENT_TYPE_RECONCILIATION = "reconciliation_fiscale_periode";

inline constexpr std::array<Libelle, 10> LIBELLES_ACTION_HISTORIQUE{{
    {"depot_declaration_fiscale", "Déclaration déposée"},
    {"depot_paiement_fiscal", "Paiement enregistré"},
    {"depot_recu_administration", "Reçu enregistré"},
    {"justification_ecart_fiscal", "Écart justifié"},
    {"changement_statut_justification_ecart_fiscal", "Statut de justification modifié"},
    {"definition_echeance_obligation_fiscale", "Échéance définie"},
    {"soumission_reconciliation_fiscale", "Soumis pour vérification"},
    {"approbation_reconciliation_fiscale", "Étape approuvée"},
    {"rejet_reconciliation_fiscale", "Rejeté"},
    {"reouverture_reconciliation_fiscale", "Réouvert"},
}};
inline constexpr std::array<Libelle, 4> LIBELLES_STATUT_CIRCUIT{{
    {"brouillon", "Brouillon"},
    {"soumis", "En vérification"},
    {"rejete", "Rejeté"},
    {"cloture", "Clôturé"},
}};
inline std::string_view libelle_action_historique(std::string_view code) {
  return libelle_de(LIBELLES_ACTION_HISTORIQUE, code);
}
inline std::string_view libelle_statut_circuit(std::string_view code) {
  return libelle_de(LIBELLES_STATUT_CIRCUIT, code);
}

struct EtatObligation {
  std::optional<DeclarationFiscale> declaration_effective;
  double montant_paye = 0.0;
  bool a_un_recu = false;
  std::string statut;
};

// The period's five obligations, added or brought to the amounts of its pay
// lines, ordered by type code. Commits only when something was added or
// changed; a concurrent first visit that added them first is re-read.
std::vector<ObligationFiscaleSociale> _rafraichir_obligations(db::Session& s, const PayrollPeriod& period);

EtatObligation _statut_et_montants_obligation(db::Session& s, const ObligationFiscaleSociale& obligation);
// The same from children already loaded.
EtatObligation etat_obligation(const ObligationFiscaleSociale& o, const std::vector<DeclarationFiscale>& declarations,
                               const std::vector<PaiementFiscal>& paiements, bool a_un_recu);

struct LigneReconciliation {
  std::int64_t period_id = 0;
  ObligationFiscaleSociale obligation;
  std::optional<std::string> alerte_echeance;
  EtatObligation etat;
};

struct SynthesePeriode {
  PayrollPeriod period;
  std::vector<LigneReconciliation> details;
  double total_du = 0.0;
  double total_paye = 0.0;
  std::optional<double> total_declare;
  int nb_conforme = 0;
  int nb_ecart = 0;
  bool tout_conforme = false;
  std::optional<Date> echeance_prochaine;
  bool a_une_alerte = false;
};

struct DonneesTableauBord {
  std::vector<PayrollPeriod> periodes;
  std::vector<LigneReconciliation> lignes;
  std::vector<SynthesePeriode> periodes_synthese;
  std::map<std::string, int> compteur_statuts;
  double montant_en_souffrance = 0.0;
  int nb_alertes = 0;
};

// Every closed period, latest start first, in a fixed number of statements
// whatever their number; commits once, only when an amount was added or changed.
DonneesTableauBord _dashboard_donnees(db::Session& s, Date reference);

// The period's lines resolved against the reference date (after a refresh).
std::vector<LigneReconciliation> lignes_periode(db::Session& s, const PayrollPeriod& period, Date reference);

// The children of every obligation of a period, by obligation, each list in
// `ordre`: one statement in place of one per obligation.
template <class T>
std::map<std::int64_t, std::vector<T>> enfants_periode(db::Session& s, std::int64_t period_id,
                                                       std::string ordre) {
  std::map<std::int64_t, std::vector<T>> r;
  for (auto& e :
       s.query<T>()
           .where("obligation_id IN (SELECT id FROM obligations_fiscales_sociales WHERE period_id = ?)",
                  {period_id})
           .order_by("obligation_id, " + ordre)
           .all())
    r[e.obligation_id].push_back(std::move(e));
  return r;
}

// ---------------------------------------------------------------- circuit
std::optional<ReconciliationFiscalePeriode> _reconciliation_de(db::Session& s, std::int64_t period_id);
bool _periode_modifiable(db::Session& s, std::int64_t period_id);
std::optional<WorkflowStepInstance> _etape_courante_reconciliation(db::Session& s,
                                                                   const ReconciliationFiscalePeriode& r);
// The employee linked to the account that submitted, the document's owner for the engine.
std::optional<std::int64_t> employe_du_soumetteur(db::Session& s, const ReconciliationFiscalePeriode& r);

// ---------------------------------------------------------------- due dates and alerts
// The five settings rows in computation order, missing ones added (not committed).
std::vector<ParametrePenaliteFiscale> _parametres_penalite_existants(db::Session& s);

struct LigneAlerte {
  ObligationFiscaleSociale obligation;
  std::string niveau;
  int jours_retard = 0;
  double penalite_estimee = 0.0;
  std::string statut;
};
// Obligations with a due date, not reconciled and within an alert level, on stored amounts.
std::vector<LigneAlerte> alertes_echeance(db::Session& s, Date reference);

// Audit rows of the period's obligations and circuit, oldest first.
std::vector<AuditLog> _historique_periode(db::Session& s, std::int64_t period_id);

}  // namespace solvenar
