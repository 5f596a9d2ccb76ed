// Around the leave requests: the supervisors' delegations, the monthly leave
// calendar and the two HR workbooks (balances at a month's end, days taken).
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/i18n.h"
#include "core/xlsx.h"
#include "hr/personnel_records.h"
#include "leave/demandes_conge.h"
#include "leave/routes_leave_internes.h"
#include "leave/timesheet_engine.h"
#include "payroll/paie_records.h"

namespace solvenar {

namespace {

using namespace std::chrono;
using timesheet::_mois_jours;

const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";

bool est_rh(const CompteConnecte* c) {
  return compte_a_role(c, {"admin_validateur", "preparateur"});
}

std::string url_delegations() {
  return url_for("conges_delegations");
}

// ---------------------------------------------------------------- delegations
Response conges_delegations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  const bool rh = est_rh(c);
  if (!rh && (!c || !c->employee_id))
    return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  auto requete = s.query<LeaveDelegation>();
  if (!rh) requete.where("superviseur_id = ?", {*c->employee_id});
  auto delegations = requete.order_by("date_debut DESC, id DESC").all();
  std::map<std::int64_t, std::string> noms;
  for (auto& l : s.lignes("SELECT id, prenom_nom FROM employees")) noms[l[0].en_entier()] = l[1].en_texte();
  const Date today = aujourdhui();
  json vue_delegations = json::array();
  for (auto& d : delegations)
    vue_delegations.push_back({{"id", d.id},
                               {"superviseur", noms[d.superviseur_id]},
                               {"delegue", noms[d.delegue_id]},
                               {"date_debut", date_fr(d.date_debut)},
                               {"date_fin", date_fr(d.date_fin)},
                               {"actif", d.actif},
                               {"en_vigueur", d.compte_le(today)},
                               {"url_desactiver", url_for("conge_delegation_desactiver",
                                                          {{"delegation_id", std::to_string(d.id)}})}});
  json employes = json::array(), superviseurs = json::array();
  for (auto& e : s.query<Employee>().where("actif = ?", {true}).order_by("prenom_nom, id").all())
    employes.push_back({{"id", e.id}, {"nom", e.prenom_nom}});
  if (rh) {
    for (auto& e : s.query<Employee>()
                       .where("id IN (SELECT superviseur_id FROM employees WHERE superviseur_id IS NOT NULL)")
                       .order_by("prenom_nom, id")
                       .all())
      superviseurs.push_back({{"id", e.id}, {"nom", e.prenom_nom}});
  } else {
    superviseurs.push_back({{"id", *c->employee_id}, {"nom", noms[*c->employee_id]}});
  }
  return rq.render("leave/conges_delegation.html", {{"titre", rq.t("Délégations d'approbation")},
                                                    {"delegations", vue_delegations},
                                                    {"employes", employes},
                                                    {"superviseurs_possibles", superviseurs},
                                                    {"peut_gerer_toutes", rh},
                                                    {"aujourd_hui", date_iso(today)},
                                                    {"url_creer", url_for("conge_delegation_creer")}});
}

Response conge_delegation_creer(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  const bool rh = est_rh(c);
  auto superviseur = lire_entier(rogner(rq.form.get("superviseur_id")));
  auto delegue = lire_entier(rogner(rq.form.get("delegue_id")));
  if (!rh && superviseur && (!c || !c->employee_id || *superviseur != *c->employee_id)) return forbidden();
  const std::string retour = url_delegations();
  if (!superviseur || !delegue)
    return rq.refuse("danger", rq.t("Sélectionnez le superviseur absent et son délégué."), retour);
  if (*superviseur == *delegue)
    return rq.refuse("danger",
                     rq.t("Le délégué ne peut pas être la même personne que le superviseur absent."), retour);
  auto debut = lire_date_iso(rogner(rq.form.get("date_debut")));
  auto fin = lire_date_iso(rogner(rq.form.get("date_fin")));
  if (!debut || !fin) return rq.refuse("danger", rq.t("Dates invalides."), retour);
  if (*fin < *debut)
    return rq.refuse("danger", rq.t("La date de fin ne peut pas être antérieure à la date de début."),
                     retour);
  db::Session& s = rq.db();
  // Unknown employees would break the foreign keys on PostgreSQL only.
  if (!s.find<Employee>(*superviseur) || !s.find<Employee>(*delegue))
    return rq.refuse("danger", rq.t("Sélectionnez le superviseur absent et son délégué."), retour);
  LeaveDelegation d;
  d.superviseur_id = *superviseur;
  d.delegue_id = *delegue;
  d.date_debut = *debut;
  d.date_fin = *fin;
  d.actif = true;
  s.insert(d);
  log_action(s, "creation_delegation_conge", "leave_delegation",
             std::to_string(*superviseur) + "->" + std::to_string(*delegue));
  s.commit();
  rq.flash("success", rq.t("Délégation activée."));
  return redirect(retour);
}

Response conge_delegation_desactiver(Request& rq, std::int64_t delegation_id) {
  db::Session& s = rq.db();
  auto d = s.find<LeaveDelegation>(delegation_id);
  if (!d) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!est_rh(c) && (!c || !c->employee_id || *c->employee_id != d->superviseur_id)) return forbidden();
  s.execute("UPDATE leave_delegations SET actif = ? WHERE id = ?", {false, d->id});
  log_action(s, "desactivation_delegation_conge", "leave_delegation", std::to_string(d->id));
  s.commit();
  rq.flash("success", rq.t("Délégation désactivée."));
  return redirect(url_delegations());
}

// ---------------------------------------------------------------- calendar
Response conges_calendrier(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  const bool tous = compte_a_role(c, {"admin_validateur", "preparateur", "lecture_seule", "super_view"});
  if (!tous && (!c || !c->employee_id))
    return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  auto choisi = lire_mois_conges(rq, false);
  if (!choisi) return redirect(url_for("conges_calendrier"));
  db::Session& s = rq.db();
  auto requete = s.query<Employee>().where("actif = ?", {true});
  if (!tous) {
    auto geres = employes_geres_par_avec_delegation(s, c);
    geres.push_back(*c->employee_id);
    std::string liste;
    std::vector<db::Param> params;
    for (auto id : geres) {
      liste += liste.empty() ? "?" : ", ?";
      params.push_back(id);
    }
    requete.where("id IN (" + liste + ")", params);
  }
  auto employes = requete.order_by("prenom_nom, id").all();
  const auto jours = _mois_jours(choisi->annee, choisi->mois);
  const Date premier = jours.front(), dernier = jours.back();
  std::set<std::int64_t> ids;
  for (auto& e : employes) ids.insert(e.id);
  std::map<std::int64_t, std::string> codes;
  for (auto& l : s.lignes("SELECT id, code FROM leave_types")) codes[l[0].en_entier()] = l[1].en_texte();
  // employee -> day of the month (1-based) -> type code
  std::map<std::int64_t, std::map<unsigned, std::string>> grille;
  for (auto& d : s.query<LeaveRequest>()
                     .where("statut = 'approuve' AND date_debut <= ? AND date_fin >= ?", {dernier, premier})
                     .all()) {
    if (!ids.count(d.employee_id)) continue;
    const sys_days de = std::max(sys_days{d.date_debut}, sys_days{premier});
    const sys_days a = std::min(sys_days{d.date_fin}, sys_days{dernier});
    for (sys_days j = de; j <= a; j += days{1})
      grille[d.employee_id][static_cast<unsigned>(year_month_day{j}.day())] = codes[d.leave_type_id];
  }
  const auto feries = _jours_feries_set(s);
  json vue_jours = json::array();
  for (auto& j : jours) {
    const unsigned indice = weekday{sys_days{j}}.iso_encoding() - 1;
    vue_jours.push_back({{"jour", static_cast<unsigned>(j.day())},
                         {"date", date_iso(j)},
                         {"abbr", JOURS_FR_ABBR[indice]},
                         {"weekend", indice >= 5},
                         {"ferie", feries.contains(j)}});
  }
  json lignes = json::array();
  // The class of each day's cell is the same on every line: made once.
  std::vector<std::string> classes_jour;
  for (auto& j : jours) {
    const unsigned indice = weekday{sys_days{j}}.iso_encoding() - 1;
    classes_jour.push_back(std::string(indice >= 5 ? " weekend" : "") + (feries.contains(j) ? " ferie" : ""));
  }
  for (auto& e : employes) {
    json cellules = json::array();
    auto& g = grille[e.id];
    for (std::size_t k = 0; k < jours.size(); ++k) {
      auto it = g.find(static_cast<unsigned>(jours[k].day()));
      if (it == g.end())
        cellules.push_back({{"classe", classes_jour[k]}, {"code", ""}});
      else
        cellules.push_back({{"classe", "conge" + classes_jour[k]}, {"code", it->second}});
    }
    lignes.push_back({{"id", e.id}, {"nom", e.prenom_nom}, {"cellules", cellules}});
  }
  const int mois_prec = choisi->mois == 1 ? 12 : choisi->mois - 1;
  const int annee_prec = choisi->mois == 1 ? choisi->annee - 1 : choisi->annee;
  const int mois_suiv = choisi->mois == 12 ? 1 : choisi->mois + 1;
  const int annee_suiv = choisi->mois == 12 ? choisi->annee + 1 : choisi->annee;
  return rq.render(
      "leave/conges_calendrier.html",
      {{"titre", rq.t("Calendrier des congés")},
       {"annee", choisi->annee},
       {"mois", choisi->mois},
       {"libelle_mois", fmt::format("{:02d}/{}", choisi->mois, choisi->annee)},
       {"jours", vue_jours},
       {"employes", lignes},
       {"mois_prec", mois_prec},
       {"annee_prec", annee_prec},
       {"mois_suiv", mois_suiv},
       {"annee_suiv", annee_suiv},
       {"url_prec", url_for("conges_calendrier",
                            {{"annee", std::to_string(annee_prec)}, {"mois", std::to_string(mois_prec)}})},
       {"url_suiv", url_for("conges_calendrier",
                            {{"annee", std::to_string(annee_suiv)}, {"mois", std::to_string(mois_suiv)}})},
       {"peut_exporter", niveau_effectif(s, c ? c->role : "", "conges") != "aucun"},
       {"url_export_soldes", url_for("conges_export_soldes_xlsx", {{"annee", std::to_string(choisi->annee)},
                                                                   {"mois", std::to_string(choisi->mois)}})},
       {"url_export_pris", url_for("conges_export_pris_xlsx", {{"annee", std::to_string(choisi->annee)},
                                                               {"mois", std::to_string(choisi->mois)}})}});
}

// ---------------------------------------------------------------- workbooks
struct Identite {
  std::int64_t id;
  std::string matricule, nom, departement;
};

// Active employees by name: only the three columns the workbooks show.
std::vector<Identite> employes_actifs(db::Session& s) {
  std::vector<Identite> r;
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, departement FROM employees WHERE actif = ? "
                          "ORDER BY prenom_nom, id",
                          {true})) {
    std::string dep = l[3].est_nul() ? "" : l[3].en_texte();
    r.push_back({l[0].en_entier(), l[1].en_texte(), l[2].en_texte(), dep.empty() ? "—" : dep});
  }
  return r;
}

// The common frame of both workbooks: headers, identity columns, widths, pane;
// `valeur(employee, column)` gives each further cell (none: empty).
template <class Valeur>
std::string classeur_rh(const std::string& titre, const std::vector<std::pair<std::string, double>>& colonnes,
                        const std::vector<Identite>& employes, Valeur&& valeur) {
  xlsx::Classeur c;
  xlsx::Feuille& f = c.feuille(titre);
  const xlsx::Style entete = c.style(xlsx::style_entete_rh());
  const xlsx::Style cellule = c.style(xlsx::style_cellule_rh());
  const std::vector<std::pair<std::string, double>> identite = {
      {"Matricule", 12}, {"Employé", 26}, {"Département", 18}};
  int col = 0;
  for (auto* liste : {&identite, &colonnes})
    for (auto& [libelle, largeur] : *liste) {
      f.texte(0, col, libelle, entete);
      f.largeur(col, largeur);
      ++col;
    }
  int ligne = 1;
  for (auto& e : employes) {
    f.texte(ligne, 0, e.matricule, cellule);
    f.texte(ligne, 1, e.nom, cellule);
    f.texte(ligne, 2, e.departement, cellule);
    for (std::size_t k = 0; k < colonnes.size(); ++k) {
      std::optional<double> v = valeur(e, k);
      if (v)
        f.nombre(ligne, 3 + static_cast<int>(k), *v, cellule);
      else
        f.vide(ligne, 3 + static_cast<int>(k), cellule);
    }
    ++ligne;
  }
  f.figer(1, 3);
  return c.octets();
}

std::string deux_chiffres(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

Response conges_export_soldes_xlsx(Request& rq) {
  auto choisi = lire_mois_conges(rq, false);
  if (!choisi) return redirect(url_for("conges_calendrier"));
  db::Session& s = rq.db();
  auto types = s.query<LeaveType>().where("actif = ?", {true}).order_by("ordre, id").all();
  auto employes = employes_actifs(s);
  const Date premier = year{choisi->annee} / month{static_cast<unsigned>(choisi->mois)} / 1;
  // CP from the pay snapshot of the closed monthly period of the month.
  std::map<std::int64_t, double> cp;
  auto periode = s.query<PayrollPeriod>()
                     .where("statut = 'cloture' AND type_periode = 'mensuelle' AND date_debut = ?", {premier})
                     .first();
  if (periode)
    for (auto& l : s.lignes("SELECT employee_id, solde_conges_apres FROM payroll_lines WHERE period_id = ?",
                            {periode->id}))
      cp[l[0].en_entier()] = l[1].est_nul() ? 0.0 : l[1].en_reel();
  // Other accruing types from the stored rows of the year, as last written.
  std::map<std::pair<std::int64_t, std::int64_t>, double> soldes;
  for (auto& b : s.query<LeaveBalance>().where("annee = ?", {choisi->annee}).all())
    soldes[{b.employee_id, b.leave_type_id}] = b.solde_disponible_total();
  std::vector<std::pair<std::string, double>> colonnes;
  for (auto& t : types) colonnes.push_back({t.libelle, 16});
  const std::string cle = std::to_string(choisi->annee) + "-" + deux_chiffres(choisi->mois);
  std::string octets =
      classeur_rh("Soldes congés " + cle, colonnes, employes,
                  [&](const Identite& e, std::size_t k) -> std::optional<double> {
                    const LeaveType& t = types[k];
                    if (!t.genere_acquisition) return std::nullopt;
                    if (t.code == "CP") {
                      auto it = cp.find(e.id);
                      return it == cp.end() ? std::nullopt : std::optional<double>(it->second);
                    }
                    auto it = soldes.find({e.id, t.id});
                    return it == soldes.end() ? std::nullopt : std::optional<double>(it->second);
                  });
  log_action(s, "export_soldes_conges", "leave_balance", cle);
  s.commit();
  return telechargement(std::move(octets), "Soldes_Conges_" + cle + ".xlsx", xlsx::TYPE_MIME_XLSX);
}

Response conges_export_pris_xlsx(Request& rq) {
  auto choisi = lire_mois_conges(rq, true);
  if (!choisi) return redirect(url_for("conges_calendrier"));
  db::Session& s = rq.db();
  auto types = s.query<LeaveType>().where("actif = ?", {true}).order_by("ordre, id").all();
  auto employes = employes_actifs(s);
  Date debut, fin;
  std::string libelle;
  if (choisi->mois) {
    debut = year{choisi->annee} / month{static_cast<unsigned>(choisi->mois)} / 1;
    fin = year_month_day{
        year_month_day_last{year{choisi->annee} / month{static_cast<unsigned>(choisi->mois)} / last}};
    libelle = deux_chiffres(choisi->mois) + "-" + std::to_string(choisi->annee);
  } else {
    debut = year{choisi->annee} / January / 1;
    fin = year{choisi->annee} / December / 31;
    libelle = std::to_string(choisi->annee);
  }
  // A request reaching beyond the period counts with all its days.
  std::map<std::pair<std::int64_t, std::int64_t>, double> pris;
  for (auto& l :
       s.lignes("SELECT employee_id, leave_type_id, SUM(jours_ouvres) FROM leave_requests WHERE statut = "
                "'approuve' AND date_debut <= ? AND date_fin >= ? GROUP BY employee_id, leave_type_id",
                {fin, debut}))
    pris[{l[0].en_entier(), l[1].en_entier()}] = l[2].en_reel();
  std::vector<std::pair<std::string, double>> colonnes;
  for (auto& t : types) colonnes.push_back({t.libelle, 16});
  colonnes.push_back({"Total", 10});
  std::string octets = classeur_rh("Congés pris " + libelle, colonnes, employes,
                                   [&](const Identite& e, std::size_t k) -> std::optional<double> {
                                     double v = 0.0;
                                     if (k < types.size()) {
                                       auto it = pris.find({e.id, types[k].id});
                                       if (it != pris.end()) v = it->second;
                                     } else {
                                       for (auto& t : types)
                                         if (auto it = pris.find({e.id, t.id}); it != pris.end())
                                           v += it->second;
                                     }
                                     return v == 0.0 ? std::nullopt : std::optional<double>(v);
                                   });
  log_action(s, "export_conges_pris", "leave_request", libelle);
  s.commit();
  return telechargement(std::move(octets), "Conges_Pris_" + libelle + ".xlsx", xlsx::TYPE_MIME_XLSX);
}

}  // namespace

std::optional<MoisConges> lire_mois_conges(Request& rq, bool mois_facultatif) {
  const Date today = aujourdhui();
  return lire_mois_de(rq, rq.args, mois_facultatif,
                      {static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month()))});
}

std::optional<MoisConges> lire_mois_de(Request& rq, const Params& source, bool mois_facultatif, MoisConges defaut) {
  MoisConges r = defaut;
  const FormeNombre forme{.plus = false, .moins = false};
  std::string annee = rogner(source.get("annee")), mois = rogner(source.get("mois"));
  if (!annee.empty()) {
    auto a = lire_entier(annee, forme);
    if (!a || *a < 1 || *a > 9999) {
      rq.flash("danger", rq.t("Année invalide : indiquez une année en chiffres (par exemple 2026)."));
      return std::nullopt;
    }
    r.annee = static_cast<int>(*a);
  }
  if (mois_facultatif && (mois.empty() || mois == "0")) {
    r.mois = 0;
    return r;
  }
  if (!mois.empty()) {
    auto m = lire_entier(mois, forme);
    if (!m || *m < 1 || *m > 12) {
      rq.flash("danger", rq.t("Mois invalide : indiquez un mois de 1 à 12."));
      return std::nullopt;
    }
    r.mois = static_cast<int>(*m);
  }
  return r;
}

void enregistrer_routes_leave_rapports(Module& m) {
  const std::vector<Guard> connecte = {login_required()};
  m.get("/conges/delegations", EP(conges_delegations), connecte).ouverte_a({"employe_timesheet"});
  m.post("/conges/delegations/creer", EP(conge_delegation_creer), connecte).ouverte_a({"employe_timesheet"});
  m.post("/conges/delegations/<int:delegation_id>/desactiver", EP(conge_delegation_desactiver), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/conges/calendrier", EP(conges_calendrier), connecte).ouverte_a({"employe_timesheet"});
  m.get("/conges/rapports/soldes.xlsx", EP(conges_export_soldes_xlsx),
        {login_required(), module_required("conges", "lecture")});
  m.get("/conges/rapports/pris.xlsx", EP(conges_export_pris_xlsx),
        {login_required(), module_required("conges", "lecture")});
}

}  // namespace solvenar
