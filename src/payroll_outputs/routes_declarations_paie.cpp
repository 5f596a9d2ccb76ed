/*
 * Serves payroll declarations and statements as downloads: exports of one pay period, statements
 * of one employee, the yearly Article 29 document, and the pages that link to them. A download
 * handler loads its data, builds the whole document in memory, writes an audit entry, commits,
 * then sends the bytes, so a failure while building leaves no entry. Employee statements have two
 * entrances, by employee id for payroll managers and through the signed-in account for employees,
 * and both end in the same builders. Years follow one rule throughout the listings and the yearly
 * filter: a period belongs to the year of its end date.
 */
#include "payroll_outputs/routes_declarations_paie.h"

#include <map>
#include <set>
#include <variant>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pdf_entete.h"
#include "core/travaux_lourds.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "hr/fiche_employe_extensions.h"
#include "hr/personnel_records.h"
#include "payroll/periodes_paie.h"
#include "payroll/prets.h"
#include "payroll_outputs/declaration_art29.h"
#include "payroll_outputs/declarations_periode.h"
#include "payroll_outputs/pdf_releve_its.h"
#include "payroll_outputs/pdf_virement_bancaire.h"
#include "payroll_outputs/virement_fichier.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

Response declaration_inps_csv(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  if (!period) return not_found();
  // The CSV and the salary workbook read their lines through the same function, so a change there
  // reaches both exports.
  std::string octets = ecrire_declaration_inps_csv(lignes_etat_periode(s, period_id));
  log_action(rq, "export_declaration_inps", "period", std::to_string(period_id));
  s.commit();
  // The name comes from the end date: a period running from 26 December to 25 January is filed
  // under January.
  return telechargement(std::move(octets), "Declaration_INPS_" + mois_annee(period->date_fin) + ".csv",
                        "text/csv");
}

Response etat_salaires_xlsx(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  if (!period) return not_found();
  std::string octets =
      ecrire_etat_salaires_xlsx(lignes_etat_periode(s, period_id), *period, _org_pdf_params(s).nom);
  // Logged only once the workbook exists; the commit that follows is what keeps the entry, since
  // the export changes no payroll data.
  log_action(rq, "export_etat_salaires_xlsx", "period", std::to_string(period_id));
  s.commit();
  return telechargement(std::move(octets), "Etat_salaires_" + mois_annee(period->date_fin) + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

// ---------------------------------------------------------------- transfer statement
Response virement_bancaire_pdf(Request& rq, std::int64_t period_id) {
  // Lines are gathered, filtered, sorted by matricule and only then split by bank. The order
  // matters, because the groups are filled by appending and are not sorted again.
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  if (!period) return not_found();
  // Bank names are encrypted: grouped here, never in SQL.
  auto analyse = _analyser_lignes_virement(s, *period);
  std::vector<ElementVirement> lignes;
  // Lines the analysis excluded are printed too; the only filter here is a net pay above zero. An
  // excluded line with a net of 150000 appears in the statement, while a valid line with a net of
  // 0 does not.
  for (auto* liste : {&analyse.valides, &analyse.exclues})
    for (auto& e : *liste)
      if (e.line.net_a_payer > 0) lignes.push_back(e);
  // Sorting before grouping gives each bank, and the group without a bank, its employees in
  // matricule order.
  lignes = _trier_par_matricule(
      std::move(lignes), [](const ElementVirement& e) -> const std::string& { return e.employee.matricule; });
  std::map<std::string, std::vector<LigneVirementPdf>> banques;  // byte order of UTF-8 = code-point order
  std::vector<LigneVirementPdf> sans_banque;
  for (auto& e : lignes) {
    LigneVirementPdf l{e.employee.matricule, e.employee.prenom_nom, e.employee.numero_compte_bancaire.texte(),
                       e.line.net_a_payer};
    // Trimming comes before the empty test, so a name made of blanks counts as missing. Names that
    // still differ after trimming form separate groups, as the map compares them exactly.
    const std::string banque = rogner_unicode(e.employee.nom_banque.texte());
    (banque.empty() ? sans_banque : banques[banque]).push_back(std::move(l));
  }
  GroupesParBanque groupes(banques.begin(), banques.end());
  // Appended after the map has been copied, so this group comes last wherever its label would
  // sort, and it is left out when each line has a bank.
  if (!sans_banque.empty()) groupes.emplace_back(BANQUE_NON_RENSEIGNEE, std::move(sans_banque));
  auto org = _org_pdf_params(s);
  std::string pdf = build_virement_bancaire_pdf(org.nom, org.logo, *period, groupes, &org.organisation);
  log_action(rq, "export_virement_bancaire", "period", std::to_string(period_id));
  s.commit();
  return telechargement(std::move(pdf), "Virement_bancaire_" + mois_annee(period->date_fin) + ".pdf",
                        "application/pdf");
}

// ---------------------------------------------------------------- employee statements
// Years of the ends of the periods (of the employee's lines, or of all), with this year, newest first.
json annees_de(db::Session& s, std::optional<std::int64_t> employee_id) {
  // Starting from the current year means the list is never empty, even for an employee without
  // payroll lines. The set removes duplicates and sorts downwards: in 2025, periods ending in June
  // 2023, December 2023 and December 2022 give 2025, 2023, 2022.
  std::set<int, std::greater<>> annees{static_cast<int>(aujourdhui().year())};
  // DISTINCT works on full dates, so twelve monthly periods still return twelve rows for one year;
  // the set reduces them to one.
  auto lignes = employee_id ? s.lignes(
                                  "SELECT DISTINCT p.date_fin FROM payroll_periods p JOIN payroll_lines l ON "
                                  "l.period_id = p.id WHERE l.employee_id = ?",
                                  {*employee_id})
                            : s.lignes("SELECT DISTINCT date_fin FROM payroll_periods");
  // Relies on the date text beginning with a four-digit year. stoi throws when the text does not
  // start with a number, as with an empty date.
  for (auto& r : lignes) annees.insert(std::stoi(r[0].en_texte().substr(0, 4)));
  json j = json::array();
  for (int a : annees) j.push_back(a);
  return j;
}

// Returns each line paired with its period, oldest period first. Without a year the whole history
// is returned, which the INPS statement uses; the ITS statement passes one.
LignesAvecPeriode lignes_employe(db::Session& s, std::int64_t employee_id, std::optional<int> annee) {
  std::string condition = "employee_id = ?";
  std::vector<db::Param> params{employee_id};
  if (annee) {
    // Only the lines of periods ending in that year are read and decrypted.
    condition += " AND period_id IN (SELECT id FROM payroll_periods WHERE date_fin >= ? AND date_fin <= ?)";
    // Both bounds are inclusive and apply to the end date, matching the years offered by
    // annees_de: a period from 26 December 2023 to 25 January 2024 counts in 2024. These values
    // must be added after the employee id, in the order of the placeholders.
    params.emplace_back(Date{std::chrono::year{*annee} / 1 / 1});
    params.emplace_back(Date{std::chrono::year{*annee} / 12 / 31});
  }
  auto lignes = s.query<PayrollLine>().where(condition, params).all();
  // The periods are fetched in one query and looked up by id, instead of one query per line. This
  // query ignores the year, so it may load periods that no selected line refers to; they are
  // simply not used.
  std::map<std::int64_t, PayrollPeriod> periodes;
  for (auto& p :
       s.query<PayrollPeriod>()
           .where("id IN (SELECT period_id FROM payroll_lines WHERE employee_id = ?)", {employee_id})
           .all())
    periodes.emplace(p.id, std::move(p));
  LignesAvecPeriode r;
  for (auto& l : lignes) {
    auto it = periodes.find(l.period_id);
    // A line whose period was not loaded is left out of the result, since it would have no dates
    // to sort or print by.
    if (it == periodes.end()) continue;
    // The period is copied because several lines may share it, while the line can be moved since
    // lignes is not read again.
    r.emplace_back(it->second, std::move(l));
  }
  // The line id settles equal start dates, so two lines of the same period come out in the same
  // order on each run.
  std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
    return a.first.date_debut != b.first.date_debut ? a.first.date_debut < b.first.date_debut
                                                    : a.second.id < b.second.id;
  });
  return r;
}

// Shared by the manager and self-service routes; the action text is what tells the two apart in
// the audit log. The caller has already settled which employee may be shown.
Response releve_inps(Request& rq, const Employee& e, const char* action) {
  db::Session& s = rq.db();
  auto org = _org_pdf_params(s);
  std::string pdf =
      build_releve_inps_pdf(org.nom, org.logo, e, lignes_employe(s, e.id, std::nullopt), &org.organisation);
  log_action(rq, action, "employee", e.matricule);
  s.commit();
  return telechargement(std::move(pdf), "Releve_INPS_" + nom_de_fichier_sans_reserves(e.matricule) + ".pdf",
                        "application/pdf");
}

// The year must already be checked by the caller: both routes refuse values outside 1900 to 2100
// before narrowing it to int. The audit entry records the year along with the matricule.
Response releve_its(Request& rq, const Employee& e, int annee, const char* action) {
  db::Session& s = rq.db();
  auto org = _org_pdf_params(s);
  std::string pdf =
      build_releve_its_pdf(org.nom, org.logo, e, annee, lignes_employe(s, e.id, annee), &org.organisation);
  log_action(rq, action, "employee", e.matricule, std::to_string(annee));
  s.commit();
  return telechargement(
      std::move(pdf),
      "Releve_ITS_" + nom_de_fichier_sans_reserves(e.matricule) + "_" + std::to_string(annee) + ".pdf",
      "application/pdf");
}

// Builds the page of yearly links for either audience; the page, the PDF endpoint and the
// personnel flag must be chosen together.
Response choix_annee(Request& rq, const Employee& e, const std::string& page, const std::string& endpoint_pdf,
                     bool personnel) {
  json annees = json::array();
  for (auto& a : annees_de(rq.db(), e.id)) {
    std::vector<std::pair<std::string, std::string>> params{{"annee", std::to_string(a.get<int>())}};
    // The manager route needs the employee in its path, so employee 7 and year 2024 lead to
    // /employes/7/releve-its/2024.pdf. The self-service route has no such parameter and gets the
    // year alone.
    if (!personnel) params.emplace_back("emp_id", std::to_string(e.id));
    annees.push_back({{"annee", a}, {"url", url_for(endpoint_pdf, params)}});
  }
  return rq.render(page,
                   {{"titre", rq.t("Relevé ITS")},
                    {"employee", {{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}}},
                    {"annees", annees}});
}

// The employee id is taken as given from the path; access rests on the payroll management guard
// set at registration.
Response employee_releve_inps_pdf(Request& rq, std::int64_t emp_id) {
  auto e = rq.db().find<Employee>(emp_id);
  if (!e) return not_found();
  return releve_inps(rq, *e, "export_releve_inps_pdf");
}
Response employee_releve_its_view(Request& rq, std::int64_t emp_id) {
  auto e = rq.db().find<Employee>(emp_id);
  if (!e) return not_found();
  return choix_annee(rq, *e, "payroll_outputs/employee_releve_its.html", "employee_releve_its_pdf", false);
}
Response employee_releve_its_pdf(Request& rq, std::int64_t emp_id, std::int64_t annee) {
  auto e = rq.db().find<Employee>(emp_id);
  // The range test runs on the 64-bit value, before the cast, so a huge number cannot wrap into a
  // plausible year. A year inside the range but without lines is not refused here.
  if (!e || annee < 1900 || annee > 2100) return not_found();
  return releve_its(rq, *e, static_cast<int>(annee), "export_releve_its_pdf");
}

// The employee of the signed-in account; the pages take no employee id.
std::variant<Employee, Response> employe_du_compte(Request& rq) {
  const auto* c = compte_connecte(rq);
  // Stays empty in three cases that end in the same refusal: no signed-in account, an account
  // without an employee id, and an id that finds no employee.
  std::optional<Employee> e;
  if (c && c->employee_id) e = rq.db().find<Employee>(*c->employee_id);
  if (!e)
    return rq.refuse("danger", rq.t("Ce compte n'est relié à aucune fiche employé."), url_for("dashboard"));
  return *e;
}
Response mon_releve_inps_pdf(Request& rq) {
  auto e = employe_du_compte(rq);
  // The variant holds either the employee or a ready answer, so this test must come before
  // std::get, which would throw on the wrong alternative.
  if (auto* r = std::get_if<Response>(&e)) return std::move(*r);
  return releve_inps(rq, std::get<Employee>(e), "export_releve_inps_pdf_self_service");
}
Response mes_releve_its_view(Request& rq) {
  auto e = employe_du_compte(rq);
  if (auto* r = std::get_if<Response>(&e)) return std::move(*r);
  // Passing true keeps the employee id out of the links, as the PDF route finds the employee again
  // from the account.
  return choix_annee(rq, std::get<Employee>(e), "payroll_outputs/mon_releve_its.html", "mon_releve_its_pdf",
                     true);
}
Response mon_releve_its_pdf(Request& rq, std::int64_t annee) {
  // The account is resolved before the year is checked, so an unlinked account gets the refusal
  // message even when the year is out of range.
  auto e = employe_du_compte(rq);
  if (auto* r = std::get_if<Response>(&e)) return std::move(*r);
  if (annee < 1900 || annee > 2100) return not_found();
  return releve_its(rq, std::get<Employee>(e), static_cast<int>(annee), "export_releve_its_pdf_self_service");
}

// ---------------------------------------------------------------- Article 29
json vue_org(const Organisation& o) {
  // Missing optional fields become empty strings, so the pages receive text and never null.
  return {{"nom", o.nom}, {"nif", o.nif.value_or("")}, {"adresse", o.adresse.value_or("")}};
}

Response declaration_art29_view(Request& rq) {
  db::Session& s = rq.db();
  json annees = json::array();
  // Without an employee, the years come from the pay periods themselves, whether or not they have
  // lines, plus the current year.
  for (auto& a : annees_de(s, std::nullopt))
    annees.push_back(
        {{"annee", a}, {"url", url_for("declaration_art29_pdf", {{"annee", std::to_string(a.get<int>())}})}});
  return rq.render("payroll_outputs/declaration_art29.html", {{"titre", rq.t("Déclaration Article 29")},
                                                              {"annees", annees},
                                                              {"org", vue_org(Organisation::get(s))}});
}

Response declaration_art29_pdf(Request& rq, std::int64_t annee) {
  // Refused before the database is touched, and before the cast to int.
  if (annee < 1900 || annee > 2100) return not_found();
  db::Session& s = rq.db();
  auto lignes = lignes_declaration_art29(s, static_cast<int>(annee));
  auto org = _org_pdf_params(s);
  std::string pdf =
      build_declaration_art29_pdf(org.nom, org.logo, static_cast<int>(annee), &org.organisation, lignes);
  // The number of lines goes into the audit entry, which keeps a trace of how much the document
  // covered.
  log_action(rq, "export_declaration_art29", "annee", std::to_string(annee),
             std::to_string(lignes.size()) + " employe(s)");
  s.commit();
  return telechargement(std::move(pdf), "Declaration_Art29_" + std::to_string(annee) + ".pdf",
                        "application/pdf");
}

// ---------------------------------------------------------------- periodic reports
Response rapports_periodiques_view(Request& rq) {
  db::Session& s = rq.db();
  json annees = json::array();
  for (auto& a : annees_de(s, std::nullopt))
    annees.push_back(
        {{"annee", a}, {"url", url_for("declaration_art29_pdf", {{"annee", std::to_string(a.get<int>())}})}});
  json periodes = json::array();
  // Newest start first; the id decides between periods that start on the same day.
  for (auto& p : s.query<PayrollPeriod>().order_by("date_debut DESC, id DESC").all()) {
    const std::string id = std::to_string(p.id);
    periodes.push_back({{"id", p.id},
                        {"libelle", date_fr(p.date_debut) + " – " + date_fr(p.date_fin)},
                        {"type_periode", p.type_periode},
                        {"url_virement_pdf", url_for("virement_bancaire_pdf", {{"period_id", id}})},
                        {"url_inps_csv", url_for("declaration_inps_csv", {{"period_id", id}})},
                        {"url_etat_xlsx", url_for("etat_salaires_xlsx", {{"period_id", id}})}});
  }
  // Today's date is passed to the loan listing, and the balances shown further down come from its
  // result.
  auto liste = liste_prets(s, aujourdhui());
  // Reorders the list by employee name, then newest grant first: loans of one person granted in
  // January and June show June on top. Names compare byte by byte, so accented capitals come after
  // Z. Loans equal on both keep the order they arrived in.
  std::stable_sort(liste.lignes.begin(), liste.lignes.end(), [](const LignePret& a, const LignePret& b) {
    if (a.prenom_nom != b.prenom_nom) return a.prenom_nom < b.prenom_nom;
    return a.loan.date_octroi > b.loan.date_octroi;
  });
  json prets = json::array();
  for (auto& l : liste.lignes)
    prets.push_back({{"id", l.loan.id},
                     {"matricule", l.matricule},
                     {"prenom_nom", l.prenom_nom},
                     {"type_pret", l.loan.type_pret},
                     {"montant", pdf::fmt(static_cast<double>(l.loan.montant))},
                     {"date_octroi", date_fr(l.loan.date_octroi)},
                     {"statut", l.loan.statut},
                     {"solde", pdf::fmt(l.solde)}});
  const auto org = Organisation::get(s);
  return rq.render("payroll_outputs/rapports_periodiques.html",
                   {{"titre", rq.t("Rapports périodiques")},
                    {"url_art29", url_for("declaration_art29_view")},
                    {"annees", annees},
                    {"periodes", periodes},
                    {"org", vue_org(org)},
                    {"prets", prets},
                    {"email_pret", _email_pret(org)},
                    {"mois_courant", static_cast<unsigned>(aujourdhui().month())}});
}
}  // namespace

// Handlers are also named by string in url_for calls and menu entries, so a renamed handler must
// be changed there as well.
void enregistrer_routes_declarations_paie(App& app) {
  auto m = app.module("routes_declarations_paie");
  // Builds a new guard list for each route: signed in first, then payroll at management level.
  auto gestion = [] { return std::vector<Guard>{login_required(), module_required("paie", "gestion")}; };
  m.get("/periodes/<int:period_id>/declaration-inps.csv", EP(declaration_inps_csv), gestion());
  // The workbook, the transfer statement and the Article 29 PDF go through travail_lourd; the CSV
  // and the statements of a single employee are served directly.
  m.get("/periodes/<int:period_id>/etat-salaires.xlsx", travail_lourd(EP(etat_salaires_xlsx)), gestion());
  m.get("/periodes/<int:period_id>/virement-bancaire.pdf", travail_lourd(EP(virement_bancaire_pdf)),
        gestion());
  // Reading level is enough for this page, but the period exports and Article 29 documents it
  // links to ask for management level.
  m.get("/rapports-periodiques", EP(rapports_periodiques_view),
        {login_required(), module_required("paie", "lecture")});
  m.get("/declarations/art29", EP(declaration_art29_view), gestion());
  m.get("/declarations/art29/<int:annee>.pdf", travail_lourd(EP(declaration_art29_pdf)), gestion());
  m.get("/employes/<int:emp_id>/releve-inps.pdf", EP(employee_releve_inps_pdf), gestion());
  m.get("/employes/<int:emp_id>/releve-its", EP(employee_releve_its_view), gestion());
  m.get("/employes/<int:emp_id>/releve-its/<int:annee>.pdf", EP(employee_releve_its_pdf), gestion());
  // The self-service routes have no payroll guard. Their paths carry no employee id, and the
  // handlers take the employee from the account, which is what limits them to one's own
  // statements.
  m.get("/mon-releve-inps.pdf", EP(mon_releve_inps_pdf), {login_required()}).ouverte_a({"employe_timesheet"});
  m.get("/mon-releve-its", EP(mes_releve_its_view), {login_required()}).ouverte_a({"employe_timesheet"});
  m.get("/mon-releve-its/<int:annee>.pdf", EP(mon_releve_its_pdf), {login_required()})
      .ouverte_a({"employe_timesheet"});
  // Repeats the module and level of the page's own guard; the two must be changed together.
  ajouter_entree_menu({"declarations",
                       "Rapports périodiques",
                       "rapports_periodiques_view",
                       "file-text",
                       "paie",
                       "lecture",
                       {},
                       10});
  // The module is left empty here, as the route behind this entry checks only the login, and the
  // role matches the one given to ouverte_a.
  ajouter_entree_menu({"mon_espace",
                       "Mes relevés ITS",
                       "mes_releve_its_view",
                       "file-text",
                       "",
                       "lecture",
                       {"employe_timesheet"},
                       40});
  // The employee's statements, linked from the dossier.
  fiche_employe::ajouter(
      {.vue = [](Request&, db::Session&, const Employee* e, const FormulaireEmploye*, nlohmann::json& vue) {
        // Without an employee there is no id to build links from, so neither key is set and the
        // view must cope with their absence.
        if (!e) return;
        vue["url_releve_inps"] = url_for("employee_releve_inps_pdf", {{"emp_id", std::to_string(e->id)}});
        vue["url_releve_its"] = url_for("employee_releve_its_view", {{"emp_id", std::to_string(e->id)}});
      }});
}

}  // namespace solvenar
