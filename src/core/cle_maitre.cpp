/*
 * Settles which master key the process uses and ties it to one database. The key comes from the
 * environment, else from the file, else is generated, and each path installs it with
 * chiffrement::definir_cle. base_deja_chiffree fits the callback that forbids generating a key.
 * verifier_empreinte_cle fingerprints the installed key, so it has to run after the loading.
 */
#include "core/cle_maitre.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/chiffrement.h"
#include "core/commun/texte.h"
#include "core/config.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/log.h"
#include "core/noyau_records.h"

namespace solvenar {
namespace fs = std::filesystem;

void charger_cle_maitre(const fs::path& data_dir, const std::function<bool()>& base_deja_chiffree) {
  if (auto k = env_non_vide("VELMAROSINE_MASTER_KEY")) {
    chiffrement::definir_cle(rogner(*k));
    return;
  }
  fs::path dossier = data_dir / "secrets";
  fs::create_directories(dossier);
  fs::path fichier = dossier / "master.key";
  if (fs::exists(fichier)) {
    std::ifstream in(fichier, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    chiffrement::definir_cle(rogner(ss.str()));
    return;
  }
  // With an empty callback this test is skipped, and a new key is made without looking at the
  // data.
  if (base_deja_chiffree && base_deja_chiffree())
    throw std::runtime_error(
        "Clé de chiffrement introuvable : " + fichier.string() +
        ". La base de données contient des valeurs chiffrées avec une clé : restaurez ce "
        "fichier (ou définissez VELMAROSINE_MASTER_KEY) avant de démarrer.");
  std::string cle = chiffrement::generer_cle();
  // O_EXCL makes the open fail if the file appeared since the check above, so an existing key is
  // not overwritten.
  int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Impossible de créer " + fichier.string());
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, cle.data(), cle.size()) == static_cast<ssize_t>(cle.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("Impossible d'écrire " + fichier.string());
  // Installed only after write and close succeed: values encrypted under a key that was not stored
  // would be unreadable after a restart.
  chiffrement::definir_cle(cle);
}

bool base_deja_chiffree(db::Session& s) {
  auto tables = db::tables_existantes(s);
  if (tables.count("empreinte_cle_chiffrement") && s.query<EmpreinteCleChiffrement>().count() > 0)
    return true;
  for (const db::Table* t : db::registre()) {
    if (!tables.count(t->nom)) continue;
    std::set<std::string> colonnes;
    for (auto& c : t->colonnes) {
      if (c.decl.genre != db::Genre::chiffre) continue;
      // Read once per table, at its first encrypted column. Tables and columns declared but absent
      // from the database are skipped, since naming them in the SELECT would fail.
      if (colonnes.empty()) colonnes = db::colonnes_existantes(s, t->nom);
      if (!colonnes.count(c.nom)) continue;
      std::string col = "\"" + std::string(c.nom) + "\"";
      if (s.scalaire("SELECT 1 FROM \"" + t->nom + "\" WHERE " + col + " IS NOT NULL AND " + col +
                     " <> '' LIMIT 1"))
        return true;
    }
  }
  return false;
}

void verifier_empreinte_cle(db::Session& s) {
  std::string empreinte = chiffrement::empreinte_cle();
  auto existante = s.query<EmpreinteCleChiffrement>().order_by("id").first();
  if (!existante) {
    EmpreinteCleChiffrement e;
    e.empreinte = empreinte;
    s.insert(e);
    s.commit();
    return;
  }
  if (existante->empreinte != empreinte)
    throw std::runtime_error(
        "La clé de chiffrement chargée n'est pas celle de cette base de données : vérifiez "
        "secrets/master.key "
        "ou VELMAROSINE_MASTER_KEY.");
}

}  // namespace solvenar
