// Exact decimal amounts: a 128-bit integer and a decimal scale, with explicit
// rounding. Used where binary floating point would lose a unit (exchange-rate
// conversions, bonus amounts, splitting a total).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar {

class Decimal {
 public:
  enum class Arrondi { demi_superieur, demi_pair };  // half away from zero; half to even

  Decimal() = default;
  Decimal(long long v) : m_(v), e_(0) {}  // NOLINT: amounts are built from integers freely
  static Decimal brut(__int128 mantisse, int echelle);

  // Sign, digits, one decimal point and an exponent; nothing else (no NaN, no blanks).
  static std::optional<Decimal> lire(std::string_view texte);

  std::string texte() const;  // plain notation, the scale kept: "1500.50"
  double to_double() const;
  int echelle() const { return e_; }
  bool est_zero() const { return m_ == 0; }
  bool negatif() const { return m_ < 0; }

  Decimal arrondi(int decimales, Arrondi mode = Arrondi::demi_superieur) const;

  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);  // 28 significant digits
  Decimal operator-() const { return brut(-m_, e_); }
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  __int128 m_ = 0;
  int e_ = 0;  // value = m_ / 10^e_, 0 <= e_ <= 38
  void limiter_precision();  // at most 28 significant digits, half to even
};

// Python-style shortest round-trip text of a float, always with a decimal point
// or an exponent: 1500 -> "1500.0", 1e16 -> "1e+16", 1.5e-7 -> "1.5e-07".
std::string repr_float(double v);

// Exact decimal from loose input: no value or unparsable text gives 0; blanks
// (also no-break spaces) are removed and a comma is read as the decimal point.
Decimal dec(std::string_view texte);
Decimal dec(const char* texte);
Decimal dec(const std::string& texte);
Decimal dec(double v);  // through its shortest decimal text: 0.1 is exactly 0.1
Decimal dec(long long v);
Decimal dec(int v);
inline Decimal dec(const Decimal& v) { return v; }

// The same clean-up, but text that is not a number gives nothing (forms, imports).
std::optional<Decimal> lire_montant(std::string_view texte);

// An amount typed in a form or an import cell: blank text gives none; text that
// is not a number throws MontantInvalide, whose message names the field, so the
// page shows it and stores nothing.
struct MontantInvalide : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
std::optional<Decimal> montant_saisi(std::string_view texte, std::string_view libelle);

// Decimals by currency code; 2 for a code not in the table.
int decimales_devise(std::string_view devise);

// Commercial rounding (half up) to the currency's decimals; an empty code is XOF.
Decimal arrondir(const Decimal& montant, std::string_view devise = "XOF");

// Splits an amount over weights; the rounding remainder goes to the last part.
std::vector<Decimal> repartir(const Decimal& montant, const std::vector<Decimal>& poids,
                              std::string_view devise = "XOF");

}  // namespace solvenar
