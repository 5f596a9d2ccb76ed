/*
 * Checks the secret key file, the settings read from the environment and the build identifier.
 * Environment variables belong to the whole process, so tests set them through Env, which clears
 * them at the end of its scope and keeps one case from reaching the next. Files go in a
 * DossierTemporaire, passed directly or through VELMAROSINE_DATA_DIR, which must be set before
 * charger_config is called.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace solvenar;
namespace fs = std::filesystem;

namespace {
// Owns a new folder under /tmp and deletes it with its contents at the end of the scope, even when
// an ASSERT leaves the test early. Keep it as a local variable and do not copy it: each copy would
// delete the same folder.
struct DossierTemporaire {
  fs::path chemin;
  DossierTemporaire() {
    char modele[] = "/tmp/solvenar-test-XXXXXX";
    chemin = mkdtemp(modele);
  }
  ~DossierTemporaire() { fs::remove_all(chemin); }
};

// Returns the raw content, line ends included, so a comparison also catches a stray newline. A
// file that cannot be opened gives empty text.
std::string lire(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a variable for the length of a scope; a null value unsets it, which is not the same as
// setting it empty. The destructor clears the variable and does not bring back an earlier value.
struct Env {
  std::string nom;
  Env(const char* n, const char* v) : nom(n) { v ? setenv(n, v, 1) : unsetenv(n); }
  ~Env() { unsetenv(nom.c_str()); }
};
}  // namespace

TEST(CleSecrete, CreeeUneFoisPuisRelueAvecDroitsProprietaire) {
  DossierTemporaire d;
  Env e("PAYROLL_SECRET_KEY", "");  // empty counts as unset
  std::string cle = _obtenir_cle_secrete(d.chemin);
  ASSERT_EQ(cle.size(), 64u);
  // No character outside the lower-case hexadecimal digits; 64 of them stand for 32 bytes.
  EXPECT_EQ(cle.find_first_not_of("0123456789abcdef"), std::string::npos);
  fs::path f = d.chemin / "instance" / "secret_key.txt";
  EXPECT_EQ(lire(f), cle);  // no line end
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The second call has to find the file and return its key, not draw a new one.
  EXPECT_EQ(_obtenir_cle_secrete(d.chemin), cle);
}

TEST(CleSecrete, FichierVideOuBlancRemplace) {
  for (const char* contenu : {"", "  \n\t "}) {
    DossierTemporaire d;
    fs::create_directories(d.chemin / "instance");
    fs::path f = d.chemin / "instance" / "secret_key.txt";
    std::ofstream(f) << contenu;
    // Starts from a file that others may read: writing into it as it stands would keep mode 0644,
    // so the check below proves that the rights are tightened as well.
    fs::permissions(f, fs::perms(0644));
    std::string cle = _obtenir_cle_secrete(d.chemin);
    EXPECT_EQ(cle.size(), 64u);
    EXPECT_EQ(lire(f), cle);
    struct stat st {};
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600) << "rewritten key file must be owner-only";
  }
}

TEST(CleSecrete, FichierExistantRogneEtVariableNonVidePrioritaire) {
  DossierTemporaire d;
  fs::create_directories(d.chemin / "instance");
  std::ofstream(d.chemin / "instance" / "secret_key.txt") << "  ma-cle \n";
  EXPECT_EQ(_obtenir_cle_secrete(d.chemin), "ma-cle");
  // The file still holds "ma-cle", so this shows that a non-empty variable wins over it.
  Env e("PAYROLL_SECRET_KEY", "depuis-env");
  EXPECT_EQ(_obtenir_cle_secrete(d.chemin), "depuis-env");
}

TEST(CleSecrete, DossierNonInscriptibleArreteLeChargement) {
  DossierTemporaire d;
  std::ofstream(d.chemin / "fichier") << "x";
  // A data folder below a plain file cannot be created, even by root.
  EXPECT_ANY_THROW(_obtenir_cle_secrete(d.chemin / "fichier" / "donnees"));
}

TEST(Configuration, DureeDeSessionEntiereStricte) {
  DossierTemporaire d;
  Env dd("VELMAROSINE_DATA_DIR", d.chemin.c_str());
  struct Cas {
    const char* valeur;
    bool valide;
    long long minutes;
  };
  // Absent and empty both give the default of 30. Blanks around the number and a plus sign are
  // accepted, but a fraction or a unit stops loading and does not fall back to the default.
  const Cas cas[] = {{nullptr, true, 30}, {"", true, 30},     {"45", true, 45},    {" 60 ", true, 60},
                     {"abc", false, 0},   {"12.5", false, 0}, {"10min", false, 0}, {"+5", true, 5}};
  for (const auto& c : cas) {
    Env e("PAYROLL_SESSION_TIMEOUT_MINUTES", c.valeur);
    if (c.valide) {
      EXPECT_EQ(charger_config().session_timeout_minutes, c.minutes) << (c.valeur ? c.valeur : "(absent)");
    } else {
      EXPECT_ANY_THROW(charger_config()) << c.valeur;
    }
  }
}

TEST(Configuration, ValeursParDefautEtVariablesVides) {
  DossierTemporaire d;
  Env dd("VELMAROSINE_DATA_DIR", d.chemin.c_str());
  // Set but empty, these must act as if absent: base_dir falls back to its default and is not an
  // empty path.
  Env base("VELMAROSINE_BASE_DIR", "");
  Env url("DATABASE_URL", "");
  Config c = charger_config();
  EXPECT_EQ(c.data_dir, d.chemin);
  EXPECT_EQ(c.base_dir, dossier_ressources_par_defaut());
  EXPECT_TRUE(c.database_url.empty());
  EXPECT_EQ(c.org_nom, "Mon Organisation");
  // 20 * 1024 * 1024 bytes, that is 20 MiB.
  EXPECT_EQ(c.max_content_length, 20971520u);
  EXPECT_TRUE(c.plateforme_administrative_active);
  EXPECT_FALSE(c.https_active);
  EXPECT_EQ(c.org_logo, c.base_dir / "static" / "logo.png");
}

TEST(Configuration, InterrupteurDeLaPlateforme) {
  struct Cas {
    const char* valeur;
    bool actif;
  };
  // "oui" does not switch this on, whereas periode_validite_projet_active accepts it in the test
  // below. The two accept different words, so one cannot simply stand in for the other.
  const Cas cas[] = {{"true", true}, {" TRUE ", true}, {"1", true},  {"yes", true}, {"On", true},
                     {"oui", false}, {"false", false}, {"0", false}, {"", false}};
  for (const auto& c : cas) EXPECT_EQ(interrupteur_actif(c.valeur), c.actif) << c.valeur;
}

// Read at each call: a change of the environment shows at once, no restart.
TEST(Configuration, InterrupteursLusAChaqueUsage) {
  struct Cas {
    const char* valeur;
    bool active;
  };
  const Cas cas[] = {{nullptr, false}, {"", false},  {"1", true},    {" Oui ", true},
                     {"TRUE", true},   {"on", true}, {"non", false}, {"0", false}};
  for (const auto& c : cas) {
    Env e("SOLVENAR_PERIODE_VALIDITE_PROJET_ACTIVE", c.valeur);
    EXPECT_EQ(periode_validite_projet_active(), c.active) << (c.valeur ? c.valeur : "(absente)");
  }
  {
    // The inner block ends this Env before the next one sets the same variable.
    Env e("VELMAROSINE_PERF", "1");
    EXPECT_TRUE(perf_demandee());
  }
  Env e("VELMAROSINE_PERF", " 1");
  EXPECT_FALSE(perf_demandee()) << "exactly \"1\"";
}

TEST(IdentifiantBuild, RogneOuAbsent) {
  DossierTemporaire d;
  // A missing folder or file gives no value and raises no error.
  EXPECT_FALSE(_identifiant_build(d.chemin));
  fs::create_directories(d.chemin / "static");
  std::ofstream(d.chemin / "static" / "build_version.txt") << "\n 2026.12-abc \n";
  EXPECT_EQ(_identifiant_build(d.chemin), "2026.12-abc");
}
