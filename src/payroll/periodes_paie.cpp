/*
 * Carries pay periods through their life in the database: creating monthly and special ones,
 * editing, recomputing and deleting their pay lines, and applying free and recurring lines to
 * them. A recurring line is a template, copied as a free line onto an employee's pay line; the
 * copy keeps the template's id, so a later edit or removal can find it. An edit validates its
 * input, claims the period with an UPDATE that changes nothing but matches only an open period,
 * then changes rows, recomputes and commits once. Refusals come back as values in the result,
 * while a broken link between rows throws. Helpers that add or synchronise a line leave the commit
 * to their caller.
 */
#include "payroll/periodes_paie.h"

#include <chrono>
#include <cmath>
#include <set>

#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire_domaines.h"
#include "core/i18n.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/domaines_entrees_ligne.h"
#include "payroll/lignes_recurrentes.h"
#include "payroll/primes_prets_records.h"
#include "payroll/totaux_periode.h"

namespace solvenar {

namespace {

// An empty text gives false, so callers need no separate test for a blank field; a sign, a space
// or a decimal point also gives false.
bool que_des_chiffres(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "007" gives "7" and "000" gives an empty view. The result points into the caller's text and must
// not outlive it.
std::string_view sans_zeros_de_tete(std::string_view s) {
  auto p = s.find_first_not_of('0');
  return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

// Marks the credit of a protected suspension in the leave ledger, so that
// deleting the period takes it back.
std::string motif_suspension_protegee(std::int64_t period_id) {
  // supprimer_periode finds the credits by equality with this exact text, so a change of wording
  // would leave the entries already stored unfound.
  return "Suspension protégée (Art. L.149) — période " + std::to_string(period_id);
}

// Groups the active templates by employee, in id order. An employee without one has no key in the
// map, so readers must allow for its absence.
std::map<std::int64_t, std::vector<LigneBulletinRecurrente>> recurrentes_actives(
    db::Session& s, std::optional<std::int64_t> employee_id = std::nullopt) {
  auto q = s.query<LigneBulletinRecurrente>().where("actif = ?", {true});
  if (employee_id) q.where("employee_id = ?", {*employee_id});
  std::map<std::int64_t, std::vector<LigneBulletinRecurrente>> r;
  for (auto& l : q.order_by("id").all()) r[l.employee_id].push_back(l);
  return r;
}

// Copies the values instead of referring to the template, so a payslip keeps its own label and
// amount when the template changes later. The copy is only built here; the caller inserts it.
LigneBulletinLibre copie_recurrente(const LigneBulletinRecurrente& r, std::int64_t payroll_line_id) {
  LigneBulletinLibre l;
  l.payroll_line_id = payroll_line_id;
  l.rubrique_id = r.rubrique_id;
  l.libelle = r.libelle;
  l.montant = static_cast<double>(r.montant);
  l.inclus_dans_brut_contractuel = r.inclus_dans_brut_contractuel;
  l.ligne_recurrente_id = r.id;
  l.cree_le = maintenant_utc();
  return l;
}

// Working days of the approved requests of a type (by code) overlapping the
// period, per employee (one employee when given).
std::map<std::int64_t, double> jours_suggeres(db::Session& s, const char* code, Date debut, Date fin,
                                              std::optional<std::int64_t> employee_id = std::nullopt) {
  std::map<std::int64_t, double> r;
  // An unknown code gives an empty map, which valeur_ou_zero then reads as zero days. If several
  // types share the code, the lowest id wins.
  auto type = s.query<LeaveType>().where("code = ?", {code}).order_by("id").first();
  if (!type) return r;
  // Two ranges overlap when each starts no later than the other ends. For January, a request from
  // 28 January to 3 February is kept: 28 January is before the 31st, and 3 February is after the
  // 1st.
  auto q =
      s.query<LeaveRequest>().where("leave_type_id = ? AND statut = ? AND date_debut <= ? AND date_fin >= ?",
                                    {type->id, "approuve", fin, debut});
  if (employee_id) q.where("employee_id = ?", {*employee_id});
  for (auto& d : q.all()) r[d.employee_id] += d.jours_ouvres;
  return r;
}

double valeur_ou_zero(const std::map<std::int64_t, double>& m, std::int64_t id) {
  auto it = m.find(id);
  return it == m.end() ? 0.0 : it->second;
}

std::vector<Employee> employes_actifs(db::Session& s) {
  return s.query<Employee>().where("actif = ?", {true}).order_by("id").all();
}

std::set<std::int64_t> ids_de(const std::map<std::int64_t, Employee>& m) {
  std::set<std::int64_t> r;
  for (auto& [id, e] : m) r.insert(id);
  return r;
}

}  // namespace

// Does not filter on actif: someone deactivated after their line was made must still be found when
// the period is recomputed.
std::map<std::int64_t, Employee> employes_des_lignes(db::Session& s, std::int64_t period_id) {
  std::map<std::int64_t, Employee> r;
  for (auto& e : s.query<Employee>()
                     .where("id IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)", {period_id})
                     .all())
    r.emplace(e.id, e);
  return r;
}

// ---------------------------------------------------------------- order by matricule
bool matricule_avant(std::string_view a, std::string_view b) {
  // All-digit matricules come before the others, which compare as plain text. Numbers are compared
  // as text without conversion, so a very long matricule cannot overflow.
  bool na = que_des_chiffres(a), nb = que_des_chiffres(b);
  if (na != nb) return na;
  if (!na) return a < b;
  auto x = sans_zeros_de_tete(a), y = sans_zeros_de_tete(b);
  // Without leading zeros the longer number is the larger, and equal lengths compare digit by
  // digit. "0009" comes before "10" because "9" is shorter; "007" and "7" rank as equal, neither
  // before the other.
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// ---------------------------------------------------------------- suggestions and adding
double _jours_conges_pris_suggeres(db::Session& s, std::int64_t employee_id, Date date_debut, Date date_fin) {
  return valeur_ou_zero(jours_suggeres(s, "CP", date_debut, date_fin, employee_id), employee_id);
}

double _jours_maladie_pris_suggeres(db::Session& s, std::int64_t employee_id, Date date_debut,
                                    Date date_fin) {
  return valeur_ou_zero(jours_suggeres(s, "MAL", date_debut, date_fin, employee_id), employee_id);
}

// An employee who already has a line gets it back unchanged, so a repeated call adds nothing. A
// new line is stored with its inputs and recurring copies but is not computed: the caller must
// recompute it and commit.
std::optional<PayrollLine> ajouter_employe_a_periode_si_eligible(db::Session& s, const Employee& employee,
                                                                 const PayrollPeriod& period,
                                                                 bool* nouvelle) {
  // Set before the early returns, so that an existing line and a refusal both report false. The
  // pointer may be null.
  if (nouvelle) *nouvelle = false;
  if (auto l =
          s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period.id, employee.id}).first())
    return l;
  // Someone hired on the last day of the period is still accepted; someone hired the day after is
  // not.
  if (!employee.actif || employee.suspendu || employee.date_embauche > period.date_fin ||
      !employee.contrat_couvre_periode(period.date_debut, period.date_fin))
    return std::nullopt;
  PayrollLine l;
  l.period_id = period.id;
  l.employee_id = employee.id;
  l.jours_travailles = jours_calendaires_effectifs_employe(s, employee, period);
  l.jours_absence = 0;
  l.jours_conges_pris = _jours_conges_pris_suggeres(s, employee.id, period.date_debut, period.date_fin);
  s.insert(l);
  // The line must be inserted first, because its free lines refer to its id. Copying all active
  // templates here is why synchroniser_ligne_recurrente_periode_ouverte must not add its own copy
  // to a new line.
  auto recurrentes = recurrentes_actives(s, employee.id);
  for (auto& r : recurrentes[employee.id]) {
    auto libre = copie_recurrente(r, l.id);
    s.insert(libre);
  }
  if (nouvelle) *nouvelle = true;
  return l;
}

// A period without a type counts as monthly. Special periods are left out, so an open one does not
// block the creation of a month, and the highest id settles equal start dates.
std::optional<PayrollPeriod> derniere_periode_mensuelle(db::Session& s) {
  return s.query<PayrollPeriod>()
      .where("type_periode = ? OR type_periode IS NULL", {"mensuelle"})
      .order_by("date_debut DESC, id DESC")
      .first();
}

// The UPDATE leaves the row as it is; its use is the count of matched rows, tested in the same
// transaction as the changes that follow. The caller's period object may be stale, so the status
// is tested in the database. A missing row, a closed one or a null status gives false.
bool verrouiller_periode_ouverte(db::Session& s, std::int64_t period_id) {
  return s.execute("UPDATE payroll_periods SET statut = statut WHERE id = ? AND statut <> 'cloture'",
                   {period_id}) == 1;
}

// ---------------------------------------------------------------- creations
ResultatCreation creer_periode_mensuelle(db::Session& s, const std::string& mois,
                                         const std::string& date_paiement) {
  ResultatCreation r;
  // A new month waits until the latest one is closed. The open period is returned with the refusal
  // so that the caller can show it.
  if (auto derniere = derniere_periode_mensuelle(s); derniere && derniere->statut != "cloture") {
    r.refus = ResultatCreation::periode_non_cloturee;
    r.periode = derniere;
    return r;
  }
  std::string m = rogner(mois);
  auto tiret = m.find('-');
  std::optional<long long> annee, numero;
  // Splits at the first dash and requires digits alone on both sides: "2024-02" gives 2024 and 2,
  // while "2024-02-01" fails because "02-01" is not all digits, and "-2024-02" fails on its empty
  // left part.
  if (tiret != std::string::npos && que_des_chiffres(m.substr(0, tiret)) &&
      que_des_chiffres(m.substr(tiret + 1))) {
    annee = lire_entier(m.substr(0, tiret), {.plus = false, .moins = false});
    numero = lire_entier(m.substr(tiret + 1), {.plus = false, .moins = false});
  }
  if (!annee || !numero || *numero < 1 || *numero > 12 || *annee < 1 || *annee > 9999) {
    r.refus = ResultatCreation::mois_invalide;
    return r;
  }
  using namespace std::chrono;
  PayrollPeriod p;
  p.date_debut = year(int(*annee)) / month(unsigned(*numero)) / 1;
  // The last day follows the calendar: 2024-02 ends on the 29th and 2023-02 on the 28th. The range
  // check above keeps the casts within what the calendar types can hold.
  p.date_fin = year_month_day_last(year(int(*annee)), month_day_last(month(unsigned(*numero))));
  std::string dp = rogner(date_paiement);
  if (!dp.empty()) {
    auto d = lire_date_iso(dp);
    if (!d) {
      r.refus = ResultatCreation::date_paiement_invalide;
      return r;
    }
    p.date_paiement = d;
  }
  if (s.query<PayrollPeriod>().where("date_debut = ? AND date_fin = ?", {p.date_debut, p.date_fin}).count() >
      0) {
    r.refus = ResultatCreation::existe_deja;
    return r;
  }
  p.statut = "brouillon";
  p.type_periode = "mensuelle";
  p.cree_le = maintenant_utc();
  // Inserted before the rest because the pay lines and the motive of the leave credits need its
  // id. Nothing here is committed until the end, so the period and its lines appear together.
  s.insert(p);

  auto ctx = ContexteCalculPaie::charger(s, p);
  double jpm = ctx.rates["jours_conges_par_mois"];
  // Leave, sickness and recurring lines are read for all employees at once, so the loop below
  // looks them up in memory instead of querying per person.
  auto conges = jours_suggeres(s, "CP", p.date_debut, p.date_fin);
  auto maladie = jours_suggeres(s, "MAL", p.date_debut, p.date_fin);
  auto recurrentes = recurrentes_actives(s);
  auto type_cp = s.query<LeaveType>().where("code = ?", {"CP"}).order_by("id").first();

  // Lines first (their inputs), then their free lines, each kind written in
  // batches; then every line computed and written back in batches.
  std::vector<Employee> payes;
  std::vector<PayrollLine> lignes;
  auto actifs = employes_actifs(s);
  // Room for every line at once: a growing list would copy each line and employee again.
  payes.reserve(actifs.size());
  lignes.reserve(actifs.size());
  for (auto& e : actifs) {
    // The tests run in order and the first that applies decides, so a suspended employee whose
    // contract has ended is listed only as suspended. With 10 active employees, 2 suspended (1 of
    // them protected), 1 not yet hired and 1 past their contract, 6 lines are made; the protected
    // one is counted under both suspendus and proteges.
    if (e.suspendu) {
      r.suspendus.push_back(e.prenom_nom);
      if (e.suspension_protegee) {
        e.solde_conges_jours += jpm;
        s.update(e);
        // Booked in the ledger too, so that the balance and the ledger agree and
        // deleting this period can take exactly this credit back.
        if (type_cp && jpm != 0.0) {
          LeaveAccrual a;
          a.employee_id = e.id;
          a.leave_type_id = type_cp->id;
          a.type_mouvement = "acquisition";
          a.jours = jpm;
          a.motif_ajustement = motif_suspension_protegee(p.id);
          LeaveAccrual::enregistrer(s, a, int(p.date_fin.year()));
        }
        r.proteges.push_back(e.prenom_nom);
      }
      continue;
    }
    if (e.date_embauche > p.date_fin) {
      r.pas_embauches.push_back(e.prenom_nom);
      continue;
    }
    if (!e.contrat_couvre_periode(p.date_debut, p.date_fin)) {
      r.contrat_termine.push_back(e.prenom_nom);
      continue;
    }
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.jours_travailles =
        jours_calendaires_effectifs_employe(e, p, _debut_periode_emploi_courante(ctx.periodes_de(e.id)));
    l.jours_absence = 0;
    l.jours_conges_pris = valeur_ou_zero(conges, e.id);
    l.jours_maladie_pris = valeur_ou_zero(maladie, e.id);
    // Both lists grow together, so the same index gives a line and its employee; later steps rely
    // on this. The employee is moved from last, once its fields have been read.
    lignes.push_back(std::move(l));
    payes.push_back(std::move(e));
  }
  // Each line is computed before it is stored, so that it is written once. Until
  // then a line is known to its free lines by its rank, as a negative key that
  // no stored line has.
  std::vector<LigneBulletinLibre> libres;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    // Rank 0 becomes -1, because 0 is the id of a line not yet stored. The third line, at rank 2,
    // gets -3.
    const auto cle = -static_cast<std::int64_t>(i + 1);
    if (auto it = recurrentes.find(lignes[i].employee_id); it != recurrentes.end())
      for (auto& rec : it->second) {
        libres.push_back(copie_recurrente(rec, cle));
        ctx.lignes_libres[cle].push_back(libres.back());
      }
  }
  std::vector<std::int64_t> ids;
  for (auto& e : payes) ids.push_back(e.id);
  ctx.charger_soldes_cp(s, ids);
  std::vector<const Employee*> employes_lignes;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    // The line temporarily takes the key under which its free lines were put in the context, so
    // that the calculation can match them.
    lignes[i].id = -static_cast<std::int64_t>(i + 1);
    // These pointers refer to elements of payes, which must not grow or be reordered until the
    // calculation is over.
    employes_lignes.push_back(&payes[i]);
  }
  calculer_lignes(s, ctx, lignes, employes_lignes);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    // The temporary key is cleared before the insert, which gives the line its real id.
    lignes[i].id = 0;
    ++r.n;
    if (lignes[i].retenues_depassent_plafond) r.quotite.push_back(payes[i].prenom_nom);
  }
  s.insert_all(lignes);
  // Turns the temporary key back into a rank: -3 gives -(-3) - 1 = 2, the third line. The pay
  // lines must already be stored, in the same order, for their real ids to be available here.
  for (auto& l : libres) l.payroll_line_id = lignes[static_cast<std::size_t>(-l.payroll_line_id - 1)].id;
  s.insert_all(libres);
  enregistrer_totaux_periode(s, p.id, sommer_lignes(lignes), lignes.size());
  log_action(s, "creation_periode", "period", std::to_string(p.id),
             std::to_string(r.n) + " calcules, " + std::to_string(r.contrat_termine.size()) +
                 " contrat termine, " + std::to_string(r.suspendus.size()) + " suspendus, " +
                 std::to_string(r.pas_embauches.size()) + " pas encore embauches, " +
                 std::to_string(r.proteges.size()) +
                 " conges accumules pendant suspension protegee (Art. L.149)");
  s.commit();
  r.periode = p;
  return r;
}

// Makes a one-day period for chosen employees. Its lines start with zero days worked, and neither
// recurring lines nor suggested leave are copied onto them.
ResultatCreation creer_periode_speciale(db::Session& s, const std::string& libelle_special,
                                        const std::string& date_reference,
                                        const std::vector<std::string>& employee_ids) {
  ResultatCreation r;
  std::string libelle = rogner(libelle_special);
  auto& permis = PayrollPeriod::VALEURS_LIBELLE_SPECIAL_PERIODE;
  if (std::find(permis.begin(), permis.end(), libelle) == permis.end()) {
    r.refus = ResultatCreation::libelle_invalide;
    return r;
  }
  auto date = lire_date_iso(rogner(date_reference));
  if (!date) {
    r.refus = ResultatCreation::date_invalide;
    return r;
  }
  // Unreadable ids are dropped and repeats are ignored, keeping the first order: "7", "x", "7", "
  // 3" gives 7 then 3. Without this a repeated id would create two lines for one employee.
  std::vector<std::int64_t> ids;
  for (auto& t : employee_ids)
    if (auto v = lire_entier(rogner(t), {.plus = false, .moins = false}))
      if (std::find(ids.begin(), ids.end(), *v) == ids.end()) ids.push_back(*v);
  if (ids.empty()) {
    r.refus = ResultatCreation::aucun_employe;
    return r;
  }
  // A special period starts and ends on the same date, so this allows only one for a given day.
  if (s.query<PayrollPeriod>().where("date_debut = ? AND date_fin = ?", {*date, *date}).count() > 0) {
    r.refus = ResultatCreation::date_prise;
    return r;
  }
  PayrollPeriod p;
  p.type_periode = "speciale";
  p.libelle_special = libelle;
  p.statut = "brouillon";
  p.date_debut = *date;
  p.date_fin = *date;
  p.cree_le = maintenant_utc();
  s.insert(p);
  std::set<std::int64_t> choisis(ids.begin(), ids.end());
  auto ctx = ContexteCalculPaie::charger(s, p, choisis);
  for (auto id : ids) {
    auto e = s.find<Employee>(id);
    // Unknown and inactive employees are passed over without a refusal, so the count returned can
    // be lower than the number of ids given.
    if (!e || !e->actif) continue;
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e->id;
    l.jours_travailles = 0;
    l.jours_absence = 0;
    s.insert(l);
    recompute_line(s, ctx, l, *e);
    ++r.n;
  }
  actualiser_totaux_periode(s, p.id);
  log_action(s, "creation_periode_speciale", "period", std::to_string(p.id),
             libelle + " ; " + std::to_string(r.n) + " employé(s)");
  s.commit();
  r.periode = p;
  return r;
}

// ---------------------------------------------------------------- line edits
ResultatLigne maj_ligne_paie(db::Session& s, const PayrollPeriod& period, PayrollLine& line,
                             const SaisieLigne& champs) {
  ResultatLigne r;
  auto texte = [&](const char* nom) {
    auto it = champs.find(nom);
    return it == champs.end() ? std::string() : rogner(it->second);
  };
  // Every field is read before anything changes: one unreadable value leaves the line as it was.
  std::map<std::string, double> v;
  for (const auto& d : domaines_entrees_ligne(period)) {
    std::string t = texte(d.champ);
    // A blank or absent field gets no entry in v, which is how the code below tells a blank from a
    // typed zero.
    if (t.empty()) continue;
    auto x = lire_reel(nombre_a_la_francaise(t));
    if (!x) {
      r.refus = ResultatLigne::champ_invalide;
      r.champ = d.champ;
      return r;
    }
    if (auto refus = refus_nombre_lu(d.champ, *x, solvenar::t(d.libelle), d.min, d.max)) {
      r.refus = ResultatLigne::hors_domaine;
      r.champ = d.champ;
      r.refus_domaine = refus;
      return r;
    }
    v[d.champ] = *x;
  }
  // Claimed only after the input has passed, so a refusal for a bad value touches nothing in the
  // database.
  if (!verrouiller_periode_ouverte(s, period.id)) {
    r.refus = ResultatLigne::cloturee;
    return r;
  }
  auto e = s.find<Employee>(line.employee_id);
  if (!e) throw std::runtime_error("pay line without employee");
  // A field that was left blank, or is not among the period's domains, is written as 0. The caller
  // must therefore send all the values to be kept, not only the changed ones.
  auto val = [&](const char* nom) { return v.count(nom) ? v[nom] : 0.0; };
  line.jours_absence = val("jours_absence");
  line.jours_conges_pris = val("jours_conges_pris");
  line.jours_maladie_pris = val("jours_maladie_pris");
  // Runs after the absence, leave and sickness days are set, since the days worked are derived
  // from the line as it then stands.
  deriver_jours_travailles(line, jours_calendaires_effectifs_employe(s, *e, period));
  line.heures_supplementaires = val("heures_supplementaires");
  line.prime_exceptionnelle = val("prime_exceptionnelle");
  line.ajustement_brut = val("ajustement_brut");
  line.avantage_nature = val("avantage_nature");
  line.avance_ponctuelle = val("avance_ponctuelle");
  line.jours_preavis = val("jours_preavis");
  // This field keeps blank apart from zero: a typed "0" is stored as 0, while a blank is stored as
  // no value.
  line.jours_conge_non_pris_saisi = v.count("jours_conge_non_pris_saisi")
                                        ? std::optional<double>(v["jours_conge_non_pris_saisi"])
                                        : std::nullopt;
  recompute_line(s, line, *e, period);
  actualiser_totaux_periode(s, period.id);
  log_action(s, "maj_ligne_paie", "payroll_line", std::to_string(line.id));
  s.commit();
  r.nom = e->prenom_nom;
  r.quotite_depassee = line.retenues_depassent_plafond;
  r.plafond = line.plafond_retenues_saisissables;
  return r;
}

ResultatLigne supprimer_ligne_paie(db::Session& s, const PayrollPeriod& period, const PayrollLine& line) {
  ResultatLigne r;
  if (!verrouiller_periode_ouverte(s, period.id)) {
    r.refus = ResultatLigne::cloturee;
    return r;
  }
  auto e = s.find<Employee>(line.employee_id);
  // Read before the deletion for the message and the audit entry; it stays empty if the employee
  // no longer exists.
  r.nom = e ? e->prenom_nom : "";
  // Rows that refer to the pay line are removed or detached before the line itself, so none is
  // left pointing at a deleted id.
  s.execute("DELETE FROM lignes_bulletin_libres WHERE payroll_line_id = ?", {line.id});
  // A bonus record keeps its history but no longer points to the removed line.
  s.execute("UPDATE prime_calcul_lignes SET payroll_line_id = NULL WHERE payroll_line_id = ?", {line.id});
  s.execute("DELETE FROM payroll_lines WHERE id = ?", {line.id});
  actualiser_totaux_periode(s, period.id);
  log_action(s, "suppression_ligne_paie", "payroll_line", std::to_string(line.id), r.nom);
  s.commit();
  return r;
}

ResultatSuppressionPeriode supprimer_periode(db::Session& s, const PayrollPeriod& period) {
  ResultatSuppressionPeriode r;
  // Stricter than verrouiller_periode_ouverte: only a draft can be deleted, so a period in some
  // other status is refused even when it is not closed.
  if (s.execute("UPDATE payroll_periods SET statut = statut WHERE id = ? AND statut = 'brouillon'",
                {period.id}) != 1) {
    r.refus = ResultatSuppressionPeriode::pas_brouillon;
    return r;
  }
  // Records that are documents of their own keep the period: the delete is refused.
  for (auto& [table, libelle] : std::vector<std::pair<std::string, std::string>>{
           {"bank_file_generations", "fichiers de virement"},
           {"obligations_fiscales_sociales", "obligations fiscales et sociales"},
           {"reconciliations_fiscales_periode", "réconciliation fiscale"},
           {"loan_installments", "échéances de prêts"}}) {
    // A table name cannot be passed as a bound parameter, so it is joined in from the fixed list
    // above; the period id is bound.
    auto n = s.scalaire("SELECT COUNT(*) FROM \"" + table + "\" WHERE period_id = ?", {period.id});
    if (n && n->en_entier() > 0)
      r.references.push_back(libelle + " (" + std::to_string(n->en_entier()) + ")");
  }
  if (!r.references.empty()) {
    // Ends the transaction in which the UPDATE above claimed the row. The references are all
    // collected first, so the user sees the full list at once.
    s.rollback();
    r.refus = ResultatSuppressionPeriode::referencee;
    return r;
  }
  auto n = s.scalaire("SELECT COUNT(*) FROM payroll_lines WHERE period_id = ?", {period.id});
  r.n = n ? static_cast<int>(n->en_entier()) : 0;
  // This subquery finds the children through the pay lines, so the deletes that use it must run
  // while those lines still exist.
  const char* lignes = "SELECT id FROM payroll_lines WHERE period_id = ?";
  s.execute(std::string("DELETE FROM lignes_bulletin_libres WHERE payroll_line_id IN (") + lignes + ")",
            {period.id});
  s.execute(std::string("DELETE FROM prime_calcul_lignes WHERE payroll_line_id IN (") + lignes + ")",
            {period.id});
  // Also catches the bonus records that supprimer_ligne_paie detached: they no longer have a pay
  // line, so the delete above misses them, but they can still carry the period's id.
  s.execute("DELETE FROM prime_calcul_lignes WHERE period_id = ?", {period.id});
  s.execute("DELETE FROM payroll_lines WHERE period_id = ?", {period.id});
  // Employment periods and monthly provisions outlive the pay period, so only their link to it is
  // cleared.
  s.execute("UPDATE periodes_emploi SET period_id = NULL WHERE period_id = ?", {period.id});
  s.execute("UPDATE employee_provisions_mensuelles SET period_id = NULL WHERE period_id = ?", {period.id});

  // The leave credited to protected suspensions at the creation goes back.
  for (auto& a :
       s.query<LeaveAccrual>().where("motif_ajustement = ?", {motif_suspension_protegee(period.id)}).all()) {
    if (auto e = s.find<Employee>(a.employee_id)) {
      // Takes back the amount recorded in the ledger, not today's rate: a credit of 2 days is
      // reversed as 2 even if the monthly rate has since changed.
      e->solde_conges_jours -= a.jours;
      s.update(*e);
    }
    // Uses the year of the period's end, the same one under which the credit was booked at
    // creation. The ledger balance is corrected even when the employee is gone.
    auto solde = LeaveBalance::get_or_create(s, a.employee_id, a.leave_type_id, int(period.date_fin.year()));
    solde.solde_jours -= a.jours;
    s.update(solde);
    s.remove(a);
  }

  std::string libelle =
      period.type_periode == "speciale" ? date_fr(period.date_debut) : libelle_mois_fr(period.date_debut);
  log_action(s, "suppression_periode", "period", std::to_string(period.id),
             libelle + " ; " + std::to_string(r.n) + " bulletin(s)");
  supprimer_totaux_periode(s, period.id);
  s.execute("DELETE FROM payroll_periods WHERE id = ?", {period.id});
  s.commit();
  return r;
}

ResultatRecalcul recalculer_periode(db::Session& s, const PayrollPeriod& period) {
  ResultatRecalcul r;
  if (!verrouiller_periode_ouverte(s, period.id)) {
    r.cloturee = true;
    return r;
  }
  // A monthly period takes in employees who have become eligible since it was created. A special
  // period keeps the people chosen for it.
  if (period.type_periode != "speciale") {
    for (auto& e :
         s.query<Employee>()
             .where("actif = ? AND id NOT IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)",
                    {true, period.id})
             .order_by("id")
             .all()) {
      bool nouvelle = false;
      ajouter_employe_a_periode_si_eligible(s, e, period, &nouvelle);
      if (nouvelle) r.ajoutes.push_back(e.prenom_nom);
    }
  }
  // Loaded after the additions above, so that new lines and their employees are part of this
  // calculation.
  auto employes = employes_des_lignes(s, period.id);
  auto ctx = ContexteCalculPaie::charger(s, period, ids_de(employes));
  auto lignes = s.query<PayrollLine>().where("period_id = ?", {period.id}).order_by("id").all();
  std::vector<std::int64_t> emp_ids;
  for (auto& l : lignes) emp_ids.push_back(l.employee_id);
  ctx.charger_lignes_libres_periode(s, period.id);
  if (period.type_periode != "speciale") ctx.charger_soldes_cp(s, emp_ids);
  // Only what moved is written: a month recomputed with the same inputs writes
  // nothing. Each line is compared with its copy as read, one at a time.
  LignesRecalculees changees;
  std::vector<const Employee*> employes_lignes;
  for (auto& l : lignes) {
    auto it = employes.find(l.employee_id);
    // Keeps one entry per line, null when the employee is missing, so that the indexes of the two
    // lists match.
    employes_lignes.push_back(it == employes.end() ? nullptr : &it->second);
  }
  calculer_lignes(s, ctx, lignes, employes_lignes, &changees);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    // A line without its employee is not counted. With 20 lines and 1 such case, n is 19, so the
    // totals below are read back from the database instead of being summed from memory.
    if (!employes_lignes[i]) continue;
    ++r.n;
    if (lignes[i].retenues_depassent_plafond) r.quotite.push_back(employes_lignes[i]->prenom_nom);
  }
  // Must come before the totals, because one of the two branches below reads the stored lines.
  changees.ecrire(s);
  // Every line computed here: their sums are known without reading them back.
  if (static_cast<std::size_t>(r.n) == lignes.size())
    enregistrer_totaux_periode(s, period.id, sommer_lignes(lignes), lignes.size());
  else
    actualiser_totaux_periode(s, period.id);
  std::string details = std::to_string(r.n) + " ligne(s) recalculee(s)";
  if (!r.ajoutes.empty()) details += ", " + std::to_string(r.ajoutes.size()) + " employe(s) ajoute(s)";
  log_action(s, "recalcul_periode_complete", "period", std::to_string(period.id), details);
  s.commit();
  return r;
}

// ---------------------------------------------------------------- free and recurring lines
double montant_signe(double saisi, std::string_view sens) {
  // The typed sign is ignored and sens alone decides: -50 with "retenue" stays -50, and -50 with
  // another sens becomes 50. The comparison is exact, so callers trim sens first.
  double a = std::fabs(saisi);
  return sens == "retenue" ? -a : a;
}

ResultatLigneLibre ajouter_ligne_libre(db::Session& s, const PayrollPeriod& period, PayrollLine& line,
                                       const std::string& libelle, const std::string& montant,
                                       const std::string& sens, const std::string& rubrique) {
  ResultatLigneLibre r;
  r.period_id = period.id;
  r.libelle = rogner(libelle);
  std::string m = rogner(montant);
  if (r.libelle.empty() || m.empty()) {
    r.refus = ResultatLigneLibre::requis;
    return r;
  }
  auto x = lire_reel(nombre_a_la_francaise(m));
  if (!x) {
    r.refus = ResultatLigneLibre::montant_invalide;
    return r;
  }
  if (!verrouiller_periode_ouverte(s, period.id)) {
    r.refus = ResultatLigneLibre::cloturee;
    return r;
  }
  LigneBulletinLibre l;
  l.payroll_line_id = line.id;
  l.libelle = r.libelle;
  l.montant = montant_signe(*x, rogner(sens));
  l.cree_le = maintenant_utc();
  // A digit string naming no pay item is stored without one.
  std::string rub = rogner(rubrique);
  if (que_des_chiffres(rub))
    if (auto id = lire_entier(rub, {.plus = false, .moins = false}))
      if (s.find<RubriquePaieConfig>(*id)) l.rubrique_id = *id;
  // Stored before the pay line is recomputed, so that the new amount counts in the result.
  s.insert(l);
  auto e = s.find<Employee>(line.employee_id);
  if (!e) throw std::runtime_error("pay line without employee");
  recompute_line(s, line, *e, period);
  actualiser_totaux_periode(s, period.id);
  log_action(s, "ajout_ligne_libre", "payroll_line", std::to_string(line.id), r.libelle);
  s.commit();
  r.nom = e->prenom_nom;
  return r;
}

// Needs only the free line and climbs from it to the pay line and the period, which must still be
// open. A missing period is reported as closed.
ResultatLigneLibre supprimer_ligne_libre(db::Session& s, const LigneBulletinLibre& libre) {
  ResultatLigneLibre r;
  r.libelle = libre.libelle;
  auto line = s.find<PayrollLine>(libre.payroll_line_id);
  if (!line) throw std::runtime_error("free line without pay line");
  r.period_id = line->period_id;
  auto period = s.find<PayrollPeriod>(line->period_id);
  if (!period || !verrouiller_periode_ouverte(s, period->id)) {
    r.refus = ResultatLigneLibre::cloturee;
    return r;
  }
  s.remove(libre);
  auto e = s.find<Employee>(line->employee_id);
  if (!e) throw std::runtime_error("pay line without employee");
  recompute_line(s, *line, *e, *period);
  actualiser_totaux_periode(s, period->id);
  log_action(s, "suppression_ligne_libre", "payroll_line", std::to_string(line->id), libre.libelle);
  s.commit();
  return r;
}

namespace {
// Checks shared by the creation and the edit; fills the result's names.
ResultatRecurrente lire_recurrente(db::Session& s, const SaisieRecurrente& saisie, std::int64_t employee_id,
                                   std::optional<std::int64_t> exclure,
                                   std::optional<RubriquePaieConfig>& rub, double& montant) {
  // On success the montant and rub outputs are filled; after a refusal the caller must not use
  // them.
  ResultatRecurrente r;
  r.libelle = rogner(saisie.libelle);
  std::string m = rogner(saisie.montant);
  // An unreadable or unknown pay item leaves rub empty and is refused as a missing field, unlike
  // in ajouter_ligne_libre, where the pay item is optional.
  auto rid = lire_entier(rogner(saisie.rubrique_id), {.plus = false, .moins = false});
  if (rid) rub = s.find<RubriquePaieConfig>(*rid);
  auto e = s.find<Employee>(employee_id);
  if (!e || !rub || r.libelle.empty() || m.empty()) {
    r.refus = ResultatRecurrente::requis;
    return r;
  }
  r.nom = e->prenom_nom;
  r.rubrique = rub->libelle;
  // An edit passes the line's own id as exclure, otherwise it would be refused as a duplicate of
  // itself. A creation passes none.
  if (ligne_recurrente_deja_existante(s, employee_id, rub->id, exclure)) {
    r.refus = ResultatRecurrente::doublon;
    return r;
  }
  auto x = lire_reel(nombre_a_la_francaise(m));
  if (!x) {
    r.refus = ResultatRecurrente::montant_invalide;
    return r;
  }
  montant = montant_signe(*x, rogner(saisie.sens));
  return r;
}

std::string matricule_de(db::Session& s, std::int64_t employee_id) {
  auto e = s.find<Employee>(employee_id);
  return e ? e->matricule : "";
}
}  // namespace

ResultatRecurrente creer_ligne_recurrente(db::Session& s, const SaisieRecurrente& saisie) {
  auto emp = lire_entier(rogner(saisie.employee_id), {.plus = false, .moins = false});
  std::optional<RubriquePaieConfig> rub;
  double montant = 0;
  // An unreadable employee id is looked up as 0, which relies on no employee having that id, and
  // ends in the refusal for missing fields. Past the next test emp therefore holds a value and can
  // be read.
  auto r = lire_recurrente(s, saisie, emp.value_or(0), std::nullopt, rub, montant);
  if (r.refus != ResultatRecurrente::aucun) return r;
  LigneBulletinRecurrente l;
  l.employee_id = *emp;
  l.rubrique_id = rub->id;
  l.libelle = r.libelle;
  l.montant = montant;
  l.actif = true;
  l.inclus_dans_brut_contractuel = saisie.inclus_dans_brut_contractuel;
  l.cree_le = maintenant_utc();
  s.insert(l);
  // Applied in the same transaction, so the template and its effect on the open month are
  // committed together. The template must already be stored, since its copy carries its id.
  synchroniser_ligne_recurrente_periode_ouverte(s, l);
  log_action(s, "creation_ligne_recurrente", "employee", matricule_de(s, l.employee_id), l.libelle);
  s.commit();
  return r;
}

ResultatRecurrente modifier_ligne_recurrente(db::Session& s, LigneBulletinRecurrente& ligne,
                                             const SaisieRecurrente& saisie) {
  std::optional<RubriquePaieConfig> rub;
  double montant = 0;
  auto r = lire_recurrente(s, saisie, ligne.employee_id, ligne.id, rub, montant);
  if (r.refus != ResultatRecurrente::aucun) return r;
  ligne.rubrique_id = rub->id;
  ligne.libelle = r.libelle;
  ligne.montant = montant;
  ligne.inclus_dans_brut_contractuel = saisie.inclus_dans_brut_contractuel;
  s.update(ligne);
  // The new values go only to copies in periods that are not closed; closed payslips keep the
  // label and amount they were made with.
  for (auto& libre :
       s.query<LigneBulletinLibre>()
           .where("ligne_recurrente_id = ? AND payroll_line_id IN (SELECT l.id FROM payroll_lines l "
                  "JOIN payroll_periods p ON p.id = l.period_id WHERE p.statut <> 'cloture')",
                  {ligne.id})
           .order_by("id")
           .all()) {
    auto line = s.find<PayrollLine>(libre.payroll_line_id);
    auto period = line ? s.find<PayrollPeriod>(line->period_id) : std::nullopt;
    if (!period || !verrouiller_periode_ouverte(s, period->id)) continue;
    libre.rubrique_id = ligne.rubrique_id;
    libre.libelle = ligne.libelle;
    libre.montant = static_cast<double>(ligne.montant);
    libre.inclus_dans_brut_contractuel = ligne.inclus_dans_brut_contractuel;
    s.update(libre);
    auto e = s.find<Employee>(line->employee_id);
    if (e) recompute_line(s, *line, *e, *period);
    ++r.periodes_mises_a_jour;
  }
  log_action(s, "modification_ligne_recurrente", "employee", matricule_de(s, ligne.employee_id),
             ligne.libelle);
  s.commit();
  return r;
}

// Stops future copies only, since recurrentes_actives reads active templates. Copies already on
// payslips stay, even in an open period.
ResultatRecurrente desactiver_ligne_recurrente(db::Session& s, LigneBulletinRecurrente& ligne) {
  ResultatRecurrente r;
  r.libelle = ligne.libelle;
  ligne.actif = false;
  s.update(ligne);
  log_action(s, "desactivation_ligne_recurrente", "employee", matricule_de(s, ligne.employee_id),
             ligne.libelle);
  s.commit();
  return r;
}

// Returns the templates with at least one copy in a closed period. Free lines entered by hand have
// no template and are left out.
std::vector<std::int64_t> lignes_recurrentes_verrouillees(db::Session& s) {
  std::vector<std::int64_t> r;
  for (auto& l : s.lignes(
           "SELECT DISTINCT b.ligne_recurrente_id FROM lignes_bulletin_libres b "
           "JOIN payroll_lines l ON l.id = b.payroll_line_id JOIN payroll_periods p ON p.id = l.period_id "
           "WHERE p.statut = 'cloture' AND b.ligne_recurrente_id IS NOT NULL ORDER BY 1"))
    r.push_back(l[0].en_entier());
  return r;
}

ResultatRecurrente supprimer_ligne_recurrente(db::Session& s, const LigneBulletinRecurrente& ligne) {
  ResultatRecurrente r;
  r.libelle = ligne.libelle;
  // A template used in a closed period is refused before anything is removed, so that its closed
  // payslips keep their lines. It can still be deactivated.
  auto verrou = lignes_recurrentes_verrouillees(s);
  if (std::find(verrou.begin(), verrou.end(), ligne.id) != verrou.end()) {
    r.refus = ResultatRecurrente::verrouillee;
    return r;
  }
  for (auto& libre :
       s.query<LigneBulletinLibre>().where("ligne_recurrente_id = ?", {ligne.id}).order_by("id").all()) {
    auto line = s.find<PayrollLine>(libre.payroll_line_id);
    auto period = line ? s.find<PayrollPeriod>(line->period_id) : std::nullopt;
    // Removed before the recomputation, so that the amount no longer counts in the pay line. The
    // template itself goes last, after its copies.
    s.remove(libre);
    if (!period || !verrouiller_periode_ouverte(s, period->id)) continue;
    if (auto e = s.find<Employee>(line->employee_id)) recompute_line(s, *line, *e, *period);
  }
  log_action(s, "suppression_ligne_recurrente", "employee", matricule_de(s, ligne.employee_id),
             ligne.libelle);
  s.remove(ligne);
  s.commit();
  return r;
}

// ---------------------------------------------------------------- immediate application
void synchroniser_ligne_recurrente_periode_ouverte(db::Session& s, const LigneBulletinRecurrente& ligne) {
  // Only the latest monthly period is considered, and nothing happens when it is closed or the
  // employee is not eligible; the template then waits for the next month.
  auto periode = derniere_periode_mensuelle(s);
  if (!periode || periode->statut == "cloture") return;
  auto employe = s.find<Employee>(ligne.employee_id);
  if (!employe) return;
  bool nouvelle = false;
  auto line = ajouter_employe_a_periode_si_eligible(s, *employe, *periode, &nouvelle);
  if (!line) return;
  // A line created just now already holds a copy of this template, which was stored before the
  // call. Inserting another would count a bonus of 100 as 200.
  if (!nouvelle) {
    auto libre = copie_recurrente(ligne, line->id);
    s.insert(libre);
  }
  recompute_line(s, *line, *employe, *periode);
}

}  // namespace solvenar
