// Tables of the funding hierarchy, approval workflow, activities, missions,
// purchasing, orders, receipts, invoices, payments, stock and suppliers.
#include "model/achats.h"
#include "model/activites_avances.h"
#include "model/commandes_receptions.h"
#include "model/financement_missions.h"
#include "model/fournisseurs.h"
#include "model/registre.h"
#include "model/stocks.h"
#include "model/workflow.h"

namespace solvenar {

// Appends to the caller's list without clearing it or looking for duplicates: calling this twice
// on one list, or naming a table twice below, would leave repeated entries. tables_du_modele calls
// it after ajouter_tables_rh_paie, so these tables follow the core, personnel and payroll ones.
// Only pointers are stored; the table descriptions belong to their record classes and must live as
// long as the list, which tables_du_modele keeps in a static. A new record class of these areas
// has to be added here by hand to enter the list, along with the header that declares it.
void ajouter_tables_plateforme(std::vector<const db::Table*>& tables) {
  // One insert keeps the tables in the order written, so a table's place here is its place in the
  // final list. The eight entries from MissionOrder to NatureDepense and the eight from Activite
  // to JustificationLigne are also listed, in the same order, by declarer in the missions zone;
  // neither list is derived from the other, so a table added to one of these groups does not reach
  // the other by itself. The TimesheetProject tables stand here with the funding hierarchy,
  // whereas Timesheet, TimesheetRow and TimesheetEntry are added by ajouter_tables_rh_paie.
  tables.insert(tables.end(), {
                                  // funding hierarchy, missions, geography
                                  &TimesheetProject::table(),
                                  &TimesheetProjectCode::table(),
                                  &TimesheetBudgetLine::table(),
                                  &MissionOrder::table(),
                                  &MissionApproval::table(),
                                  &Funder::table(),
                                  &MissionItinerary::table(),
                                  &Region::table(),
                                  &Cercle::table(),
                                  &ActiviteType::table(),
                                  &NatureDepense::table(),
                                  // approval workflow
                                  &ApprovalRole::table(),
                                  &WorkflowApprovalRule::table(),
                                  &WorkflowApprovalRuleStep::table(),
                                  &WorkflowStepInstance::table(),
                                  &BudgetHolderApproval::table(),
                                  // activities and mission advances
                                  &Activite::table(),
                                  &ActiviteParticipant::table(),
                                  &ActiviteParticipantExterne::table(),
                                  &ActiviteBudgetLigne::table(),
                                  &ActivitePieceJointe::table(),
                                  &AvanceMission::table(),
                                  &JustificationAvance::table(),
                                  &JustificationLigne::table(),
                                  // purchase requests and bid evaluation
                                  &DemandeAchat::table(),
                                  &DemandeAchatLigne::table(),
                                  &DemandeAchatLigneImputation::table(),
                                  &DemandeAchatPieceJointe::table(),
                                  &CritereEvaluation::table(),
                                  &GrilleEvaluation::table(),
                                  &GrilleEvaluationCritere::table(),
                                  &AnalyseOffre::table(),
                                  &OffreFournisseur::table(),
                                  &NoteCritereOffre::table(),
                                  // purchase orders, receipts, invoices, payment requests
                                  &BonCommande::table(),
                                  &BonCommandeAmendement::table(),
                                  &BonCommandeLigne::table(),
                                  &Reception::table(),
                                  &ReceptionLigne::table(),
                                  &Facture::table(),
                                  &DemandePaiement::table(),
                                  // stock
                                  &ArticleCategorie::table(),
                                  &TypeMagasinReferentiel::table(),
                                  &UniteMesure::table(),
                                  &Magasin::table(),
                                  &MagasinResponsableHistorique::table(),
                                  &Article::table(),
                                  &ArticleMagasinSeuil::table(),
                                  &ArticleConversion::table(),
                                  &StockLot::table(),
                                  &StockMouvement::table(),
                                  &DemandeSortieStock::table(),
                                  &DemandeSortieStockLigne::table(),
                                  &TransfertStock::table(),
                                  &TransfertStockLigne::table(),
                                  &Inventaire::table(),
                                  &InventaireLigne::table(),
                                  // supplier register
                                  &FournisseurType::table(),
                                  &FournisseurCategorie::table(),
                                  &Fournisseur::table(),
                                  &DelaiPaiementReferentiel::table(),
                                  &FournisseurContrat::table(),
                                  &FournisseurReactivationHistorique::table(),
                                  &FournisseurAgrement::table(),
                                  &FournisseurImportBatch::table(),
                                  &FournisseurCompteBancaire::table(),
                              });
}

}  // namespace solvenar
