#include "core/zip_ecriture.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace solvenar::zip {

namespace {

[[noreturn]] void echec(const char* etape, zip_error_t* err) {
  std::string m = std::string("ZIP : ") + etape + " : " + zip_error_strerror(err);
  zip_error_fini(err);
  throw std::runtime_error(m);
}

// An empty archive: the end-of-central-directory record alone (libzip writes nothing at all for
// an archive without entries).
std::string archive_vide() {
  std::string r("PK\x05\x06", 4);
  r.append(18, '\0');
  return r;
}

}  // namespace

std::string archive(const std::vector<Entree>& entrees) {
  if (entrees.empty()) return archive_vide();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!source) echec("tampon", &err);
  zip_t* z = zip_open_from_source(source, ZIP_TRUNCATE, &err);
  if (!z) {
    zip_source_free(source);
    echec("ouverture", &err);
  }
  zip_source_keep(source);  // read back after zip_close
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> garde(source, zip_source_free);
  for (const auto& e : entrees) {
    // The bytes stay with the caller until zip_close, which reads them.
    zip_source_t* s = zip_source_buffer(z, e.contenu.data(), e.contenu.size(), 0);
    zip_int64_t i = s ? zip_file_add(z, e.nom.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) {
      if (s) zip_source_free(s);
      zip_error_set(&err, zip_error_code_zip(zip_get_error(z)), 0);
      zip_discard(z);
      echec("entrée", &err);
    }
    // The fastest level: the entries (PDFs, pictures) are mostly compressed already.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(z) != 0) {
    zip_error_set(&err, zip_error_code_zip(zip_get_error(z)), 0);
    zip_discard(z);
    echec("écriture", &err);
  }
  zip_stat_t st;
  zip_stat_init(&st);
  zip_error_fini(&err);
  if (zip_source_stat(source, &st) != 0 || zip_source_open(source) != 0) throw std::runtime_error("ZIP : relecture");
  std::string r(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t lus = zip_source_read(source, r.data(), st.size);
  zip_source_close(source);
  if (lus < 0 || static_cast<zip_uint64_t>(lus) != st.size) throw std::runtime_error("ZIP : relecture incomplète");
  return r;
}

}  // namespace solvenar::zip
