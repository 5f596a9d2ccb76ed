// The in-memory ZIP writer read back by the core's own archive reader: entries at the root under
// the names given, bytes intact (binary and empty ones included), and an empty archive that still
// opens.
#include "core/zip_ecriture.h"

#include <gtest/gtest.h>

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

