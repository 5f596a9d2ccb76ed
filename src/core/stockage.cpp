/*
 * Saves, reads and deletes attachments on disk or in an S3 bucket, and checks that bytes decode as
 * a picture. The three storage operations check both name parts before building a path or key,
 * then look up the bucket at each call and use the disk only when there is none. The overloads
 * without a folder pass the configured data folder to the others.
 */
#include "core/stockage.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/aws.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/log.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
// Its SSE2 paths are left out of unoptimised builds, where they do not compile (CMakeLists.txt).
#include <stb/stb_image.h>

namespace solvenar {
namespace fs = std::filesystem;

namespace {

void verifier_noms(const std::string& sous_dossier, const std::string& nom) {
  if (!nom_de_stockage_valide(nom) || !nom_de_stockage_valide(sous_dossier))
    throw std::invalid_argument("Nom de fichier refusé : " + nom);
}

std::string cle_objet(const std::string& sous_dossier, const std::string& nom) { return sous_dossier + "/" + nom; }

spdlog::logger& journal_stockage() {
  static auto l = journal::logger("velmarosine.storage");
  return *l;
}

}  // namespace

bool nom_de_stockage_valide(const std::string& nom) {
  // A lone "." is refused separately, as it would name the folder itself. ".." is refused wherever
  // it stands, so "a..pdf" fails while "a.pdf" passes. A NUL would cut the path short in system
  // calls.
  return !nom.empty() && nom != "." && nom.find('/') == std::string::npos && nom.find('\\') == std::string::npos &&
         nom.find("..") == std::string::npos && nom.find('\0') == std::string::npos;
}

std::optional<std::string> bucket_uploads() { return env_non_vide("VELMAROSINE_S3_BUCKET"); }

void sauvegarder_upload(const fs::path& base_dir, const std::string& sous_dossier, const std::string& nom,
                        const std::string& contenu) {
  verifier_noms(sous_dossier, nom);
  if (auto b = bucket_uploads()) {
    aws::s3_deposer(*b, cle_objet(sous_dossier, nom), contenu, "aws:kms");
    return;
  }
  fs::path p = base_dir / sous_dossier / nom;
  fs::create_directories(p.parent_path());
  // Written beside, then renamed: a reader never sees half a file.
  fs::path tmp = p;
  // The random suffix gives two simultaneous writes of one name a temporary file each; the last
  // rename wins.
  tmp += ".tmp-" + crypto::hex(crypto::octets_aleatoires(6));
  try {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    // Closed before the test, because buffered bytes may fail only when they are flushed.
    out.close();
    if (!out) throw std::runtime_error("Écriture impossible : " + p.string());
    fs::rename(tmp, p);
  } catch (...) {
    std::error_code ec;
    // Uses an error code so that a failed clean-up does not hide the original exception.
    fs::remove(tmp, ec);
    throw;
  }
}

std::optional<std::string> lire_upload(const fs::path& base_dir, const std::string& sous_dossier,
                                       const std::string& nom) {
  verifier_noms(sous_dossier, nom);
  if (auto b = bucket_uploads()) {
    try {
      return aws::s3_lire(*b, cle_objet(sous_dossier, nom));
    } catch (const aws::ErreurService& e) {
      journal_stockage().warn("Lecture S3 impossible pour {}/{} : {}", sous_dossier, nom, e.what());
      return std::nullopt;
    }
  }
  std::ifstream in(base_dir / sous_dossier / nom, std::ios::binary);
  // Only a file that cannot be opened gives none; an empty one gives an empty string.
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void supprimer_upload(const fs::path& base_dir, const std::string& sous_dossier, const std::string& nom) {
  verifier_noms(sous_dossier, nom);
  if (auto b = bucket_uploads()) {
    aws::s3_supprimer(*b, cle_objet(sous_dossier, nom));
    return;
  }
  std::error_code ec;
  fs::remove(base_dir / sous_dossier / nom, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("Suppression impossible", base_dir / sous_dossier / nom, ec);
}

void sauvegarder_upload(const std::string& sous_dossier, const std::string& nom, const std::string& contenu) {
  sauvegarder_upload(config().data_dir, sous_dossier, nom, contenu);
}
std::optional<std::string> lire_upload(const std::string& sous_dossier, const std::string& nom) {
  return lire_upload(config().data_dir, sous_dossier, nom);
}
void supprimer_upload(const std::string& sous_dossier, const std::string& nom) {
  supprimer_upload(config().data_dir, sous_dossier, nom);
}

bool image_valide(const std::string& contenu) {
  // The limit of 2^30 bytes also keeps the size within the int that the decoder takes.
  if (contenu.empty() || contenu.size() > (1u << 30)) return false;
  int l = 0, h = 0, n = 0;
  // Reads the dimensions from the header before any pixel is decoded. The product is computed in
  // 64 bits: 8000 x 6000 = 48,000,000 passes, while 100,000 x 100,000 = 10,000,000,000 would
  // overflow 32 bits and is refused here.
  if (!stbi_info_from_memory(reinterpret_cast<const unsigned char*>(contenu.data()),
                             static_cast<int>(contenu.size()), &l, &h, &n) ||
      static_cast<long long>(l) * h > PIXELS_MAX_IMAGE)
    return false;
  // Only whether it decodes matters: one channel asked spares a JPEG its colour conversion and
  // the upsampling of its colour planes, while every block of every plane is still decoded.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(contenu.data()),
                                                static_cast<int>(contenu.size()), &l, &h, &n, 1);
  // A readable header does not prove the rest is sound; a failed decoding gives a null pointer.
  if (!pixels) return false;
  stbi_image_free(pixels);
  return l > 0 && h > 0;
}

}  // namespace solvenar
