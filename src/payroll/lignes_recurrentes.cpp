#include "payroll/lignes_recurrentes.h"

#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"

namespace solvenar {

bool ligne_recurrente_deja_existante(db::Session& s, std::int64_t employee_id, std::int64_t rubrique_id,
                                     std::optional<std::int64_t> exclure_ligne_id) {
  auto q = s.query<LigneBulletinRecurrente>().where("employee_id = ? AND rubrique_id = ? AND actif = ?",
                                                    {employee_id, rubrique_id, true});
  if (exclure_ligne_id) q.where("id <> ?", {*exclure_ligne_id});
  return q.count() > 0;
}

namespace {
LigneBulletinLibre copie(const LigneBulletinRecurrente& r, std::int64_t payroll_line_id) {
  LigneBulletinLibre l;
  l.payroll_line_id = payroll_line_id;
  l.rubrique_id = r.rubrique_id;
  l.libelle = r.libelle;
  l.montant = static_cast<double>(r.montant);
  l.inclus_dans_brut_contractuel = r.inclus_dans_brut_contractuel;
  l.ligne_recurrente_id = r.id;
  return l;
}
}  // namespace

// Recomputing the pay line's figures belongs to the payroll computation, which
// is not written yet: until it is, the line keeps its stored figures and the
// period's next computation takes the new payslip line into account.
void synchroniser_ligne_recurrente_periode_ouverte(db::Session& s, const LigneBulletinRecurrente& ligne) {
  auto periode = s.query<PayrollPeriod>().order_by("date_debut DESC, id DESC").first();
  if (!periode || periode->statut == "cloture") return;
  auto existante = s.query<PayrollLine>()
                       .where("period_id = ? AND employee_id = ?", {periode->id, ligne.employee_id})
                       .first();
  if (existante) {
    auto l = copie(ligne, existante->id);
    s.insert(l);
    return;
  }
  auto employe = s.find<Employee>(ligne.employee_id);
  if (!employe || !employe->eligible_pour_periode(periode->date_debut, periode->date_fin)) return;
  PayrollLine p;
  p.period_id = periode->id;
  p.employee_id = employe->id;
  s.insert(p);
  for (auto& r : s.query<LigneBulletinRecurrente>()
                     .where("employee_id = ? AND actif = ?", {employe->id, true})
                     .order_by("id")
                     .all()) {
    auto l = copie(r, p.id);
    s.insert(l);
  }
}

}  // namespace solvenar
