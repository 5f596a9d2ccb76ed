/*
 * Corrects or completes rows already stored, then commits and prints one line when something
 * changed. Each function selects only what still needs work, by a NULL column, a literal value, a
 * difference or an old login form, so a repeated start finds nothing more to do on the rows
 * already treated. They share no state but the database, and each receives the session it works
 * in. The payroll backfill is the largest: it rebuilds an exempt amount from the line, its period,
 * the employee and the pay item settings.
 */
#include "startup/reparations.h"

#include <map>
#include <regex>

#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "core/arrondis.h"
#include "core/audit.h"
#include "core/db.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/missions_records.h"
#include "payroll/paie_records.h"
#include "payroll/payroll_engine.h"
#include "procurement/achats_records.h"

namespace solvenar {

void _corriger_reference_legale_ajustement_its_existante(db::Session& s, std::ostream& out) {
  auto v = s.query<TaxRuleVersion>().where("type_taxe = ?", {"its_ajustement_daf"}).order_by("id").first();
  // The article is the mark of a corrected row: once it reads "Art. 12-A", later edits to the name
  // or the comment are not overwritten. Only the row with the lowest id is considered.
  if (!v || v->article == "Art. 12-A") return;
  v->nom = "Ajustement taux effectif ITS -2% - Art.12-A CGI (Loi n2008-002)";
  v->reference_legale = "Article 12-A du Code Général des Impôts (introduit par la Loi n°2008-002)";
  v->article = "Art. 12-A";
  v->source = "Code Général des Impôts du Mali";
  v->base_legale_promulguee = true;
  v->commentaire =
      "Base légale confirmée : Article 12-A du Code Général des Impôts (Loi n°2008-002) : « l'impôt "
      "calculé est réduit de deux points de pourcentage au profit de l'employé sous réserve qu'il porte sur "
      "un revenu afférent à une période postérieure au 31 décembre 2007. » Règle applicable depuis le "
      "01/01/2008. Elle remplace l'attribution antérieure à l'article 159 du projet de réforme du CGI 2026, "
      "jamais promulgué. Ligne corrigée automatiquement au démarrage, car créée avant cette correction.";
  s.update(*v);
  s.commit();
  out << "[migration] TaxRuleVersion its_ajustement_daf : reference legale corrigee vers Art.12-A CGI"
      << std::endl;
}

// Goes one way, from TimesheetProject to Funder, matched by code. A name or active flag changed
// only on the funder is therefore put back to the project's value at the next start. A funder
// whose code has no project is left untouched.
void _synchroniser_bailleurs_missions_depuis_timesheet(db::Session& s, std::ostream& out) {
  std::map<std::string, Funder> existants;
  for (auto& f : s.query<Funder>().all()) existants.emplace(f.code, f);
  bool change = false;
  for (auto& p : s.query<TimesheetProject>().order_by("id").all()) {
    auto it = existants.find(p.code);
    if (it == existants.end()) {
      Funder f;
      f.code = p.code;
      f.nom = p.nom;
      f.actif = p.actif;
      s.insert(f);
      change = true;
    } else if (it->second.nom != p.nom || it->second.actif != p.actif) {
      it->second.nom = p.nom;
      it->second.actif = p.actif;
      s.update(it->second);
      change = true;
    }
  }
  // Without a difference nothing is committed or printed, which is the usual case once the two
  // lists agree.
  if (!change) return;
  s.commit();
  out << "[migration] referentiel Funder (Missions - Bailleurs) synchronise depuis TimesheetProject"
      << std::endl;
}

void _nettoyer_champs_none_litteral(db::Session& s, std::ostream& out) {
  int nombre = 0;
  for (auto& e : s.query<Employee>().order_by("id").all()) {
    // Remembers the count before this employee, so the row is written once at the end if any of
    // its fields changed, and not at all otherwise.
    int avant = nombre;
    // Only the exact text "None" is cleared, not another case or a longer text containing it. The
    // address is handled apart because it is not a TexteChiffre.
    auto chiffre = [&](TexteChiffre& c) {
      if (c.valeur() == std::string("None")) {
        c = std::nullopt;
        ++nombre;
      }
    };
    chiffre(e.email);
    if (e.adresse == std::string("None")) {
      e.adresse.reset();
      ++nombre;
    }
    chiffre(e.numero_compte_bancaire);
    chiffre(e.numero_mobile_money);
    chiffre(e.numero_inps);
    chiffre(e.numero_allocation_inps);
    chiffre(e.numero_amo);
    if (nombre != avant) s.update(e);
  }
  // The count is of fields, not employees: one employee with two such fields counts for 2.
  if (nombre == 0) return;
  s.commit();
  out << "[migration] " << nombre << " champ(s) valant la chaine litterale \"None\" corrige(s)" << std::endl;
}

namespace {
// Whether a pay item enters the ITS base: its configuration, else the system default.
bool entre_base_its(const std::map<std::string, bool>& config, const std::string& cle) {
  if (auto it = config.find(cle); it != config.end()) return it->second;
  for (auto& r : RUBRIQUES_SYSTEME_DEFAUT)
    if (r.cle == cle) return r.bases.its;
  // An item known to neither list is taken as part of the base, so it adds nothing to the exempt
  // total.
  return true;
}
}  // namespace

// Adds up, for each line whose exempt amount is NULL, the pay items that stayed outside the ITS
// base. Lines that already hold a figure are not recomputed, even if the settings have changed
// since.
void _backfiller_montant_exonere_its_historique(db::Session& s, std::ostream& out) {
  auto lignes = s.query<PayrollLine>().where("montant_exonere_its IS NULL").order_by("id").all();
  if (lignes.empty()) return;
  std::map<std::string, bool> config;
  // The same setting is kept under two keys: built-in items are looked up by their text key, free
  // lines by the id of their pay item.
  std::map<std::int64_t, bool> config_par_id;
  for (auto& r : s.query<RubriquePaieConfig>().all()) {
    config[r.cle] = r.deductible_its;
    config_par_id[r.id] = r.deductible_its;
  }
  std::map<std::string, CategoryGrade> grades;
  for (auto& g : s.query<CategoryGrade>().all()) grades.emplace(g.libelle, g);
  std::map<std::int64_t, PayrollPeriod> periodes;
  for (auto& p : s.query<PayrollPeriod>().all()) periodes.emplace(p.id, p);

  int nombre = 0;
  for (auto& l : lignes) {
    auto e = s.find<Employee>(l.employee_id);
    // The line keeps its NULL and is tried again at the next start.
    if (!e) continue;
    auto per = periodes.find(l.period_id);
    // A line whose period is not found counts as open and, below, as monthly.
    bool cloturee = per != periodes.end() && per->second.statut == "cloture";
    // Older periods have no type yet: they are monthly.
    bool mensuelle =
        per == periodes.end() || per->second.type_periode.empty() || per->second.type_periode == "mensuelle";
    double total = 0;
    if (mensuelle) {
      // The ceiling is a tenth of base pay plus seniority and applies to each allowance
      // separately. With 200,000 and 10,000 it is 21,000: a transport allowance of 30,000 counts
      // for 21,000 and a cash allowance of 15,000 counts in full, 36,000 together.
      double plafond = r0(0.1 * (double(l.sal_base_maj) + double(l.prime_anciennete)));
      total += std::min(double(l.indemnite_transport), plafond);
      total += std::min(double(l.indemnite_caisse), plafond);
    }
    total += double(l.indemnite_licenciement) + double(l.indemnite_services_rendus) +
             double(l.indemnite_speciale_brute) + double(l.indemnite_precarite);
    // A special line is paid only its bonus, its adjustment and its free lines:
    // the overtime it still carries was never part of its pay.
    const std::pair<const char*, double> rubriques[] = {
        {"allocation_charge_famille", mensuelle ? double(l.allocation_charge_famille) : 0.0},
        {"prime_exceptionnelle", l.prime_exceptionnelle},
        {"heures_supplementaires", mensuelle ? l.heures_supplementaires : 0.0}};
    for (auto& [cle, montant] : rubriques)
      if (!entre_base_its(config, cle)) total += montant;
    if (mensuelle) {
      // The grade the line was computed with, not the employee's grade today.
      std::optional<std::string> categorie =
          l.categorie_snap ? l.categorie_snap : (cloturee ? std::nullopt : e->categorie);
      // A closed line without a recorded grade gets no grade allowances, because the employee's
      // present grade may differ from the one it was paid with.
      if (categorie)
        if (auto g = grades.find(*categorie); g != grades.end())
          total += g->second.ind_speciale_1982 + g->second.ind_solidarite_1991;
    }
    // A free line counts only when its pay item has a setting and that setting keeps it out of the
    // base. Without a pay item, or with one no longer configured, it adds nothing.
    for (auto& libre : s.enfants<LigneBulletinLibre>("payroll_line_id", l.id))
      if (libre.rubrique_id)
        if (auto c = config_par_id.find(*libre.rubrique_id); c != config_par_id.end() && !c->second)
          total += libre.montant;
    // The responsibility allowance is not kept on the line: today's value only
    // for a period still open, never for a closed one.
    if (mensuelle && !cloturee) total += e->indemnite_responsabilite;
    // A total of 0 is stored as well, which sets the line apart from one not yet computed and
    // keeps it from being selected again.
    l.montant_exonere_its = total;
    s.update(l);
    ++nombre;
  }
  if (nombre == 0) return;
  s.commit();
  out << "[migration] " << nombre
      << " ligne(s) de paie completee(s) avec le montant reellement exonere d'ITS "
         "(releve ITS/declaration Art.29)"
      << std::endl;
}

// Only NULL is replaced. The exempt-amount backfill runs before this step, which is why it has to
// read a missing type as monthly by itself.
void _backfiller_type_periode_periodes_existantes(db::Session& s, std::ostream& out) {
  long long n = s.execute("UPDATE payroll_periods SET type_periode = 'mensuelle' WHERE type_periode IS NULL");
  if (n == 0) {
    // Nothing changed, so the transaction the UPDATE may have opened is ended without a commit.
    s.rollback();
    return;
  }
  s.commit();
  out << "[migration] " << n << " periode(s) de paie existante(s) marquee(s) explicitement \"mensuelle\""
      << std::endl;
}

void _backfiller_montant_monnaie_locale_demande_achat(db::Session& s, std::ostream& out) {
  // A missing estimate becomes 0.0, so no row stays NULL to be picked up at each start. An amount
  // already present is kept even if it differs from the estimate.
  long long n = s.execute(
      "UPDATE demande_achat_lignes SET montant_monnaie_locale = COALESCE(budget_estime, 0.0) WHERE "
      "montant_monnaie_locale IS NULL");
  if (n == 0) {
    s.rollback();
    return;
  }
  s.commit();
  out << "[migration] " << n << " DemandeAchatLigne backfillee(s) montant_monnaie_locale=budget_estime"
      << std::endl;
}

void _renommer_comptes_timesheet_legacy(db::Session& s, std::ostream& out) {
  int nombre = 0;
  for (auto& u : s.query<User>()
                     .where("role = ? AND employee_id IS NOT NULL", {"employe_timesheet"})
                     .order_by("id")
                     .all()) {
    auto e = s.find<Employee>(*u.employee_id);
    if (!e) continue;
    // Only the old generated form "emp" + matricule, optionally "-" and digits.
    const std::string prefixe = "emp" + e->matricule;
    // With matricule 12, "emp12" and "emp12-2" are taken. "emp123" passes this prefix test but
    // leaves "3", which the pattern below rejects, so another employee's login is not renamed by
    // mistake.
    if (u.username.rfind(prefixe, 0) != 0) continue;
    std::string reste = u.username.substr(prefixe.size());
    if (!reste.empty() && !std::regex_match(reste, std::regex("-[0-9]+"))) continue;
    std::string nouveau =
        _resoudre_login_disponible(s, _generer_login_timesheet(e->prenom_nom, e->matricule), u.id);
    // No update and no audit row when the login would stay the same.
    if (nouveau == u.username) continue;
    // Kept before it is overwritten, because the audit row is where the former login can still be
    // found.
    std::string ancien = u.username;
    u.username = nouveau;
    s.update(u);
    log_action(s, "renommage_login_timesheet", "user", nouveau, "Ancien identifiant : " + ancien);
    ++nombre;
  }
  if (nombre == 0) return;
  s.commit();
  out << "[migration] " << nombre << " compte(s) Timesheet renomme(s) au format initiale.nom" << std::endl;
}

}  // namespace solvenar
