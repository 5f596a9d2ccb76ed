#include "payroll_outputs/routes_declarations_paie.h"

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pdf_entete.h"
#include "core/xlsx.h"
#include "payroll_outputs/declarations_periode.h"
#include "payroll_outputs/virement_fichier.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

Response declaration_inps_csv(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  if (!period) return not_found();
  std::string octets = ecrire_declaration_inps_csv(lignes_etat_periode(s, period_id));
  log_action(rq, "export_declaration_inps", "period", std::to_string(period_id));
  s.commit();
  return telechargement(std::move(octets), "Declaration_INPS_" + mois_annee(period->date_fin) + ".csv", "text/csv");
}

Response etat_salaires_xlsx(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  if (!period) return not_found();
  std::string octets = ecrire_etat_salaires_xlsx(lignes_etat_periode(s, period_id), *period, _org_pdf_params(s).nom);
  log_action(rq, "export_etat_salaires_xlsx", "period", std::to_string(period_id));
  s.commit();
  return telechargement(std::move(octets), "Etat_salaires_" + mois_annee(period->date_fin) + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}
}  // namespace

void enregistrer_routes_declarations_paie(App& app) {
  auto m = app.module("routes_declarations_paie");
  auto gestion = [] { return std::vector<Guard>{login_required(), module_required("paie", "gestion")}; };
  m.get("/periodes/<int:period_id>/declaration-inps.csv", EP(declaration_inps_csv), gestion());
  m.get("/periodes/<int:period_id>/etat-salaires.xlsx", EP(etat_salaires_xlsx), gestion());
}

}  // namespace solvenar
