// The rows of a long table written by its page's handler rather than by the
// template: thousands of rows of a dozen cells cost the template engine more
// than the rest of the page. The markup is the one the template would give
// (cells escaped as its variables are), written in blocks on the machine's cores
// and joined in order; the template shows it as a raw variable.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace solvenar::mustache {

// The markup of one block of rows.
class Balisage {
 public:
  explicit Balisage(std::string& sortie) : h_(sortie) {}
  // Markup as it is.
  Balisage& operator<<(std::string_view balises) {
    h_ += balises;
    return *this;
  }
  // A text escaped as a template variable.
  void texte(std::string_view t);
  // `ouverture` (the cell's opening tag), the escaped text, then "</td>".
  void cellule(std::string_view ouverture, std::string_view t) {
    h_ += ouverture;
    texte(t);
    h_ += "</td>";
  }

 private:
  std::string& h_;
};

// Rows 0 .. n-1, each written by `ligne` (called from several threads, each
// row once); the rows come out in their order.
std::string lignes_html(std::size_t n, const std::function<void(std::size_t, Balisage&)>& ligne);

// `page` with the same rows written in place of `repere` (its first occurrence; a
// std::logic_error when it has none): the rows go straight into the page instead
// of into a text of their own that the template copies in (megabytes of rows,
// each copy paid again in fresh memory).
std::string page_avec_lignes(std::string_view page, std::string_view repere, std::size_t n,
                             const std::function<void(std::size_t, Balisage&)>& ligne);

}  // namespace solvenar::mustache
