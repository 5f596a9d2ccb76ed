#include "core/zip_ecriture.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/commun/parallele.h"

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

// One entry deflated ahead of the archive (raw deflate, the fastest level: the entries, PDFs and
// pictures, are mostly compressed already), so that many entries are deflated side by side and
// libzip only copies them.
struct Comprimee {
  std::string octets;
  zip_uint64_t taille = 0;
  zip_uint32_t crc = 0;
  zip_uint64_t lus = 0;  // read position while libzip copies
  zip_error_t erreur{};
};

Comprimee comprimer(const std::string& contenu) {
  Comprimee c;
  c.taille = contenu.size();
  c.crc = static_cast<zip_uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(contenu.data()), static_cast<uInt>(contenu.size())));
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("ZIP : zlib");
  c.octets.resize(deflateBound(&z, static_cast<uLong>(contenu.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contenu.data()));
  z.avail_in = static_cast<uInt>(contenu.size());
  z.next_out = reinterpret_cast<Bytef*>(c.octets.data());
  z.avail_out = static_cast<uInt>(c.octets.size());
  int r = deflate(&z, Z_FINISH);
  c.octets.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("ZIP : compression");
  return c;
}

// A source handing libzip the deflated bytes with their method, sizes and CRC.
zip_int64_t source_comprimee(void* etat, void* data, zip_uint64_t n, zip_source_cmd_t cmd) {
  auto* c = static_cast<Comprimee*>(etat);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      c->lus = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      zip_uint64_t k = std::min<zip_uint64_t>(n, c->octets.size() - c->lus);
      std::memcpy(data, c->octets.data() + c->lus, k);
      c->lus += k;
      return static_cast<zip_int64_t>(k);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, n, &c->erreur);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = c->taille;
      st->comp_size = c->octets.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = c->crc;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&c->erreur, data, n);
    case ZIP_SOURCE_FREE:
      return 0;  // the caller owns the entry
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&c->erreur, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::vector<Comprimee> comprimer_tous(const std::vector<Entree>& entrees) {
  std::vector<Comprimee> r(entrees.size());
  try {
    en_parallele(entrees.size(), 16, [&](std::size_t i) { r[i] = comprimer(entrees[i].contenu); });
  } catch (...) {
    throw std::runtime_error("ZIP : compression");
  }
  for (auto& c : r) zip_error_init(&c.erreur);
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
  // Deflated bytes stay here until zip_close, which copies them.
  std::vector<Comprimee> comprimees = comprimer_tous(entrees);
  for (std::size_t k = 0; k < entrees.size(); ++k) {
    zip_source_t* s = zip_source_function(z, source_comprimee, &comprimees[k]);
    zip_int64_t i = s ? zip_file_add(z, entrees[k].nom.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) {
      if (s) zip_source_free(s);
      zip_error_set(&err, zip_error_code_zip(zip_get_error(z)), 0);
      zip_discard(z);
      echec("entrée", &err);
    }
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
