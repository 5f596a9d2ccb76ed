// The special-calculations area: what a departure would cost, what overtime is worth and its
// copy onto an open pay line, and the fixed-term settlements paid too little precarity.
#include "payroll/routes_fin_contrat.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "payroll/recalcul_ligne.h"
#include "payroll/routes_fin_contrat_internes.h"
#include "payroll/simulations_fin_contrat.h"
#include "pdf/une_page.h"

namespace solvenar {

using json = nlohmann::json;

// A blank field gives no value, which lets the caller tell it from a typed 0. A text that is not a
// number throws with the field's label, and each handler reading such fields catches it to answer
// with a message.
std::optional<double> nombre_saisi(const Formulaire& f, const std::string& champ, const char* libelle) {
  std::string v = f.rogne(champ);
  if (v.empty()) return std::nullopt;
  auto n = lire_reel(nombre_a_la_francaise(v));
  // Infinity and NaN are refused like unreadable text: once in a sum they would spread to every
  // total after it.
  if (!n || !std::isfinite(*n)) throw ValeurIllisible{libelle};
  return n;
}

// Same contract as nombre_saisi, for a date in ISO form: blank gives none, unreadable throws.
std::optional<Date> date_saisie(const Formulaire& f, const std::string& champ, const char* libelle) {
  std::string v = f.rogne(champ);
  if (v.empty()) return std::nullopt;
  auto d = lire_date_iso(v);
  if (!d) throw ValeurIllisible{libelle};
  return d;
}

// Both signs are switched off, so "+5" and "-5" are refused as unreadable instead of being looked
// up.
std::optional<std::int64_t> id_saisi(const Formulaire& f, const std::string& champ, const char* libelle) {
  std::string v = f.rogne(champ);
  if (v.empty()) return std::nullopt;
  auto n = lire_entier(v, {.plus = false, .moins = false});
  if (!n) throw ValeurIllisible{libelle};
  return *n;
}

// The label travels untranslated in the exception and is translated only here, where the request
// and its language are known.
Response refuser_valeur_illisible(Request& rq, const ValeurIllisible& v, const std::string& url) {
  return rq.refuse("danger", remplir(rq.t("{champ} : valeur non reconnue."), {{"champ", rq.t(v.libelle)}}),
                   url);
}

// The route is looked up before its address is built, so these pages still work when the period
// page is not registered. The caller picks the fallback: its own page for a redirect, or an empty
// text for a link.
std::string url_period_detail(std::int64_t period_id, const std::string& repli) {
  if (!app().router.par_endpoint("period_detail")) return repli;
  return url_for("period_detail", {{"period_id", std::to_string(period_id)}});
}

namespace {

std::string montant(double v) {
  return pdf::fmt(v);
}

std::string libelle_periode(const PayrollPeriod& p) {
  return date_fr(p.date_debut) + " – " + date_fr(p.date_fin);
}

// 30 gives "30" and 2.5 gives "2.5": whole values lose their decimals, others keep the digits they
// need.
std::string texte_nombre(double v) {
  return v == std::trunc(v) ? fmt::format("{:.0f}", v) : fmt::format("{}", v);
}

// What the three pages of the simulators always show.
json vue_commune(Request& rq) {
  // Rebuilt for each request; the two simulators then add their result to this object and mark the
  // user's choices in its lists, so the keys `employes`, `motifs` and `types_heures_sup` must stay
  // lists of objects.
  db::Session& s = rq.db();
  auto employes = _employes_actifs(s);
  json ve = json::array();
  for (const auto& e : employes) {
    ve.push_back({{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}});
  }
  json motifs = json::array();
  for (auto m : MOTIFS_FIN_CONTRAT) motifs.push_back({{"valeur", m}});
  json types = json::array();
  for (const auto& t : TYPES_HEURES_SUP) {
    // The rate is stored as a fraction and shown as a whole percentage: 0.25 gives "25 %". The
    // precarity rate below keeps two decimals.
    types.push_back({{"cle", t.cle},
                     {"libelle", rq.t(t.libelle)},
                     {"majoration", fmt::format("{:.0f} %", t.majoration * 100)}});
  }
  auto durees = _durees_preavis(s);
  json statuts = json::array();
  for (const auto& st : STATUTS_PROFESSIONNELS) {
    statuts.push_back({{"code", st.code},
                       {"libelle", rq.t(st.libelle)},
                       {"jours_preavis", texte_nombre(durees[std::string(st.code)])}});
  }
  json periodes = json::array();
  for (const auto& p : _periodes_ouvertes(s)) {
    periodes.push_back({{"id", p.id}, {"libelle", libelle_periode(p)}, {"statut", p.statut}});
  }
  return {{"titre", rq.t("Calculs spéciaux")},
          {"employes", std::move(ve)},
          {"motifs", std::move(motifs)},
          {"types_heures_sup", std::move(types)},
          {"statuts", std::move(statuts)},
          {"taux_precarite", fmt::format("{:.2f} %", _taux_precarite(s) * 100)},
          {"salaires_base_json", _salaires_base_json(employes)},
          {"periodes_ouvertes", std::move(periodes)},
          {"url_simuler_fin_contrat", url_for("calculs_speciaux_simuler_fin_contrat")},
          {"url_simuler_heures_sup", url_for("calculs_speciaux_simuler_heures_sup")},
          {"url_appliquer_heures_sup", url_for("calculs_speciaux_appliquer_heures_sup")},
          {"url_precarite", url_for("calculs_speciaux_precarite")}};
}

// The plain view and both simulations render the same template; what differs is whether
// `simulation` or `heures_sup` was added to the values.
Response page(Request& rq, json vue) {
  return rq.render("payroll/simulateurs_fin_contrat.html", std::move(vue));
}

Response calculs_speciaux_view(Request& rq) {
  return page(rq, vue_commune(rq));
}

std::string url_page() {
  return url_for("calculs_speciaux_view");
}

// The employee of a form: a missing or empty id answers 404.
std::optional<Employee> employe_du_formulaire(Request& rq, const Formulaire& f) {
  // An id that is well formed but matches no employee also ends as an empty result, while an
  // unreadable one throws and is answered with a message instead of a 404.
  auto id = id_saisi(f, "employee_id", "Employé");
  if (!id) return std::nullopt;
  return rq.db().find<Employee>(*id);
}

// Reads the form, runs the simulation and shows the page again with the result and the choices
// kept. Nothing is committed here, which is why reading rights are enough for its route.
Response calculs_speciaux_simuler_fin_contrat(Request& rq) {
  auto f = Formulaire::depuis(rq.form);
  try {
    auto emp = employe_du_formulaire(rq, f);
    if (!emp) return not_found();
    // A blank date means today. Blank leave or notice days are passed on as absent, not as 0, so
    // the simulation can tell "not given" from "none".
    Date date_fin = date_saisie(f, "date_fin", "Date de fin de contrat").value_or(aujourdhui());
    auto jours_conge = nombre_saisi(f, "jours_conge", "Jours de congé non pris");
    auto jours_preavis = nombre_saisi(f, "jours_preavis", "Jours de préavis");
    std::string motif = f.rogne("motif");
    auto sim = simuler_fin_contrat(rq.db(), *emp, motif, date_fin, jours_conge, jours_preavis);

    const auto& d = sim.droits;
    // Pairs each entitlement with its label, in display order. A new entitlement must be added
    // here to appear in the list, since the total comes separately from the simulation.
    const std::pair<const char*, double> droits[] = {
        {"Indemnité de licenciement", d.indemnite_licenciement},
        {"Indemnité de services rendus", d.indemnite_services_rendus},
        {"Indemnité de départ à la retraite", d.indemnite_depart_retraite},
        {"Indemnité spéciale brute", d.indemnite_speciale_brute},
        {"Indemnité de précarité (fin de CDD)", d.indemnite_precarite},
        {"Indemnité de congé acquis non joui", d.indemnite_conge_non_pris},
        {"Indemnité compensatrice de préavis", d.salaire_compensatoire_preavis},
    };
    json vd = json::array();
    // `nul` is decided on the number itself, before it becomes text, so the template need not
    // interpret a formatted amount.
    for (auto [l, m] : droits)
      vd.push_back({{"libelle", rq.t(l)}, {"montant", montant(m)}, {"nul", m == 0.0}});
    json detail = json::array();
    for (const auto& b : sim.detail) {
      json lignes = json::array();
      for (const auto& l : b.lignes)
        lignes.push_back({{"description", l.description}, {"montant", montant(l.montant)}});
      detail.push_back({{"libelle", b.libelle}, {"montant", montant(b.montant)}, {"lignes", lignes}});
    }
    json vue = vue_commune(rq);
    vue["simulation"] = {
        {"employe", {{"id", emp->id}, {"matricule", emp->matricule}, {"prenom_nom", emp->prenom_nom}}},
        {"motif", sim.motif},
        {"date_fin", date_fr(sim.date_fin)},
        {"date_fin_iso", date_iso(sim.date_fin)},
        {"anciennete", fmt::format("{:.2f}", sim.anciennete)},
        {"salaire_moyen", montant(sim.salaire_moyen)},
        {"remuneration_totale", montant(sim.remuneration_totale)},
        {"jours_preavis", texte_nombre(sim.jours_preavis)},
        {"jours_preavis_legal",
         sim.jours_preavis_legal ? json(texte_nombre(*sim.jours_preavis_legal)) : json("-")},
        {"jours_conge", texte_nombre(sim.jours_conge)},
        {"droits", vd},
        {"detail", detail},
        {"total", montant(sim.total)},
        {"url_carriere", url_for("employee_carriere", {{"emp_id", std::to_string(emp->id)}})},
    };
    // The key exists only when the simulation has a warning to give; the template tests for its
    // presence.
    if (sim.avertissement) vue["simulation"]["avertissement"] = rq.t(*sim.avertissement);
    vue["choix"] = {{"employee_id", emp->id}, {"motif", motif}};
    // Marks what was submitted in the lists of the common view, so that the form comes back with
    // the same employee and reason selected.
    for (auto& e : vue["employes"]) e["choisi"] = e["id"] == emp->id;
    for (auto& m : vue["motifs"]) m["choisi"] = m["valeur"] == motif;
    return page(rq, std::move(vue));
  } catch (const ValeurIllisible& v) {
    return refuser_valeur_illisible(rq, v, url_page());
  }
}

// The inputs shared by the overtime simulation and its application to a pay line. The hours are
// keyed by the `cle` of each overtime type.
struct SaisieHeuresSup {
  double salaire_mensuel = 0.0;
  HeuresParType heures;
};

SaisieHeuresSup lire_heures_sup(const Formulaire& f) {
  SaisieHeuresSup r;
  r.salaire_mensuel = nombre_saisi(f, "salaire_mensuel", "Salaire mensuel").value_or(0.0);
  for (const auto& t : TYPES_HEURES_SUP) {
    // Field names are built as "heures__" followed by the type's key, so renaming a key also
    // renames the form field. Blank hours count as 0, and each type gets an entry.
    r.heures[std::string(t.cle)] = nombre_saisi(f, "heures__" + std::string(t.cle), "Heures").value_or(0.0);
  }
  return r;
}

// Needs no employee: the amount follows from the salary and hours typed. The employee chosen is
// only carried along so that the page can keep the selection.
Response calculs_speciaux_simuler_heures_sup(Request& rq) {
  auto f = Formulaire::depuis(rq.form);
  try {
    auto saisie = lire_heures_sup(f);
    auto res = majorations_heures_supplementaires(saisie.salaire_mensuel, saisie.heures);
    json lignes = json::array();
    for (const auto& l : res.lignes) {
      lignes.push_back({{"libelle", rq.t(l.libelle)},
                        {"heures", texte_nombre(l.heures)},
                        {"majoration", fmt::format("{:.0f} %", l.taux_majoration * 100)},
                        {"montant", montant(l.montant)}});
    }
    json vue = vue_commune(rq);
    json heures = json::array();
    for (auto& t : vue["types_heures_sup"]) {
      // The entry exists because lire_heures_sup filled one for each type. A 0 is sent back as a
      // blank field, which would be read as 0 again.
      double h = saisie.heures[t["cle"].get<std::string>()];
      t["heures"] = h == 0.0 ? "" : texte_nombre(h);
      heures.push_back({{"cle", t["cle"]}, {"valeur", t["heures"]}});
    }
    std::string employee_id = f.rogne("employee_id");
    // The result goes out twice: `total` as formatted text and `total_brut` as the plain number.
    vue["heures_sup"] = {{"employee_id", employee_id},
                         {"salaire_mensuel", texte_nombre(saisie.salaire_mensuel)},
                         {"heures", heures},
                         {"resultat",
                          {{"taux_horaire", fmt::format("{:.2f}", res.taux_horaire)},
                           {"lignes", lignes},
                           {"total", montant(res.total)},
                           {"total_brut", res.total}}}};
    // The id is compared as text and not looked up, so a blank or unknown one simply leaves nobody
    // selected.
    for (auto& e : vue["employes"])
      e["choisi_hs"] = std::to_string(e["id"].get<std::int64_t>()) == employee_id;
    return page(rq, std::move(vue));
  } catch (const ValeurIllisible& v) {
    return refuser_valeur_illisible(rq, v, url_page());
  }
}

// Checks everything before touching the line: employee and period must exist, the period must not
// be closed, and the employee must already have a line in it. Only then is the amount replaced,
// the line recomputed, the action logged and the whole committed.
Response calculs_speciaux_appliquer_heures_sup(Request& rq) {
  auto f = Formulaire::depuis(rq.form);
  try {
    db::Session& s = rq.db();
    auto emp = employe_du_formulaire(rq, f);
    auto period_id = id_saisi(f, "period_id", "Période");
    if (!emp || !period_id) return not_found();
    auto periode = s.find<PayrollPeriod>(*period_id);
    if (!periode) return not_found();
    // A closed period's lines are left as they are; this comes before the hours are even read.
    if (periode->statut == "cloture") {
      return rq.refuse("danger", rq.t("Période clôturée : impossible d'y appliquer ce montant."), url_page());
    }
    // Always the server's own total: a figure sent by the browser is never used.
    auto saisie = lire_heures_sup(f);
    double total = majorations_heures_supplementaires(saisie.salaire_mensuel, saisie.heures).total;
    auto ligne =
        s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {periode->id, emp->id}).first();
    // No line is created here: generating the period is a separate step, and the message sends the
    // user to it.
    if (!ligne) {
      return rq.refuse(
          "danger",
          remplir(rq.t("Aucune ligne de paie pour {employe} sur la période {periode} — générez "
                       "d'abord la période."),
                  {{"employe", emp->prenom_nom}, {"periode", libelle_mois_fr(periode->date_debut)}}),
          url_page());
    }
    // Kept before the overwrite, because the audit entry and the message both quote the old
    // amount.
    double ancien = ligne->heures_supplementaires;
    // The total replaces the earlier amount and is not added to it: 10000 followed by a simulation
    // of 15000 leaves 15000. Applying the same hours twice therefore changes nothing more.
    ligne->heures_supplementaires = total;
    // The other computed fields of the line depend on its inputs, so it must be recomputed after
    // the new amount is set. This writes the line without committing; the commit below makes it
    // last.
    recompute_line(s, *ligne, *emp, *periode);
    // Fills either sentence with the same employee and amounts, so the audit entry and the message
    // shown cannot disagree. The sentence is passed in already translated.
    auto remplir_montants = [&](std::string_view modele) {
      return remplir(
          modele, {{"employe", emp->prenom_nom}, {"ancien", montant(ancien)}, {"nouveau", montant(total)}});
    };
    log_action(
        rq, "appliquer_heures_sup", "payroll_line", std::to_string(ligne->id),
        remplir_montants(rq.t("{employe} — {ancien} FCFA remplacé par {nouveau} FCFA (simulateur heures "
                              "supplémentaires)")));
    s.commit();
    // Announced after the commit, so a failure while saving never leaves a success message behind.
    rq.flash("success",
             remplir_montants(rq.t("Heures supplémentaires appliquées sur la période de {employe} : "
                                   "{ancien} FCFA remplacé par {nouveau} FCFA.")));
    return redirect(url_period_detail(periode->id, url_page()));
  } catch (const ValeurIllisible& v) {
    return refuser_valeur_illisible(rq, v, url_page());
  }
}

// Lists the cases found by revue_precarite with the amount paid, the amount due and the gap, and
// changes nothing itself.
Response calculs_speciaux_precarite(Request& rq) {
  auto revue = revue_precarite(rq.db());
  json cas = json::array();
  for (const auto& c : revue.cas) {
    // The sign of the gap and the rebuilt-base flag are passed beside the formatted amounts, so
    // the template can test them directly. The period link is empty when the period page is not
    // registered.
    cas.push_back({{"ligne", c.ligne_id},
                   {"employe", c.employe},
                   {"matricule", c.matricule},
                   {"periode", libelle_mois_fr(c.periode_debut)},
                   {"url_periode", url_period_detail(c.period_id, "")},
                   {"verse", montant(c.verse)},
                   {"du", montant(c.du)},
                   {"ecart", montant(c.ecart)},
                   {"ecart_positif", c.ecart > 0},
                   {"base", montant(c.base)},
                   {"base_reconstituee", c.base_reconstituee}});
  }
  return rq.render("payroll/revue_precarite.html", {{"titre", rq.t("Revue des indemnités de précarité")},
                                                    {"cas", cas},
                                                    {"taux", fmt::format("{:.2f} %", revue.taux * 100)},
                                                    {"total_ecart", montant(revue.total_ecart)},
                                                    {"url_retour", url_page()}});
}

}  // namespace

// Viewing and simulating ask for `lecture` on pay. Applying overtime, which changes a line, and
// the precarity list ask for `gestion`.
void enregistrer_routes_calculs_speciaux(App& app) {
  auto m = app.module("routes_calculs_speciaux");
  m.get("/calculs-speciaux", EP(calculs_speciaux_view),
        {login_required(), module_required("paie", "lecture")});
  m.post("/calculs-speciaux/simuler-fin-contrat", EP(calculs_speciaux_simuler_fin_contrat),
         {login_required(), module_required("paie", "lecture")});
  m.post("/calculs-speciaux/simuler-heures-sup", EP(calculs_speciaux_simuler_heures_sup),
         {login_required(), module_required("paie", "lecture")});
  m.post("/calculs-speciaux/appliquer-heures-sup", EP(calculs_speciaux_appliquer_heures_sup),
         {login_required(), module_required("paie", "gestion")});
  m.get("/calculs-speciaux/precarite", EP(calculs_speciaux_precarite),
        {login_required(), module_required("paie", "gestion")});
  // The career and final-settlement routes are added to this same module object, so they are
  // registered together with the simulators.
  enregistrer_routes_calculs_speciaux_carriere(m);
  enregistrer_routes_solde_tout_compte(m);
  ajouter_entree_menu(
      {"paie", "Calculs spéciaux", "calculs_speciaux_view", "calculator", "paie", "lecture", {}, 50});
}

}  // namespace solvenar
