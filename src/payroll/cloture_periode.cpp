#include "payroll/cloture_periode.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/parallele.h"
#include "core/dates.h"
#include "core/db_lectures.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "leave/conges_soldes.h"
#include "leave/conges_timesheet_records.h"
#include "leave/leave_engine.h"
#include "payroll/entrees_paie.h"
#include "payroll/paie_records.h"
#include "payroll/prets.h"
#include "payroll/primes_prets_records.h"
#include "payroll/provisions.h"
#include "payroll/provisions_engine.h"
#include "payroll/recalcul_ligne.h"
#include "payroll/totaux_periode.h"

namespace solvenar {

namespace {

// Another active account able to close. `super_view` holds every level but can
// send no change, so it would leave a lone administrator unable ever to close.
bool autre_cloturant(db::Session& s, std::int64_t user_id) {
  std::set<std::string> roles;
  for (auto& u : s.query<User>()
                     .where("actif = ? AND id <> ? AND role <> ?", {true, user_id, std::string("super_view")})
                     .all())
    roles.insert(u.role);
  for (auto& role : roles)
    if (rang_niveau(niveau_effectif(s, role, "paie")) >= rang_niveau("administration")) return true;
  return false;
}

// Each employee's paid-leave balance copy, all in one statement: whole employee
// records would take one statement per handful of rows.
void copier_soldes_conges(db::Session& s, const std::map<std::int64_t, double>& soldes) {
  if (soldes.empty()) return;
  db::LignesJson v(s.dialecte(), {db::Genre::entier, db::Genre::flottant});
  for (auto& [id, jours] : soldes) v.ajouter({static_cast<long long>(id), jours});
  s.execute("UPDATE employees SET solde_conges_jours = v.c1 FROM " + v.table() + " WHERE employees.id = v.c0",
            v.parametres());
}

// What a month's close reads of each of its lines (the checks, the leave
// ledger, the provisions).
struct LigneCloture {
  std::int64_t id = 0, period_id = 0, employee_id = 0;
  double jours_travailles = 0.0, jours_conges_pris = 0.0;
  bool est_solde_tout_compte = false;
  std::optional<std::string> motif_fin_contrat;
  double brut_periode = 0.0;
};

// The period's lines by id. Each value goes through its column's own reading,
// as a whole record's would, into a record of the line's own kept on the
// stack: ten thousand whole records would be tens of megabytes made and freed
// for eight fields each.
std::vector<LigneCloture> lignes_pour_cloture(db::Session& s, std::int64_t period_id) {
  const db::Table t = db::colonnes_de(
      PayrollLine::table(), {"id", "period_id", "employee_id", "jours_travailles", "jours_conges_pris",
                             "est_solde_tout_compte", "motif_fin_contrat", "brut_periode"});
  const auto rangs = s.lignes(
      "SELECT " + s.liste_select(t) + " FROM payroll_lines WHERE period_id = ? ORDER BY id", {period_id});
  std::vector<LigneCloture> r(rangs.size());
  // The encrypted gross of thousands of lines is most of this read: decrypted on
  // every core, each line in its own place.
  en_parallele(rangs.size(), 1000, [&](std::size_t k) {
    PayrollLine l;
    db::lire_fiche(t, rangs[k], l);
    r[k] = {l.id,
            l.period_id,
            l.employee_id,
            l.jours_travailles,
            l.jours_conges_pris,
            l.est_solde_tout_compte,
            std::move(l.motif_fin_contrat),
            static_cast<double>(l.brut_periode)};
  });
  return r;
}

// The lines with no worked day whose employee is active: the shared check,
// given the few lines it looks at as records.
std::vector<PayrollLine> jours_travailles_nuls(db::Session& s, const std::vector<LigneCloture>& lignes) {
  std::vector<PayrollLine> candidates;
  for (auto& l : lignes) {
    if (l.jours_travailles > 0) continue;
    PayrollLine x;
    x.id = l.id;
    x.period_id = l.period_id;
    x.employee_id = l.employee_id;
    x.jours_travailles = l.jours_travailles;
    candidates.push_back(std::move(x));
  }
  return controle_jours_travailles_nuls(s, candidates);
}

// The period's employees with only what a month's close reads of them (the
// messages, seniority, the leave policy, the provisions), read through the
// record's own column readers: an employee has many encrypted columns, and
// whole records were most of the close's reading.
std::map<std::int64_t, Employee> employes_pour_cloture(db::Session& s, std::int64_t period_id) {
  const db::Table& te = Employee::table();
  const db::Table utiles = db::colonnes_de(
      te, {"id", "matricule", "prenom_nom", "type_contrat", "categorie", "date_embauche", "date_fin_contrat",
           "salaire_base_mensuel", "salaire_brut_contractuel", "salaire_moyen_reference_manuel"});
  return db::fiches_par_id<Employee>(
      utiles, s.lignes("SELECT " + s.liste_select(utiles) + " FROM " + te.nom +
                           " WHERE id IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)",
                       {period_id}));
}

std::string motif_reconciliation(const PayrollPeriod& period, double jours_conges_pris) {
  return fmt::format(
      "Reconciliation automatique a la cloture de {:02d}/{} : jours_conges_pris ({} j) ne correspondait pas "
      "exactement aux demandes de congé approuvées chevauchant cette période.",
      static_cast<unsigned>(period.date_debut.month()), static_cast<int>(period.date_debut.year()),
      nombre_court(jours_conges_pris));
}

}  // namespace

IssueValidation valider_preparateur(db::Session& s, std::int64_t period_id, std::int64_t user_id) {
  const auto n = s.execute(
      "UPDATE payroll_periods SET statut = ?, valide_preparateur_par = ?, valide_preparateur_le = ? "
      "WHERE id = ? AND statut <> ?",
      {std::string("valide_preparateur"), user_id, maintenant_utc(), period_id, std::string("cloture")});
  if (n == 0) {
    s.rollback();
    return s.find<PayrollPeriod>(period_id) ? IssueValidation::deja_cloturee : IssueValidation::introuvable;
  }
  log_action(s, "validation_preparateur", "period", std::to_string(period_id));
  s.commit();
  return IssueValidation::validee;
}

ResultatCloture cloturer_periode(db::Session& s, std::int64_t period_id, const CompteConnecte& compte) {
  ResultatCloture r;
  const auto n = s.execute("UPDATE payroll_periods SET statut = ? WHERE id = ? AND statut = ?",
                           {std::string("cloture"), period_id, std::string("valide_preparateur")});
  auto period = s.find<PayrollPeriod>(period_id);
  if (n == 0 || !period) {
    s.rollback();
    r.refus = !period                       ? ResultatCloture::introuvable
              : period->statut == "cloture" ? ResultatCloture::deja_cloturee
                                            : ResultatCloture::non_validee;
    return r;
  }
  if (period->valide_preparateur_par == compte.id && autre_cloturant(s, compte.id)) {
    s.rollback();
    r.refus = ResultatCloture::separation;
    return r;
  }
  if (period->type_periode == "speciale") {
    // A special run recomputes and writes its lines: they and their employees are read whole.
    r.speciale = true;
    auto lignes = s.query<PayrollLine>().where("period_id = ?", {period_id}).order_by("id").all();
    std::map<std::int64_t, Employee> employes;
    for (auto& e :
         s.query<Employee>()
             .where("id IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)", {period_id})
             .all())
      employes.emplace(e.id, e);
    std::set<std::int64_t> ids;
    for (auto& [id, e] : employes) ids.insert(id);
    auto ctx = ContexteCalculPaie::charger(s, *period, ids);
    std::vector<std::int64_t> ids_lignes;
    for (auto& l : lignes) ids_lignes.push_back(l.id);
    ctx.charger_lignes_libres(s, ids_lignes);
    for (auto& l : lignes)
      if (auto it = employes.find(l.employee_id); it != employes.end()) recompute_line(s, ctx, l, it->second);
    actualiser_totaux_periode(s, period_id);
  } else {
    // A month only needs a few columns of each line and of each employee to close.
    const auto lignes = lignes_pour_cloture(s, period_id);
    auto employes = employes_pour_cloture(s, period_id);
    for (auto& l : jours_travailles_nuls(s, lignes)) {
      auto& e = employes.at(l.employee_id);
      r.jours_nuls.push_back(e.matricule + " (" + e.prenom_nom + ")");
    }
    if (!r.jours_nuls.empty()) {
      s.rollback();
      r.refus = ResultatCloture::jours_travailles_nuls;
      return r;
    }
    std::vector<std::int64_t> ids;
    for (auto& l : lignes) ids.push_back(l.employee_id);
    std::set<std::int64_t> deja;
    for (auto& pret : retenir_prets_cloture(s, *period, ids))
      if (deja.insert(pret.employee_id).second)
        r.prets_au_dela.push_back(employes.at(pret.employee_id).prenom_nom);

    auto cp = s.query<LeaveType>()
                  .where("code = ? AND actif = ?", {std::string("CP"), true})
                  .order_by("id")
                  .first();
    auto acquis =
        s.query<LeaveType>().where("actif = ? AND genere_acquisition = ?", {true, true}).order_by("id").all();
    std::map<std::int64_t, double> jours_cp;
    // The leave ledger of every line from inputs read once; its movements and the
    // employees' changes written in batches.
    const int annee = static_cast<int>(period->date_fin.year());
    std::set<std::int64_t> suivis;
    for (auto& l : lignes)
      if (!l.est_solde_tout_compte) suivis.insert(l.employee_id);
    const auto periodes = periodes_emploi_de(s, suivis);
    const auto reserves =
        cp ? jours_reserves_conge_paye(s, cp->id, period->date_debut, period->date_fin, suivis)
           : std::map<std::int64_t, double>{};
    const auto politiques = s.query<LeavePolicy>().order_by("id").all();
    std::vector<LeaveAccrual> mouvements;
    auto mouvement = [&](std::int64_t emp, std::int64_t type, const char* genre, double jours,
                         std::optional<std::string> motif = std::nullopt) {
      LeaveAccrual m;
      m.employee_id = emp;
      m.leave_type_id = type;
      m.type_mouvement = genre;
      m.jours = jours;
      m.motif_ajustement = std::move(motif);
      mouvements.push_back(std::move(m));
    };
    for (auto& l : lignes) {
      auto& emp = employes.at(l.employee_id);
      if (l.est_solde_tout_compte) {
        // Written back whole: read whole.
        auto entier = s.find<Employee>(emp.id);
        if (!entier) throw std::runtime_error("employé disparu pendant la clôture");
        entier->solde_tout_compte_calcule = true;
        entier->actif = false;
        entier->solde_conges_jours = 0.0;
        s.update(*entier);
        log_action(s, "solde_tout_compte", "employee", emp.matricule,
                   "Motif: " + l.motif_fin_contrat.value_or(""));
        continue;
      }
      const double anciennete = emp.anciennete_annees(period->date_fin, periodes_ou_aucune(periodes, emp.id));
      if (cp) {
        auto it = reserves.find(emp.id);
        const double ecart = -l.jours_conges_pris - (it == reserves.end() ? 0.0 : it->second);
        if (std::abs(ecart) > 0.001)
          mouvement(emp.id, cp->id, "ajustement", ecart, motif_reconciliation(*period, l.jours_conges_pris));
      }
      for (auto& type : acquis) {
        auto politique = LeavePolicy::applicable_parmi(politiques, type.id, emp);
        double jours = politique ? politique->jours_acquis_par_mois : 0.0;
        if (type.code == "CP") jours += leave::majoration_anciennete_cp_jours_an(anciennete) / 12.0;
        if (jours != 0.0) mouvement(emp.id, type.id, "acquisition", jours);
      }
    }
    const auto soldes = LeaveAccrual::enregistrer_tous(s, mouvements, annee);
    // The ledger is the source, the employee's field its copy. The balances the
    // movements touched come back with them; only an employee without any CP
    // movement this month is read again.
    if (cp) {
      std::vector<std::int64_t> sans_mouvement;
      auto copier = [&](std::int64_t id, const LeaveBalance& b) {
        auto& emp = employes.at(id);
        emp.solde_conges_jours = b.solde_disponible_total();
        jours_cp[id] = emp.solde_conges_jours;
      };
      for (auto id : suivis)
        if (auto it = soldes.find({id, cp->id}); it != soldes.end())
          copier(id, it->second);
        else
          sans_mouvement.push_back(id);
      if (!sans_mouvement.empty())
        for (auto& [id, b] : LeaveBalance::get_or_create_pour(s, sans_mouvement, cp->id, annee))
          copier(id, b);
      copier_soldes_conges(s, jours_cp);
    }
    std::vector<LignePourProvisions> pour_provisions;
    pour_provisions.reserve(lignes.size());
    for (auto& l : lignes)
      pour_provisions.push_back({l.employee_id, l.brut_periode, l.est_solde_tout_compte,
                                 cp && !l.est_solde_tout_compte ? jours_cp[l.employee_id] : 0.0});
    enregistrer_provisions_periode(
        s, *period, provisions_des_lignes(s, *period, pour_provisions, employes, periodes, cp.has_value()));
  }
  s.execute("UPDATE payroll_periods SET valide_validateur_par = ?, valide_validateur_le = ? WHERE id = ?",
            {compte.id, maintenant_utc(), period_id});
  if (r.speciale)
    log_action(s, "cloture_periode_speciale", "period", std::to_string(period_id),
               period->libelle_special.value_or(""));
  else
    log_action(s, "cloture_periode", "period", std::to_string(period_id),
               "Période verrouillée et archivée définitivement.");
  s.commit();
  return r;
}

}  // namespace solvenar
