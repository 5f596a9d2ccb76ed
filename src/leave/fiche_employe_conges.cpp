/*
 * Fills the leave part of an employee's JSON view: up to 20 leave requests and 12 timesheets,
 * latest first. The installer registers one callback, which receives the session, the stored
 * employee or null, and the view. The callback prepares both keys, then lets vue_dossier replace
 * them when there is a stored employee.
 */
#include "leave/fiche_employe_conges.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "hr/fiche_employe_extensions.h"
#include "hr/personnel_records.h"
#include "hr/vue_fiche_employe.h"
#include "leave/conges_timesheet_records.h"

namespace solvenar {

using json = nlohmann::json;

namespace {

void vue_dossier(db::Session& s, const Employee& e, json& vue) {
  // Labels are loaded once, so the loop below runs no query per request. A type id missing from
  // the map gives an empty label.
  std::map<std::int64_t, std::string> types_conge;
  for (auto& t : s.query<LeaveType>().all()) types_conge[t.id] = t.libelle;
  json conges = json::array();
  for (auto& c : s.query<LeaveRequest>()
                     .where("employee_id = ?", {e.id})
                     .order_by("date_debut DESC, id DESC")
                     .limit(20)
                     .all())
    conges.push_back({{"type", types_conge[c.leave_type_id]},
                      {"date_debut", date_fr(c.date_debut)},
                      {"date_fin", date_fr(c.date_fin)},
                      {"jours", nombre_saisie(c.jours_ouvres)},
                      {"statut", statut_libelle(c.statut)}});
  vue["leave_requests"] = conges;

  json feuilles = json::array();
  for (auto& f : s.query<Timesheet>()
                     .where("employee_id = ?", {e.id})
                     .order_by("annee DESC, mois DESC")
                     .limit(12)
                     .all())
    feuilles.push_back(
        {{"periode", fmt::format("{:02d}/{:04d}", f.mois, f.annee)}, {"statut", statut_libelle(f.statut)}});
  vue["timesheets_historique"] = feuilles;
}

}  // namespace

void installer_fiche_employe_conges() {
  fiche_employe::ajouter(
      {.vue = [](Request&, db::Session& s, const Employee* enregistre, const FormulaireEmploye*, json& vue) {
        // Set before the null test, so both keys hold arrays even when there is no stored
        // employee.
        vue["leave_requests"] = json::array();
        vue["timesheets_historique"] = json::array();
        if (enregistre) vue_dossier(s, *enregistre, vue);
      }});
}

}  // namespace solvenar
