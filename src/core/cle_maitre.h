// The organisation's master key: VELMAROSINE_MASTER_KEY, else secrets/master.key
// of the data folder, created once (mode 0600).
#pragma once
#include <filesystem>
#include <functional>

namespace solvenar {
namespace db {
class Session;
}

// Loads the key, or creates it when none exists. A database that already holds
// values encrypted under a key (its fingerprint) never gets a new one: the start
// stops and names the missing file. Throws on an invalid key.
void charger_cle_maitre(const std::filesystem::path& data_dir,
                        const std::function<bool()>& base_deja_chiffree = {});

// Whether the database already holds values under some key: the fingerprint it
// records, or, in a database from before the fingerprint, any stored token.
bool base_deja_chiffree(db::Session& s);
// Records the fingerprint of the loaded key, or checks it against the one recorded.
void verifier_empreinte_cle(db::Session& s);

}  // namespace solvenar
