// Attachment storage on disk and in an S3 bucket (the S3 stand-in), and the PDF
// header data drawn from it.
#include "core/stockage.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bases.h"
#include "core/aws.h"
#include "core/config.h"
#include "core/db_schema.h"
#include "core/noyau_records.h"
#include "core/pdf_entete.h"
#include "stand_ins.h"

using namespace solvenar;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own and starts it with the bucket variable unset, the
// state in which the storage calls work on disk. A test opts into bucket mode by setting the
// variable itself.
class Stockage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so a value inherited from the shell would
    // otherwise send disk tests to a bucket.
    unsetenv("VELMAROSINE_S3_BUCKET");
    dossier = fs::temp_directory_path() / test::unique("solvenar-stockage-");
    fs::create_directories(dossier);
  }
  void TearDown() override {
    unsetenv("VELMAROSINE_S3_BUCKET");
    // The overload taking an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
  fs::path dossier;
};

// Binary content: NUL bytes, high bytes, CR LF.
const std::string CONTENU = std::string("%PDF-1.4\0\xff\xfe\r\nfin", 16);

}  // namespace

// Writing, reading and deleting must each refuse a bad name with std::invalid_argument, whichever
// storage is active. Checking only the write would leave the other two free to reach outside the
// sub-folder.
TEST_F(Stockage, NomsQuiQuittentLeurDossierRefusesPartout) {
  struct Cas {
    std::string sous_dossier, nom;
  };
  // Both halves of the path are tried: a bad name in a good sub-folder, then a bad sub-folder. The
  // name with a NUL is built with its length, 3, because a plain literal would stop at "a", which
  // is an acceptable name.
  const std::vector<Cas> cas = {
      {"uploads", "../secret_key.txt"},
      {"uploads", "a/b.png"},
      {"uploads", "a\\b.png"},
      {"uploads", std::string("a\0b", 3)},
      {"uploads", ".."},
      {"uploads", ""},
      {"uploads", "."},
      {"../instance", "x.png"},
      {"uploads/../instance", "x"},
  };
  // The disk pass runs first, while the variable is still unset. In the bucket pass the refusal
  // has to come before any request, since a failed request would not raise std::invalid_argument.
  for (bool bucket : {false, true}) {
    if (bucket) setenv("VELMAROSINE_S3_BUCKET", "un-bucket", 1);
    for (auto& c : cas) {
      EXPECT_THROW(sauvegarder_upload(dossier, c.sous_dossier, c.nom, "x"), std::invalid_argument) << c.nom;
      EXPECT_THROW(lire_upload(dossier, c.sous_dossier, c.nom), std::invalid_argument) << c.nom;
      EXPECT_THROW(supprimer_upload(dossier, c.sous_dossier, c.nom), std::invalid_argument) << c.nom;
    }
  }
  // This is where "uploads/../secret_key.txt" would have landed.
  EXPECT_FALSE(fs::exists(dossier / "secret_key.txt"));
  // An empty folder also shows that "uploads" is not created before the name has been checked.
  EXPECT_TRUE(fs::is_empty(dossier));
}

TEST_F(Stockage, SurDisque) {
  EXPECT_FALSE(lire_upload(dossier, "employe_documents", "jamais.pdf")) << "never stored: none";
  sauvegarder_upload(dossier, "employe_documents", "reçu 1.pdf", CONTENU);
  EXPECT_TRUE(fs::is_directory(dossier / "employe_documents")) << "the missing sub-folder is created";
  // CONTENU is 16 bytes with a NUL after the eighth, so a read or write that treated it as a C
  // string would give back only "%PDF-1.4".
  EXPECT_EQ(lire_upload(dossier, "employe_documents", "reçu 1.pdf"), CONTENU);
  // The new content is 9 bytes against 16 before, so a write that did not truncate would leave the
  // old tail visible in the next read.
  sauvegarder_upload(dossier, "employe_documents", "reçu 1.pdf", "remplacé");
  EXPECT_EQ(lire_upload(dossier, "employe_documents", "reçu 1.pdf"), "remplacé");
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier / "employe_documents"), fs::directory_iterator{}), 1)
      << "no temporary file left beside";
  supprimer_upload(dossier, "employe_documents", "reçu 1.pdf");
  EXPECT_FALSE(lire_upload(dossier, "employe_documents", "reçu 1.pdf"));
  EXPECT_NO_THROW(supprimer_upload(dossier, "employe_documents", "reçu 1.pdf")) << "already gone: no error";
  EXPECT_NO_THROW(supprimer_upload(dossier, "jamais_cree", "x.pdf"));
}

TEST_F(Stockage, DansUnBucketS3) {
  EXIGER_STAND_INS();
  std::string bucket = test::nouveau_bucket();
  setenv("VELMAROSINE_S3_BUCKET", bucket.c_str(), 1);
  // The name holds a space and an accented letter, which a URL carries percent-encoded, while the
  // callers here pass the plain form everywhere.
  sauvegarder_upload(dossier, "uploads", "signature_user_7 é.png", CONTENU);
  EXPECT_FALSE(fs::exists(dossier / "uploads")) << "nothing on disk in bucket mode";
  // Reading through the client rather than lire_upload pins the key itself; a save and a read
  // sharing the same wrong key would still agree with each other.
  EXPECT_EQ(aws::s3_lire(bucket, "uploads/signature_user_7 é.png"), CONTENU) << "key = sub-folder/name";
  EXPECT_EQ(lire_upload(dossier, "uploads", "signature_user_7 é.png"), CONTENU);

  supprimer_upload(dossier, "uploads", "signature_user_7 é.png");
  EXPECT_FALSE(lire_upload(dossier, "uploads", "signature_user_7 é.png")) << "a missing object reads as none";
  EXPECT_NO_THROW(supprimer_upload(dossier, "uploads", "signature_user_7 é.png"));

  // The variable is read at each call: unset, the disk again.
  unsetenv("VELMAROSINE_S3_BUCKET");
  sauvegarder_upload(dossier, "uploads", "logo_organisation.png", "disque");
  EXPECT_EQ(lire_upload(dossier, "uploads", "logo_organisation.png"), "disque");
}

// Separates a service that answers with an error, which raises aws::ErreurService on writing and
// reads as none, from a request that gets no answer, which must propagate even on reading. The
// steps change the environment one after another, so their order matters.
TEST_F(Stockage, ErreursDuServiceS3) {
  EXIGER_STAND_INS();
  std::string bucket = test::nouveau_bucket();
  // A bucket that does not exist: the service answers, reading gives none, writing fails.
  setenv("VELMAROSINE_S3_BUCKET", "solvenar-absent-de-s3rver", 1);
  EXPECT_FALSE(lire_upload(dossier, "uploads", "x.png"));
  EXPECT_THROW(sauvegarder_upload(dossier, "uploads", "x.png", "x"), aws::ErreurService);
  // Wrong credentials: the signature is refused, as a real bucket would.
  setenv("VELMAROSINE_S3_BUCKET", bucket.c_str(), 1);
  setenv("AWS_SECRET_ACCESS_KEY", "pas-le-bon", 1);
  EXPECT_THROW(sauvegarder_upload(dossier, "uploads", "x.png", "x"), aws::ErreurService);
  EXPECT_FALSE(lire_upload(dossier, "uploads", "x.png"));
  // No credentials at all, or no service: the failure propagates.
  unsetenv("AWS_SECRET_ACCESS_KEY");
  // Unlike the wrong secret above, a missing one stops the request from being signed, so even a
  // read throws instead of returning none.
  EXPECT_THROW(lire_upload(dossier, "uploads", "x.png"), std::runtime_error);
  test::environnement_s3();
  // Nothing is expected to listen on this local port, so the connection fails without any response
  // to interpret.
  setenv("AWS_ENDPOINT_URL_S3", "http://127.0.0.1:9", 1);
  // EXPECT_THROW with std::runtime_error would also accept a derived type, so the narrower handler
  // is written out and placed first.
  try {
    lire_upload(dossier, "uploads", "x.png");
    ADD_FAILURE() << "a service out of reach must propagate";
  } catch (const aws::ErreurService&) {
    ADD_FAILURE() << "not an answer of the service";
  } catch (const std::runtime_error&) {
  }
  // A bucket name that is not one never reaches a URL.
  setenv("VELMAROSINE_S3_BUCKET", "evil.example/x?", 1);
  // The endpoint is still the unreachable one, and std::invalid_argument is not a
  // std::runtime_error, so this passes only if the name is rejected before connecting.
  EXPECT_THROW(sauvegarder_upload(dossier, "uploads", "x.png", "x"), std::invalid_argument);
}

// ---- Whether uploaded bytes are a picture: PNG and JPEG, decoded whole, of a bounded size.
std::string image_ecrite(bool jpeg, int canaux) {
  std::string pixels(static_cast<std::size_t>(32 * 32 * canaux), '\0');
  // The values wrap modulo 256 (index 37 gives 259, stored as 3), which keeps the picture from
  // being one flat colour.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7);
  std::string r;
  // The writer may hand over its output in several pieces, so each is appended by length to the
  // string passed as context.
  auto ecrire = [](void* c, void* d, int n) {
    static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
  };
  if (jpeg)
    stbi_write_jpg_to_func(ecrire, &r, 32, 32, canaux, pixels.data(), 90);
  else
    stbi_write_png_to_func(ecrire, &r, 32, 32, canaux, pixels.data(), 32 * canaux);
  return r;
}

TEST(ImageValide, DecodeeEntiereEtDeTailleBornee) {
  const std::string jpeg = image_ecrite(true, 3);
  // Where the compressed picture starts: past the scan header.
  const std::size_t sos = jpeg.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  // The two bytes after the marker are a big-endian length that counts itself. With three
  // components it is 12, so the picture data starts at sos + 14.
  const std::size_t donnees =
      sos + 2 + (static_cast<unsigned char>(jpeg[sos + 2]) << 8) + static_cast<unsigned char>(jpeg[sos + 3]);
  // A PNG whose header announces 20 000 x 20 000 pixels.
  std::string geante = image_ecrite(false, 1);
  // Width and height sit at offsets 16 and 20, after the 8-byte signature, the chunk length and
  // the chunk type. 0x4E20 is 20 000.
  for (std::size_t i : {16u, 20u}) geante.replace(i, 4, std::string("\0\0\x4E\x20", 4));
  struct Cas {
    const char* nom;
    std::string octets;
    bool valide;
  };
  // The cuts fall at different depths: right after the scan header, halfway through the compressed
  // data, and for the PNG at byte 60, 19 bytes into the data that follows 41 bytes of headers.
  const std::vector<Cas> cas{
      {"JPEG in colour", jpeg, true},
      {"JPEG in grey", image_ecrite(true, 1), true},
      {"PNG with transparency", image_ecrite(false, 4), true},
      {"PNG in grey", image_ecrite(false, 1), true},
      {"JPEG cut before its picture", jpeg.substr(0, donnees), false},
      {"JPEG cut within its picture", jpeg.substr(0, donnees + (jpeg.size() - donnees) / 2), false},
      {"PNG cut within its picture", image_ecrite(false, 4).substr(0, 60), false},
      {"header too large", geante, false},
      {"not a picture", "pas une image", false},
      {"nothing", "", false},
  };
  for (const auto& c : cas) EXPECT_EQ(image_valide(c.octets), c.valide) << c.nom;
}

// ---- PDF header data: the organisation's name and logo.
class EntetePdf : public Stockage {
 protected:
  // The base SetUp must run first because the configuration below points into dossier.
  void SetUp() override {
    Stockage::SetUp();
    test::cle_de_test();
    base = test::nouvelle_base(db::Dialecte::sqlite);
    db::Session s(*base);
    db::creer_tables_manquantes(s, test::tables_de_test());
    Config c;
    c.data_dir = dossier;
    c.base_dir = dossier / "ressources";
    // static_dir() is derived from base_dir, so base_dir has to be set before this line.
    c.org_logo = c.static_dir() / "logo.png";
    definir_config(c);
  }
  std::unique_ptr<db::Base> base;
};

TEST_F(EntetePdf, NomEtLogo) {
  db::Session s(*base);
  auto p = _org_pdf_params(s);
  EXPECT_EQ(p.nom, "Mon Organisation") << "the settings row is created with its default name";
  ASSERT_TRUE(std::holds_alternative<fs::path>(p.logo));
  // The fixture writes no such image, so the default path is returned without the file having to
  // exist.
  EXPECT_EQ(std::get<fs::path>(p.logo), dossier / "ressources" / "static" / "logo.png");

  Organisation o = Organisation::get(s);
  o.nom = "";
  // Names a logo that has not been stored yet, to reach the fallback before the stored bytes.
  o.logo_filename = "logo_organisation.png";
  s.update(o);
  s.commit();
  Config c = config();
  c.org_nom = "ONG Sahel";
  definir_config(c);
  p = _org_pdf_params(s);
  EXPECT_EQ(p.nom, "ONG Sahel") << "PAYROLL_ORG_NOM names an organisation without a name";
  EXPECT_TRUE(std::holds_alternative<fs::path>(p.logo)) << "the logo file is gone: the default image";

  sauvegarder_upload("uploads", "logo_organisation.png", "octets du logo");
  p = _org_pdf_params(s);
  // The logo is either a path to the default image or the stored bytes themselves; std::get would
  // throw on the wrong alternative, hence the assertion first.
  ASSERT_TRUE(std::holds_alternative<std::string>(p.logo));
  EXPECT_EQ(std::get<std::string>(p.logo), "octets du logo");
  EXPECT_EQ(p.organisation.id, 1);
}
