#include "core/stockage.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/config.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace solvenar {
namespace fs = std::filesystem;

namespace {
fs::path chemin(const std::string& sous_dossier, const std::string& nom) {
  if (!nom_de_stockage_valide(nom) || !nom_de_stockage_valide(sous_dossier))
    throw std::invalid_argument("Nom de fichier refusé : " + nom);
  return config().data_dir / sous_dossier / nom;
}
}  // namespace

bool nom_de_stockage_valide(const std::string& nom) {
  return !nom.empty() && nom != "." && nom.find('/') == std::string::npos && nom.find('\\') == std::string::npos &&
         nom.find("..") == std::string::npos && nom.find('\0') == std::string::npos;
}

void sauvegarder_upload(const std::string& sous_dossier, const std::string& nom, const std::string& contenu) {
  fs::path p = chemin(sous_dossier, nom);
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    if (!out) throw std::runtime_error("Écriture impossible : " + p.string());
  }
  fs::rename(tmp, p);
}

std::optional<std::string> lire_upload(const std::string& sous_dossier, const std::string& nom) {
  fs::path p = chemin(sous_dossier, nom);
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool supprimer_upload(const std::string& sous_dossier, const std::string& nom) {
  std::error_code ec;
  return fs::remove(chemin(sous_dossier, nom), ec);
}

bool image_valide(const std::string& contenu) {
  if (contenu.empty() || contenu.size() > (1u << 30)) return false;
  int l = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(contenu.data()),
                                                 static_cast<int>(contenu.size()), &l, &h, &n, 0);
  if (!pixels) return false;
  stbi_image_free(pixels);
  return l > 0 && h > 0;
}

}  // namespace solvenar
