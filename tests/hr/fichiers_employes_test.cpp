// Names and contents of the files of the employee file.
#include <gtest/gtest.h>

#include <regex>

#include "core/fichiers_uploads.h"

using namespace solvenar;

namespace {

TEST(FichiersEmploye, NomSurEtNomDeTelechargement) {
  // The two names differ only when cleaning leaves nothing before the extension: the first is then
  // the bare word "pdf", the second gets a stand-alone stem and becomes "document.pdf".
  struct Cas {
    const char* envoye;
    const char* sur;
    const char* telechargement;
  };
  // Path separators and blanks become underscores, accents are dropped, and dots or underscores at
  // the start go away, so no directory part survives. The case of the extension is kept.
  const Cas cas[] = {
      {"Contrat Été 2026.PDF", "Contrat_Ete_2026.PDF", "Contrat_Ete_2026.PDF"},
      {"../../etc/passwd.pdf", "etc_passwd.pdf", "etc_passwd.pdf"},
      {"C:\\Users\\awa\\cv final.png", "C_Users_awa_cv_final.png", "C_Users_awa_cv_final.png"},
      {"  __.rapport (v2)!.jpg", "rapport_v2.jpg", "rapport_v2.jpg"},
      {"محضر.pdf", "pdf", "document.pdf"},  // nothing left of the stem
      {".pdf", "pdf", "document.pdf"},
  };
  for (auto& c : cas) {
    EXPECT_EQ(nom_fichier_sur(c.envoye), c.sur) << c.envoye;
    EXPECT_EQ(nom_telechargement(c.envoye), c.telechargement) << c.envoye;
  }
  EXPECT_EQ(extension_minuscule("portrait.JPEG"), ".jpeg");
  EXPECT_EQ(extension_minuscule("archive"), "");
  // The dot belongs to the directory, not to the last part of the path, so there is no extension.
  EXPECT_EQ(extension_minuscule("dossier.v2/fichier"), "");
}

TEST(FichiersEmploye, NomsDeStockageUniques) {
  auto a = nom_stockage(12, "cv.pdf"), b = nom_stockage(12, "cv.pdf");
  EXPECT_NE(a, b) << "two uploads of one name in the same second";
  // The stored name is the employee's number, a run of digits, eight hexadecimal digits and the
  // cleaned name. The hexadecimal part keeps two uploads apart when everything else is equal.
  EXPECT_TRUE(std::regex_match(a, std::regex("12_[0-9]+_[0-9a-f]{8}_cv\\.pdf"))) << a;
  EXPECT_EQ(nom_stockage(1, "a..b.pdf").find(".."), std::string::npos);
  // A photo keeps only its extension; nothing of the name sent is stored.
  EXPECT_TRUE(std::regex_match(nom_stockage_photo(3, ".jpeg"), std::regex("3_[0-9]+_[0-9a-f]{8}\\.jpeg")));
}

TEST(FichiersEmploye, ContenuVerifieSelonLExtension) {
  EXPECT_TRUE(contenu_conforme("%PDF-1.7\n...", ".pdf"));
  // The signature must be the very first bytes; finding it further on is not enough.
  EXPECT_FALSE(contenu_conforme("<html>%PDF-1.7", ".pdf"));
  EXPECT_FALSE(contenu_conforme("\x89PNG\r\n\x1a\n tronqué", ".png")) << "a signature alone is not an image";
  EXPECT_FALSE(contenu_conforme("%PDF-1.7", ".png"));
  // An extension outside the accepted ones is refused whatever the content.
  EXPECT_FALSE(contenu_conforme("%PDF-1.7", ".gif"));
  // The explicit length keeps the final zero byte, which a plain literal would drop. Workbooks and
  // Word documents are both ZIP archives, so the same bytes pass for either extension.
  EXPECT_TRUE(contenu_conforme(std::string("PK\x03\x04\x14\0", 6), ".xlsx"));
  EXPECT_TRUE(contenu_conforme(std::string("PK\x03\x04\x14\0", 6), ".docx"));
  EXPECT_FALSE(contenu_conforme("MZ\x90\0 an executable named .docx", ".docx"));
  // The type comes from the extension alone, whatever its case, with a generic binary type when
  // there is none.
  EXPECT_EQ(type_contenu_fichier("x.JPG"), "image/jpeg");
  EXPECT_EQ(type_contenu_fichier("x"), "application/octet-stream");
  EXPECT_EQ(type_contenu_fichier("Budget.XLSX"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(type_contenu_fichier("tdr.docx"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

}  // namespace
