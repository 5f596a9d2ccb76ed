// Bank transfer files: which lines of a pay period go into a file and why the
// others stay out, and the bytes of the file a bank imports as they are
// (fields, quoting, amounts, dates, text encoding).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

namespace solvenar {

inline constexpr std::array<std::string_view, 2> EXTENSIONS_FICHIER_VIREMENT{".csv", ".txt"};
inline constexpr std::array<std::string_view, 4> ENCODAGES_DISPONIBLES{"utf-8-sig", "utf-8", "latin-1",
                                                                       "cp1252"};

// Exclusion reasons, in French: the pages translate them.
inline constexpr const char* MOTIF_METHODE = "Méthode de paiement différente de « Virement bancaire »";
inline constexpr const char* MOTIF_NET = "Net à payer nul ou négatif";
inline constexpr const char* MOTIF_COMPTE = "Numéro de compte bancaire manquant";
inline constexpr const char* MOTIF_DOUBLON = "Numéro de compte en doublon avec un autre employé";

struct ElementVirement {
  Employee employee;
  PayrollLine line;
  std::string motif;  // empty for a valid item
};

struct AnalyseVirement {
  std::vector<ElementVirement> valides, exclues;
  double montant_total = 0.0;  // net to pay of the valid lines
};

// The verdict of each line; the lines come in any order and are listed by
// matricule in plain byte order (the same on every database), then by line id.
AnalyseVirement analyser_lignes(std::vector<std::pair<Employee, PayrollLine>> lignes);
// The same over the period's stored lines; writes nothing.
AnalyseVirement _analyser_lignes_virement(db::Session& s, const PayrollPeriod& period);

// Exactly `nb_decimales` decimals (an exact half of the stored value to the even
// neighbour), no thousands separator, the decimal point replaced by the separator.
std::string _formater_montant(double montant, int nb_decimales, std::string_view separateur_decimal);

// The date in a pattern of strftime directives (%d %m %Y %y %j %%).
std::string formater_date(Date d, const std::string& motif);
// Whether a pattern uses only those directives.
bool motif_date_valide(std::string_view motif);

// "PAIE-{MMYYYY}-{matricule}" from the period's end date.
std::string reference_virement(const PayrollPeriod& period, const std::string& matricule);

std::string _valeur_colonne(const BankFileColumn& colonne, const BankFileFormat& format_,
                            const Employee& employee, const PayrollLine& line, const PayrollPeriod& period,
                            const std::string& reference);

// One record as written: fields holding the delimiter, a double quote, CR or LF
// are quoted (inner quotes doubled); a record whose whole text would be empty is
// written as two double quotes; every record ends with CR LF.
std::string enregistrement_csv(const std::vector<std::string>& champs, std::string_view delimiteur);

// A character the chosen encoding cannot write.
struct CaractereNonEncodable : std::runtime_error {
  CaractereNonEncodable(std::string c) : std::runtime_error("unencodable"), caractere(std::move(c)) {}
  std::string caractere;  // the character, as UTF-8
};
// UTF-8 text in one of ENCODAGES_DISPONIBLES ("utf-8-sig" starts with EF BB BF).
// Throws CaractereNonEncodable.
std::string encoder(std::string_view texte, std::string_view encodage);
// Whether a text can be written in the encoding.
bool encodable(std::string_view texte, std::string_view encodage);

// A refused file: the character and where it is (no employee for the header).
struct RefusEncodage {
  std::string caractere;
  std::string colonne;  // the column's header label, or its kind key
  std::optional<Employee> employee;
};

struct FichierVirement {
  std::string octets;
  std::optional<RefusEncodage> refus;
};

// The whole file of the valid items, in the format's columns (ascending
// position, then id) and encoding.
FichierVirement ecrire_fichier_virement(const BankFileFormat& format_, std::vector<BankFileColumn> colonnes,
                                        const PayrollPeriod& period, const std::vector<ElementVirement>& valides);

// "Virement_{nom}_{MM-YYYY}{extension}": spaces become "_", so does each run of
// characters a file name may not hold.
std::string nom_fichier_virement(const BankFileFormat& format_, const PayrollPeriod& period);

}  // namespace solvenar
