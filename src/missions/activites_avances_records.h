// Field activities (terms of reference, participants, detailed budget,
// attachments) and cash advances on missions with their justification.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "approvals/cycle_approbation.h"
#include "core/compteurs.h"
#include "core/db.h"
#include "missions/activite_engine.h"

namespace solvenar {

// ---------------------------------------------------------------- activities
#define SOLVENAR_ACTIVITE(COL)                                                       \
  COL(std::int64_t, id, db::pk())                                                    \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                      \
  COL(std::int64_t, type_id, db::fk("activite_types").non_nul())                     \
  COL(std::string, titre, db::texte(200).non_nul())                                  \
  COL(std::optional<std::string>, objectif, db::texte_long())                        \
  COL(std::optional<std::string>, description, db::texte_long())                     \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))          \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes"))    \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines")) \
  COL(std::optional<std::int64_t>, cost_center_id, db::fk("cost_centers"))           \
  COL(std::optional<std::int64_t>, region_id, db::fk("regions"))                     \
  COL(std::optional<std::int64_t>, cercle_id, db::fk("cercles"))                     \
  COL(std::optional<std::string>, lieu, db::texte(200))                              \
  COL(Date, date_debut, db::date().non_nul())                                        \
  COL(Date, date_fin, db::date().non_nul())                                          \
  COL(std::int64_t, responsable_id, db::fk("employees").non_nul())                   \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                     \
  COL(std::optional<std::string>, transport_besoin, db::texte_long())                \
  COL(std::optional<std::string>, hebergement_besoin, db::texte_long())              \
  COL(std::optional<std::string>, restauration_besoin, db::texte_long())             \
  COL(std::optional<std::string>, autres_besoins_logistiques, db::texte_long())      \
  SOLVENAR_CYCLE_APPROBATION(COL)

// The budget of an activity summed over its lines, in the keeping currency (`agrege_budget`).
using BudgetActivite = AgregatBudget;

struct Activite {
  SOLVENAR_COLONNES(Activite, SOLVENAR_ACTIVITE)

  // Read from every budget line, so that an approval can check it again in its
  // own transaction.
  BudgetActivite budget(db::Session& s) const;
};

#define SOLVENAR_ACTIVITE_PARTICIPANT(COL)                      \
  COL(std::int64_t, id, db::pk())                               \
  COL(std::int64_t, activite_id, db::fk("activites").non_nul()) \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul()) \
  COL(std::optional<std::string>, fonction, db::texte(100))     \
  COL(std::optional<std::string>, departement, db::texte(80))
struct ActiviteParticipant {
  SOLVENAR_COLONNES(ActiviteParticipant, SOLVENAR_ACTIVITE_PARTICIPANT)
};

#define SOLVENAR_ACTIVITE_PARTICIPANT_EXTERNE(COL)              \
  COL(std::int64_t, id, db::pk())                               \
  COL(std::int64_t, activite_id, db::fk("activites").non_nul()) \
  COL(std::string, nom, db::texte(150).non_nul())               \
  COL(std::optional<std::string>, organisation, db::texte(150)) \
  COL(std::optional<std::string>, fonction, db::texte(100))     \
  COL(std::optional<std::string>, telephone, db::texte(50))     \
  COL(std::optional<std::string>, email, db::texte(150))
struct ActiviteParticipantExterne {
  SOLVENAR_COLONNES(ActiviteParticipantExterne, SOLVENAR_ACTIVITE_PARTICIPANT_EXTERNE)
};

#define SOLVENAR_ACTIVITE_BUDGET_LIGNE(COL)                                          \
  COL(std::int64_t, id, db::pk())                                                    \
  COL(std::int64_t, activite_id, db::fk("activites").non_nul())                      \
  COL(std::int64_t, nature_depense_id, db::fk("natures_depense").non_nul())          \
  COL(std::optional<std::string>, code_budgetaire, db::texte(30))                    \
  COL(std::string, description, db::texte(255).non_nul())                            \
  COL(double, quantite, db::flottant().non_nul().defaut(1.0))                        \
  COL(double, nb_jours, db::flottant().non_nul().defaut(1.0))                        \
  COL(double, cout_unitaire, db::flottant().non_nul())                               \
  COL(double, montant, db::flottant().non_nul())                                     \
  COL(std::optional<std::int64_t>, devise_id, db::fk("currencies"))                  \
  COL(std::optional<double>, taux_change, db::flottant())                            \
  COL(double, montant_monnaie_locale, db::flottant().non_nul())                      \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))          \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes"))    \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines")) \
  COL(double, montant_consomme, db::flottant().non_nul().defaut(0.0))
struct ActiviteBudgetLigne {
  SOLVENAR_COLONNES(ActiviteBudgetLigne, SOLVENAR_ACTIVITE_BUDGET_LIGNE)

  // The local amount not yet reserved by approved consumers.
  double disponible() const { return montant_monnaie_locale - montant_consomme; }
  // Moves the consumed amount of line `id` by `delta`, and the committed amount
  // of the budget line (DRL) it names by the same amount, each stopping at 0
  // when asked (cancellations). False when the line is gone.
  static bool deplacer_consomme(db::Session& s, std::int64_t id, double delta, Plancher plancher);
};

#define SOLVENAR_ACTIVITE_PIECE_JOINTE(COL)                        \
  COL(std::int64_t, id, db::pk())                                  \
  COL(std::int64_t, activite_id, db::fk("activites").non_nul())    \
  COL(std::string, nom_fichier, db::texte(255).non_nul())          \
  COL(std::string, chemin_stockage, db::texte(500).non_nul())      \
  COL(std::optional<std::int64_t>, depose_par_id, db::fk("users")) \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant())
struct ActivitePieceJointe {
  SOLVENAR_COLONNES(ActivitePieceJointe, SOLVENAR_ACTIVITE_PIECE_JOINTE)
};

// ---------------------------------------------------------------- mission advances
#define SOLVENAR_AVANCE_MISSION(COL)                                                           \
  COL(std::int64_t, id, db::pk())                                                              \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                                \
  COL(std::int64_t, mission_order_id, db::fk("mission_orders").non_nul())                      \
  COL(double, montant_demande, db::flottant().non_nul())                                       \
  COL(std::optional<std::int64_t>, devise_id, db::fk("currencies"))                            \
  COL(std::optional<double>, taux_change, db::flottant())                                      \
  COL(double, montant_monnaie_locale, db::flottant().non_nul())                                \
  COL(std::optional<std::int64_t>, activite_budget_ligne_id, db::fk("activite_budget_lignes")) \
  COL(std::optional<std::string>, motif, db::texte_long())                                     \
  SOLVENAR_CYCLE_APPROBATION(COL)                                                              \
  COL(std::optional<Horodatage>, decaisse_le, db::horodatage())                                \
  COL(std::optional<std::int64_t>, decaisse_par_id, db::fk("users"))                           \
  COL(std::optional<std::string>, mode_decaissement, db::texte(30))                            \
  COL(std::optional<std::string>, reference_decaissement, db::texte(100))
// Cash handed to an employee before a mission, to be justified afterwards.
struct AvanceMission {
  SOLVENAR_COLONNES(AvanceMission, SOLVENAR_AVANCE_MISSION)

  // Room left for this advance under the ceiling that applies to it, in the
  // keeping currency: the named activity budget line's available amount when
  // that line exists; else the mission's estimated budget minus the mission's
  // other active advances, those charged to an activity line included
  // (rejected and cancelled ones left out); none when neither applies. Read from every contribution, so that
  // the final approval can check it again.
  std::optional<double> reste_sous_plafond(db::Session& s) const;
};

#define SOLVENAR_JUSTIFICATION_AVANCE(COL)                                           \
  COL(std::int64_t, id, db::pk())                                                    \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                      \
  COL(std::int64_t, avance_mission_id, db::fk("avances_mission").non_nul().unique()) \
  SOLVENAR_CYCLE_APPROBATION(COL)                                                    \
  COL(std::optional<std::string>, commentaire, db::texte_long())
// The justification of one disbursed advance (one per advance).
struct JustificationAvance {
  SOLVENAR_COLONNES(JustificationAvance, SOLVENAR_JUSTIFICATION_AVANCE)

  // Sum of the line amounts.
  double total_justifie(db::Session& s) const;
  // The justified total minus the advance's local amount.
  double ecart(db::Session& s) const;
};

#define SOLVENAR_JUSTIFICATION_LIGNE(COL)                                        \
  COL(std::int64_t, id, db::pk())                                                \
  COL(std::int64_t, justification_id, db::fk("justifications_avance").non_nul()) \
  COL(Date, date_depense, db::date().non_nul())                                  \
  COL(std::int64_t, nature_depense_id, db::fk("natures_depense").non_nul())      \
  COL(std::string, description, db::texte(255).non_nul())                        \
  COL(double, montant, db::flottant().non_nul())                                 \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                   \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))
struct JustificationLigne {
  SOLVENAR_COLONNES(JustificationLigne, SOLVENAR_JUSTIFICATION_LIGNE)
};

}  // namespace solvenar
