/*
 * Keeps the stored obligations of pay periods in step with the payroll lines and derives the state
 * of each from its declarations, payments and receipts. Lines are decrypted and summed by period,
 * the sums give the amount due for each type, and rows that are missing or differ are written
 * before any state is computed. Sums of closed periods sit in a process-wide cache guarded by a
 * mutex. Building the period rows or the dashboard can therefore write and commit, although both
 * look like plain reads.
 */
#include "payroll_outputs/reconciliation_fiscale.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "accounts/comptes_records.h"
#include "approvals/approval_runtime.h"
#include "core/chiffrement.h"
#include "core/noyau_records.h"
#include "payroll_outputs/fiscal_social_engine.h"

namespace solvenar {

namespace {

// Field-wise sums of the seven amounts of each period's lines, decrypted in
// memory (the columns hold encrypted tokens; a database sum would add tokens).
// Every page sums the same way, so an unchanged period never looks changed.
std::map<std::int64_t, MontantsLigneFiscale> sommes_par_periode(db::Session& s, const std::string& condition,
                                                               const std::vector<db::Param>& params) {
  // The ORDER BY matters: adding doubles in another order can change the last digits, and
  // mettre_a_jour compares amounts exactly. The condition becomes part of the SQL text, so values
  // belong in params.
  auto lignes = s.lignes(
      "SELECT period_id, its_net, inps_salarial, inps_patronal, amo_salarial, amo_patronal, taxe_logement, cfe "
      "FROM payroll_lines WHERE " +
          condition + " ORDER BY period_id, employee_id",
      params);
  // One flat list, so that a single call decrypts everything. Amount c of line i sits at i * 7 +
  // c: the fifth amount of the third line is at 2 * 7 + 4 = 18. Nulls keep their place as empty
  // entries, otherwise later amounts would shift.
  std::vector<std::optional<std::string>> jetons;
  jetons.reserve(lignes.size() * 7);
  for (auto& l : lignes)
    for (int c = 1; c <= 7; ++c)
      jetons.push_back(l[c].est_nul() ? std::nullopt : std::optional(std::move(l[c].s)));
  auto valeurs = chiffrement::decrypt_floats(jetons);
  std::map<std::int64_t, MontantsLigneFiscale> r;
  using Champ = std::optional<double> MontantsLigneFiscale::*;
  // Same order as the columns selected after period_id; changing one list without the other would
  // put amounts in the wrong fields.
  static const Champ champs[7] = {&MontantsLigneFiscale::its_net,      &MontantsLigneFiscale::inps_salarial,
                                  &MontantsLigneFiscale::inps_patronal, &MontantsLigneFiscale::amo_salarial,
                                  &MontantsLigneFiscale::amo_patronal,  &MontantsLigneFiscale::taxe_logement,
                                  &MontantsLigneFiscale::cfe};
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    auto& m = r[lignes[i][0].en_entier()];
    // Fields start empty and become numbers with the first line of the period. A period without
    // lines gets no entry in the map at all.
    for (int c = 0; c < 7; ++c) m.*champs[c] = (m.*champs[c]).value_or(0.0) + valeurs[i * 7 + c];
  }
  return r;
}

// Closed periods' sums, kept for the life of the process by database address and period with the
// count and last id of the lines they were summed from: a restored backup holding other lines
// under the same period is summed again.
struct GardeSommes {
  // Equality notices lines added or removed, not an amount edited in place, so this suits periods
  // whose lines are settled; the one caller passes closed periods.
  long long nb = 0, dernier = 0;
  bool operator==(const GardeSommes&) const = default;
};
std::mutex verrou_sommes;
// Empty sums under a guard mean that the period was read and had no lines, which spares reading it
// again.
std::map<std::pair<std::string, std::int64_t>, std::pair<GardeSommes, std::optional<MontantsLigneFiscale>>>
    sommes_gardees;

// Takes the sums whose guard still matches from the cache and reads the others from the database.
// Periods without lines are absent from the result, and du_de allows for that.
std::map<std::int64_t, MontantsLigneFiscale> sommes_des_cloturees(
    db::Session& s, const std::vector<PayrollPeriod>& periodes) {
  const std::string base = s.base().adresse();
  std::vector<std::int64_t> ids;
  for (const auto& p : periodes) ids.push_back(p.id);
  std::map<std::int64_t, GardeSommes> gardes;
  {
    std::vector<db::Param> params;
    const std::string clause = db::parmi(s.dialecte(), "period_id", ids, params);
    for (auto& l : s.lignes(
             "SELECT period_id, COUNT(*), MAX(id) FROM payroll_lines WHERE " + clause + " GROUP BY period_id",
             params))
      gardes[l[0].en_entier()] = {l[1].en_entier(), l[2].est_nul() ? 0 : l[2].en_entier()};
  }
  std::map<std::int64_t, MontantsLigneFiscale> r;
  std::vector<std::int64_t> a_lire;
  {
    // The lock covers only the lookup and is released before the slow reading and decrypting. Two
    // threads may then sum the same period, and the later one simply stores its entry over the
    // other.
    std::lock_guard g(verrou_sommes);
    for (auto id : ids) {
      auto it = sommes_gardees.find({base, id});
      // GROUP BY returns no row for a period without lines, so gardes[id] creates a guard of {0,
      // 0} here, and that is what gets compared and later stored.
      if (it == sommes_gardees.end() || !(it->second.first == gardes[id])) {
        a_lire.push_back(id);
      } else if (it->second.second) {
        r[id] = *it->second.second;
      }
    }
  }
  if (a_lire.empty()) return r;
  std::vector<db::Param> params;
  const std::string clause = db::parmi(s.dialecte(), "period_id", a_lire, params);
  auto lues = sommes_par_periode(s, clause, params);
  std::lock_guard g(verrou_sommes);
  for (auto id : a_lire) {
    auto it = lues.find(id);
    std::optional<MontantsLigneFiscale> m;
    // Fills the result and the cache entry together; m stays empty when the period has no lines.
    if (it != lues.end()) m = r[id] = it->second;
    sommes_gardees[{base, id}] = {gardes[id], m};
  }
  return r;
}

// Passes the period's totals to montant_du as if they were a single payroll line, or an empty span
// when the period has no sums.
double du_de(const std::map<std::int64_t, MontantsLigneFiscale>& sommes, std::int64_t period_id,
             std::string_view type) {
  auto it = sommes.find(period_id);
  if (it == sommes.end()) return montant_du(type, std::span<const MontantsLigneFiscale>{});
  return montant_du(type, std::span<const MontantsLigneFiscale>(&it->second, 1));
}

bool ordre_code(const ObligationFiscaleSociale& a, const ObligationFiscaleSociale& b) {
  if (a.period_id != b.period_id) return a.period_id < b.period_id;
  return a.type_impot_cotisation < b.type_impot_cotisation;
}

// Adds the missing obligations and brings the others to the computed amounts;
// true when something is to be committed.
bool mettre_a_jour(db::Session& s, const std::vector<PayrollPeriod>& periodes,
                   const std::map<std::int64_t, MontantsLigneFiscale>& sommes,
                   std::vector<ObligationFiscaleSociale>& obligations) {
  // Finds an obligation by period and type without a scan for each pair. It holds positions rather
  // than pointers, and the vector does not grow until the loop is over.
  std::map<std::pair<std::int64_t, std::string>, std::size_t> index;
  for (std::size_t i = 0; i < obligations.size(); ++i)
    index[{obligations[i].period_id, obligations[i].type_impot_cotisation}] = i;
  std::vector<ObligationFiscaleSociale> nouvelles, changees;
  std::vector<std::size_t> rangs_changes;
  auto maintenant = maintenant_utc();
  for (auto& p : periodes)
    for (auto type : TYPES_OBLIGATION_FISCALE_SOCIALE) {
      double du = du_de(sommes, p.id, type);
      auto it = index.find({p.id, std::string(type)});
      if (it == index.end()) {
        ObligationFiscaleSociale o;
        o.period_id = p.id;
        o.type_impot_cotisation = std::string(type);
        o.montant_du = du;
        o.recalcule_le = maintenant;
        nouvelles.push_back(std::move(o));
      } else if (obligations[it->second].montant_du != du) {
        // The caller's row is changed in place and a copy is queued for saving, so what is
        // returned matches what is written.
        auto& o = obligations[it->second];
        o.montant_du = du;
        o.recalcule_le = maintenant;
        changees.push_back(o);
      }
    }
  // Unchanged amounts cause no write and no commit. A period seen for the first time gets one new
  // row per obligation type.
  if (nouvelles.empty() && changees.empty()) return false;
  if (!nouvelles.empty()) s.insert_all(nouvelles);
  if (!changees.empty()) s.update_all(changees);
  obligations.insert(obligations.end(), nouvelles.begin(), nouvelles.end());
  return true;
}

// Refresh of some periods, then commit when needed; the loser of a race on the
// unique (period, type) pair re-reads what the winner added and goes on.
std::vector<ObligationFiscaleSociale> rafraichir(db::Session& s, const std::vector<PayrollPeriod>& periodes,
                                                 const std::map<std::int64_t, MontantsLigneFiscale>& sommes,
                                                 const std::string& condition_obligations,
                                                 const std::vector<db::Param>& params) {
  // Two attempts at most: a uniqueness error on the first rolls back and starts over, while any
  // other error, or a second such one, goes to the caller. The rollback covers the whole
  // transaction, so callers should not have unsaved work of their own pending.
  for (int essai = 0;; ++essai) {
    // The condition must cover the same periods as periodes. An existing obligation left out by it
    // would look missing and be inserted again, breaking the unique pair.
    auto obligations = s.query<ObligationFiscaleSociale>().where(condition_obligations, params).all();
    try {
      if (mettre_a_jour(s, periodes, sommes, obligations)) s.commit();
    } catch (const db::ErreurBase& e) {
      if (e.genre != db::ErreurBase::unicite || essai > 0) throw;
      s.rollback();
      continue;
    }
    // Needed because the query sets no order and new rows were appended at the end.
    std::sort(obligations.begin(), obligations.end(), ordre_code);
    return obligations;
  }
}

// What hangs on a set of obligations, keyed by obligation id, loaded in three queries instead of
// three per obligation. For receipts only their existence matters.
struct Enfants {
  std::unordered_map<std::int64_t, std::vector<DeclarationFiscale>> declarations;
  std::unordered_map<std::int64_t, std::vector<PaiementFiscal>> paiements;
  std::set<std::int64_t> avec_recu;
};

// The same condition is applied to three tables, so it may name only a column they share,
// obligation_id. Ordering by id keeps each list in ascending id order.
Enfants charger_enfants(db::Session& s, const std::string& condition, const std::vector<db::Param>& params) {
  Enfants e;
  for (auto& d : s.query<DeclarationFiscale>().where(condition, params).order_by("id").all())
    e.declarations[d.obligation_id].push_back(std::move(d));
  for (auto& p : s.query<PaiementFiscal>().where(condition, params).order_by("id").all())
    e.paiements[p.obligation_id].push_back(std::move(p));
  std::string sql = "SELECT DISTINCT obligation_id FROM recus_administration WHERE " + condition;
  for (auto& l : s.lignes(sql, params)) e.avec_recu.insert(l[0].en_entier());
  return e;
}

// An obligation with no declarations or payments gets a shared empty list, so a missing key needs
// neither an insertion nor a copy.
EtatObligation etat_depuis(const ObligationFiscaleSociale& o, const Enfants& e) {
  static const std::vector<DeclarationFiscale> aucune_d;
  static const std::vector<PaiementFiscal> aucun_p;
  auto d = e.declarations.find(o.id);
  auto p = e.paiements.find(o.id);
  return etat_obligation(o, d == e.declarations.end() ? aucune_d : d->second,
                         p == e.paiements.end() ? aucun_p : p->second, e.avec_recu.count(o.id) > 0);
}

LigneReconciliation ligne_de(const ObligationFiscaleSociale& o, const Enfants& e, Date reference) {
  LigneReconciliation l;
  l.period_id = o.period_id;
  l.obligation = o;
  l.alerte_echeance = niveau_alerte_echeance(o.date_echeance, reference);
  l.etat = etat_depuis(o, e);
  return l;
}

}  // namespace

// Works on its arguments alone, without the database. Payments are simply added up, 40 000 and 25
// 000 giving 65 000, and the absence of an effective declaration is passed on as an empty
// optional, distinct from a declared amount of zero.
EtatObligation etat_obligation(const ObligationFiscaleSociale& o, const std::vector<DeclarationFiscale>& declarations,
                               const std::vector<PaiementFiscal>& paiements, bool a_un_recu) {
  EtatObligation r;
  if (auto* d = declaration_effective(std::span<const DeclarationFiscale>(declarations))) r.declaration_effective = *d;
  for (auto& p : paiements) r.montant_paye += p.montant;
  r.a_un_recu = a_un_recu;
  r.statut = std::string(statut_reconciliation(
      o.montant_du,
      r.declaration_effective ? std::optional<double>(r.declaration_effective->montant_declare) : std::nullopt,
      r.montant_paye, a_un_recu));
  return r;
}

// Sums the lines afresh instead of using the cache, so it also serves a period still open whose
// lines are changing.
std::vector<ObligationFiscaleSociale> _rafraichir_obligations(db::Session& s, const PayrollPeriod& period) {
  auto sommes = sommes_par_periode(s, "period_id = ?", {period.id});
  return rafraichir(s, {period}, sommes, "period_id = ?", {period.id});
}

// Takes the amount due as stored in the obligation; nothing is recomputed from payroll.
EtatObligation _statut_et_montants_obligation(db::Session& s, const ObligationFiscaleSociale& o) {
  auto e = charger_enfants(s, "obligation_id = ?", {o.id});
  return etat_depuis(o, e);
}

// The refresh comes first, since it creates the obligations whose ids the child queries then
// select.
std::vector<LigneReconciliation> lignes_periode(db::Session& s, const PayrollPeriod& period, Date reference) {
  auto obligations = _rafraichir_obligations(s, period);
  auto e = charger_enfants(
      s, "obligation_id IN (SELECT id FROM obligations_fiscales_sociales WHERE period_id = ?)", {period.id});
  std::vector<LigneReconciliation> r;
  for (auto& o : obligations) r.push_back(ligne_de(o, e, reference));
  return r;
}

// Handles all closed periods in one pass, newest first: one refresh, one loading of children, then
// a summary per period. Counters, amounts and alerts are accumulated along the way, and each row
// is kept both under its period and in the overall list.
DonneesTableauBord _dashboard_donnees(db::Session& s, Date reference) {
  DonneesTableauBord d;
  // Seeding with zeros makes a status show up even when no obligation has it.
  for (auto statut : STATUTS_RECONCILIATION_FISCALE) d.compteur_statuts[std::string(statut)] = 0;
  d.periodes =
      s.query<PayrollPeriod>().where("statut = ?", {"cloture"}).order_by("date_debut DESC, id DESC").all();
  if (d.periodes.empty()) return d;
  const std::string fermees = "period_id IN (SELECT id FROM payroll_periods WHERE statut = 'cloture')";
  auto sommes = sommes_des_cloturees(s, d.periodes);
  auto obligations = rafraichir(s, d.periodes, sommes, fermees, {});
  auto e = charger_enfants(s, "obligation_id IN (SELECT id FROM obligations_fiscales_sociales WHERE " + fermees + ")",
                           {});
  // Holds pointers into obligations, which must not be resized or reordered from here on.
  std::unordered_map<std::int64_t, std::vector<const ObligationFiscaleSociale*>> par_periode;
  for (auto& o : obligations) par_periode[o.period_id].push_back(&o);
  for (auto& p : d.periodes) {
    SynthesePeriode sp;
    sp.period = p;
    for (auto* o : par_periode[p.id]) {
      auto l = ligne_de(*o, e, reference);
      bool conforme = l.etat.statut == "conforme";
      d.compteur_statuts[l.etat.statut] += 1;
      // Overpaying one obligation does not offset another: 100 000 due with 60 000 paid adds 40
      // 000, but with 120 000 paid it adds 0, not -20 000.
      if (!conforme) d.montant_en_souffrance += std::max(0.0, o->montant_du - l.etat.montant_paye);
      if (!conforme && l.alerte_echeance) {
        d.nb_alertes += 1;
        sp.a_une_alerte = true;
      }
      sp.total_du += o->montant_du;
      sp.total_paye += l.etat.montant_paye;
      // Stays empty until a first effective declaration is met, so "nothing declared" differs from
      // a declared total of zero.
      if (l.etat.declaration_effective)
        sp.total_declare = sp.total_declare.value_or(0.0) + l.etat.declaration_effective->montant_declare;
      if (conforme) sp.nb_conforme += 1;
      // Keeps the earliest due date of the period, obligations already in order included.
      if (o->date_echeance && (!sp.echeance_prochaine || *o->date_echeance < *sp.echeance_prochaine))
        sp.echeance_prochaine = o->date_echeance;
      // The copy must come before the move on the next line, which empties l.
      sp.details.push_back(l);
      d.lignes.push_back(std::move(l));
    }
    // Relies on one obligation per type, as the refresh ensures, so the 5 must follow the list of
    // types. Three in order leave a gap count of 2.
    sp.nb_ecart = 5 - sp.nb_conforme;
    sp.tout_conforme = sp.nb_conforme == 5;
    d.periodes_synthese.push_back(std::move(sp));
  }
  return d;
}

// ---------------------------------------------------------------- circuit
std::optional<ReconciliationFiscalePeriode> _reconciliation_de(db::Session& s, std::int64_t period_id) {
  return s.query<ReconciliationFiscalePeriode>().where("period_id = ?", {period_id}).first();
}

// Open to changes while there is no record yet, or when it is a draft or was rejected; any other
// status locks the period.
bool _periode_modifiable(db::Session& s, std::int64_t period_id) {
  auto r = _reconciliation_de(s, period_id);
  return !r || r->statut == "brouillon" || r->statut == "rejete";
}

std::optional<WorkflowStepInstance> _etape_courante_reconciliation(db::Session& s,
                                                                   const ReconciliationFiscalePeriode& r) {
  return etape_courante(s, DOCUMENT_TYPE_RECONCILIATION, r.id, r.workflow_cycle_actuel);
}

// Empty in three cases: nothing was submitted, the user no longer exists, or the user is not
// linked to an employee.
std::optional<std::int64_t> employe_du_soumetteur(db::Session& s, const ReconciliationFiscalePeriode& r) {
  if (!r.soumis_par_id) return std::nullopt;
  auto u = s.find<User>(*r.soumis_par_id);
  return u ? u->employee_id : std::nullopt;
}

// ---------------------------------------------------------------- due dates and alerts
std::vector<ParametrePenaliteFiscale> _parametres_penalite_existants(db::Session& s) {
  auto lus = s.query<ParametrePenaliteFiscale>().all();
  std::vector<ParametrePenaliteFiscale> r;
  // The result follows the order of the type list, one row per type, and stored rows of other
  // types are left out. Missing rows are inserted without a commit here, which is left to the
  // caller.
  for (auto type : TYPES_OBLIGATION_FISCALE_SOCIALE) {
    auto it = std::find_if(lus.begin(), lus.end(),
                           [&](const ParametrePenaliteFiscale& p) { return p.type_impot_cotisation == type; });
    if (it != lus.end()) {
      r.push_back(*it);
    } else {
      ParametrePenaliteFiscale p;
      p.type_impot_cotisation = std::string(type);
      s.insert(p);
      r.push_back(p);
    }
  }
  return r;
}

// Uses the stored amounts without a refresh. Obligations with no due date are excluded by the
// query, those in order or without an alert level by the loop, and the result runs from the
// earliest due date.
std::vector<LigneAlerte> alertes_echeance(db::Session& s, Date reference) {
  std::map<std::string, ParametrePenaliteFiscale> parametres;
  for (auto& p : s.query<ParametrePenaliteFiscale>().all()) parametres[p.type_impot_cotisation] = p;
  auto obligations =
      s.query<ObligationFiscaleSociale>().where("date_echeance IS NOT NULL").order_by("date_echeance, id").all();
  auto e = charger_enfants(
      s, "obligation_id IN (SELECT id FROM obligations_fiscales_sociales WHERE date_echeance IS NOT NULL)", {});
  std::vector<LigneAlerte> r;
  for (auto& o : obligations) {
    auto etat = etat_depuis(o, e);
    if (etat.statut == "conforme") continue;
    auto niveau = niveau_alerte_echeance(o.date_echeance, reference);
    if (!niveau) continue;
    LigneAlerte l;
    l.obligation = o;
    l.niveau = *niveau;
    l.jours_retard = jours_de_retard(o.date_echeance, reference);
    auto p = parametres.find(o.type_impot_cotisation);
    // This read creates no missing parameters, unlike _parametres_penalite_existants: without a
    // row, the rate is empty and the method is by month.
    std::optional<double> taux = p == parametres.end() ? std::nullopt : p->second.taux_penalite_retard;
    std::string methode = p == parametres.end() ? "mois" : p->second.methode();
    l.penalite_estimee = penalite_estimee(o.montant_du, l.jours_retard, taux, methode);
    l.statut = etat.statut;
    r.push_back(std::move(l));
  }
  return r;
}

// Gathers the audit entries of the period's obligations and of its reconciliation record in one
// query, oldest first. The ids are bound as strings because entite_id is compared as text.
std::vector<AuditLog> _historique_periode(db::Session& s, std::int64_t period_id) {
  std::vector<std::int64_t> ids;
  for (auto& l : s.lignes("SELECT id FROM obligations_fiscales_sociales WHERE period_id = ?", {period_id}))
    ids.push_back(l[0].en_entier());
  auto rec = _reconciliation_de(s, period_id);
  if (ids.empty() && !rec) return {};
  std::string condition = "(entite = 'obligation_fiscale_sociale' AND entite_id IN (";
  std::vector<db::Param> params;
  // One placeholder per id: ids 4 and 9 give "?,?" with the parameters "4" and "9", in the same
  // order.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    condition += i ? ",?" : "?";
    params.push_back(std::to_string(ids[i]));
  }
  // An empty IN list is not valid standard SQL; IN (NULL) matches no row and leaves the
  // reconciliation part to work alone.
  if (ids.empty()) condition += "NULL";
  condition += "))";
  if (rec) {
    condition += " OR (entite = 'reconciliation_fiscale_periode' AND entite_id = ?)";
    params.push_back(std::to_string(rec->id));
  }
  return s.query<AuditLog>().where(condition, params).order_by("horodatage, id").all();
}

}  // namespace solvenar
