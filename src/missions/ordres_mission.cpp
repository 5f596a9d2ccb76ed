/*
 * Settles who may act on a mission order and what its approval changes elsewhere. Rights and
 * notices draw on the same sources: the supervisor stored on the employee for level 1, the two
 * accounts named on the organisation's row for levels 2 and 3. A right also accepts the
 * supervisor's delegate or, without a supervisor, the admin_validateur role, while a notice looks
 * for one named person. The legs are written day by day into the timesheets; the yearly count
 * reads the order's own dates instead, so the summary made from the legs has to be saved before it
 * shows there.
 */
#include "missions/ordres_mission.h"

#include <map>
#include <tuple>

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "core/email.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"
#include "missions/mission_engine.h"

namespace solvenar {

namespace {

std::optional<std::int64_t> id_ou_rien(const db::Cellule& v) {
  if (v.est_nul()) return std::nullopt;
  return v.en_entier();
}

std::optional<std::int64_t> superviseur_de(db::Session& s, std::int64_t employee_id) {
  auto v = s.scalaire("SELECT superviseur_id FROM employees WHERE id = ?", {employee_id});
  if (!v) return std::nullopt;
  return id_ou_rien(*v);
}

// Looks at the day of the week alone: a public holiday from Monday to Friday counts as a working
// day.
bool jour_ouvre(Date d) {
  const std::chrono::weekday w{std::chrono::sys_days(d)};
  return w != std::chrono::Saturday && w != std::chrono::Sunday;
}

}  // namespace

DesignationsMission designations_mission(db::Session& s) {
  DesignationsMission d;
  // Without the row of id 1 both designations stay empty, and nobody can then decide level 2 or 3.
  auto l = s.lignes("SELECT chef_securite_user_id, autorite_finale_user_id FROM organisation WHERE id = 1");
  if (!l.empty()) {
    d.chef_securite = id_ou_rien(l[0][0]);
    d.autorite_finale = id_ou_rien(l[0][1]);
  }
  return d;
}

bool est_employe_de_mission(const CompteConnecte* c, const MissionOrder& m) {
  return c && c->employee_id && *c->employee_id == m.employee_id;
}

bool _utilisateur_peut_decider_niveau(db::Session& s, const MissionOrder& mission, const CompteConnecte* c,
                                      int niveau) {
  // Placed before the switch so that it holds at every level: a security officer cannot decide his
  // own mission. It also stops a null account before the cases below read it.
  if (!c || est_employe_de_mission(c, mission)) return false;
  switch (niveau) {
    case mission::NIVEAU_SUPERVISEUR: {
      auto sup = superviseur_de(s, mission.employee_id);
      if (!sup) return c->role == "admin_validateur";
      return superviseur_ou_delegue(s, sup, c);
    }
    case mission::NIVEAU_SECURITE:
      // An empty designation is unequal to any id, so it refuses everyone without a test of its
      // own.
      return designations_mission(s).chef_securite == c->id;
    case mission::NIVEAU_AUTORITE_FINALE:
      return designations_mission(s).autorite_finale == c->id;
    default:
      return false;
  }
}

bool _peut_voir_mission(db::Session& s, const MissionOrder& mission, const CompteConnecte* c) {
  if (!c) return false;
  if (est_employe_de_mission(c, mission)) return true;
  for (const char* r : {"admin_validateur", "preparateur", "lecture_seule", "super_view"})
    if (c->role == r) return true;
  // Levels 2 and 3 from one read of the designations, then level 1.
  auto des = designations_mission(s);
  if (des.chef_securite == c->id || des.autorite_finale == c->id) return true;
  return _utilisateur_peut_decider_niveau(s, mission, c, mission::NIVEAU_SUPERVISEUR);
}

// With no supervisor the result is empty, even though an admin_validateur may decide level 1 then:
// no single person can be named.
std::optional<DestinataireEtape> _destinataire_prochaine_etape(db::Session& s, const MissionOrder& m) {
  auto niveau = mission::niveau_attendu(m.statut);
  if (!niveau) return std::nullopt;
  if (*niveau == mission::NIVEAU_SUPERVISEUR) {
    auto sup_id = superviseur_de(s, m.employee_id);
    if (!sup_id) return std::nullopt;
    auto sup = s.find<Employee>(*sup_id);
    if (!sup) return std::nullopt;
    return DestinataireEtape{sup->prenom_nom, _email_employe(s, sup->id).value_or("")};
  }
  auto des = designations_mission(s);
  auto compte_id = *niveau == mission::NIVEAU_SECURITE ? des.chef_securite : des.autorite_finale;
  if (!compte_id) return std::nullopt;
  auto u = s.find<User>(*compte_id);
  if (!u) return std::nullopt;
  return DestinataireEtape{u->nom_complet, _email_utilisateur(s, *u).value_or("")};
}

void _notifier_prochaine_etape_mission(db::Session& s, const MissionOrder& m) {
  // The reads are inside the try as well as the sending: a failed lookup must not surface as a
  // failed decision.
  try {
    auto dest = _destinataire_prochaine_etape(s, m);
    if (!dest || dest->email.empty()) return;
    Organisation org = Organisation::get(s);
    if (!_email_pret(org)) return;
    auto e = s.find<Employee>(m.employee_id);
    const std::string nom = e ? e->prenom_nom : "";
    _envoyer_email_simple(org, dest->email, "Ordre de mission à approuver — " + nom,
                          "Bonjour,\n\nUn ordre de mission de " + nom + " (" + m.destination + ", du " +
                              date_fr(m.date_debut) + " au " + date_fr(m.date_fin) +
                              ") attend votre décision.\n\nConnectez-vous à Solvenar (onglet Missions > "
                              "Approbations) pour l'examiner.\n\nSolvenar");
  } catch (const std::exception& ex) {
    journal::app().warn("Avis d'ordre de mission non envoyé : {}", ex.what());
  }
}

void _recalculer_resume_mission(db::Session& s, MissionOrder& mission) {
  mission.resumer_itineraires(s);
}

void _deverser_itineraires_timesheet(db::Session& s, const MissionOrder& mission) {
  // The records met once are kept: a leg of several weeks reads each month and row once.
  std::map<std::pair<int, int>, Timesheet> feuilles;
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, TimesheetRow> rangees;
  // References into a std::map stay valid as it grows, so the sheets and rows handed out here
  // survive later insertions.
  auto feuille_du_mois = [&](Date jour) -> Timesheet& {
    const int annee = static_cast<int>(jour.year());
    const int mois = static_cast<int>(static_cast<unsigned>(jour.month()));
    auto it = feuilles.find({annee, mois});
    if (it != feuilles.end()) return it->second;
    auto t = s.query<Timesheet>()
                 .where("employee_id = ? AND annee = ? AND mois = ?", {mission.employee_id, annee, mois})
                 .first();
    if (!t) {
      t.emplace();
      t->employee_id = mission.employee_id;
      t->annee = annee;
      t->mois = mois;
      t->statut = statut_timesheet::brouillon;
      // Inserted before it is cached: the rows below need its id.
      s.insert(*t);
    } else if (t->statut != statut_timesheet::brouillon) {
      // A submitted or approved month is submitted and approved again; the
      // rejection comment stays.
      t->statut = statut_timesheet::brouillon;
      t->soumis_le = std::nullopt;
      t->approuve_le = std::nullopt;
      t->approuve_par_id = std::nullopt;
      s.update(*t);
    }
    return feuilles.emplace(std::make_pair(annee, mois), *t).first->second;
  };
  auto rangee = [&](const Timesheet& t, const MissionItinerary& l) -> TimesheetRow& {
    // 0 stands for no budget line in the key. The query needs its own IS NULL form, since = NULL
    // matches nothing in SQL.
    const auto cle = std::make_tuple(t.id, l.project_id, l.budget_line_id.value_or(0));
    auto it = rangees.find(cle);
    if (it != rangees.end()) return it->second;
    auto q = s.query<TimesheetRow>();
    if (l.budget_line_id)
      q.where("timesheet_id = ? AND project_id = ? AND budget_line_id = ?",
              {t.id, l.project_id, *l.budget_line_id});
    else
      q.where("timesheet_id = ? AND project_id = ? AND budget_line_id IS NULL", {t.id, l.project_id});
    auto r = q.order_by("id").first();
    if (!r) {
      r.emplace();
      r->timesheet_id = t.id;
      r->project_id = l.project_id;
      r->budget_line_id = l.budget_line_id;
      s.insert(*r);
    }
    return rangees.emplace(cle, *r).first->second;
  };
  for (auto& l : s.enfants<MissionItinerary>("mission_order_id", mission.id, "ordre, id")) {
    // Both ends count. A leg from Thursday 30 January to Monday 3 February 2025 puts 16 hours on
    // January's sheet and 8 on February's, the weekend giving nothing.
    for (auto j = std::chrono::sys_days(l.date_debut); j <= std::chrono::sys_days(l.date_fin);
         j += std::chrono::days(1)) {
      const Date jour{j};
      // Tested before the sheet is looked up, so a month touched by weekend days alone is neither
      // created nor put back to draft.
      if (!jour_ouvre(jour)) continue;
      auto& r = rangee(feuille_du_mois(jour), l);
      auto e =
          s.query<TimesheetEntry>().where("row_id = ? AND jour = ?", {r.id, jour}).order_by("id").first();
      if (e) {
        // Set, not added: a second run, or two legs sharing the day and the row, still leaves 8
        // hours.
        e->heures = 8.0;
        s.update(*e);
      } else {
        TimesheetEntry n;
        n.row_id = r.id;
        n.jour = jour;
        n.heures = 8.0;
        s.insert(n);
      }
    }
  }
}

std::vector<JoursVoyageEmploye> jours_voyage(db::Session& s, int annee) {
  const Date premier{std::chrono::year{annee} / std::chrono::January / 1};
  const Date dernier{std::chrono::year{annee} / std::chrono::December / 31};
  std::map<std::int64_t, int> jours;
  for (auto& l :
       s.lignes("SELECT employee_id, date_debut, date_fin FROM mission_orders WHERE statut = 'approuve' "
                "AND date_debut <= ? AND date_fin >= ?",
                {dernier, premier})) {
    auto debut = lire_date_iso(l[1].en_texte().substr(0, 10));
    auto fin = lire_date_iso(l[2].en_texte().substr(0, 10));
    if (!debut || !fin) continue;
    // The query keeps missions that overlap the year and the dates are clipped to it here: for
    // 2025, one from 28 December 2024 to 3 January 2025 counts from 1 to 3 January.
    jours[l[0].en_entier()] += mission::duree_jours(std::max(*debut, premier), std::min(*fin, dernier));
  }
  // Days are gathered per employee first, then matched to the active ones: those who did not
  // travel appear with 0, and an inactive employee's days are left out.
  std::vector<JoursVoyageEmploye> r;
  for (auto& e :
       s.lignes("SELECT id, matricule, prenom_nom, departement FROM employees WHERE actif = TRUE ORDER BY "
                "prenom_nom, id")) {
    JoursVoyageEmploye j;
    j.matricule = e[1].en_texte();
    j.nom = e[2].en_texte();
    if (!e[3].est_nul()) j.departement = e[3].en_texte();
    auto it = jours.find(e[0].en_entier());
    if (it != jours.end()) j.jours = it->second;
    r.push_back(std::move(j));
  }
  return r;
}

}  // namespace solvenar
