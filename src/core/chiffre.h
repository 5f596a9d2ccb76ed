// Member types of encrypted columns. A value read from a token that could not be
// decrypted keeps that token, so saving the record again never replaces the
// stored value with the marker text or with 0.0.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace solvenar {

// The stored token of a value that could not be decrypted (rare: kept out of line
// so that records with many encrypted columns stay small).
using JetonIllisible = std::shared_ptr<const std::string>;

// What an undecryptable token reads as in a text column.
inline constexpr std::string_view MARQUEUR_DECHIFFREMENT_IMPOSSIBLE = "***DECHIFFREMENT IMPOSSIBLE***";

class TexteChiffre {
 public:
  TexteChiffre() = default;
  TexteChiffre(std::optional<std::string> v) : v_(std::move(v)) {}  // NOLINT: used like a string
  TexteChiffre(const char* v) : v_(v ? std::optional<std::string>(v) : std::nullopt) {}  // NOLINT
  // The marker put back (a form showing what was read) keeps the stored token.
  TexteChiffre& operator=(std::optional<std::string> v) {
    if (!(jeton_illisible_ && v && *v == MARQUEUR_DECHIFFREMENT_IMPOSSIBLE)) jeton_illisible_.reset();
    v_ = std::move(v);
    return *this;
  }
  TexteChiffre& operator=(const char* v) { return *this = v ? std::optional<std::string>(v) : std::nullopt; }

  const std::optional<std::string>& valeur() const { return v_; }
  std::string texte() const { return v_.value_or(""); }
  bool vide() const { return !v_ || v_->empty(); }
  bool illisible() const { return jeton_illisible_ != nullptr; }
  bool operator==(const TexteChiffre& o) const { return v_ == o.v_; }

  // The database layer's side.
  void lu(std::optional<std::string> valeur, JetonIllisible jeton_illisible) {
    v_ = std::move(valeur);
    jeton_illisible_ = std::move(jeton_illisible);
  }
  const std::string* jeton_illisible() const { return jeton_illisible_.get(); }

 private:
  std::optional<std::string> v_;
  JetonIllisible jeton_illisible_;
};

class FloatChiffre {
 public:
  FloatChiffre() = default;  // none: stored as NULL, read as 0.0
  FloatChiffre(double v) : v_(v), nul_(false) {}  // NOLINT: used like a double
  // 0.0 put back over an undecryptable value (it read as 0.0) keeps the stored token.
  FloatChiffre& operator=(double v) {
    if (!(jeton_illisible_ && v == 0.0)) jeton_illisible_.reset();
    v_ = v;
    nul_ = false;
    lu_nul_ = false;
    return *this;
  }
  operator double() const { return v_; }  // NOLINT
  FloatChiffre& operator+=(double d) { return *this = v_ + d; }
  FloatChiffre& operator-=(double d) { return *this = v_ - d; }
  static FloatChiffre aucun() { return FloatChiffre(); }

  bool nul() const { return nul_; }
  // NULL read from the database: the program sees 0.0, as for any value read.
  bool lu_nul() const { return lu_nul_; }
  bool illisible() const { return jeton_illisible_ != nullptr; }

  void lu(double v, bool nul, JetonIllisible jeton_illisible) {
    v_ = v;
    nul_ = nul;
    lu_nul_ = nul;
    jeton_illisible_ = std::move(jeton_illisible);
  }
  const std::string* jeton_illisible() const { return jeton_illisible_.get(); }

 private:
  double v_ = 0.0;
  bool nul_ = true;
  bool lu_nul_ = false;
  JetonIllisible jeton_illisible_;
};

}  // namespace solvenar
