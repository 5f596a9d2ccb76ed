/*
 * Exact decimal arithmetic for amounts: a value is a signed 128-bit mantissa m_ divided by 10 to
 * the scale e_, so 12.50 is 1250 with scale 2. Text enters through Decimal::lire and leaves
 * through texte(), which keeps trailing zeros. Operators align or add scales, then trim long
 * results to 28 significant digits, rounding half to even. The helpers at the end handle money:
 * lenient or strict reading, rounding to a currency's decimals with halves away from zero, and
 * splitting an amount so that the shares add up to it.
 */
#include "core/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/commun/nombres.h"

namespace solvenar {

namespace {
using i128 = __int128;
constexpr int PRECISION = 28;
// 10^38 is the largest power of ten a signed 128-bit integer can hold (its maximum is about 1.7 x
// 10^38), so this bounds both the scale and the argument of puissance10.
constexpr int ECHELLE_MAX = 38;

i128 puissance10(int n) {
  i128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// The sign isn't counted, and zero has one digit.
int nombre_chiffres(i128 v) {
  if (v < 0) v = -v;
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Signed overflow is undefined in C++, so the builtin tests for it and the result is refused
// instead of wrapping.
i128 multiplier(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("montant hors limites");
  return r;
}

i128 additionner(i128 a, i128 b) {
  i128 r;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("montant hors limites");
  return r;
}

// Divides by 10^n rounding the dropped digits with the given rule.
i128 reduire(i128 m, int n, Decimal::Arrondi mode) {
  if (n <= 0) return m;
  // The mantissa stays under 1.71 x 10^38, less than half of 10^39, so the result rounds to zero.
  if (n > ECHELLE_MAX) return 0;
  i128 p = puissance10(n);
  i128 q = m / p, r = m % p;
  if (r < 0) r = -r;
  i128 moitie = p / 2;
  // Dropping one digit of 125 leaves q = 12 and r = 5, an exact half: demi_superieur gives 13,
  // demi_pair keeps the even 12. With 135 both give 14.
  bool arrondir_loin = r > moitie || (r == moitie && (mode == Decimal::Arrondi::demi_superieur || (q % 2 != 0)));
  // The sign comes from m because q may be 0: -7 reduced by one digit has q = 0 and must become
  // -1.
  if (arrondir_loin) q += (m < 0 ? -1 : 1);
  return q;
}

}  // namespace

Decimal Decimal::brut(i128 mantisse, int echelle) {
  Decimal d;
  d.m_ = mantisse;
  d.e_ = echelle;
  return d;
}

// Takes an optional sign, digits with at most one point, and an optional exponent. ".5" and "5."
// are accepted; an empty text or a lone "." gives nullopt.
std::optional<Decimal> Decimal::lire(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  i128 m = 0;
  int echelle = 0, chiffres = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      m = additionner(multiplier(m, 10), c - '0');
      ++chiffres;
      if (point) ++echelle;
      if (nombre_chiffres(m) > ECHELLE_MAX) return std::nullopt;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (chiffres == 0) return std::nullopt;
  long exposant = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::size_t debut = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      exposant = exposant * 10 + (s[i] - '0');
      // Testing at each digit keeps the exponent from overflowing on a long run of digits.
      if (exposant > 100) return std::nullopt;
      ++i;
    }
    if (i == debut) return std::nullopt;
    if (eneg) exposant = -exposant;
  }
  // The whole text must be consumed: a trailing space or unit makes it unreadable.
  if (i != s.size()) return std::nullopt;
  // The exponent shifts the scale: "2.50e-1" has mantissa 250 and scale 2 + 1 = 3, so 0.250.
  // "1.5e3" gives 1 - 3 = -2, and the mantissa is then multiplied by 100 to bring the scale back
  // to 0.
  long e = echelle - exposant;
  if (e < 0) {
    try {
      m = multiplier(m, puissance10(static_cast<int>(-e)));
    } catch (const std::overflow_error&) {
      return std::nullopt;
    }
    e = 0;
  }
  if (e > ECHELLE_MAX) {
    m = reduire(m, static_cast<int>(e - ECHELLE_MAX), Arrondi::demi_pair);
    e = ECHELLE_MAX;
  }
  return brut(neg ? -m : m, static_cast<int>(e));
}

// Digits are produced from the last to the first, then padded so that one stands before the point:
// mantissa 5 with scale 2 becomes "500", reversed to "005", then "0.05".
std::string Decimal::texte() const {
  i128 v = m_ < 0 ? -m_ : m_;
  std::string chiffres;
  do {
    chiffres.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v > 0);
  while (static_cast<int>(chiffres.size()) <= e_) chiffres.push_back('0');
  std::reverse(chiffres.begin(), chiffres.end());
  if (e_ > 0) chiffres.insert(chiffres.size() - e_, ".");
  return (m_ < 0 ? "-" : "") + chiffres;
}

// Parsing the text rounds once to the nearest double; dividing a converted mantissa by a power of
// ten could round twice. from_chars also ignores the locale.
double Decimal::to_double() const {
  std::string t = texte();
  double d = 0;
  std::from_chars(t.data(), t.data() + t.size(), d);
  return d;
}

// Drops decimals but doesn't add them: 1.5 rounded to 2 stays 1.5, and arrondir() does the
// padding. The result takes decimales as its scale, so it is expected to be zero or more.
Decimal Decimal::arrondi(int decimales, Arrondi mode) const {
  if (decimales >= e_) return *this;
  return brut(reduire(m_, e_ - decimales, mode), decimales);
}

void Decimal::limiter_precision() {
  int n = nombre_chiffres(m_);
  if (n <= PRECISION || e_ == 0) return;
  // Digits are taken from the decimals alone, so the integer part stays whole: 30 digits with
  // scale 5 lose 2, while 30 digits with scale 1 lose just 1 and keep 29.
  int retirer = std::min(n - PRECISION, e_);
  m_ = reduire(m_, retirer, Arrondi::demi_pair);
  e_ -= retirer;
}


// Both mantissas are brought to the larger scale: 1.5 + 0.25 is 150 + 25 = 175 with scale 2. An
// aligned value that doesn't fit 128 bits throws std::overflow_error, even if rounding would have
// made it fit.
Decimal operator+(const Decimal& a, const Decimal& b) {
  int e = std::max(a.e_, b.e_);
  i128 ma = multiplier(a.m_, puissance10(e - a.e_));
  i128 mb = multiplier(b.m_, puissance10(e - b.e_));
  Decimal r = Decimal::brut(additionner(ma, mb), e);
  r.limiter_precision();
  return r;
}

Decimal operator-(const Decimal& a, const Decimal& b) { return a + (-b); }

Decimal operator*(const Decimal& a, const Decimal& b) {
  // Scales add up and zeros stay: 1.20 * 0.5 is 600 with scale 3, so 0.600. The full product has
  // to fit before any rounding.
  Decimal r = Decimal::brut(multiplier(a.m_, b.m_), a.e_ + b.e_);
  if (r.e_ > ECHELLE_MAX) {
    r.m_ = reduire(r.m_, r.e_ - ECHELLE_MAX, Decimal::Arrondi::demi_pair);
    r.e_ = ECHELLE_MAX;
  }
  r.limiter_precision();
  return r;
}

Decimal operator/(const Decimal& a, const Decimal& b) {
  if (b.m_ == 0) throw std::domain_error("division par zéro");
  if (a.m_ == 0) return Decimal::brut(0, std::max(0, a.e_ - b.e_));
  // The division works on magnitudes and puts the sign back at the end.
  bool neg = (a.m_ < 0) != (b.m_ < 0);
  i128 na = a.m_ < 0 ? -a.m_ : a.m_, nb = b.m_ < 0 ? -b.m_ : b.m_;
  // Long division: quotient digits until 28 significant digits or an exact result.
  i128 q = na / nb, r = na % nb;
  int echelle = 0;
  // Stops at 29 digits, one more than is kept, so the rounding below has a digit to decide on. For
  // 1/8 the quotient goes 1, 12, 125 and ends exactly with scale 3.
  while (r != 0 && (q == 0 || nombre_chiffres(q) < PRECISION + 1) && echelle < ECHELLE_MAX) {
    r *= 10;
    q = q * 10 + r / nb;
    r %= nb;
    ++echelle;
  }
  if (r != 0 && echelle < ECHELLE_MAX) {
    // A sticky digit: a remainder beyond the kept digits is never an exact half.
    q = q * 10 + 1;
    ++echelle;
  }
  // Scale of the quotient relative to value: a/b = (na/nb) * 10^(b.e - a.e)
  int e = echelle + a.e_ - b.e_;
  Decimal res;
  // A divisor with more decimals can make the scale negative: 6 / 0.02 gives q = 3 and e = -2,
  // written as 300 with scale 0.
  if (e < 0) {
    res = Decimal::brut(multiplier(q, puissance10(-e)), 0);
  } else {
    res = Decimal::brut(q, e);
  }
  if (r != 0) {
    // Inexact: keep 28 significant digits, half to even (the extra digit decides).
    int n = nombre_chiffres(res.m_);
    if (n > PRECISION && res.e_ > 0) {
      // For 1/3 the mantissa is 29 threes and the sticky 1; dropping two digits leaves 28 threes.
      int retirer = std::min(n - PRECISION, res.e_);
      res.m_ = reduire(res.m_, retirer, Decimal::Arrondi::demi_pair);
      res.e_ -= retirer;
    }
  } else {
    // Exact: drop trailing zeros down to the ideal scale of the operands.
    int ideal = std::max(0, a.e_ - b.e_);
    while (res.e_ > ideal && res.m_ % 10 == 0) {
      res.m_ /= 10;
      --res.e_;
    }
  }
  if (neg) res.m_ = -res.m_;
  return res;
}

// Compares values, not representations: 1.5 equals 1.50.
bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == std::strong_ordering::equal; }

// Aligns the scales as addition does, so comparing values too far apart in scale can throw
// std::overflow_error.
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  int e = std::max(a.e_, b.e_);
  i128 ma = multiplier(a.m_, puissance10(e - a.e_));
  i128 mb = multiplier(b.m_, puissance10(e - b.e_));
  return ma < mb ? std::strong_ordering::less : ma > mb ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Takes the shortest digits that read back as the same double and lays them out again, in plain
// notation for exponents from -4 to 15. dec(double) and the SQL defaults both rely on this text.
std::string repr_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);  // shortest: "-1.5e-07", "1.5e+03"
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  auto pe = s.find('e');
  int exposant = std::stoi(s.substr(pe + 1));
  std::string chiffres = s.substr(0, pe);
  chiffres.erase(std::remove(chiffres.begin(), chiffres.end(), '.'), chiffres.end());
  std::string r;
  if (exposant < -4 || exposant >= 16) {
    r = chiffres.substr(0, 1);
    if (chiffres.size() > 1) r += "." + chiffres.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exposant < 0 ? '-' : '+', std::abs(exposant));
    r += e;
  } else if (exposant < 0) {
    // 1.5e-04 has digits "15" and exponent -4: three zeros follow the point, giving 0.00015.
    r = "0." + std::string(static_cast<std::size_t>(-exposant - 1), '0') + chiffres;
  } else {
    // 1.5e+03 needs 4 integer digits, so "15" is padded to 1500.0; 1.25e+01 needs 2, so "125" is
    // split into 12.5.
    int entiers = exposant + 1;
    if (static_cast<int>(chiffres.size()) <= entiers) {
      r = chiffres + std::string(static_cast<std::size_t>(entiers - static_cast<int>(chiffres.size())), '0') + ".0";
    } else {
      r = chiffres.substr(0, static_cast<std::size_t>(entiers)) + "." + chiffres.substr(static_cast<std::size_t>(entiers));
    }
  }
  return (neg ? "-" : "") + r;
}

// The conversion comes first because Decimal::lire accepts just "." as decimal mark and no spaces.
std::optional<Decimal> lire_montant(std::string_view texte) {
  return Decimal::lire(nombre_a_la_francaise(texte));
}

// Gives three outcomes a form needs to tell apart: blank is nullopt, a number is returned,
// anything else throws MontantInvalide with the field's label and the text as typed.
std::optional<Decimal> montant_saisi(std::string_view texte, std::string_view libelle) {
  std::string nettoye = rogner(nombre_a_la_francaise(texte), "\t\r\n");
  if (nettoye.empty()) return std::nullopt;
  if (auto d = Decimal::lire(nettoye)) return d;
  throw MontantInvalide("Montant invalide pour « " + std::string(libelle) + " » : « " + std::string(texte) +
                        " » n'est pas un nombre.");
}

// Unreadable text counts as 0 here; use montant_saisi where the user must be told.
Decimal dec(std::string_view texte) { return lire_montant(texte).value_or(Decimal(0)); }
// Building a string_view from a null pointer is undefined, so null is tested first and counts as
// 0.
Decimal dec(const char* texte) { return texte ? dec(std::string_view(texte)) : Decimal(0); }
Decimal dec(const std::string& texte) { return dec(std::string_view(texte)); }
Decimal dec(double v) {
  if (!std::isfinite(v)) return Decimal(0);
  // Going through the shortest text makes 0.1 exactly 0.1, not the longer binary value the double
  // holds.
  return Decimal::lire(repr_float(v)).value_or(Decimal(0));
}
Decimal dec(long long v) { return Decimal(v); }
Decimal dec(int v) { return Decimal(static_cast<long long>(v)); }

int decimales_devise(std::string_view devise) {
  std::string code(devise);
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
  // An empty code counts as XOF, so it has 0 decimals, whereas a code absent from the table gets
  // 2.
  if (code.empty()) code = "XOF";
  static const std::pair<const char*, int> table[] = {{"XOF", 0}, {"XAF", 0}, {"EUR", 2},
                                                      {"USD", 2}, {"MAD", 2}, {"GNF", 0}};
  for (auto& [c, n] : table)
    if (code == c) return n;
  return 2;
}

Decimal arrondir(const Decimal& montant, std::string_view devise) {
  int n = decimales_devise(devise);
  Decimal r = montant.arrondi(n, Decimal::Arrondi::demi_superieur);
  // Always shown with the currency's decimals: 10 in USD is 10.00.
  if (r.echelle() < n) r = r + Decimal::brut(0, n);
  return r;
}

// Splits the amount in proportion to the weights; each share but the last is rounded, and the last
// takes what is left. 100 XOF over weights 1, 1, 1 gives 33, 33 and 34.
std::vector<Decimal> repartir(const Decimal& montant, const std::vector<Decimal>& poids, std::string_view devise) {
  Decimal somme(0);
  for (auto& p : poids) somme += p;
  std::vector<Decimal> parts;
  // Weights adding up to zero give no proportion, so each share is zero and the amount isn't
  // distributed. An empty list ends here too, with no shares.
  if (somme.est_zero()) {
    for (std::size_t i = 0; i < poids.size(); ++i) parts.push_back(arrondir(Decimal(0), devise));
    return parts;
  }
  Decimal total = arrondir(montant, devise);
  Decimal cumul(0);
  for (std::size_t i = 0; i + 1 < poids.size(); ++i) {
    // Multiplying before dividing keeps exact cases exact: 300 * 1 / 3 is 100, while 1 / 3 first
    // would already be rounded.
    Decimal part = arrondir(total * poids[i] / somme, devise);
    cumul += part;
    parts.push_back(part);
  }
  parts.push_back(arrondir(total - cumul, devise));
  return parts;
}

}  // namespace solvenar
