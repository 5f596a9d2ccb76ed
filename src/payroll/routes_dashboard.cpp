// The home dashboard, its quick search opening an employee file, and the payroll
// history search.
#include "payroll/routes_dashboard.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "accounts/auth.h"
#include "core/chiffrement.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "hr/employes_regles.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/tableau_de_bord.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// 12.5 as "12.5", 12.0 as "12": the sparkline's and the changes' numbers.
std::string nombre_court(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", x);
  std::string t = b;
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  // A small negative such as -0.04 prints as "-0.0" and is cut to "-0"; the sign is dropped so
  // that zero reads the same from either side.
  return t == "-0" ? "0" : t;
}

// Keys of the dashboard values that get a formatted copy under `aff`. A key absent from the values
// is skipped, so the template must accept a missing entry there.
const char* const MONTANTS[] = {
    "total_brut_periode",         "total_net_periode",         "total_charges_patronales_periode",
    "total_brut_annuel",          "total_masse_annuel",        "total_its_annuel",
    "total_net_annuel",           "total_inps_annuel",         "total_amo_annuel",
    "retenues_salariales_annuel", "charges_patronales_annuel", "autres_charges_annuel",
    "cout_moyen_employe_annuel",  "solde_prets_en_cours"};

// The figures come from valeurs_tableau_de_bord, given the account's rights; the rest of the
// handler adds display forms and links to the same JSON object, keeping the original keys.
Response dashboard(Request& rq) {
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  DroitsTableauDeBord droits;
  // A level is compared by rank, so any level at or above `lecture` opens the section. Without a
  // connected account, `droits` keeps its initial values.
  if (c) {
    droits.paie = rang_niveau(niveau_effectif(s, c->role, "paie")) >= rang_niveau("lecture");
    droits.avances = rang_niveau(niveau_effectif(s, c->role, "avances")) >= rang_niveau("lecture");
  }
  json v = valeurs_tableau_de_bord(s, aujourdhui(), droits);
  // Shown with thousands separated; the raw figures stay for the charts.
  json aff;
  for (auto k : MONTANTS)
    if (v.contains(k)) aff[k] = montant_espaces(v[k].get<double>());
  v["aff"] = aff;
  if (v.contains("tendance_masse_12m"))
    for (auto& t : v["tendance_masse_12m"]) t["aff"] = montant_espaces(t["valeur"].get<double>());
  json deps = json::array();
  // Each entry is a pair, name first and head count second, turned into named fields for the
  // template. If the key were missing, the JSON library would insert a null, which iterates as
  // empty and gives an empty list.
  for (auto& d : v["effectif_par_departement"]) deps.push_back({{"departement", d[0]}, {"nombre", d[1]}});
  v["departements"] = std::move(deps);
  // The trends as series for the sparklines, oldest first.
  auto serie = [&](const char* cle) {
    // Values are joined by commas in the order stored: 1200 and 1350.5 give "1200,1350.5". A
    // missing trend gives an empty string rather than an error.
    std::string t;
    if (v.contains(cle))
      for (auto& p : v[cle]) t += (t.empty() ? "" : ",") + nombre_court(p["valeur"].get<double>());
    return t;
  };
  v["serie_masse_12m"] = serie("tendance_masse_12m");
  v["serie_effectifs_12m"] = serie("tendance_effectifs_12m");
  // A change shown with its sign, or a dash when there is none to compare with.
  auto ecart = [&](const char* cle, const char* suffixe) -> json {
    // The dash comes alone, without `hausse` or `baisse`, so the template must not rely on those
    // two being present.
    if (!v.contains(cle) || v[cle].is_null()) return {{"texte", "—"}};
    const double x = v[cle].get<double>();
    std::string t = nombre_court(x);
    if (x > 0) t = "+" + t;
    // A change of 3.24 gives "+3.2 %" with `hausse` set. A change of exactly 0 sets neither
    // direction, and a negative one already carries its sign from the number's text.
    return {{"texte", t + suffixe}, {"hausse", x > 0}, {"baisse", x < 0}};
  };
  v["ecart_brut"] = ecart("delta_brut_pct", " %");
  v["ecart_masse"] = ecart("delta_masse_annuel_pct", " %");
  v["ecart_effectif"] = ecart("delta_effectif", "");
  // Each card links to its page when the account may open it.
  auto peut = [&](const char* module) {
    return c && rang_niveau(niveau_effectif(s, c->role, module)) >= rang_niveau("lecture");
  };
  if (peut("employes")) {
    v["url_employes"] = url_for("employees_list");
    v["url_contrats"] = url_for("contrats_list");
  }
  // A link's key is set only when the right is held, so its absence is what tells the template to
  // show no link. The period link also needs a period behind the totals.
  if (droits.paie) {
    v["url_periodes"] = url_for("periods_list");
    if (v.contains("periode_pour_totaux") && v["periode_pour_totaux"].is_object())
      v["url_periode"] =
          url_for("period_detail",
                  {{"period_id", std::to_string(v["periode_pour_totaux"]["id"].get<std::int64_t>())}});
  }
  if (droits.avances) v["url_prets"] = url_for("loans_list");
  v["titre"] = rq.t("Tableau de bord");
  v["url_ouvrir_fiche"] = url_for("dashboard_ouvrir_fiche");
  return rq.render("payroll/dashboard.html", v);
}

// Tries three lookups, from strict to loose, and stops at the first that finds someone: the exact
// matricule, the matricule whatever its case, then a part of the name. Nothing found returns to
// the dashboard with a message; an empty search returns there without one.
Response dashboard_ouvrir_fiche(Request& rq) {
  db::Session& s = rq.db();
  const std::string saisie = rogner(rq.args.get("employe"));
  if (saisie.empty()) return redirect(url_for("dashboard"));
  std::string cle = saisie;
  // A text such as "E12 — Nom" is reduced to "E12" for the exact lookup. The two looser ones
  // compare the whole text typed.
  if (auto tiret = saisie.find("—"); tiret != std::string::npos) cle = rogner(saisie.substr(0, tiret));
  std::optional<Employee> e = s.query<Employee>().where("matricule = ?", {cle}).first();
  const std::string bas = minuscules(saisie);
  if (!e) e = s.query<Employee>().where("LOWER(matricule) = ?", {bas}).order_by("id").first();
  // The names are folded to lower case here rather than in SQL. Rows come in id order and the loop
  // stops at the first match, so the lowest id wins when several names contain the text.
  if (!e)
    for (auto& l : s.lignes("SELECT id, prenom_nom FROM employees ORDER BY id"))
      if (minuscules(l[1].en_texte()).find(bas) != std::string::npos) {
        e = s.find<Employee>(l[0].en_entier());
        break;
      }
  if (!e)
    return rq.refuse("danger",
                     remplir(rq.t("Aucun employé ne correspond à « {saisie} »."), {{"saisie", saisie}}),
                     url_for("dashboard"));
  return redirect(url_for("employee_edit", {{"emp_id", std::to_string(e->id)}}));
}

// Finds the employees whose matricule or name contains the text, then their pay lines, decrypts
// the amounts in one call and lists the lines by period, latest first. An empty search runs no
// query and shows an empty list.
Response history_search(Request& rq) {
  db::Session& s = rq.db();
  const std::string q = rogner(rq.args.get("q"));
  json resultats = json::array();
  if (!q.empty()) {
    const std::string bas = minuscules(q);
    std::map<std::int64_t, json> employes;
    for (auto& l : s.lignes("SELECT id, matricule, prenom_nom FROM employees"))
      if (minuscules(l[1].en_texte()).find(bas) != std::string::npos ||
          minuscules(l[2].en_texte()).find(bas) != std::string::npos)
        employes[l[0].en_entier()] = {{"matricule", l[1].en_texte()}, {"nom", l[2].en_texte()}};
    // With no employee matched there is nothing to look up, and the id condition is never built
    // from an empty list.
    if (!employes.empty()) {
      std::vector<std::int64_t> ids;
      for (auto& [id, e] : employes) ids.push_back(id);
      std::vector<db::Param> params;
      // `parmi` returns the condition's text and fills `params` with its values; both must go into
      // the same query.
      const auto clause = db::parmi(s.dialecte(), "employee_id", ids, params);
      // Every period is loaded, since the sort and the display below look each line's period up
      // with at(), which throws on an id it does not hold.
      std::map<std::int64_t, PayrollPeriod> periodes;
      for (auto& p : s.query<PayrollPeriod>().all()) periodes.emplace(p.id, p);
      // Only the two amounts shown are read, and decrypted together.
      struct Ligne {
        std::int64_t employee_id, period_id;
        double brut, net;
      };
      std::vector<Ligne> lignes;
      std::vector<std::optional<std::string>> jetons;
      // A null amount still takes a place in the list. Skipping it would shift the amounts of
      // every line after it.
      auto jeton = [](const db::Cellule& c) {
        return c.est_nul() ? std::nullopt : std::optional<std::string>(c.en_texte());
      };
      for (auto& l : s.lignes(
               "SELECT employee_id, period_id, brut_periode, net_a_payer FROM payroll_lines WHERE " + clause,
               params)) {
        lignes.push_back({l[0].en_entier(), l[1].en_entier(), 0.0, 0.0});
        jetons.push_back(jeton(l[2]));
        jetons.push_back(jeton(l[3]));
      }
      const auto montants = chiffrement::decrypt_floats(jetons);
      for (std::size_t i = 0; i < lignes.size(); ++i) {
        lignes[i].brut = montants[2 * i];
        lignes[i].net = montants[2 * i + 1];
      }
      // The sort is stable: lines whose periods end on the same day keep the order in which the
      // query returned them.
      std::stable_sort(lignes.begin(), lignes.end(), [&](auto& a, auto& b) {
        return periodes.at(a.period_id).date_fin > periodes.at(b.period_id).date_fin;
      });
      for (auto& l : lignes) {
        auto& p = periodes.at(l.period_id);
        // A copy of the employee's entry, because the same employee usually has several lines and
        // each adds its own period and amounts.
        json r = employes[l.employee_id];
        // A special period is named by its start date, any other by its month.
        r["periode"] = p.type_periode == "speciale" ? date_fr(p.date_debut) : libelle_mois_fr(p.date_debut);
        r["statut"] = p.statut;
        r["brut"] = montant_espaces(l.brut);
        r["net"] = montant_espaces(l.net);
        r["url"] = url_for("period_detail", {{"period_id", std::to_string(p.id)}});
        resultats.push_back(r);
      }
    }
  }
  return rq.render("payroll/history_search.html",
                   {{"titre", rq.t("Historique de paie")}, {"q", q}, {"results", resultats}});
}
}  // namespace

void enregistrer_routes_dashboard(App& app) {
  auto m = app.module("app");
  // Being logged in is enough for the dashboard, as the handler itself checks the rights section
  // by section.
  m.get("/", EP(dashboard), {login_required()});
  // This one asks for `gestion`, unlike the history search, because a match leads to the
  // employee's edit page.
  m.get("/tableau-de-bord/ouvrir-fiche", EP(dashboard_ouvrir_fiche),
        {module_required("employes", "gestion")});
  ajouter_entree_menu({"", "Tableau de bord", "dashboard", "dashboard", "", "lecture", {}, 10});
  auto p = app.module("routes_payroll");
  p.get("/historique", EP(history_search), {module_required("paie", "lecture")});
}

}  // namespace solvenar
