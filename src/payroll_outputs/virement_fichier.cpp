/*
 * Decides which pay lines can be paid by transfer and turns those into the bytes of a bank import
 * file. The analysis loads and decrypts a period's lines, then splits them into payable and
 * excluded ones. The writer takes the payable items, builds each field from its column, checks it
 * against the target encoding and joins the fields into records. Text stays UTF-8 until one final
 * conversion of the whole file. A character that the encoding lacks ends in a refusal in the
 * result, not in an exception for the caller.
 */
#include "payroll_outputs/virement_fichier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "core/chiffrement.h"
#include "core/commun/texte.h"
#include "core/dates.h"

namespace solvenar {

namespace {

// std::chrono::month converts only to unsigned, hence the two casts.
int mois_de(Date d) { return static_cast<int>(static_cast<unsigned>(d.month())); }
int annee_de(Date d) { return static_cast<int>(d.year()); }

std::string deux_chiffres(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

// The next code point of valid UTF-8 text and its length in bytes.
char32_t point_suivant(std::string_view t, std::size_t i, std::size_t& n) {
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and pass
  // for ASCII below.
  const auto c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) {
    n = 1;
    return c;
  }
  // The lead byte alone gives the length: 0xC3 means 2 bytes, 0xE2 means 3, 0xF0 means 4.
  n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text counts as one byte and yields U+FFFD, which neither
  // one-byte encoding holds, so `encoder` throws on it.
  if (i + n > t.size()) {
    n = 1;
    return 0xFFFD;
  }
  // The lead byte keeps 5, 4 or 3 payload bits and each following byte adds 6. For C3 A9: 0xC3 &
  // 0x1F is 3, shifted to 0xC0, and 0x29 added gives 0xE9.
  char32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  return v;
}

// Windows-1252 in 0x80..0x9F; 0 where the code page defines nothing.
constexpr char32_t CP1252_HAUT[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte of a code point in a one-byte encoding, -1 when it has none.
int octet_de(char32_t c, bool cp1252) {
  if (c < 0x80) return static_cast<int>(c);
  if (!cp1252) return c <= 0xFF ? static_cast<int>(c) : -1;
  if (c >= 0xA0 && c <= 0xFF) return static_cast<int>(c);
  // The position in the table gives the byte: 0x20AC in slot 0 becomes 0x80. The zero slots can't
  // match, as `c` is at least 0x80 here.
  for (int k = 0; k < 32; ++k)
    if (CP1252_HAUT[k] == c) return 0x80 + k;
  return -1;
}

}  // namespace


// ---------------------------------------------------------------- analysis
AnalyseVirement analyser_lignes(std::vector<std::pair<Employee, PayrollLine>> lignes) {
  std::stable_sort(lignes.begin(), lignes.end(), [](const auto& a, const auto& b) {
    if (a.first.matricule != b.first.matricule) return a.first.matricule < b.first.matricule;
    return a.second.id < b.second.id;
  });
  std::map<std::string, int> comptes;
  // Accounts are counted over the whole list before the first verdict, because the second loop
  // moves the employees out. Lines excluded for their method or net count too, so an account
  // shared with one of them still bars a transfer line.
  for (auto& [e, l] : lignes) {
    std::string compte = rogner_unicode(e.numero_compte_bancaire.texte());
    if (!compte.empty()) ++comptes[compte];
  }
  AnalyseVirement r;
  for (auto& [e, l] : lignes) {
    const std::string compte = rogner_unicode(e.numero_compte_bancaire.texte());
    const double net = l.net_a_payer;
    // The first reason that applies is the one kept, so the order of the tests matters. `!(net >
    // 0)` also catches NaN, which `net <= 0` would let through. Two lines sharing an account are
    // both excluded.
    const char* motif = nullptr;
    if (e.methode_paiement != "Virement bancaire")
      motif = MOTIF_METHODE;
    else if (!(net > 0))
      motif = MOTIF_NET;
    else if (compte.empty())
      motif = MOTIF_COMPTE;
    else if (comptes[compte] > 1)
      motif = MOTIF_DOUBLON;
    if (motif) {
      r.exclues.push_back({std::move(e), std::move(l), motif});
    } else {
      // `net` was copied before the moves, so the total doesn't depend on the line's state.
      r.montant_total += net;
      r.valides.push_back({std::move(e), std::move(l), ""});
    }
  }
  return r;
}

AnalyseVirement _analyser_lignes_virement(db::Session& s, const PayrollPeriod& period) {
  // Only what the file can show, decrypted in bulk: a period may hold thousands of lines.
  std::vector<std::pair<Employee, PayrollLine>> lignes;
  std::vector<std::optional<std::string>> nets;
  for (auto& r : s.lignes("SELECT l.id, l.employee_id, e.matricule, e.prenom_nom, e.methode_paiement, "
                          "e.numero_compte_bancaire, e.nom_banque, l.net_a_payer "
                          "FROM payroll_lines l JOIN employees e ON e.id = l.employee_id WHERE l.period_id = ?",
                          {period.id})) {
    // Only the selected columns are filled. A new column kind that reads another field needs that
    // field in the query too.
    Employee e;
    PayrollLine l;
    l.id = r[0].en_entier();
    l.period_id = period.id;
    l.employee_id = e.id = r[1].en_entier();
    e.matricule = r[2].en_texte();
    e.prenom_nom = r[3].en_texte();
    e.methode_paiement = r[4].est_nul() ? "" : r[4].en_texte();
    auto texte = [&](int i) -> std::optional<std::string> {
      if (r[i].est_nul()) return std::nullopt;
      return chiffrement::decrypt_str(r[i].en_texte());
    };
    e.numero_compte_bancaire = texte(5);
    e.nom_banque = texte(6);
    // One entry is pushed per row, null included, to keep `nets` in step with `lignes`.
    nets.push_back(r[7].est_nul() ? std::nullopt : std::optional<std::string>(r[7].en_texte()));
    lignes.emplace_back(std::move(e), std::move(l));
  }
  const auto montants = chiffrement::decrypt_floats(nets);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    // A null stored net leaves the line's own initial value in place.
    if (nets[i]) lignes[i].second.net_a_payer = montants[i];
  }
  return analyser_lignes(std::move(lignes));
}

// ---------------------------------------------------------------- values
std::string _formater_montant(double montant, int nb_decimales, std::string_view separateur_decimal) {
  // NaN and infinities would otherwise print as words in an amount field.
  if (!std::isfinite(montant)) montant = 0.0;
  // The upper bound also keeps the text within the buffer: the largest double has 309 digits
  // before the point, so 318 bytes with sign, point, six decimals and terminator.
  nb_decimales = std::clamp(nb_decimales, 0, 6);
  // glibc prints the exact binary value, an exact half going to the even neighbour.
  char b[400];
  std::snprintf(b, sizeof b, "%.*f", nb_decimales, montant);
  std::string t = b;
  // -0.004 at two decimals prints "-0.00" and becomes "0.00"; "-0.05" contains a 5 and keeps its
  // sign.
  if (t.find_first_not_of("-0.") == std::string::npos && t[0] == '-') t.erase(0, 1);  // no "-0"
  // With "," and two decimals, 1234.5 gives "1234,50". An empty separator leaves the point.
  if (nb_decimales > 0 && !separateur_decimal.empty() && separateur_decimal != ".") {
    auto p = t.find('.');
    if (p != std::string::npos) t.replace(p, 1, separateur_decimal);
  }
  return t;
}

bool motif_date_valide(std::string_view motif) {
  for (std::size_t i = 0; i < motif.size(); ++i) {
    if (motif[i] != '%') continue;
    // A lone % at the end of the pattern is refused as well.
    if (i + 1 >= motif.size() || std::string_view("dmYyj%").find(motif[i + 1]) == std::string_view::npos)
      return false;
    // Skipping the letter makes "%%d" an escaped percent followed by a plain d, not a second
    // directive.
    ++i;
  }
  return true;
}

std::string formater_date(Date d, const std::string& motif) {
  // strftime counts years from 1900, and months and days of the year from 0: 1 March 2025 is
  // stored as 125, 2 and 59, and %j prints 060.
  std::tm tm{};
  tm.tm_year = annee_de(d) - 1900;
  tm.tm_mon = mois_de(d) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(d.day()));
  const auto debut = std::chrono::sys_days{d.year() / std::chrono::January / 1};
  tm.tm_yday = static_cast<int>((std::chrono::sys_days{d} - debut).count());
  if (motif.empty()) return "";
  // strftime returns 0 when the buffer is too short. Eight bytes per pattern character leave room
  // for %Y, which turns two characters into four for a four-digit year.
  std::string b(motif.size() * 8 + 16, '\0');
  std::size_t n = std::strftime(b.data(), b.size(), motif.c_str(), &tm);
  b.resize(n);
  return b;
}

// A period ending on 31 March 2025 and matricule "E12" give "PAIE-032025-E12".
std::string reference_virement(const PayrollPeriod& period, const std::string& matricule) {
  return "PAIE-" + deux_chiffres(mois_de(period.date_fin)) + std::to_string(annee_de(period.date_fin)) + "-" +
         matricule;
}

// `vide` and keys without a branch here give an empty field, so a key added to
// CHAMPS_COLONNE_VIREMENT stays blank until it is handled here.
std::string _valeur_colonne(const BankFileColumn& colonne, const BankFileFormat& format_,
                            const Employee& employee, const PayrollLine& line, const PayrollPeriod& period,
                            const std::string& reference) {
  const std::string& c = colonne.champ;
  if (c == "matricule") return employee.matricule;
  if (c == "prenom_nom") return employee.prenom_nom;
  if (c == "numero_compte_bancaire") return employee.numero_compte_bancaire.texte();
  if (c == "nom_banque") return employee.nom_banque.texte();
  if (c == "montant_net")
    return _formater_montant(line.net_a_payer, format_.nb_decimales_montant, format_.separateur_decimal);
  if (c == "reference") return reference;
  // A period without a payment date uses its end date.
  if (c == "date_paiement") return formater_date(period.date_paiement.value_or(period.date_fin), format_.format_date);
  if (c == "constante") return colonne.valeur_constante.value_or("");
  return "";
}

// ---------------------------------------------------------------- writing
std::string enregistrement_csv(const std::vector<std::string>& champs, std::string_view delimiteur) {
  // Without the quotes this record would look like a blank line.
  if (champs.size() == 1 && champs[0].empty()) return "\"\"\r\n";
  std::string r;
  for (std::size_t i = 0; i < champs.size(); ++i) {
    if (i) r += delimiteur;
    const std::string& f = champs[i];
    // The delimiter may be several characters long and is sought as a whole. With ";", the field
    // a;b"c is written "a;b""c".
    if (f.find(delimiteur) == std::string::npos && f.find_first_of("\"\r\n") == std::string::npos) {
      r += f;
      continue;
    }
    r += '"';
    for (char ch : f) {
      if (ch == '"') r += '"';
      r += ch;
    }
    r += '"';
  }
  return r + "\r\n";
}

std::string encoder(std::string_view texte, std::string_view encodage) {
  // The mark is added on each call, so a file must be encoded in a single call.
  if (encodage == "utf-8-sig") return "\xEF\xBB\xBF" + std::string(texte);
  // Names other than the two one-byte encodings leave the UTF-8 bytes unchanged.
  if (encodage != "latin-1" && encodage != "cp1252") return std::string(texte);
  const bool cp1252 = encodage == "cp1252";
  std::string r;
  r.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size();) {
    std::size_t n = 1;
    const char32_t c = point_suivant(texte, i, n);
    const int o = octet_de(c, cp1252);
    if (o < 0) throw CaractereNonEncodable(std::string(texte.substr(i, n)));
    r += static_cast<char>(o);
    i += n;
  }
  return r;
}

bool encodable(std::string_view texte, std::string_view encodage) {
  try {
    // Runs the real conversion and drops its result, so the answer can't differ from what
    // `encoder` does.
    encoder(texte, encodage);
    return true;
  } catch (const CaractereNonEncodable&) {
    return false;
  }
}

FichierVirement ecrire_fichier_virement(const BankFileFormat& format_, std::vector<BankFileColumn> colonnes,
                                        const PayrollPeriod& period, const std::vector<ElementVirement>& valides) {
  std::stable_sort(colonnes.begin(), colonnes.end(), [](const BankFileColumn& a, const BankFileColumn& b) {
    return a.ordre != b.ordre ? a.ordre < b.ordre : a.id < b.id;
  });
  // An empty delimiter would be found in every field and run the fields together.
  const std::string delimiteur = format_.delimiteur.empty() ? std::string(";") : format_.delimiteur;
  const std::string& encodage = format_.encodage;
  auto nom_colonne = [](const BankFileColumn& c) {
    return c.libelle_entete && !c.libelle_entete->empty() ? *c.libelle_entete : c.champ;
  };
  FichierVirement f;
  std::string texte;
  std::vector<std::string> champs;
  // Each field is checked on its own, so that a refusal names its employee and column.
  auto verifier = [&](const std::string& valeur, const BankFileColumn& c, const Employee* e) {
    try {
      encoder(valeur, encodage);
      return true;
    } catch (const CaractereNonEncodable& x) {
      f.refus = RefusEncodage{x.caractere, nom_colonne(c), e ? std::optional<Employee>(*e) : std::nullopt};
      return false;
    }
  };
  if (format_.avec_entete) {
    champs.clear();
    for (auto& c : colonnes) {
      champs.push_back(nom_colonne(c));
      // The first refusal ends the work, with `octets` still empty.
      if (!verifier(champs.back(), c, nullptr)) return f;
    }
    texte += enregistrement_csv(champs, delimiteur);
  }
  for (auto& v : valides) {
    champs.clear();
    const std::string reference = reference_virement(period, v.employee.matricule);
    for (auto& c : colonnes) {
      champs.push_back(_valeur_colonne(c, format_, v.employee, v.line, period, reference));
      if (!verifier(champs.back(), c, &v.employee)) return f;
    }
    texte += enregistrement_csv(champs, delimiteur);
  }
  try {
    // The fields have passed one by one, and the quotes and line ends are ASCII.
    f.octets = encoder(texte, encodage);
  } catch (const CaractereNonEncodable& x) {  // the delimiter itself
    f.refus = RefusEncodage{x.caractere, "", std::nullopt};
  }
  return f;
}

std::string nom_fichier_virement(const BankFileFormat& format_, const PayrollPeriod& period) {
  std::string nom = format_.nom;
  // With the name "Ma Banque", a period ending in March 2025 and ".csv", the result is
  // "Virement_Ma_Banque_03-2025.csv".
  std::replace(nom.begin(), nom.end(), ' ', '_');
  return "Virement_" + nom_de_fichier_sans_reserves(nom) + "_" + mois_annee(period.date_fin) +
         format_.extension;
}

}  // namespace solvenar
