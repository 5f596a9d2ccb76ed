// The ZIP writer, in memory and to a file, read back by the core's own archive reader: entries at
// the root under the names given, in order, bytes intact (binary and empty ones included), and an
// empty archive that still opens.
#include "core/zip_ecriture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/xlsx_lecture.h"

using namespace solvenar;

TEST(ArchiveZip, EntreesRelues) {
  std::string binaire("%PDF-1.5\n\0\xff\xfe", 13);
  binaire += std::string(100000, 'a');  // compressible: the archive is smaller than its content
  const std::vector<zip::Entree> entrees = {
      {"Bulletin_2_08-2026.pdf", binaire}, {"Bulletin_Éé_08-2026.pdf", "é"}, {"vide.pdf", ""}};
  auto octets = zip::archive(entrees);
  EXPECT_LT(octets.size(), 5000u);
  auto parties = xlsx::lire_parties(octets);
  ASSERT_EQ(parties.size(), 3u);
  for (const auto& e : entrees) EXPECT_EQ(parties.at(e.nom), e.contenu) << e.nom;

  auto vide = zip::archive({});
  EXPECT_TRUE(xlsx::lire_parties(vide).empty());
}

// Enough entries to be deflated on several threads: each lands under its own name, in the order
// given, with its own bytes.
TEST(ArchiveZip, NombreusesEntreesDansLOrdre) {
  std::vector<zip::Entree> entrees;
  for (int i = 0; i < 300; ++i) {
    std::string contenu;
    for (int k = 0; k < i * 37; ++k) contenu += static_cast<char>((k * 131 + i) % 251);
    entrees.push_back({"Bulletin_" + std::to_string(i) + "_08-2026.pdf", contenu});
  }
  auto octets = zip::archive(entrees);
  auto parties = xlsx::lire_parties(octets);
  ASSERT_EQ(parties.size(), entrees.size());
  for (const auto& e : entrees) EXPECT_EQ(parties.at(e.nom), e.contenu) << e.nom;
  // The central directory lists the entries in the order given.
  std::size_t avant = 0;
  for (const auto& e : entrees) {
    auto p = octets.find(e.nom, avant);
    ASSERT_NE(p, std::string::npos) << e.nom;
    avant = p + e.nom.size();
  }
}

namespace {

std::string lire_fichier(const std::filesystem::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A fresh empty folder of its own under the temporary directory.
std::filesystem::path dossier_vide(const std::string& nom) {
  auto d = std::filesystem::temp_directory_path() /
           ("solvenar-zip-test-" + nom + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace

// Written to a file with its entries produced on several threads, far more of them than are made
// ahead of the writing: each lands in its place with its own bytes; none gives an archive that
// still opens; a failing entry raises its own error and leaves no file behind.
TEST(ArchiveZip, EcriteDansUnFichierEntreeParEntree) {
  const auto dossier = dossier_vide("fichier");
  struct Cas {
    std::string libelle;
    std::size_t n;
    std::optional<std::size_t> en_echec;
  };
  const Cas cas[] = {{"none", 0, std::nullopt},
                     {"one", 1, std::nullopt},
                     {"many", 300, std::nullopt},
                     {"the first failing", 300, 0},
                     {"one far ahead failing", 300, 257}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.libelle);
    std::vector<std::string> noms;
    for (std::size_t i = 0; i < c.n; ++i) noms.push_back("Bulletin_" + std::to_string(i) + "_08-2026.pdf");
    auto contenu = [&](std::size_t i) {
      if (c.en_echec && i == *c.en_echec) throw std::invalid_argument("entrée " + std::to_string(i));
      std::string s;
      for (std::size_t k = 0; k < i * 53; ++k) s += static_cast<char>((k * 131 + i) % 251);
      return s;
    };
    const auto chemin = dossier / "archive.zip";
    if (c.en_echec) {
      try {
        zip::ecrire_archive(chemin, noms, contenu);
        ADD_FAILURE() << "no error raised";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "entrée " + std::to_string(*c.en_echec));
      }
      EXPECT_TRUE(std::filesystem::is_empty(dossier)) << "nothing left in the folder";
      continue;
    }
    zip::ecrire_archive(chemin, noms, contenu);
    const std::string octets = lire_fichier(chemin);
    auto parties = xlsx::lire_parties(octets);
    ASSERT_EQ(parties.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(parties.at(noms[i]), contenu(i)) << noms[i];
    std::size_t avant = 0;
    for (const auto& nom : noms) {
      auto p = octets.find(nom, avant);
      ASSERT_NE(p, std::string::npos) << nom;
      avant = p + nom.size();
    }
    std::filesystem::remove(chemin);
  }
  std::filesystem::remove_all(dossier);
}
