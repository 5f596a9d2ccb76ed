// The ranks by which the core orders what the areas declare, in one table: an area
// takes its rank here by name, so that each order reads in one place.
#pragma once

namespace solvenar::rangs {

// Modules of the permission matrix (declarer_module), by key, in the order the matrix shows them.
namespace modules {
inline constexpr int employes = 1;
inline constexpr int organigramme = 2;
inline constexpr int paie = 3;
inline constexpr int conges = 4;
inline constexpr int timesheet = 5;
inline constexpr int missions = 6;
inline constexpr int avances = 7;
inline constexpr int performance = 8;
inline constexpr int virement_bancaire = 9;
inline constexpr int parametres = 10;
inline constexpr int utilisateurs = 11;
inline constexpr int activites = 12;
inline constexpr int avances_mission = 13;
inline constexpr int achats = 14;
inline constexpr int stocks = 15;
inline constexpr int paiements = 16;
inline constexpr int provisions = 17;
inline constexpr int budget_salarial = 18;
inline constexpr int fournisseurs = 19;
inline constexpr int reconciliation_fiscale = 20;
}  // namespace modules

// Steps of the request chain before the handler (App::installer), in the order they run.
namespace etapes {
inline constexpr int csrf = 100;
inline constexpr int perf_debut = 200;
inline constexpr int charger_compte = 300;
inline constexpr int restreindre_employe_timesheet = 400;
inline constexpr int bloquer_ecriture_super_view = 500;
inline constexpr int forcer_changement_mdp = 600;
inline constexpr int bloquer_plateforme = 700;
inline constexpr int taches_quotidiennes = 800;
inline constexpr int restreindre_gestionnaire_stocks = 900;
}  // namespace etapes

// Daily jobs given a rank (ajouter_tache_quotidienne), in the order they run; unranked ones follow.
namespace taches {
inline constexpr int rappels_timesheet = 100;
inline constexpr int rappels_performance = 200;
}  // namespace taches

}  // namespace solvenar::rangs
