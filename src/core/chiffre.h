// Member types of encrypted columns. A value read from a token that could not be
// decrypted keeps that token, so saving the record again never replaces the
// stored value with the marker text or with 0.0.
#pragma once
#include <optional>
#include <string>

namespace solvenar {

class TexteChiffre {
 public:
  TexteChiffre() = default;
  TexteChiffre(std::optional<std::string> v) : v_(std::move(v)) {}  // NOLINT: used like a string
  TexteChiffre(const char* v) : v_(v ? std::optional<std::string>(v) : std::nullopt) {}  // NOLINT
  TexteChiffre& operator=(std::optional<std::string> v) {
    v_ = std::move(v);
    jeton_illisible_.reset();
    return *this;
  }
  TexteChiffre& operator=(const char* v) { return *this = v ? std::optional<std::string>(v) : std::nullopt; }

  const std::optional<std::string>& valeur() const { return v_; }
  std::string texte() const { return v_.value_or(""); }
  bool vide() const { return !v_ || v_->empty(); }
  bool illisible() const { return jeton_illisible_.has_value(); }
  bool operator==(const TexteChiffre& o) const { return v_ == o.v_; }

  // The database layer's side.
  void lu(std::optional<std::string> valeur, std::optional<std::string> jeton_illisible) {
    v_ = std::move(valeur);
    jeton_illisible_ = std::move(jeton_illisible);
  }
  const std::optional<std::string>& jeton_illisible() const { return jeton_illisible_; }

 private:
  std::optional<std::string> v_;
  std::optional<std::string> jeton_illisible_;
};

class FloatChiffre {
 public:
  FloatChiffre() = default;  // none: stored as NULL, read as 0.0
  FloatChiffre(double v) : v_(v), nul_(false) {}  // NOLINT: used like a double
  FloatChiffre& operator=(double v) {
    v_ = v;
    nul_ = false;
    jeton_illisible_.reset();
    return *this;
  }
  operator double() const { return v_; }  // NOLINT
  FloatChiffre& operator+=(double d) { return *this = v_ + d; }
  FloatChiffre& operator-=(double d) { return *this = v_ - d; }
  static FloatChiffre aucun() { return FloatChiffre(); }

  bool nul() const { return nul_; }
  bool illisible() const { return jeton_illisible_.has_value(); }

  void lu(double v, bool nul, std::optional<std::string> jeton_illisible) {
    v_ = v;
    nul_ = nul;
    jeton_illisible_ = std::move(jeton_illisible);
  }
  const std::optional<std::string>& jeton_illisible() const { return jeton_illisible_; }

 private:
  double v_ = 0.0;
  bool nul_ = true;
  std::optional<std::string> jeton_illisible_;
};

}  // namespace solvenar
