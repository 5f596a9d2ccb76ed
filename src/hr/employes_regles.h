// The legal checks of the employee file, shared by the employee form and the
// spreadsheet import: fixed-term contracts, the responsibility allowance, the
// working age, and the next matricule.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"

namespace solvenar {
namespace db {
class Session;
}

inline constexpr int DUREE_MAX_CDD_JOURS = 730;
inline constexpr int MAX_RENOUVELLEMENTS_CDD = 2;
inline constexpr int AGE_MINIMUM_TRAVAIL = 14;
inline constexpr int AGE_ALERTE_MINEUR = 18;

// The message of the first broken rule of a fixed-term contract ("CDD"), or none.
std::optional<std::string> _valider_duree_cdd(const std::string& type_contrat, Date date_embauche,
                                              std::optional<Date> date_fin_contrat, bool cdd_ouvrage_determine,
                                              std::optional<int> nombre_renouvellements_cdd);

// Only the fixed amounts, and at most two active holders besides `emp_id_actuel`
// (none for an employee not saved yet). Amounts are encrypted: counted in code.
std::optional<std::string> _valider_indemnite_responsabilite(db::Session& s, double nouvelle_valeur,
                                                             std::optional<std::int64_t> emp_id_actuel);

// The same check on a list of holders read once (the import, which adds the
// holders it creates as it goes).
std::vector<std::string> titulaires_indemnite_responsabilite(db::Session& s,
                                                             std::optional<std::int64_t> emp_id_actuel);
std::optional<std::string> _valider_indemnite_responsabilite(double nouvelle_valeur,
                                                             const std::vector<std::string>& titulaires);

// Prefix, the largest number in use (or the settings' floor minus one) plus one, suffix.
std::string _generer_matricule(db::Session& s);

// The numbering read once, for many new employees in one transaction: each
// matricule drawn or noted moves the largest number in use.
struct NumerotationMatricule {
  std::string prefixe, suffixe;
  long long plus_grand = 0;
  static NumerotationMatricule charger(db::Session& s);
  void noter(std::string matricule);
  std::string suivant();
};

// Age at hire in years: days between the two dates / 365.25.
double age_a_l_embauche(Date date_naissance, Date date_embauche);

// "60 000": a whole amount with a space (or `separateur`) as thousands separator.
std::string montant_espaces(double montant, char separateur = ' ');

}  // namespace solvenar
