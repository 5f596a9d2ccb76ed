// The provisions pages: the month's screen (stored rows, or the live preview of
// the open month) and its two workbooks, the list and the split over funders by
// the hours of the employee's timesheet of the month. Read-only.
#include "payroll/routes_provisions.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "core/arrondis.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/lignes_html.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "hr/employes_regles.h"
#include "payroll/provisions.h"
#include "payroll/provisions_engine.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// A whole number other than 0, or none.
std::optional<int> parametre_entier(const Params& args, std::string_view nom) {
  // Zero, unreadable text and values beyond 100000 either way give none, and the range check keeps
  // the cast to int exact. Negative values pass, so the month's own range is not checked here:
  // "13" comes back as 13.
  auto v = lire_entier(args.get(nom));
  if (!v || *v == 0 || *v < -100000 || *v > 100000) return std::nullopt;
  return static_cast<int>(*v);
}

// The month is padded to two digits, so 2025 and 3 give "2025-03". Screen labels, workbook file
// names and audit details share this form.
std::string cle_mois(int annee, int mois) {
  return fmt::format("{}-{:02d}", annee, mois);
}

// The returned string is the untranslated label; provisions_view passes it through rq.t, while the
// workbooks write it as it is.
std::string libelle_type(std::string_view code) {
  return std::string(libelle_type_provision(code));
}

// Where the month's rows go in the rendered page: no text of the page holds a NUL.
constexpr std::string_view REPERE_LIGNES{"\0lignes-provisions\0", 19};

// The page with the month's rows as the template would write them, in place of
// the marker: twenty thousand rows at a large organisation.
std::string page_avec_provisions(const std::string& page, const std::vector<LigneProvision>& lignes,
                                 const std::map<std::string, std::string>& libelles) {
  return mustache::page_avec_lignes(page, REPERE_LIGNES, lignes.size(), [&](std::size_t i, mustache::Balisage& h) {
    const LigneProvision& l = lignes[i];
    h << "    <tr data-type=\"";
    h.texte(l.type_provision);
    h << "\">";
    h.cellule("<td>", l.matricule);
    h.cellule("<td>", l.prenom_nom);
    h.cellule("<td>", l.type_contrat);
    h.cellule("<td>", libelles.at(l.type_provision));
    // Seniority is rounded to two decimals before formatting, so 3.4567 becomes 3.46. An absent
    // seniority or base leaves an empty cell, which keeps "not known" apart from a real 0.
    h.cellule("<td class=\"nombre\">", l.anciennete_annees
                                           ? nombre_court(std::round(*l.anciennete_annees * 100) / 100)
                                           : std::string());
    h.cellule("<td class=\"nombre\">", l.base_calcul ? montant_espaces(*l.base_calcul) : std::string());
    h.cellule("<td class=\"nombre\">", montant_espaces(l.montant_cumule));
    // A negative movement, where the provision went down in the month, gets the extra `danger`
    // class; zero and positive movements share the plain one.
    h.cellule(l.mouvement_du_mois < 0 ? "<td class=\"nombre danger\">" : "<td class=\"nombre\">",
              montant_espaces(l.mouvement_du_mois));
    h << "</tr>\n";
  });
}

// Both parameters are optional here: mois_provisions settles which month is shown, and from then
// on the page uses m.annee and m.mois, not the request's values. The rows are totalled by type,
// the page is rendered with a marker in place of its rows, and the rows are written in last.
Response provisions_view(Request& rq) {
  db::Session& s = rq.db();
  auto m = mois_provisions(s, parametre_entier(rq.args, "annee"), parametre_entier(rq.args, "mois"));
  // For each type code, first is the cumulative amount and second the month's movement.
  std::map<std::string, std::pair<double, double>> totaux;
  std::map<std::string, std::string> libelles;  // translated once per type, not per row
  // Returns a reference into the map, which stays valid when later labels are added because
  // std::map does not move its elements.
  auto libelle = [&](const std::string& code) -> const std::string& {
    auto it = libelles.find(code);
    if (it == libelles.end()) it = libelles.emplace(code, rq.t(libelle_type(code))).first;
    return it->second;
  };
  // One pass does two jobs: it sums the amounts by type and puts the type's label in `libelles`.
  // The label call looks unused but the row writer depends on it.
  for (auto& l : m.lignes) {
    auto& t = totaux[l.type_provision];
    t.first += l.montant_cumule;
    t.second += l.mouvement_du_mois;
    libelle(l.type_provision);
  }
  json par_type = json::array();
  // Known types come first, in the order of TYPES_PROVISION and not the alphabetical order of the
  // map. A type with no row this month gets no total line.
  for (auto& type : TYPES_PROVISION)
    if (auto it = totaux.find(std::string(type.code)); it != totaux.end())
      par_type.push_back({{"code", std::string(type.code)},
                          {"libelle", libelle(std::string(type.code))},
                          {"cumule", montant_espaces(it->second.first)},
                          {"mouvement", montant_espaces(it->second.second)}});
  // Types still in stored rows but without a label of their own follow, recognised by the label
  // lookup giving the code back. They are shown under the bare code, so the totals still cover
  // their rows.
  for (auto& [code, t] : totaux)
    if (libelle_type_provision(code) == code)
      par_type.push_back({{"code", code},
                          {"libelle", code},
                          {"cumule", montant_espaces(t.first)},
                          {"mouvement", montant_espaces(t.second)}});
  // Each month on offer links back to this page; `choisi` marks the one displayed, compared on
  // year and month together.
  json disponibles = json::array();
  for (auto& [a, mo] : m.disponibles)
    disponibles.push_back(
        {{"annee", a},
         {"mois", mo},
         {"libelle", cle_mois(a, mo)},
         {"choisi", a == m.annee && mo == m.mois},
         {"url", url_for("provisions_view", {{"annee", std::to_string(a)}, {"mois", std::to_string(mo)}})}});
  // The export links carry the month actually shown, even when the request named none, because
  // both exports answer 400 without a year and a month.
  const std::vector<std::pair<std::string, std::string>> q{{"annee", std::to_string(m.annee)},
                                                           {"mois", std::to_string(m.mois)}};
  // The marker goes through the template as an ordinary value and is replaced afterwards in the
  // finished body. With no rows lignes_html is null and the replacement is skipped.
  auto r = rq.render(
      "payroll/provisions.html",
      {{"titre", rq.t("Provisions mensuelles")},
       {"lignes_html", m.lignes.empty() ? json(nullptr) : json(std::string(REPERE_LIGNES))},
       {"annee", m.annee},
       {"mois", m.mois},
       {"libelle_mois", cle_mois(m.annee, m.mois)},
       {"est_apercu", m.est_apercu},
       {"mois_disponibles", disponibles},
       {"totaux_par_type", par_type},
       {"url_export", url_for("provisions_export_xlsx", q)},
       {"url_imputation", url_for("provisions_export_imputation_xlsx", q)}});
  if (!m.lignes.empty()) r.body = page_avec_provisions(r.body, m.lignes, libelles);
  return r;
}

// The shared look of both workbooks' header row and cells.
struct Styles {
  xlsx::Style entete, cellule;
};
// Styles are registered once per workbook and reused for each cell. They belong to the workbook
// passed in, so call this again for another one.
Styles styles(xlsx::Classeur& c) {
  return {c.style(xlsx::style_entete_rh()), c.style(xlsx::style_cellule_rh())};
}
// Taking each heading with its width keeps the two lists handed to feuille_avec_entetes the same
// length and in the same order. Callers write their cells by column index, so moving a heading
// means renumbering the cells too.
xlsx::Feuille& feuille_provisions(xlsx::Classeur& c, const Styles& st, const std::string& titre,
                                  const std::vector<std::pair<std::string, double>>& colonnes) {
  std::vector<std::string> noms;
  std::vector<double> largeurs;
  for (auto& [nom, largeur] : colonnes) {
    noms.push_back(nom);
    largeurs.push_back(largeur);
  }
  return xlsx::feuille_avec_entetes(c, titre, noms, largeurs, st.entete, 30);
}

Response provisions_export_xlsx(Request& rq) {
  auto annee = parametre_entier(rq.args, "annee"), mois = parametre_entier(rq.args, "mois");
  // Unlike the screen, an export has no default month: if either value is missing, zero or out of
  // range it stops with a 400, before any query or audit row.
  if (!annee || !mois) return texte(rq.t("Paramètres annee et mois requis."), 400);
  db::Session& s = rq.db();
  auto m = mois_provisions(s, annee, mois);
  xlsx::Classeur c(true);  // one sheet, written top to bottom
  auto st = styles(c);
  auto& f = feuille_provisions(c, st, "Provisions",
                               {{"Matricule", 14},
                                {"Nom et prénoms", 30},
                                {"Type de contrat", 14},
                                {"Type de provision", 22},
                                {"Ancienneté (années)", 16},
                                {"Base de calcul", 16},
                                {"Montant cumulé", 16},
                                {"Mouvement du mois", 16}});
  // Row 0 holds the headings, so data starts at 1. Rows are written in increasing order, as the
  // workbook's top-to-bottom mode expects.
  int r = 1;
  for (auto& l : m.lignes) {
    f.texte_ou_vide(r, 0, l.matricule, st.cellule);
    f.texte_ou_vide(r, 1, l.prenom_nom, st.cellule);
    f.texte_ou_vide(r, 2, l.type_contrat, st.cellule);
    f.texte_ou_vide(r, 3, libelle_type(l.type_provision), st.cellule);
    // Numbers stay numeric cells so that the sheet can compute with them. A missing value still
    // writes an empty styled cell, which keeps the row's look unbroken.
    if (l.anciennete_annees)
      f.nombre(r, 4, std::round(*l.anciennete_annees * 100) / 100, st.cellule);
    else
      f.vide(r, 4, st.cellule);
    if (l.base_calcul)
      f.nombre(r, 5, *l.base_calcul, st.cellule);
    else
      f.vide(r, 5, st.cellule);
    f.nombre(r, 6, l.montant_cumule, st.cellule);
    f.nombre(r, 7, l.mouvement_du_mois, st.cellule);
    ++r;
  }
  // The file is built before the audit row is added, so a failure while building it leaves no
  // trace of an export that never took place.
  std::string octets = c.octets();
  const std::string cle = cle_mois(*annee, *mois);
  log_action(s, "export_provisions_xlsx", "provisions", "",
             cle + ", " + std::to_string(m.lignes.size()) + " ligne(s)");
  // The export changes no provision; this commit is for the audit row.
  s.commit();
  return telechargement(std::move(octets), "Provisions_" + cle + ".xlsx", xlsx::TYPE_MIME_XLSX);
}

// One share of a provision row's movement: a timesheet row's hours over the month's.
struct Part {
  std::string bailleur, projet, ligne;
  // A fraction of 1, not a percentage: 0.25 stands for a quarter of the hours.
  double part = 1.0;
};

// Each employee's timesheet rows of the month with their hours (rows of no hours
// left out), in the timesheet's row order, read in one statement.
std::map<std::int64_t, std::vector<Part>> parts_par_employe(db::Session& s, int annee, int mois) {
  // Hours are gathered first because a share needs the employee's total, known only once all of
  // that employee's rows are read.
  std::map<std::int64_t, std::vector<std::pair<Part, double>>> heures;
  // The outer joins keep a timesheet row that has no entry, project or budget line, with empty
  // codes or 0 hours. The project code is reached through the budget line, not through the row's
  // own project. Grouping by r.id keeps two rows with the same codes apart, so each gives its own
  // share.
  for (auto& r :
       s.lignes("SELECT t.employee_id, r.id, COALESCE(fp.code, ''), COALESCE(pc.code, ''), "
                "COALESCE(bl.code, ''), COALESCE(SUM(e.heures), 0) "
                "FROM timesheets t JOIN timesheet_rows r ON r.timesheet_id = t.id "
                "LEFT JOIN timesheet_entries e ON e.row_id = r.id "
                "LEFT JOIN timesheet_projects fp ON fp.id = r.project_id "
                "LEFT JOIN timesheet_budget_lines bl ON bl.id = r.budget_line_id "
                "LEFT JOIN timesheet_project_codes pc ON pc.id = bl.project_id "
                "WHERE t.annee = ? AND t.mois = ? "
                "GROUP BY t.employee_id, r.id, fp.code, pc.code, bl.code ORDER BY t.employee_id, r.id",
                {annee, mois})) {
    const double h = r[5].est_nul() ? 0.0 : r[5].en_reel();
    // An employee whose rows are all dropped here is missing from the result, which the split
    // export treats like having no timesheet.
    if (h <= 0) continue;
    heures[r[0].en_entier()].push_back({Part{r[2].en_texte(), r[3].en_texte(), r[4].en_texte(), 0.0}, h});
  }
  std::map<std::int64_t, std::vector<Part>> r;
  for (auto& [id, lignes] : heures) {
    double total = 0.0;
    for (auto& [p, h] : lignes) total += h;
    if (total <= 0) continue;
    // Rows of 120 and 40 hours total 160 and give shares of 0.75 and 0.25. An employee's shares
    // add up to 1, apart from floating-point rounding.
    for (auto& [p, h] : lignes) {
      Part x = p;
      x.part = h / total;
      r[id].push_back(std::move(x));
    }
  }
  return r;
}

// Joins the month's provisions with the timesheet shares by employee id: each provision row yields
// one line per share, so an employee with two provision types and three timesheet rows gives six
// lines.
Response provisions_export_imputation_xlsx(Request& rq) {
  auto annee = parametre_entier(rq.args, "annee"), mois = parametre_entier(rq.args, "mois");
  if (!annee || !mois) return texte(rq.t("Paramètres annee et mois requis."), 400);
  db::Session& s = rq.db();
  auto m = mois_provisions(s, annee, mois);
  const auto parts = parts_par_employe(s, *annee, *mois);
  // Without hours the provision stays due in full; only its split is missing.
  const std::vector<Part> non_ventile{{"", "", "Non ventilé (aucun timesheet saisi)", 1.0}};
  xlsx::Classeur c(true);  // one sheet, written top to bottom
  auto st = styles(c);
  auto& f = feuille_provisions(c, st, "Imputation bailleurs",
                               {{"Matricule", 14},
                                {"Nom et prénoms", 30},
                                {"Type de provision", 22},
                                {"Bailleur", 14},
                                {"Projet", 14},
                                {"Ligne budgétaire (DRL)", 20},
                                {"% du temps", 12},
                                {"Mouvement du mois (total)", 20},
                                {"Montant imputé", 16}});
  int r = 1;
  for (auto& l : m.lignes) {
    // Only the month's movement is split, never the cumulative amount, so a row without movement
    // has nothing to charge to a funder.
    if (l.mouvement_du_mois == 0.0) continue;
    auto it = parts.find(l.employee_id);
    // Both branches are const vectors, so the loop binds to the existing one without copying it.
    // The fallback has a single share of 1.0, which charges the whole movement to the unallocated
    // line.
    for (auto& p : it == parts.end() ? non_ventile : it->second) {
      f.texte_ou_vide(r, 0, l.matricule, st.cellule);
      f.texte_ou_vide(r, 1, l.prenom_nom, st.cellule);
      f.texte_ou_vide(r, 2, libelle_type(l.type_provision), st.cellule);
      f.texte_ou_vide(r, 3, p.bailleur, st.cellule);
      f.texte_ou_vide(r, 4, p.projet, st.cellule);
      f.texte_ou_vide(r, 5, p.ligne, st.cellule);
      // Shown as a percentage with one decimal: a third becomes 333.33, then 333, then 33.3.
      f.nombre(r, 6, std::round(p.part * 1000.0) / 10.0, st.cellule);
      // The full movement is repeated on each of the row's shares; adding up this column would
      // count it several times, and the amounts charged are in the next one.
      f.nombre(r, 7, l.mouvement_du_mois, st.cellule);
      // The amount uses the exact share, not the displayed percentage: a third of 100000 gives
      // about 33333, where 33.3 % would give 33300.
      f.nombre(r, 8, r0(l.mouvement_du_mois * p.part), st.cellule);
      ++r;
    }
  }
  std::string octets = c.octets();
  const std::string cle = cle_mois(*annee, *mois);
  log_action(s, "export_provisions_imputation_xlsx", "provisions", "", cle);
  s.commit();
  return telechargement(std::move(octets), "Provisions_imputation_bailleurs_" + cle + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

}  // namespace

// All three pages ask for read access to the provisions module, as does the menu entry. The names
// given to url_for and to the menu are those of the handlers, so renaming a handler means changing
// these strings too.
void enregistrer_routes_provisions(App& app) {
  auto m = app.module("provisions");
  m.get("/provisions", EP(provisions_view), {module_required("provisions", "lecture")});
  m.get("/provisions/export.xlsx", EP(provisions_export_xlsx), {module_required("provisions", "lecture")});
  m.get("/provisions/imputation.xlsx", EP(provisions_export_imputation_xlsx),
        {module_required("provisions", "lecture")});
  ajouter_entree_menu({"paie", "Provisions", "provisions_view", "archive", "provisions", "lecture", {}, 60});
}

}  // namespace solvenar
