// Pages of a produced PDF, read back from its bytes with poppler.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include <memory>
#include <stdexcept>

#include "pdf/mise_en_page.h"

namespace solvenar::pdf {

namespace {
void silence(const std::string&, void*) {}
}  // namespace

int compter_pages(std::string_view pdf) {
  static const bool sans_bavardage = [] {
    poppler::set_debug_error_function(silence, nullptr);
    return true;
  }();
  (void)sans_bavardage;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) throw std::runtime_error("PDF illisible");
  return doc->pages();
}

}  // namespace solvenar::pdf
