// Reading produced PDFs back with poppler's tools, as a reader would: every page rendered by
// pdftoppm, the text by pdftotext, pages, title and fonts by pdfinfo and pdffonts.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chemins.h"

namespace solvenar::test {

struct SortieCommande {
  int code = -1;
  std::string texte;  // standard output and error together
};

inline SortieCommande executer(const std::string& commande) {
  SortieCommande r;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen((commande + " 2>&1").c_str(), "r"), pclose);
  if (!p) return r;
  std::array<char, 4096> tampon;
  std::size_t n;
  while ((n = fread(tampon.data(), 1, tampon.size(), p.get())) > 0) r.texte.append(tampon.data(), n);
  r.code = pclose(p.release());
  return r;
}

// pdftotext -layout's text on one line: the runs of blanks it puts between columns, its line
// ends and page breaks each become one space, so that a phrase is found whatever its layout.
inline std::string aplati(const std::string& t) {
  std::string r;
  for (char c : t) {
    if ((c == ' ' || c == '\n' || c == '\f') && !r.empty() && r.back() == ' ') continue;
    r += (c == '\n' || c == '\f') ? ' ' : c;
  }
  return r;
}

// A produced PDF on disk for the tools, removed with the object.
class PdfLu {
 public:
  explicit PdfLu(const std::string& octets, const std::string& nom = "document") {
    dossier_ = std::filesystem::temp_directory_path() /
               ("pdf-" + std::to_string(::getpid()) + "-" + std::to_string(compteur()++));
    std::filesystem::create_directories(dossier_);
    chemin_ = dossier_ / (nom + ".pdf");
    std::ofstream(chemin_, std::ios::binary) << octets;
  }
  ~PdfLu() {
    std::error_code ec;
    std::filesystem::remove_all(dossier_, ec);
  }
  PdfLu(const PdfLu&) = delete;

  const std::filesystem::path& chemin() const { return chemin_; }
  std::string texte() const { return executer("pdftotext -layout '" + chemin_.string() + "' -").texte; }
  std::string texte_aplati() const { return aplati(texte()); }
  std::string info() const { return executer("pdfinfo '" + chemin_.string() + "'").texte; }
  std::string polices() const { return executer("pdffonts '" + chemin_.string() + "'").texte; }
  std::string images() const { return executer("pdfimages -list '" + chemin_.string() + "'").texte; }
  int pages() const {
    auto i = info();
    auto p = i.find("Pages:");
    return p == std::string::npos ? -1 : std::stoi(i.substr(p + 6));
  }
  std::string titre() const {
    auto i = info();
    auto p = i.find("Title:");
    if (p == std::string::npos) return "";
    auto debut = i.find_first_not_of(' ', p + 6);
    return i.substr(debut, i.find('\n', debut) - debut);
  }
  // Renders every page; true when pdftoppm reads the whole file without an error. The first
  // page is kept in the build's artefacts under `garder` when given.
  bool rendu_sans_erreur(const std::string& garder = "") const {
    auto r =
        executer("pdftoppm -r 40 -png '" + chemin_.string() + "' '" + (dossier_ / "page").string() + "'");
    if (r.code != 0 || !r.texte.empty()) {
      ADD_FAILURE() << "pdftoppm: " << r.texte;
      return false;
    }
    int n = 0;
    for (auto& f : std::filesystem::directory_iterator(dossier_)) n += f.path().extension() == ".png";
    if (n != pages()) {
      ADD_FAILURE() << n << " pages rendered of " << pages();
      return false;
    }
    if (!garder.empty()) {
      std::filesystem::create_directories(chemins::artefacts());
      executer("pdftoppm -r 80 -png -f 1 -singlefile '" + chemin_.string() + "' '" + chemins::artefacts() +
               "/" + garder + "'");
    }
    return true;
  }

  // Every page in grey at `dpi`, as pdftoppm writes it, in the pages' order.
  std::vector<std::string> pages_en_gris(int dpi) const {
    const auto prefixe = dossier_ / "gris-pages";
    executer("pdftoppm -r " + std::to_string(dpi) + " -gray '" + chemin_.string() + "' '" + prefixe.string() +
             "'");
    std::vector<std::filesystem::path> fichiers;
    for (auto& f : std::filesystem::directory_iterator(dossier_))
      if (f.path().filename().string().rfind("gris-pages", 0) == 0) fichiers.push_back(f.path());
    std::sort(fichiers.begin(), fichiers.end());  // numbered with leading zeros
    std::vector<std::string> r;
    for (const auto& f : fichiers) {
      std::ifstream in(f, std::ios::binary);
      r.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return r;
  }

  // The first page in grey at 72 dpi, one byte a pixel (0 black, 255 white): a pixel is a point.
  struct Gris {
    int largeur = 0, hauteur = 0;
    std::string pixels;
    int at(double x_pt, double y_pt) const {
      int x = static_cast<int>(x_pt), y = static_cast<int>(y_pt);
      if (x < 0 || y < 0 || x >= largeur || y >= hauteur) return -1;
      return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * largeur + x]);
    }
  };
  Gris gris() const {
    Gris g;
    auto sortie = dossier_ / "gris";
    executer("pdftoppm -r 72 -gray -f 1 -singlefile '" + chemin_.string() + "' '" + sortie.string() + "'");
    std::ifstream f(sortie.string() + ".pgm", std::ios::binary);
    std::string magie;
    int maximum = 0;
    f >> magie >> g.largeur >> g.hauteur >> maximum;
    f.get();
    if (magie != "P5" || maximum != 255) return {};
    g.pixels.resize(static_cast<std::size_t>(g.largeur) * g.hauteur);
    f.read(g.pixels.data(), static_cast<std::streamsize>(g.pixels.size()));
    return g;
  }

 private:
  static int& compteur() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dossier_, chemin_;
};

}  // namespace solvenar::test
