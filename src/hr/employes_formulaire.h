// The employee form as data: reading and checking the posted fields in the
// order the page refuses them, copying them onto the record, the transient
// record shown again after a refusal, and the audited fields.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/audit.h"
#include "core/dates.h"
#include "core/formulaire.h"

namespace solvenar {
struct Employee;
namespace db {
class Session;
}

// The posted form: every field, and the values of the fields sent several times
// that the parts other areas add to the page read (their parallel lists).
struct FormulaireEmploye : Formulaire {
  std::map<std::string, std::vector<std::string>> listes;
  const std::vector<std::string>& liste(const std::string& nom) const;
};

// The employee pages' sections keep their refused input under this subject.
inline SujetPage page_employe(std::int64_t id) {
  return {"employee", id};
}

// What the checks read, for the save that follows.
struct LectureEmploye {
  std::string matricule;  // posted, or generated for a new employee
  Date date_embauche;
  std::optional<Date> date_fin_contrat, date_naissance;
  double indemnite_responsabilite = 0, salaire_brut_contractuel = 0, avantage_nature_mensuel = 0;
  std::optional<double> salaire_moyen_reference_manuel;
  int nombre_renouvellements_cdd = 0, nombre_enfants_a_charge = 0, enfant_handicape_a_charge = 0;
  std::optional<std::int64_t> superviseur_id;
  std::optional<double> age_mineur;  // age at hire when below 18
};

// One plain address, as the employee form accepts it.
bool email_plausible(const std::string& e);

// Labels of the form's fields, for messages naming them.
std::string libelle_champ_employe(const std::string& champ);

// The checks of a save, in the page's order; `existant` none for a new employee.
// Writes nothing (the settings row aside, created on first use).
std::optional<RefusChamp> verifier_formulaire_employe(db::Session& s, const FormulaireEmploye& f,
                                                      const Employee* existant, LectureEmploye& lu);

// Copies the checked fields onto the record, the base salary from the grade;
// the supervisor and the first-officer box are left to the caller.
void appliquer_formulaire_employe(db::Session& s, const FormulaireEmploye& f, const LectureEmploye& lu,
                                  Employee& e);

// A record never saved, carrying what was typed (unreadable values give their
// defaults), to show the form again.
Employee _apercu_employe_depuis_formulaire(db::Session& s, const FormulaireEmploye& f,
                                           const Employee* emp_existant, const std::string& matricule);

// The monthly base salary of the grade whose label is the category; 0.0 when none.
double salaire_base_categorie(db::Session& s, const std::optional<std::string>& categorie);

const ChampsSuivis& CHAMPS_AUDIT_MODIFICATION_EMPLOYE();
Instantane _instantane_champs_audit(const Employee& emp);
std::string _diff_champs_audit(const Instantane& avant, const Employee& emp);

// Children and renewals of one person: far above any real count (the form and the import).
inline constexpr long long COMPTE_MAX_EMPLOYE = 99;

// Choice lists of the form.
const std::vector<std::string>& TYPES_CONTRAT();
const std::vector<std::string>& SITUATIONS_MATRIMONIALES();
const std::vector<std::string>& TYPES_EMPLOI();
const std::vector<std::string>& METHODES_PAIEMENT();
const std::vector<std::string>& SEXES();

// Readers shared with the other employee pages. A number accepts a comma as the
// decimal point, spaces, tabs and no-break spaces between thousands, a leading
// "+"; none when unreadable or not finite. A whole number: digits only, nine at
// most, blanks around.
std::optional<double> lire_nombre(const std::string& texte);
std::optional<long long> lire_entier_positif(const std::string& texte);

}  // namespace solvenar
