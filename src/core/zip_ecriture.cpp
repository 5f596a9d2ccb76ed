#include "core/zip_ecriture.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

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

// The entries produced and deflated on a few threads, in index order, at most FENETRE entries
// ahead of the one libzip is copying; an entry is freed once copied. A failure stops the
// production and is kept to be raised in place of libzip's own error.
class Chaine {
 public:
  static constexpr std::size_t FENETRE = 32;

  Chaine(std::size_t n, const std::function<std::string(std::size_t)>& contenu, std::size_t par_fil)
      : contenu_(contenu), pretes_(n) {
    fil_ = std::thread([this, n, par_fil] { produire(n, par_fil); });
  }
  ~Chaine() {
    arreter();
    if (fil_.joinable()) fil_.join();
  }
  Chaine(const Chaine&) = delete;
  Chaine& operator=(const Chaine&) = delete;

  // Entry i once deflated; null when the production stopped before it.
  const Comprimee* prendre(std::size_t i) {
    std::unique_lock l(verrou_);
    signal_.wait(l, [&] { return pretes_[i] || finie_; });
    return pretes_[i].get();
  }
  // Entry i copied: its bytes go, and the production may run further.
  void liberer(std::size_t i) {
    {
      std::lock_guard l(verrou_);
      pretes_[i].reset();
      copiees_ = std::max(copiees_, i + 1);
    }
    signal_.notify_all();
  }
  void arreter() {
    {
      std::lock_guard l(verrou_);
      arret_ = true;
    }
    signal_.notify_all();
  }
  // Waits for the producing threads; the failure that stopped them, if any.
  std::exception_ptr terminer() {
    if (fil_.joinable()) fil_.join();
    return erreur_;
  }

 private:
  void produire(std::size_t n, std::size_t par_fil) {
    try {
      en_parallele(n, par_fil, [&](std::size_t i) {
        {
          std::unique_lock l(verrou_);
          signal_.wait(l, [&] { return arret_ || i < copiees_ + FENETRE; });
          if (arret_) return;
        }
        try {
          auto c = std::make_unique<Comprimee>(comprimer(contenu_(i)));
          std::lock_guard l(verrou_);
          pretes_[i] = std::move(c);
        } catch (...) {
          arreter();
          throw;
        }
        signal_.notify_all();
      });
    } catch (...) {
      erreur_ = std::current_exception();
    }
    {
      std::lock_guard l(verrou_);
      finie_ = true;
    }
    signal_.notify_all();
  }

  const std::function<std::string(std::size_t)>& contenu_;
  std::mutex verrou_;
  std::condition_variable signal_;
  std::vector<std::unique_ptr<Comprimee>> pretes_;
  std::size_t copiees_ = 0;
  bool arret_ = false, finie_ = false;
  std::exception_ptr erreur_;
  std::thread fil_;
};

// libzip's source of one entry: its deflated bytes with their method, sizes and CRC, taken from
// the chain when libzip first asks for them (libzip copies the entries one after the other).
struct SourceEntree {
  Chaine* chaine = nullptr;
  std::size_t indice = 0;
  const Comprimee* c = nullptr;
  bool vue = false;  // sizes and CRC known
  zip_uint64_t taille = 0, taille_comprimee = 0;
  zip_uint32_t crc = 0;
  zip_uint64_t lus = 0;  // read position while libzip copies
  zip_error_t erreur{};

  bool charger() {
    if (!c) c = vue ? nullptr : chaine->prendre(indice);
    if (!c) {
      zip_error_set(&erreur, ZIP_ER_READ, 0);
      return false;
    }
    vue = true;
    taille = c->taille;
    taille_comprimee = c->octets.size();
    crc = c->crc;
    return true;
  }
};

zip_int64_t source_entree(void* etat, void* data, zip_uint64_t n, zip_source_cmd_t cmd) {
  auto* e = static_cast<SourceEntree*>(etat);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      if (!e->charger()) return -1;
      e->lus = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      zip_uint64_t k = std::min<zip_uint64_t>(n, e->c->octets.size() - e->lus);
      std::memcpy(data, e->c->octets.data() + e->lus, k);
      e->lus += k;
      return static_cast<zip_int64_t>(k);
    }
    case ZIP_SOURCE_CLOSE:
      if (e->c) {
        e->c = nullptr;
        e->chaine->liberer(e->indice);
      }
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, n, &e->erreur);
      if (!st) return -1;
      if (!e->vue && !e->charger()) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = e->taille;
      st->comp_size = e->taille_comprimee;
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = e->crc;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&e->erreur, data, n);
    case ZIP_SOURCE_FREE:
      return 0;  // the writer owns the state
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&e->erreur, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds the entries to the opened archive and writes it (zip_close) while the chain produces them.
void remplir_et_fermer(zip_t* z, const std::vector<std::string>& noms,
                       const std::function<std::string(std::size_t)>& contenu, std::size_t par_fil) {
  zip_error_t err;
  zip_error_init(&err);
  std::vector<SourceEntree> sources(noms.size());
  auto abandon = [&](const char* etape) {
    zip_error_set(&err, zip_error_code_zip(zip_get_error(z)), 0);
    zip_discard(z);
    echec(etape, &err);
  };
  for (std::size_t k = 0; k < noms.size(); ++k) {
    zip_error_init(&sources[k].erreur);
    sources[k].indice = k;
    zip_source_t* s = zip_source_function(z, source_entree, &sources[k]);
    zip_int64_t i = s ? zip_file_add(z, noms[k].c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) {
      if (s) zip_source_free(s);
      abandon("entrée");
    }
  }
  Chaine chaine(noms.size(), contenu, par_fil);
  for (auto& s : sources) s.chaine = &chaine;
  const bool ecrite = zip_close(z) == 0;
  if (!ecrite) chaine.arreter();
  if (auto e = chaine.terminer()) {
    if (!ecrite) zip_discard(z);
    zip_error_fini(&err);
    std::rethrow_exception(e);
  }
  if (!ecrite) abandon("écriture");
  zip_error_fini(&err);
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
  zip_error_fini(&err);
  zip_source_keep(source);  // read back after zip_close
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> garde(source, zip_source_free);
  std::vector<std::string> noms;
  noms.reserve(entrees.size());
  for (const auto& e : entrees) noms.push_back(e.nom);
  try {
    remplir_et_fermer(
        z, noms, [&](std::size_t i) { return entrees[i].contenu; }, 16);
  } catch (const std::runtime_error&) {
    throw;
  } catch (...) {
    throw std::runtime_error("ZIP : compression");
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source, &st) != 0 || zip_source_open(source) != 0)
    throw std::runtime_error("ZIP : relecture");
  std::string r(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t lus = zip_source_read(source, r.data(), st.size);
  zip_source_close(source);
  if (lus < 0 || static_cast<zip_uint64_t>(lus) != st.size)
    throw std::runtime_error("ZIP : relecture incomplète");
  return r;
}

void ecrire_archive(const std::filesystem::path& chemin, const std::vector<std::string>& noms,
                    const std::function<std::string(std::size_t)>& contenu) {
  if (noms.empty()) {
    // libzip writes no file at all for an archive without entries.
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f << archive_vide();
    if (!f.flush()) throw std::runtime_error("ZIP : écriture");
    return;
  }
  int code = 0;
  zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    echec("ouverture", &err);
  }
  // libzip writes beside the path and renames on success: a failure leaves nothing there.
  remplir_et_fermer(z, noms, contenu, 4);
}

}  // namespace solvenar::zip
