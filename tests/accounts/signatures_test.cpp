// The approvers' scanned signatures, read from the attachment storage.
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "bases.h"
#include "core/config.h"
#include "core/stockage.h"
#include "stand_ins.h"

using namespace solvenar;
namespace fs = std::filesystem;

// Checks that a signature is returned when an account names a file stored under uploads, and
// refused for a null account, a missing name, an absent file or a path that climbs out.
TEST(EntetePdf, Signatures) {
  // Cleared before the configuration is built, so that a bucket set in the environment does not
  // take the place of the temporary directory.
  unsetenv("VELMAROSINE_S3_BUCKET");
  fs::path dossier = fs::temp_directory_path() / test::unique("solvenar-signatures-");
  fs::create_directories(dossier);
  Config c;
  c.data_dir = dossier;
  definir_config(c);

  User u;
  EXPECT_FALSE(_signature_bytes(nullptr));
  EXPECT_FALSE(_signature_bytes(&u)) << "no file name";
  u.signature_filename = "signature_user_3.png";
  EXPECT_FALSE(_signature_bytes(&u)) << "no stored file";
  sauvegarder_upload("uploads", "signature_user_3.png", "signature");
  EXPECT_EQ(_signature_bytes(&u), "signature");
  u.signature_filename = "../instance/payroll.db";
  EXPECT_FALSE(_signature_bytes(&u)) << "a name that leaves uploads is never read";
  fs::remove_all(dossier);
}
