// The salary budget's services: the lock, duplication and history of versions,
// positions generated from staff, the projections of a version (the one source
// of the grid, the syntheses, the dashboard and the workbook), the alerts, and
// the import and export workbooks. No HTTP here; messages shown to users come
// through the caller's translator.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/formulaire.h"
#include "payroll_outputs/budget_salarial_engine.h"
#include "payroll_outputs/libelles.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

namespace solvenar {

using Traduire = std::function<std::string(std::string_view)>;

inline constexpr std::array<std::string_view, 1> STATUTS_MODIFIABLES_BUDGET{"brouillon"};
inline constexpr int DUREE_ANNEES_MIN = 1;
inline constexpr int DUREE_ANNEES_MAX = 5;
inline constexpr int SEUIL_EXPIRATION_CONTRAT_JOURS = 90;

// (code, label) of the hypothesis dimensions, in the page's order.
inline constexpr std::array<Libelle, 5> LIBELLES_DIMENSION_HYPOTHESE{{
    {"global", "Taux unique (tous les salariés)"},
    {"categorie", "Par catégorie de personnel"},
    {"grade", "Par grade (échelon)"},
    {"departement", "Par département"},
    {"employee", "Individuel (par matricule)"},
}};
// (key, label) of the synthesis dimensions.
inline constexpr std::array<Libelle, 7> LIBELLES_DIMENSION_SYNTHESE{{
    {"poste", "Poste"},
    {"departement", "Département"},
    {"categorie", "Catégorie"},
    {"grade", "Grade (échelon)"},
    {"type_contrat", "Type de contrat"},
    {"localisation", "Localisation"},
    {"centre_cout", "Centre de coût"},
}};

// Only a draft accepts changes; the record's `verrouillee()` (approved) is not this lock.
bool _version_modifiable(const BudgetSalarialVersion& v);

// The version's name fit for a file name: runs of \ / : * ? " < > | or control
// characters become one underscore, the ends trimmed; "Budget" when nothing is left.
std::string nom_sur_budget(const std::string& nom);

// The codes of the funding hierarchy by id (small reference tables).
struct CodesFinancement {
  std::map<std::int64_t, std::string> bailleurs, projets, lignes_budget;
};
CodesFinancement codes_financement(db::Session& s);
// The code of `id` in one of those maps; "" without an id or for an unknown one.
std::string code_financement(const std::map<std::int64_t, std::string>& codes,
                             const std::optional<std::int64_t>& id);

// ---------------------------------------------------------------- versions
// A draft copy of `source` with its positions, their allocations (re-pointed to
// the copies) and its hypotheses, in the caller's transaction.
BudgetSalarialVersion dupliquer_version(db::Session& s, const BudgetSalarialVersion& source,
                                        const std::string& nom, const std::string& type_version,
                                        const std::optional<std::string>& justification,
                                        std::optional<std::int64_t> cree_par_id);
// From the origin to `v`, stopping at a missing version or one already met.
std::vector<BudgetSalarialVersion> chaine_versions(db::Session& s, const BudgetSalarialVersion& v);

// ---------------------------------------------------------------- positions
// The domain of a position, the same for its form and the workbook import: dates
// within 1900-2100, the end not before the start, amounts of FCFA neither negative
// nor beyond the column's range, an exchange rate above 0. The first field outside
// it, with its message.
std::optional<RefusChamp> refus_domaine_poste(const BudgetPosteLigne& p);

// A raise hypothesis is a percentage of the salary, a cut of at most all of it.
inline constexpr double TAUX_HYPOTHESE_MIN_POURCENT = -100;
inline constexpr double TAUX_HYPOTHESE_MAX_POURCENT = 100;
// A position's shares of one year cover at most its whole cost.
inline constexpr double PART_ALLOCATION_MAX_POURCENT = 100;

// One position per active, unsuspended employee not yet in the version; returns how many.
int generer_postes_depuis_paie(db::Session& s, const BudgetSalarialVersion& v);

// The employee facts a projection reads.
struct EmployePourBudget {
  std::int64_t id = 0;
  std::string matricule;
  std::string prenom_nom;
  std::optional<Date> date_embauche;
  double solde_conges_jours = 0.0;
};
std::map<std::int64_t, EmployePourBudget> employes_des_postes(db::Session& s, std::int64_t version_id);

AttributsPosteBudget _attrs_employee_pour_hypothese(const BudgetPosteLigne& p, const EmployePourBudget* e);
AttributsPosteBudget _attrs_poste_pour_projection(const BudgetPosteLigne& p, const EmployePourBudget* e);
std::vector<HypotheseBudget> _hypotheses_brutes(db::Session& s, std::int64_t version_id);

// ---------------------------------------------------------------- projections
struct TotauxAnneeBudget {
  double salaire = 0, charges = 0, avantages = 0, provision = 0, total = 0;
};
struct ProjectionPoste {
  BudgetPosteLigne poste;
  std::optional<EmployePourBudget> employe;
  std::vector<LigneMensuelleBudget> mensuel;
  std::vector<TotauxAnneeBudget> par_annee;  // [0] is budget year 1
  double total = 0;
};
struct ProjectionsVersion {
  std::vector<ProjectionPoste> postes;  // by title
  std::vector<HypotheseBudget> hypotheses;
  TauxChargesBudget taux;
};
ProjectionsVersion _projections_tous_postes(db::Session& s, const BudgetSalarialVersion& v);

// For each year, value of the dimension -> total of that year (absent values grouped).
std::string dimension_synthese(std::string_view demandee);
std::vector<MontantParCle> synthese_par_annee(const ProjectionsVersion& p, int duree_annees,
                                              std::string_view dimension);

struct AlerteBudget {
  std::string type;
  std::string message;
  std::optional<std::string> poste;
};
// Built from the STORED positions in storage order, with `aujourdhui`.
std::vector<AlerteBudget> _calculer_alertes(db::Session& s, const BudgetSalarialVersion& v,
                                            const TauxChargesBudget& taux, Date aujourdhui,
                                            const Traduire& t);

struct TableauBordBudget {
  int nb_postes = 0, nb_salaries = 0;
  double salaire_total = 0, charges_total = 0, provision_total = 0, cout_total = 0;
  std::vector<TotauxAnneeBudget> totaux_par_annee;
  MontantParCle cout_par_departement, cout_par_bailleur, cout_par_projet;
  std::vector<AlerteBudget> alertes;
};
TableauBordBudget tableau_de_bord(db::Session& s, const BudgetSalarialVersion& v, const ProjectionsVersion& p,
                                  Date aujourdhui, const Traduire& t);

// ---------------------------------------------------------------- workbooks
std::string _construire_modele_import_postes_budget_xlsx();
std::string classeur_export_budget(db::Session& s, const BudgetSalarialVersion& v,
                                   const ProjectionsVersion& p);

struct ResultatImportBudget {
  std::vector<std::string> crees, avertissements, erreurs;
};
// Adds one position per valid row to the caller's transaction, never commits;
// throws xlsx::ClasseurIllisible for a file that is not a readable workbook.
ResultatImportBudget _importer_postes_budget_depuis_excel(db::Session& s, const std::string& octets,
                                                          const BudgetSalarialVersion& v, const Traduire& t);

}  // namespace solvenar
