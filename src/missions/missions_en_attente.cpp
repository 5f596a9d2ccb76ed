/*
 * Builds one query whose alternatives each pair a waiting status with the account entitled to
 * decide it, so an account holding several roles gets one merged list without duplicates.
 */
#include "missions/missions_en_attente.h"

#include "accounts/auth.h"
#include "core/compte.h"

namespace solvenar {

std::vector<MissionOrder> _missions_en_attente_pour(db::Session& s, const CompteConnecte* c) {
  if (!c) return {};
  std::vector<std::string> conditions;
  std::vector<db::Param> params;
  if (c->employee_id) {
    auto geres = employes_geres_sous_requete(c);
    conditions.push_back("(statut = 'soumis' AND employee_id IN (" + geres.sql + "))");
    params.insert(params.end(), geres.params.begin(), geres.params.end());
  }
  if (c->role == "admin_validateur")
    conditions.push_back(
        "(statut = 'soumis' AND employee_id IN (SELECT id FROM employees WHERE superviseur_id IS NULL))");
  // The designations are read in the same statement: one query per page.
  conditions.push_back(
      "(statut = 'approuve_superviseur' AND EXISTS (SELECT 1 FROM organisation WHERE "
      "chef_securite_user_id = ?))");
  conditions.push_back(
      "(statut = 'approuve_securite' AND EXISTS (SELECT 1 FROM organisation WHERE "
      "autorite_finale_user_id = ?))");
  // Parameters follow the order of the placeholders: those of the managed employees' subquery
  // first, then the account's id for each of the two designations.
  params.push_back(c->id);
  params.push_back(c->id);
  // The list is never empty, as the two designation conditions are added for every account. The
  // outer parentheses keep the alternatives together when the own-orders exclusion is added.
  std::string ou;
  for (auto& k : conditions) ou += (ou.empty() ? "(" : " OR ") + k;
  ou += ")";
  auto q = s.query<MissionOrder>().where(ou, params);
  if (c->employee_id) q.where("employee_id <> ?", {*c->employee_id});
  return q.order_by("soumis_le, id").all();
}

}  // namespace solvenar
