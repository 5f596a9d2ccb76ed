// Loans and salary advances: the repayment schedule, the list with its balances,
// direct creation, early repayments, the loan step of the monthly close, and the
// self-service requests with their approval. Everything is added to the caller's
// transaction; nothing here commits.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "approvals/circuit_document.h"
#include "approvals/workflow_records.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

namespace solvenar {

inline constexpr const char* DOCUMENT_TYPE_AVANCE_PRET = "avance_pret";

// At or below this balance a loan counts as repaid.
inline constexpr double SEUIL_SOLDE_PRET = 0.5;

// `montant` / `duree_mois` to the whole franc, halves to the even neighbour.
double mensualite_pret(double montant, int duree_mois);

// ---------------------------------------------------------------- schedule
struct EcheancePret {
  std::optional<int> numero;  // none for an early repayment or an instalment outside the numbered months
  int annee = 0;
  unsigned mois = 0;
  double montant_prevu = 0.0;
  std::string statut;  // preleve, en_attente, a_venir, paiement_anticipe, annule_anticipe
  std::optional<double> montant_reel;
  std::optional<Date> date_prelevement;
  std::optional<std::string> note;
};

// One amount withheld, by the month of its period's end.
struct RetenuePret {
  int annee = 0;
  unsigned mois = 0;
  double montant = 0.0;
  std::optional<Date> cloture;  // when the period was closed
};

// The schedule from the loan's withholdings and early repayments (any order).
// Withholdings outside the numbered months (an overdue loan still repaid after
// its last month) are listed as `preleve` rows, so the rows account for every
// franc repaid.
std::vector<EcheancePret> calculer_echeancier(const Loan& loan, std::vector<RetenuePret> retenues,
                                              std::vector<LoanEarlyPayment> paiements, Date aujourdhui);
std::vector<EcheancePret> _calculer_echeancier_pret(db::Session& s, const Loan& loan, Date aujourdhui);

struct TotauxEcheancier {
  double prevu = 0.0;
  double rembourse = 0.0;
  double anticipe = 0.0;
  double solde = 0.0;  // never below 0
};
TotauxEcheancier totaux_echeancier(const Loan& loan, const std::vector<EcheancePret>& echeances);

// ---------------------------------------------------------------- list
struct LignePret {
  Loan loan;
  std::string matricule, prenom_nom;
  double solde = 0.0;
  bool en_retard = false;  // running past its last month with something still owed
};
struct ListePrets {
  std::vector<LignePret> lignes;  // latest grant first
  int nb_prets_actifs = 0;
  double capital_restant_total = 0.0;
  double echeances_du_mois_total = 0.0;
};
// A fixed number of statements, whatever the number of loans.
ListePrets liste_prets(db::Session& s, Date aujourdhui,
                       std::optional<std::int64_t> employee_id = std::nullopt);

// ---------------------------------------------------------------- forms
struct Echeancier {
  double montant = 0.0;
  int duree_mois = 0;
  Date date_octroi{};
  Date date_premiere_echeance{};
  double mensualite = 0.0;
};
enum class RefusEcheancier { aucun, illisible, montant, duree };
struct LectureEcheancier {
  RefusEcheancier refus = RefusEcheancier::aucun;
  std::string champ;  // the field refused
  Echeancier valeurs;
};
// The four schedule fields as typed (French or plain decimals).
LectureEcheancier lire_echeancier(const std::string& montant, const std::string& duree_mois,
                                  const std::string& date_octroi, const std::string& date_premiere_echeance);

// ---------------------------------------------------------------- direct creation
Loan creer_pret(db::Session& s, std::int64_t employee_id, const std::string& type_pret, const Echeancier& e);

// ---------------------------------------------------------------- early repayment
struct ResultatPaiementAnticipe {
  enum Refus { aucun, pas_en_cours, depasse } refus = aucun;
  double solde_avant = 0.0;
  double solde_apres = 0.0;
  bool solde = false;  // the loan became `Solde`
};
// Under the loan row's write lock, so two simultaneous repayments cannot both
// pass the balance check.
ResultatPaiementAnticipe enregistrer_paiement_anticipe(db::Session& s, std::int64_t loan_id, double montant,
                                                       Date date_paiement, const std::string& note,
                                                       std::optional<std::int64_t> saisi_par_id);

// ---------------------------------------------------------------- monthly close
// For each running loan of these employees whose first instalment falls on or
// before the period's end: the instalment min(mensualite, balance) when none is
// recorded yet and something is owed, then `Solde` once the balance is 0.5 or
// less. A loan past its last month with missed instalments stays running and is
// withheld until repaid. Special periods withhold nothing.
// Returns the loans that this period's end takes to or past their last month and
// that still run, so that the close can name their employees.
std::vector<Loan> retenir_prets_cloture(db::Session& s, const PayrollPeriod& period,
                                        const std::vector<std::int64_t>& employee_ids);

// ---------------------------------------------------------------- requests
// Under the employee row's write lock: none when a request is already pending.
std::optional<Loan> deposer_demande_pret(db::Session& s, std::int64_t employee_id, std::int64_t user_id,
                                         const std::string& type_pret, const std::string& motif,
                                         const Echeancier& e);

std::optional<WorkflowStepInstance> _etape_courante_loan(db::Session& s, const Loan& loan);
bool _peut_decider_loan(db::Session& s, const WorkflowStepInstance& etape, const Loan& loan,
                        const CompteConnecte* compte);

// The requests whose current step the account may decide now, in the order their steps were created.
// The loan requests' place in the approval circuit (a reduced form: no number,
// any administrator decides the current step); declared by the payroll area.
CircuitDocument circuit_avance_pret();
// The requests of which the account may decide a pending step, by id.
std::vector<Loan> demandes_a_decider(db::Session& s, const CompteConnecte* compte);

enum class IssueApprobation { approuvee_etape, approuvee_finale, montant_superieur };
// Overwrites the schedule then approves the step; an amount above the one held
// is refused with nothing changed. Raises DecisionConcurrente when someone else
// decided meanwhile (the caller rolls back).
IssueApprobation approuver_demande_pret(db::Session& s, Loan& loan, WorkflowStepInstance& etape,
                                        const CompteConnecte& compte, const Echeancier& e,
                                        const std::optional<std::string>& commentaire);
// Rejects the step and the request. Raises as the runtime does.
void rejeter_demande_pret(db::Session& s, Loan& loan, WorkflowStepInstance& etape,
                          const CompteConnecte& compte, const std::string& commentaire);

}  // namespace solvenar
