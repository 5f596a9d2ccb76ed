// Tokens, the master key file and interoperability with an independent
// implementation of the token format.
#include "core/chiffrement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "chemins.h"
#include "core/cle_maitre.h"

using namespace solvenar;
namespace fs = std::filesystem;

namespace {
// Checks encryption against a Python script in both directions, then the loading of the master key
// from a file or from the environment. The helper executer returns whatever a shell command
// prints, and empty text when it cannot start, so a failure surfaces in the comparison that
// follows. The active key is state shared by the whole program: definir_cle and charger_cle_maitre
// replace it, and a token reads back only under the key that made it. Tests therefore set their
// key first, and those that load a master key set or clear VELMAROSINE_MASTER_KEY beforehand.
std::string executer(const std::string& cmd) {
  std::string sortie;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return sortie;
  std::array<char, 512> buf;
  while (auto n = fread(buf.data(), 1, buf.size(), p)) sortie.append(buf.data(), n);
  pclose(p);
  return sortie;
}
std::string python(const std::string& args) {
  return executer("/usr/bin/python3 " + test::chemins::source() + "/tests/core/fernet_interop.py " + args);
}
// mkdtemp creates the folder and writes its name over the X's, so the template has to be a
// writable array and not a literal. The caller removes the folder.
fs::path dossier() {
  char m[] = "/tmp/solvenar-cle-XXXXXX";
  return mkdtemp(m);
}
}  // namespace

TEST(Jetons, InteroperablesDansLesDeuxSens) {
  std::string cle = python("key x");
  // 32 bytes in padded base64 take 44 characters. The test stops here if the script failed, since
  // everything below depends on this key.
  ASSERT_EQ(cle.size(), 44u) << "python3-cryptography is needed";
  chiffrement::definir_cle(cle);
  std::string texte = "Awa Traoré — 1 500,50";
  EXPECT_EQ(python("decrypt " + cle + " " + chiffrement::chiffrer(texte)), texte);
  // The command passes through a shell: the quotes keep the text, which contains spaces, as one
  // argument.
  std::string jeton = python("encrypt " + cle + " '" + texte + "'");
  std::string clair;
  ASSERT_TRUE(chiffrement::dechiffrer(jeton, clair));
  EXPECT_EQ(clair, texte);
  EXPECT_EQ(chiffrement::decrypt_float(python("encrypt " + cle + " 1500.0")), 1500.0);
  EXPECT_EQ(python("decrypt " + cle + " " + *chiffrement::encrypt_float(1500)), "1500.0");
  // A number is stored as the shortest text that reads back to the same double, with ".0" for
  // whole values, so both sides write identical text.
  EXPECT_EQ(python("decrypt " + cle + " " + *chiffrement::encrypt_float(0.1 + 0.2)), "0.30000000000000004");
}

TEST(Jetons, ConversionsDesColonnes) {
  chiffrement::definir_cle(chiffrement::generer_cle());
  // Empty and absent text both give no token, so after storage they can no longer be told apart.
  EXPECT_FALSE(chiffrement::encrypt_str(std::string_view("")));
  EXPECT_FALSE(chiffrement::encrypt_str(std::nullopt));
  EXPECT_FALSE(chiffrement::encrypt_float(std::nullopt));
  auto a = *chiffrement::encrypt_float(1500.0), b = *chiffrement::encrypt_float(1500.0);
  EXPECT_NE(a, b) << "two encryptions differ";
  EXPECT_EQ(*chiffrement::decrypt_str(a), "1500.0");
  EXPECT_EQ(chiffrement::decrypt_float(b), 1500.0);
  // Zero does get a token, unlike an absent amount, yet both read back as 0.0.
  EXPECT_EQ(chiffrement::decrypt_float(*chiffrement::encrypt_float(0.0)), 0.0);
  EXPECT_EQ(chiffrement::decrypt_float(std::nullopt), 0.0);
  // These tokens decrypt well but hold no finite number; 1e999 overflows a double. decrypt_float
  // gives 0.0 for them, so its result alone does not separate a true zero from an unreadable one.
  for (const char* pas_un_nombre : {"pas un nombre", "nan", "inf", "-Infinity", "1e999", ""})
    EXPECT_EQ(chiffrement::decrypt_float(chiffrement::chiffrer(pas_un_nombre)), 0.0) << pas_un_nombre;
  // Damaged tokens of every kind give the marker.
  std::string abime = a;
  // Picks a letter that differs from the present one; writing a fixed 'A' would sometimes leave
  // the token intact.
  abime[40] = abime[40] == 'A' ? 'B' : 'A';
  for (const std::string& mauvais : {abime, a.substr(0, 60), std::string("pas du base64 !"), a + "AAAA"}) {
    EXPECT_EQ(*chiffrement::decrypt_str(mauvais), "***DECHIFFREMENT IMPOSSIBLE***") << mauvais;
    EXPECT_EQ(chiffrement::decrypt_float(mauvais), 0.0);
  }
  // Another key cannot read it.
  chiffrement::definir_cle(chiffrement::generer_cle());
  EXPECT_EQ(*chiffrement::decrypt_str(a), "***DECHIFFREMENT IMPOSSIBLE***");
}

TEST(CleMaitre, CreeeUneFoisPuisRelue) {
  // The variable would take the place of the key file, and no file would then be created.
  unsetenv("VELMAROSINE_MASTER_KEY");
  fs::path d = dossier();
  charger_cle_maitre(d);
  fs::path f = d / "secrets" / "master.key";
  ASSERT_TRUE(fs::exists(f));
  EXPECT_EQ(fs::file_size(f), 44u);
  struct stat st {};
  stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::string jeton = chiffrement::chiffrer("valeur");
  // Puts another key in memory, so the token can be read at the end only if the second load really
  // took the key from the file.
  chiffrement::definir_cle(chiffrement::generer_cle());
  charger_cle_maitre(d);  // second start: the same key
  std::string clair;
  EXPECT_TRUE(chiffrement::dechiffrer(jeton, clair));
  fs::remove_all(d);
}

TEST(CleMaitre, VariableDEnvironnementEtCleInvalide) {
  fs::path d = dossier();
  std::string cle = chiffrement::generer_cle();
  // Blanks and a line end around the key do not get it refused.
  setenv("VELMAROSINE_MASTER_KEY", ("  " + cle + "\n").c_str(), 1);
  charger_cle_maitre(d / "org");
  EXPECT_FALSE(fs::exists(d / "org" / "secrets")) << "no secrets folder with the variable";
  setenv("VELMAROSINE_MASTER_KEY", "trop-courte", 1);
  EXPECT_THROW(charger_cle_maitre(d), std::invalid_argument);
  // Has to come before the file case: the short key still in the variable would throw by itself
  // and hide whether the file is checked.
  unsetenv("VELMAROSINE_MASTER_KEY");
  fs::create_directories(d / "secrets");
  std::ofstream(d / "secrets" / "master.key") << "abc";
  EXPECT_THROW(charger_cle_maitre(d), std::invalid_argument);
  fs::remove_all(d);
}

TEST(CleMaitre, FichierPerduAvecUneBaseDejaChiffree) {
  unsetenv("VELMAROSINE_MASTER_KEY");
  fs::path d = dossier();
  try {
    // The callback answers that the base already holds encrypted data. A fresh key could not read
    // that data, so loading must fail and name the expected file, where without a callback it
    // creates one.
    charger_cle_maitre(d, [] { return true; });
    ADD_FAILURE() << "a new key was created for an encrypted database";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("secrets/master.key"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(d / "secrets" / "master.key"));
  fs::remove_all(d);
}
