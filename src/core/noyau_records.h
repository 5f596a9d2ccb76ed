// Platform records: audit rows, organisation settings, the rate table,
// currencies and their monthly rates, number sequences, double-submit keys and
// the master key's fingerprint.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar {

// ---------------------------------------------------------------- audit
#define SOLVENAR_AUDIT_LOG(COL)                                             \
  COL(std::int64_t, id, db::pk())                                           \
  COL(Horodatage, horodatage, db::horodatage().index().defaut_maintenant()) \
  COL(std::optional<std::int64_t>, user_id, db::fk("users"))                \
  COL(std::string, username, db::texte(80).index())                         \
  COL(std::string, action, db::texte(80).index())                           \
  COL(std::string, entite, db::texte(80).index())                           \
  COL(std::string, entite_id, db::texte(40))                                \
  COL(std::optional<std::string>, details, db::texte_long())                \
  COL(std::optional<std::string>, ip_adresse, db::texte(45))
// The column list is used twice, here for the struct and by SOLVENAR_TABLE in noyau_records.cpp,
// so a column is added or changed in the list alone. The record concerned is named by the text
// pair entite and entite_id rather than by a foreign key, so a row can point at a record of
// whatever table, and the database doesn't check that it exists. user_id may be empty, while
// username keeps the name as text in the row itself.
struct AuditLog {
  SOLVENAR_COLONNES(AuditLog, SOLVENAR_AUDIT_LOG)
};

// ---------------------------------------------------------------- currencies
#define SOLVENAR_CURRENCY(COL)                             \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(10).non_nul().unique()) \
  COL(std::string, libelle, db::texte(100).non_nul())      \
  COL(std::optional<std::string>, symbole, db::texte(10))  \
  COL(bool, actif, db::booleen().defaut(true))             \
  COL(std::string, sens_taux, db::texte(20).non_nul().defaut("multiplication"))
// code is unique, so a currency is entered once and its rates hang from that row. The table
// declaration in noyau_records.cpp adds the relation taux_mensuels, which reaches
// CurrencyMonthlyRate through currency_id. sens_taux is plain text that defaults to
// "multiplication"; the column type does not limit it to a set of values.
struct Currency {
  SOLVENAR_COLONNES(Currency, SOLVENAR_CURRENCY)
};

// The unique constraint on (currency_id, annee, mois) stands in noyau_records.cpp, not in this
// list. For currency 3, rows for 2026/1 and 2026/2 can coexist, but a second row for 2026/1 is
// refused, so correcting a month's rate means updating its row.
#define SOLVENAR_CURRENCY_MONTHLY_RATE(COL)                      \
  COL(std::int64_t, id, db::pk())                                \
  COL(std::int64_t, currency_id, db::fk("currencies").non_nul()) \
  COL(int, annee, db::entier().non_nul())                        \
  COL(int, mois, db::entier().non_nul())                         \
  COL(double, taux, db::flottant().non_nul())
// Read through Currency's taux_mensuels, the rows come sorted by annee, then mois: 2025/12 before
// 2026/1. Both are integers, so month 10 sorts after month 9.
struct CurrencyMonthlyRate {
  SOLVENAR_COLONNES(CurrencyMonthlyRate, SOLVENAR_CURRENCY_MONTHLY_RATE)
};

// ---------------------------------------------------------------- organisation settings
#define SOLVENAR_ORGANISATION(COL)                                                         \
  COL(std::int64_t, id, db::pk())                                                          \
  COL(std::string, nom, db::texte(200).defaut("Mon Organisation"))                         \
  COL(std::optional<std::string>, adresse, db::texte(255))                                 \
  COL(std::optional<std::string>, nif, db::texte(50))                                      \
  COL(std::optional<std::string>, numero_inps_employeur, db::texte(50))                    \
  COL(std::optional<std::string>, numero_amo_employeur, db::texte(50))                     \
  COL(std::optional<std::string>, numero_accord_cadre, db::texte(100))                     \
  COL(std::optional<std::string>, logo_filename, db::texte(255))                           \
  COL(std::optional<std::string>, matricule_prefixe, db::texte(20))                        \
  COL(std::optional<std::string>, matricule_suffixe, db::texte(20))                        \
  COL(std::optional<int>, matricule_prochain_numero, db::entier())                         \
  COL(std::optional<std::string>, direction_impots, db::texte(150))                        \
  COL(std::optional<std::string>, centre_impots, db::texte(150))                           \
  COL(std::optional<std::string>, smtp_host, db::texte(150))                               \
  COL(int, smtp_port, db::entier().defaut(587))                                            \
  COL(std::optional<std::string>, smtp_user, db::texte(150))                               \
  COL(TexteChiffre, smtp_password, db::chiffre())                                          \
  COL(std::optional<std::string>, smtp_from_email, db::texte(150))                         \
  COL(bool, smtp_use_tls, db::booleen().defaut(true))                                      \
  COL(std::optional<std::string>, sauvegarde_destination_dossier, db::texte(500))          \
  COL(std::optional<std::string>, sauvegarde_s3_bucket, db::texte(255))                    \
  COL(std::optional<Horodatage>, banques_mali_derniere_maj, db::horodatage())              \
  COL(std::optional<std::string>, banques_mali_dernier_statut, db::texte(255))             \
  COL(std::optional<std::int64_t>, chef_securite_user_id, db::fk("users"))                 \
  COL(std::optional<std::int64_t>, autorite_finale_user_id, db::fk("users"))               \
  COL(std::optional<std::int64_t>, responsable_formation_user_id, db::fk("users"))         \
  COL(std::optional<std::int64_t>, devise_principale_id, db::fk("currencies"))             \
  COL(std::optional<std::int64_t>, devise_conversion_1_id, db::fk("currencies"))           \
  COL(std::optional<std::int64_t>, devise_conversion_2_id, db::fk("currencies"))           \
  COL(std::optional<double>, seuil_analyse_offre_obligatoire, db::flottant())              \
  COL(std::optional<double>, tolerance_triangulation_paiement_pourcentage, db::flottant()) \
  COL(bool, desactivation_auto_fournisseur_contrat_expire, db::booleen().defaut(false))    \
  COL(std::optional<std::string>, code_pays, db::texte(2).defaut("ML"))                    \
  COL(std::optional<std::string>, devise, db::texte(3).defaut("XOF"))                      \
  COL(std::optional<std::string>, format_numero_bc, db::texte(80))                         \
  COL(std::optional<double>, seuil_alerte_variation_prix_pourcentage, db::flottant())      \
  COL(std::optional<std::string>, conditions_generales_achat, db::texte_long())            \
  COL(std::optional<double>, tolerance_sur_reception_pourcentage, db::flottant())
// A table meant to hold one row, id 1. get returns a copy of it; when the row is missing it
// inserts one with only the id set, leaving the other columns to their declared defaults. If
// another process inserts first, the uniqueness error is swallowed and the final lookup reads that
// row. On SQLite with writes pending, the new row belongs to the caller's transaction: a rollback
// there removes it and the next get creates it again. The devise and user references are optional,
// so code reading them has to handle an empty one.
struct Organisation {
  SOLVENAR_COLONNES(Organisation, SOLVENAR_ORGANISATION)
  // The settings row (id 1), created on first use in a transaction of its own.
  static Organisation get(db::Session& s);
};

// The key is itself the primary key, so a setting has at most one row. valeur is a non-null
// double: this table holds numbers only, and text settings belong elsewhere, such as in
// Organisation.
#define SOLVENAR_COMPANY_CONFIG(COL)            \
  COL(std::string, cle, db::pk_texte(60))       \
  COL(double, valeur, db::flottant().non_nul()) \
  COL(std::optional<std::string>, description, db::texte(255))
// get falls back on defaut only when the row is missing, so a stored zero counts as a value: with
// 0.0 stored and a defaut of 5.0 it returns 0.0. A caller cannot tell a missing key from a stored
// value equal to defaut.
struct CompanyConfig {
  SOLVENAR_COLONNES(CompanyConfig, SOLVENAR_COMPANY_CONFIG)
  // The stored value of a key, or `defaut` when the key has no row.
  static double get(db::Session& s, const std::string& cle, double defaut = 0.0);
};

// ---------------------------------------------------------------- numbering and double submits
#define SOLVENAR_NUMBER_SEQUENCE(COL)              \
  COL(std::int64_t, id, db::pk())                  \
  COL(std::string, scope, db::texte(30).non_nul()) \
  COL(int, annee, db::entier().non_nul())          \
  COL(int, dernier_numero, db::entier().non_nul().defaut(0))
// dernier_numero is the last number given, not the next one. A year without a row starts again at
// 1, since the counter is kept per scope and annee. The unique constraint on that pair, declared
// in noyau_records.cpp, is what the ON CONFLICT clause in numerotation.cpp relies on; without it
// the database rejects that statement.
struct NumberSequence {
  SOLVENAR_COLONNES(NumberSequence, SOLVENAR_NUMBER_SEQUENCE)
};

// The unique empreinte does the work: of two inserts with the same value, even simultaneous ones,
// the database accepts one and refuses the other.
#define SOLVENAR_CLE_IDEMPOTENCE(COL)                                   \
  COL(std::int64_t, id, db::pk())                                       \
  COL(std::string, empreinte, db::texte(64).non_nul().unique().index()) \
  COL(std::string, endpoint, db::texte(120).non_nul())                  \
  COL(std::optional<std::int64_t>, user_id, db::fk("users"))            \
  COL(Horodatage, cree_le, db::horodatage().non_nul().defaut_maintenant())
// endpoint and user_id take no part in the uniqueness. The same empreinte under two endpoints
// still collides, so whatever must tell two submissions apart has to go into empreinte itself.
struct CleIdempotence {
  SOLVENAR_COLONNES(CleIdempotence, SOLVENAR_CLE_IDEMPOTENCE)
};

// Fingerprint of the master key the encrypted values of this database were
// written with: without it, a lost key file would silently get a new key.
#define SOLVENAR_EMPREINTE_CLE(COL)                    \
  COL(std::int64_t, id, db::pk())                      \
  COL(std::string, empreinte, db::texte(64).non_nul()) \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
// empreinte has no unique constraint here, so the schema alone does not hold the table to a single
// row; the code that writes it has to.
struct EmpreinteCleChiffrement {
  SOLVENAR_COLONNES(EmpreinteCleChiffrement, SOLVENAR_EMPREINTE_CLE)
};

// The platform's tables, in declaration order.
void tables_noyau(std::vector<const db::Table*>& tables);

}  // namespace solvenar
