// Personnel file and the reference lists it draws on: departments, banks, cost
// centres, nationalities, mobile money operators, the salary grid and its custom
// columns, employees with their employment periods, payroll suspensions,
// documents and individually tracked dependent children.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar {

// ---------------------------------------------------------------- reference lists
// The employee keeps the chosen name as text, without a foreign key.
#define SOLVENAR_DEPARTMENT(COL)  \
  COL(std::int64_t, id, db::pk()) \
  COL(std::string, nom, db::texte(80).non_nul().unique())
struct Department {
  SOLVENAR_COLONNES(Department, SOLVENAR_DEPARTMENT)
};

// `code`: interbank code, used first when duplicate banks are merged.
#define SOLVENAR_BANK(COL)                                 \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, nom, db::texte(255).non_nul().unique()) \
  COL(std::optional<std::string>, code, db::texte(10))
struct Bank {
  SOLVENAR_COLONNES(Bank, SOLVENAR_BANK)
};

#define SOLVENAR_COST_CENTER(COL) \
  COL(std::int64_t, id, db::pk()) \
  COL(std::string, nom, db::texte(80).non_nul().unique())
struct CostCenter {
  SOLVENAR_COLONNES(CostCenter, SOLVENAR_COST_CENTER)
};

#define SOLVENAR_NATIONALITY(COL) \
  COL(std::int64_t, id, db::pk()) \
  COL(std::string, nom, db::texte(60).non_nul().unique())
struct Nationality {
  SOLVENAR_COLONNES(Nationality, SOLVENAR_NATIONALITY)
};

#define SOLVENAR_MOBILE_MONEY_OPERATOR(COL) \
  COL(std::int64_t, id, db::pk())           \
  COL(std::string, nom, db::texte(80).non_nul().unique())
struct MobileMoneyOperator {
  SOLVENAR_COLONNES(MobileMoneyOperator, SOLVENAR_MOBILE_MONEY_OPERATOR)
};

// One row of the salary grid; `colonnes_supplementaires` is a JSON object of the
// custom columns' values keyed by their `cle`.
#define SOLVENAR_CATEGORY_GRADE(COL)                           \
  COL(std::int64_t, id, db::pk())                              \
  COL(std::string, libelle, db::texte(40).non_nul().unique())  \
  COL(double, salaire_base_mensuel, db::flottant().non_nul())  \
  COL(int, ordre, db::entier().defaut(0))                      \
  COL(double, ind_speciale_1982, db::flottant().defaut(0.0))   \
  COL(double, ind_solidarite_1991, db::flottant().defaut(0.0)) \
  COL(std::string, colonnes_supplementaires, db::texte_long().defaut("{}"))
struct CategoryGrade {
  SOLVENAR_COLONNES(CategoryGrade, SOLVENAR_CATEGORY_GRADE)

  // The value of a custom column for this grade as text; none when the grade has
  // no value for it (or the stored object is unreadable).
  std::optional<std::string> valeur_colonne(const std::string& cle) const;
};

#define SOLVENAR_GRADE_CUSTOM_COLUMN(COL)                 \
  COL(std::int64_t, id, db::pk())                         \
  COL(std::string, cle, db::texte(60).non_nul().unique()) \
  COL(std::string, libelle, db::texte(80).non_nul())      \
  COL(int, ordre, db::entier().defaut(0))
struct GradeCustomColumn {
  SOLVENAR_COLONNES(GradeCustomColumn, SOLVENAR_GRADE_CUSTOM_COLUMN)
};

// ---------------------------------------------------------------- employment periods
// One employment of the person; a history table, at most closed by its end date.
#define SOLVENAR_PERIODE_EMPLOI(COL)                                     \
  COL(std::int64_t, id, db::pk())                                        \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul().index())  \
  COL(Date, date_debut, db::date().non_nul())                            \
  COL(std::optional<Date>, date_fin, db::date())                         \
  COL(std::optional<std::string>, motif_fin, db::texte(40))              \
  COL(bool, droits_payes, db::booleen().defaut(false))                   \
  COL(std::optional<std::int64_t>, period_id, db::fk("payroll_periods")) \
  COL(std::optional<std::string>, commentaire, db::texte(255))           \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())         \
  COL(std::optional<std::string>, cree_par, db::texte(80))
struct PeriodeEmploi {
  SOLVENAR_COLONNES(PeriodeEmploi, SOLVENAR_PERIODE_EMPLOI)
};

// ---------------------------------------------------------------- employee
// `statut_familial` names a `family_reduction` code; the key is not declared in
// the database, because that table is keyed by its text code, not by an id.
#define SOLVENAR_EMPLOYEE(COL)                                                  \
  COL(std::int64_t, id, db::pk())                                               \
  COL(std::string, matricule, db::texte(20).non_nul().unique().index())         \
  COL(std::string, prenom_nom, db::texte(150).non_nul())                        \
  COL(std::optional<std::string>, photo_filename, db::texte(255))               \
  COL(std::optional<std::string>, fonction, db::texte(150))                     \
  COL(std::optional<std::string>, departement, db::texte(80))                   \
  COL(std::optional<std::string>, centre_cout, db::texte(80))                   \
  COL(Date, date_embauche, db::date().non_nul())                                \
  COL(std::optional<Date>, date_fin_contrat, db::date())                        \
  COL(std::optional<Date>, date_naissance, db::date())                          \
  COL(std::optional<std::string>, nationalite, db::texte(60))                   \
  COL(std::string, type_emploi, db::texte(20).defaut("Local"))                  \
  COL(bool, exonere_its, db::booleen().defaut(false))                           \
  COL(bool, exonere_inps_amo, db::booleen().defaut(false))                      \
  COL(bool, exonere_cfe, db::booleen().defaut(false))                           \
  COL(std::string, statut_familial, db::texte(10).defaut("C0"))                 \
  COL(std::string, situation_matrimoniale, db::texte(20).defaut("Célibataire")) \
  COL(int, nombre_enfants_a_charge, db::entier().defaut(0))                     \
  COL(int, enfant_handicape_a_charge, db::entier().defaut(0))                   \
  COL(std::string, sexe, db::texte(1).defaut(""))                               \
  COL(std::optional<std::string>, categorie, db::texte(20))                     \
  COL(std::optional<std::string>, echelon, db::texte(20))                       \
  COL(FloatChiffre, salaire_base_mensuel, db::chiffre())                        \
  COL(bool, eligible_transport, db::booleen().defaut(false))                    \
  COL(bool, eligible_caisse, db::booleen().defaut(false))                       \
  COL(FloatChiffre, indemnite_responsabilite, db::chiffre().defaut(0.0))        \
  COL(FloatChiffre, salaire_brut_contractuel, db::chiffre().defaut(0.0))        \
  COL(FloatChiffre, avantage_nature_mensuel, db::chiffre().defaut(0.0))         \
  COL(double, solde_conges_jours, db::flottant().defaut(0.0))                   \
  COL(FloatChiffre, salaire_moyen_reference_manuel, db::chiffre())              \
  COL(std::optional<std::string>, adresse, db::texte(255))                      \
  COL(TexteChiffre, email, db::chiffre(254))                                    \
  COL(TexteChiffre, nom_banque, db::chiffre(255))                               \
  COL(TexteChiffre, numero_compte_bancaire, db::chiffre(50))                    \
  COL(TexteChiffre, numero_inps, db::chiffre(50))                               \
  COL(TexteChiffre, numero_allocation_inps, db::chiffre(50))                    \
  COL(TexteChiffre, numero_amo, db::chiffre(50))                                \
  COL(std::string, methode_paiement, db::texte(20).defaut("Virement bancaire")) \
  COL(TexteChiffre, numero_mobile_money, db::chiffre(30))                       \
  COL(std::optional<std::string>, operateur_mobile_money, db::texte(80))        \
  COL(bool, actif, db::booleen().defaut(true))                                  \
  COL(bool, suspendu, db::booleen().defaut(false))                              \
  COL(std::optional<std::string>, motif_suspension, db::texte(255))             \
  COL(std::optional<Horodatage>, suspendu_le, db::horodatage())                 \
  COL(bool, suspension_protegee, db::booleen().defaut(false))                   \
  COL(std::optional<std::string>, motif_fin_contrat, db::texte(40))             \
  COL(bool, solde_tout_compte_calcule, db::booleen().defaut(false))             \
  COL(std::optional<std::string>, statut_professionnel, db::texte(20))          \
  COL(std::string, type_contrat, db::texte(10).defaut("CDI"))                   \
  COL(bool, cdd_ouvrage_determine, db::booleen().defaut(false))                 \
  COL(int, nombre_renouvellements_cdd, db::entier().defaut(0))                  \
  COL(std::optional<std::int64_t>, superviseur_id, db::fk("employees").index()) \
  COL(bool, premier_responsable_organisation, db::booleen().non_nul().defaut(false))
struct Employee {
  SOLVENAR_COLONNES(Employee, SOLVENAR_EMPLOYEE)

  // Employment periods by start date (ties by id).
  std::vector<PeriodeEmploi> periodes_emploi(db::Session& s) const;

  // The date from which seniority counts: the latest employment's start, reaching
  // back over the earlier employments whose end-of-contract rights were not paid.
  Date date_debut_anciennete(const std::vector<PeriodeEmploi>& periodes) const;
  Date date_debut_anciennete(db::Session& s) const;
  // Seniority in years at a date (0 before the start), days / 365.25.
  double anciennete_annees(Date a_la_date, const std::vector<PeriodeEmploi>& periodes) const;
  double anciennete_annees(db::Session& s, Date a_la_date) const;
  // The contract overlaps the pay period.
  bool contrat_couvre_periode(Date debut, std::optional<Date> fin = std::nullopt) const;
  // The same from the two contract dates alone, for lists read without whole records.
  static bool contrat_couvre_periode(Date embauche, std::optional<Date> fin_contrat, Date debut,
                                     std::optional<Date> fin);
  // Active, not suspended, and covered by the contract.
  bool eligible_pour_periode(Date debut, std::optional<Date> fin = std::nullopt) const;
};

// Employees' names by id in one statement, for lists that show many rows; an
// unknown id is absent. The name is a plain column: no record is decrypted.
std::map<std::int64_t, std::string> noms_employes(db::Session& s, const std::vector<std::int64_t>& ids);
// One employee's name, "" when there is none.
std::string nom_employe(db::Session& s, std::int64_t id);

// ---------------------------------------------------------------- employee history and files
// One payroll suspension; at most one open row (no `date_fin`) per employee.
#define SOLVENAR_EMPLOYEE_SUSPENSION(COL)                       \
  COL(std::int64_t, id, db::pk())                               \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul()) \
  COL(Date, date_debut, db::date().non_nul())                   \
  COL(std::optional<Date>, date_fin, db::date())                \
  COL(std::optional<std::string>, motif, db::texte(255))        \
  COL(bool, protegee, db::booleen().defaut(false))
struct EmployeeSuspension {
  SOLVENAR_COLONNES(EmployeeSuspension, SOLVENAR_EMPLOYEE_SUSPENSION)
};

// An administrative document, stored in `employe_documents`.
#define SOLVENAR_EMPLOYEE_DOCUMENT(COL)                            \
  COL(std::int64_t, id, db::pk())                                  \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())    \
  COL(std::string, type_document, db::texte(80).non_nul())         \
  COL(std::optional<std::string>, libelle, db::texte(200))         \
  COL(std::string, nom_fichier, db::texte(255).non_nul())          \
  COL(std::string, chemin_stockage, db::texte(500).non_nul())      \
  COL(std::optional<Date>, date_expiration, db::date())            \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant()) \
  COL(std::optional<std::int64_t>, depose_par_id, db::fk("users"))
struct EmployeeDocument {
  SOLVENAR_COLONNES(EmployeeDocument, SOLVENAR_EMPLOYEE_DOCUMENT)
};

// One child tracked individually. `override_a_charge` none: the age rule decides.
#define SOLVENAR_EMPLOYEE_DEPENDENT_CHILD(COL)                       \
  COL(std::int64_t, id, db::pk())                                    \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())      \
  COL(std::string, nom_prenom, db::texte(200).non_nul())             \
  COL(Date, date_naissance, db::date().non_nul())                    \
  COL(std::string, statut, db::texte(20).defaut("aucun"))            \
  COL(std::optional<bool>, override_a_charge, db::booleen())         \
  COL(std::optional<std::string>, override_motif, db::texte(300))    \
  COL(std::optional<std::int64_t>, override_par_id, db::fk("users")) \
  COL(std::optional<Horodatage>, override_le, db::horodatage())      \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct EmployeeDependentChild {
  SOLVENAR_COLONNES(EmployeeDependentChild, SOLVENAR_EMPLOYEE_DEPENDENT_CHILD)
};

}  // namespace solvenar
