// The final-settlement receipt of a pay line, as a PDF download.
#include <fmt/format.h>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pdf_entete.h"
#include "hr/personnel_records.h"
#include "payroll/entrees_paie.h"
#include "payroll/paie_records.h"
#include "payroll/pdf_solde_compte.h"
#include "payroll/routes_fin_contrat_internes.h"
#include "payroll/simulations_fin_contrat.h"

namespace solvenar {

namespace {

// The receipt exists for one employee in one period, so the pay line is found by that pair. A
// missing period, employee or line gives a 404.
Response solde_tout_compte_pdf(Request& rq, std::int64_t period_id, std::int64_t employee_id) {
  db::Session& s = rq.db();
  auto periode = s.find<PayrollPeriod>(period_id);
  auto employe = s.find<Employee>(employee_id);
  if (!periode || !employe) return not_found();
  auto ligne =
      s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period_id, employee_id}).first();
  if (!ligne) return not_found();
  // Only a line flagged as a final settlement has a receipt. The refusal leads back to the period,
  // or to the special calculations page when there is no period page.
  if (!ligne->est_solde_tout_compte) {
    return rq.refuse("danger", rq.t("Ce salarié n'a pas de solde de tout compte sur cette période."),
                     url_period_detail(period_id, url_for("calculs_speciaux_view")));
  }
  auto org = _org_pdf_params(s);
  ReglesSoldeToutCompte regles;
  // Without a stored scale, the default one of `ReglesSoldeToutCompte` stays in place.
  if (auto t = _tranches_bareme_fin_contrat(s)) regles.tranches_bareme = *t;
  regles.taux_precarite = _taux_precarite(s);
  std::variant<std::string, std::filesystem::path> logo;
  // The logo is either image bytes or a file path; it is rewrapped in the variant declared above
  // for the PDF builder.
  if (const auto* octets = std::get_if<std::string>(&org.logo))
    logo = *octets;
  else
    logo = std::get<std::filesystem::path>(org.logo);
  std::string pdf =
      build_solde_tout_compte_pdf(org.nom, logo, *periode, *employe, *ligne, &org.organisation, regles);
  log_action(rq, "export_solde_tout_compte_pdf", "payroll_line", std::to_string(ligne->id));
  // The commit stores the audit row, even though this is a GET.
  s.commit();
  auto fin = periode->date_fin;
  // The month is padded to two digits: employee M012 with a period ending on 31 March 2024 gives
  // SoldeToutCompte_M012_03-2024.pdf.
  std::string nom = fmt::format("SoldeToutCompte_{}_{:02}-{}.pdf", employe->matricule,
                                static_cast<unsigned>(fin.month()), static_cast<int>(fin.year()));
  return telechargement(std::move(pdf), nom, "application/pdf");
}

}  // namespace

void enregistrer_routes_solde_tout_compte(Module& m) {
  m.get("/periodes/<int:period_id>/solde-tout-compte/<int:employee_id>.pdf", EP(solde_tout_compte_pdf),
        {login_required(), module_required("paie", "gestion")});
}

}  // namespace solvenar
