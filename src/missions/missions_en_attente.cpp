#include "missions/missions_en_attente.h"

#include "accounts/auth.h"
#include "core/compte.h"
#include "core/noyau_records.h"

namespace solvenar {

std::vector<MissionOrder> _missions_en_attente_pour(db::Session& s, const CompteConnecte* c) {
  if (!c) return {};
  std::vector<std::string> conditions;
  std::vector<db::Param> params;
  if (c->employee_id) {
    auto geres = employes_geres_par_avec_delegation(s, c);
    if (!geres.empty()) {
      std::string liste;
      for (auto id : geres) {
        liste += liste.empty() ? "?" : ", ?";
        params.push_back(id);
      }
      conditions.push_back("(statut = 'soumis' AND employee_id IN (" + liste + "))");
    }
  }
  if (c->role == "admin_validateur")
    conditions.push_back(
        "(statut = 'soumis' AND employee_id IN (SELECT id FROM employees WHERE superviseur_id IS NULL))");
  Organisation org = Organisation::get(s);
  if (org.chef_securite_user_id == c->id) conditions.push_back("statut = 'approuve_superviseur'");
  if (org.autorite_finale_user_id == c->id) conditions.push_back("statut = 'approuve_securite'");
  if (conditions.empty()) return {};
  std::string ou;
  for (auto& k : conditions) ou += (ou.empty() ? "(" : " OR ") + k;
  ou += ")";
  auto q = s.query<MissionOrder>().where(ou, params);
  if (c->employee_id) q.where("employee_id <> ?", {*c->employee_id});
  return q.order_by("soumis_le, id").all();
}

}  // namespace solvenar
