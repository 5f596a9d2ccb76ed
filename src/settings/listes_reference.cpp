/*
 * Answers questions the reference lists ask of the database before an entry is changed or removed.
 * References are found by walking the registry of declared tables, so a newly declared foreign key
 * is covered without a change here. Bank names are stored encrypted, so they are compared in
 * memory after decryption, not in SQL.
 */
#include "settings/listes_reference.h"

#include <map>
#include <regex>

#include "core/chiffrement.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/i18n.h"
#include "settings/banques.h"

namespace solvenar {

namespace {
// How a refusal names the records of a table; other tables by their name.
const std::map<std::string, const char*>& LIBELLES_TABLES() {
  // A table absent from this map still blocks a removal; its refusal just shows the raw table
  // name.
  static const std::map<std::string, const char*> m = {
      {"lignes_bulletin_recurrentes", "des lignes récurrentes de bulletin"},
      {"lignes_bulletin_libres", "des lignes libres de bulletin"},
      {"prime_base_rubriques", "des bases de primes"},
      {"prime_rules", "des règles de primes"},
      {"leave_policies", "des politiques de congé"},
      {"leave_balances", "des soldes de congé"},
      {"leave_accruals", "des acquisitions de congé"},
      {"leave_requests", "des demandes de congé"},
      {"currency_monthly_rates", "des taux mensuels de devise"},
      {"timesheet_rows", "des lignes de timesheet"},
      {"timesheet_project_codes", "des projets"},
      {"timesheet_budget_lines", "des DRL"},
      {"activites", "des activités"},
      {"activite_budget_lignes", "des lignes de budget d'activité"},
      {"demandes_achat", "des demandes d'achat"},
      {"demande_achat_lignes", "des lignes de demande d'achat"},
      {"demande_achat_ligne_imputations", "des imputations de lignes de demande d'achat"},
      {"mission_itineraries", "des itinéraires de mission"},
      {"workflow_approval_rules", "des règles d'approbation"},
      {"budget_holder_approvals", "des approbations de budget holder"},
      {"budget_allocation_lignes", "des répartitions du budget salarial"},
  };
  return m;
}
}  // namespace

std::vector<std::string> references_restantes(db::Session& s, const std::string& table, std::int64_t id,
                                              const std::set<std::pair<std::string, std::string>>& ignores) {
  std::vector<std::string> r;
  std::set<std::string> vus;
  for (const db::Table* tb : db::registre()) {
    for (auto& c : tb->colonnes) {
      // Keeps only the columns whose foreign key targets `table` and that the caller did not
      // exclude by (table, column) pair.
      if (!c.decl.fk_ || table != c.decl.fk_ || ignores.count({tb->nom, std::string(c.nom)})) continue;
      auto n = s.scalaire("SELECT 1 FROM \"" + tb->nom + "\" WHERE \"" + std::string(c.nom) + "\" = ? LIMIT 1", {id});
      // A table with two columns pointing at the entry is reported once. It is marked as seen only
      // after a hit, so a first column without a match does not hide the second.
      if (!n || vus.count(tb->nom)) continue;
      vus.insert(tb->nom);
      auto it = LIBELLES_TABLES().find(tb->nom);
      r.push_back(it != LIBELLES_TABLES().end()
                      ? t(it->second)
                      : remplir(t("des enregistrements liés (table {table})"), {{"table", tb->nom}}));
    }
  }
  return r;
}

std::set<std::string> valeurs_employes(db::Session& s, const std::string& colonne) {
  std::set<std::string> r;
  // DISTINCT works on the raw text, so "Bamako" and "Bamako " arrive as two rows; trimming and the
  // set make them one.
  for (auto& l : s.lignes("SELECT DISTINCT \"" + colonne + "\" FROM employees WHERE \"" + colonne + "\" IS NOT NULL")) {
    std::string v = rogner(l[0].en_texte());
    if (!v.empty()) r.insert(v);
  }
  return r;
}

BanquesEmployes banques_employes(db::Session& s) {
  BanquesEmployes r;
  std::string clair;
  for (auto& l : s.lignes("SELECT nom_banque FROM employees WHERE nom_banque IS NOT NULL")) {
    // A name that cannot be decrypted is left out, and the rest of the list is still built.
    if (!chiffrement::dechiffrer(l[0].en_texte(), clair)) continue;
    std::string nom = rogner(clair);
    if (nom.empty()) continue;
    r.noms.insert(nom);
    // Spellings that normalise alike share one key, so `cles` can be smaller than `noms`.
    r.cles.insert(_normaliser_nom_banque(nom));
  }
  return r;
}

bool code_banque_valide(const std::string& code) {
  // "01601", "D 0045 C" and "D0045C" match; "0160" and "d0045c" do not. regex_match tests the
  // whole text, so nothing may follow the code.
  static const std::regex motif(R"(^([0-9]{5}|[A-Z]\s?[0-9]{4}\s?[A-Z])$)");
  return std::regex_match(code, motif);
}

}  // namespace solvenar
