// Payslips leaving the system: the staff download, the employee's own list and download, the ZIP
// of a period, the archive of closed periods and the mailing. Every payslip is built again from
// the stored pay line; nothing is stored but one audit row per request.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/chiffrement.h"
#include "core/commun/nombres.h"
#include "core/commun/parallele.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/devises.h"
#include "core/email.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/idempotence.h"
#include "core/log.h"
#include "core/pdf_entete.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "core/zip_ecriture.h"
#include "hr/employes_formulaire.h"
#include "hr/fichiers_employes.h"
#include "payroll/entrees_paie.h"
#include "payroll/periodes_paie.h"
#include "payroll/routes_payroll.h"

namespace solvenar {

using pdf::bulletin::Conversion;
using pdf::bulletin::EntreesBulletin;
using pdf::bulletin::LigneLibreBulletin;
using pdf::bulletin::Montants;

// ---------------------------------------------------------------- resolvers

std::optional<std::string> _photo_bytes(const Employee& employee) {
  if (!employee.photo_filename || employee.photo_filename->empty()) return std::nullopt;
  return lire_upload(DOSSIER_PHOTOS, *employee.photo_filename);
}

std::pair<std::string, std::vector<Conversion>> _devise_et_conversions_bulletin(
    db::Session& s, const PayrollPeriod& periode, const Organisation* organisation) {
  std::pair<std::string, std::vector<Conversion>> r{"FCFA", {}};
  if (!organisation) return r;
  if (organisation->devise_principale_id) {
    if (auto c = s.find<Currency>(*organisation->devise_principale_id))
      r.first = c->symbole && !c->symbole->empty() ? *c->symbole : c->code;
  }
  const int annee = static_cast<int>(periode.date_fin.year());
  const int mois = static_cast<int>(static_cast<unsigned>(periode.date_fin.month()));
  for (const auto& id : {organisation->devise_conversion_1_id, organisation->devise_conversion_2_id}) {
    if (!id) continue;
    auto c = s.find<Currency>(*id);
    if (!c) continue;
    if (auto taux = resoudre_taux_mensuel(s, c->id, annee, mois))
      r.second.push_back({c->code, *taux, c->sens_taux});
  }
  return r;
}

namespace {

std::pair<double, double> indemnites_de(const std::vector<CategoryGrade>& grilles, const Employee& e) {
  if (!e.categorie || e.categorie->empty()) return {0.0, 0.0};
  for (const auto& g : grilles) {
    if (g.libelle == *e.categorie) return {g.ind_speciale_1982, g.ind_solidarite_1991};
  }
  return {0.0, 0.0};
}

// Year-to-date totals of the employees of `ids` (every employee when empty) for a period, read
// in one statement and summed here (the amounts are encrypted).
std::map<std::int64_t, Montants> cumuls_annuels_de(db::Session& s, const PayrollPeriod& p,
                                                   std::optional<std::int64_t> employee_id,
                                                   std::optional<std::int64_t> employes_de_periode) {
  const Date debut = p.date_fin.year() / std::chrono::January / 1;
  std::string sql =
      "SELECT l.employee_id, l.brut_periode, l.its_net, l.net_a_payer FROM payroll_lines l "
      "JOIN payroll_periods p ON p.id = l.period_id WHERE p.date_fin >= ? AND p.date_fin <= ?";
  std::vector<db::Param> params{debut, p.date_fin};
  if (employee_id) {
    sql += " AND l.employee_id = ?";
    params.emplace_back(static_cast<long long>(*employee_id));
  }
  if (employes_de_periode) {
    sql += " AND l.employee_id IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)";
    params.emplace_back(static_cast<long long>(*employes_de_periode));
  }
  std::vector<std::int64_t> employes;
  std::vector<std::optional<std::string>> jetons;
  for (auto& r : s.lignes(sql, params)) {
    employes.push_back(r[0].en_entier());
    for (int i = 1; i <= 3; ++i)
      jetons.push_back(r[i].est_nul() ? std::nullopt : std::optional<std::string>(r[i].en_texte()));
  }
  auto montants = chiffrement::decrypt_floats(jetons);
  std::map<std::int64_t, Montants> r;
  for (std::size_t i = 0; i < employes.size(); ++i) {
    auto& m = r[employes[i]];
    m["brut"] += montants[3 * i];
    m["its"] += montants[3 * i + 1];
    m["net"] += montants[3 * i + 2];
  }
  return r;
}

Montants cumuls_ou_zero(const std::map<std::int64_t, Montants>& tous, std::int64_t employee_id) {
  auto it = tous.find(employee_id);
  return it != tous.end() ? it->second : Montants{{"brut", 0.0}, {"its", 0.0}, {"net", 0.0}};
}

}  // namespace

std::pair<double, double> _indemnites_historiques_categorie(db::Session& s, const Employee& employee) {
  if (!employee.categorie || employee.categorie->empty()) return {0.0, 0.0};
  return indemnites_de(
      s.query<CategoryGrade>().where("libelle = ?", {*employee.categorie}).order_by("id").all(), employee);
}

std::map<std::string, bool, std::less<>> _statuts_deductibilite_its_configurables(db::Session& s) {
  std::map<std::string, bool, std::less<>> r{{"allocation_charge_famille", true},
                                             {"prime_exceptionnelle", false}};
  for (auto& rub : s.query<RubriquePaieConfig>()
                       .where("cle IN (?, ?)", {"allocation_charge_famille", "prime_exceptionnelle"})
                       .all()) {
    r[rub.cle] = !rub.deductible_its;
  }
  return r;
}

Montants _cumuls_annuels(db::Session& s, std::int64_t employee_id, const PayrollPeriod& period) {
  return cumuls_ou_zero(cumuls_annuels_de(s, period, employee_id, std::nullopt), employee_id);
}

// ---------------------------------------------------------------- assembly
namespace {

using json = nlohmann::json;

// What every payslip of one request shares.
struct Contexte {
  Montants rates;
  ParametresPdf org;
  std::map<std::string, bool, std::less<>> its;
  std::map<std::int64_t, bool> rubrique_soumise_its;
  std::vector<CategoryGrade> grilles;
  std::map<std::int64_t, std::pair<std::string, std::vector<Conversion>>> devises;  // by period
  bool logo_lisible = false;  // decoded once for all the payslips of the request

  const std::pair<std::string, std::vector<Conversion>>& devise(db::Session& s, const PayrollPeriod& p) {
    auto it = devises.find(p.id);
    if (it == devises.end())
      it = devises.emplace(p.id, _devise_et_conversions_bulletin(s, p, &org.organisation)).first;
    return it->second;
  }
};

Contexte contexte(db::Session& s) {
  Contexte c;
  for (const auto& [k, v] : get_config_rates(s)) c.rates.emplace(k, v);
  c.org = _org_pdf_params(s);
  c.logo_lisible = pdf::bulletin::logo_decodable(c.org.logo);
  c.its = _statuts_deductibilite_its_configurables(s);
  for (auto& r : s.query<RubriquePaieConfig>().all()) c.rubrique_soumise_its[r.id] = r.deductible_its;
  c.grilles = s.query<CategoryGrade>().order_by("id").all();
  return c;
}

EntreesBulletin entrees(db::Session& s, Contexte& c, const PayrollPeriod& p, const Employee& e,
                        const PayrollLine& l, const std::vector<LigneBulletinLibre>& libres,
                        Montants cumuls) {
  EntreesBulletin b;
  b.organisation_nom = c.org.nom;
  b.logo_path = c.org.logo;
  b.logo_lisible = c.logo_lisible;
  b.periode = p;
  b.employee = e;
  b.ligne = l;
  for (const auto& f : libres) {
    bool soumis = false;
    if (f.rubrique_id) {
      auto it = c.rubrique_soumise_its.find(*f.rubrique_id);
      soumis = it != c.rubrique_soumise_its.end() && it->second;
    }
    b.lignes_libres.push_back({f.libelle, f.montant, f.inclus_dans_brut_contractuel, soumis});
  }
  b.cumuls_annuels = std::move(cumuls);
  b.rates = c.rates;
  b.organisation = c.org.organisation;
  std::tie(b.ind_speciale_1982, b.ind_solidarite_1991) = indemnites_de(c.grilles, e);
  b.statuts_deductibilite_its = c.its;
  b.photo_bytes = _photo_bytes(e);
  const auto& [devise, conversions] = c.devise(s, p);
  b.devise_symbole = devise;
  b.conversions = conversions;
  return b;
}

// Builds payslips side by side on the machine's cores, at most 8 threads (the PDF layer serves
// any thread), in the order given; the first failure is raised once all threads are done.
std::vector<std::string> construire_tous(const std::vector<EntreesBulletin>& entrees) {
  std::vector<std::string> r(entrees.size());
  en_parallele(entrees.size(), 4, [&](std::size_t i) { r[i] = build_bulletin_pdf(entrees[i]); });
  return r;
}

std::vector<LigneBulletinLibre> libres_de(db::Session& s, std::int64_t line_id) {
  return s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {line_id}).order_by("cree_le, id").all();
}

// One payslip of a single download.
std::string bulletin_seul(db::Session& s, const PayrollPeriod& p, const Employee& e, const PayrollLine& l) {
  Contexte c = contexte(s);
  return build_bulletin_pdf(entrees(s, c, p, e, l, libres_de(s, l.id), _cumuls_annuels(s, e.id, p)));
}

// A period's lines with their employees, in matricule order.
struct LigneEmploye {
  PayrollLine ligne;
  Employee employe;
};
std::vector<LigneEmploye> lignes_de_periode(db::Session& s, std::int64_t period_id) {
  const auto employes = employes_des_lignes(s, period_id);
  std::vector<LigneEmploye> r;
  for (auto& l : s.query<PayrollLine>().where("period_id = ?", {period_id}).all()) {
    auto it = employes.find(l.employee_id);
    if (it != employes.end()) r.push_back({std::move(l), it->second});
  }
  return _trier_par_matricule(
      std::move(r), [](const LigneEmploye& x) -> const std::string& { return x.employe.matricule; });
}

std::map<std::int64_t, std::vector<LigneBulletinLibre>> libres_de_periode(db::Session& s,
                                                                          std::int64_t period_id) {
  std::map<std::int64_t, std::vector<LigneBulletinLibre>> r;
  for (auto& f :
       s.query<LigneBulletinLibre>()
           .where("payroll_line_id IN (SELECT id FROM payroll_lines WHERE period_id = ?)", {period_id})
           .order_by("cree_le, id")
           .all())
    r[f.payroll_line_id].push_back(std::move(f));
  return r;
}

std::string url_detail(std::int64_t period_id) {
  return url_for("period_detail", {{"period_id", std::to_string(period_id)}});
}

// ---------------------------------------------------------------- pages

Response bulletin_pdf(Request& rq, std::int64_t period_id, std::int64_t employee_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  auto e = s.find<Employee>(employee_id);
  if (!p || !e) return not_found();
  auto l =
      s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period_id, employee_id}).first();
  if (!l) return not_found();
  std::string pdf = bulletin_seul(s, *p, *e, *l);
  log_action(rq, "export_bulletin_pdf", "payroll_line", std::to_string(l->id));
  s.commit();
  return telechargement(std::move(pdf), pdf::bulletin::nom_fichier(e->matricule, p->date_fin),
                        "application/pdf");
}

Response mes_bulletins(Request& rq) {
  if (auto r = refus_sans_fiche(rq)) return *r;
  db::Session& s = rq.db();
  const std::int64_t employe = *compte_connecte(rq)->employee_id;
  std::map<std::int64_t, PayrollPeriod> periodes;
  for (auto& p : s.query<PayrollPeriod>()
                     .where("id IN (SELECT period_id FROM payroll_lines WHERE employee_id = ?)", {employe})
                     .all())
    periodes.emplace(p.id, std::move(p));
  std::vector<PayrollLine> lignes = s.query<PayrollLine>().where("employee_id = ?", {employe}).all();
  std::stable_sort(lignes.begin(), lignes.end(), [&](const PayrollLine& a, const PayrollLine& b) {
    return periodes[a.period_id].date_debut > periodes[b.period_id].date_debut;
  });
  json vue = json::array();
  for (const auto& l : lignes) {
    const auto& p = periodes[l.period_id];
    vue.push_back({{"id", l.id},
                   {"period",
                    {{"id", p.id},
                     {"mois", libelle_mois_fr(p.date_fin)},
                     {"date_debut", date_fr(p.date_debut)},
                     {"date_fin", date_fr(p.date_fin)},
                     {"statut", p.statut},
                     {"cloturee", p.statut == "cloture"}}},
                   {"net", pdf::fmt(l.net_a_payer)},
                   {"url_pdf", url_for("mon_bulletin_pdf", {{"period_id", std::to_string(p.id)}})}});
  }
  return rq.render("payroll/mes_bulletins.html", {{"titre", rq.t("Mes bulletins de paie")}, {"lignes", vue}});
}

Response mon_bulletin_pdf(Request& rq, std::int64_t period_id) {
  if (auto r = refus_sans_fiche(rq)) return *r;
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // The employee is the account's own, never one named by the request.
  auto e = s.find<Employee>(*compte_connecte(rq)->employee_id);
  if (!e) return not_found();
  auto l = s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period_id, e->id}).first();
  if (!l) return not_found();
  std::string pdf = bulletin_seul(s, *p, *e, *l);
  log_action(rq, "export_bulletin_pdf_self_service", "payroll_line", std::to_string(l->id));
  s.commit();
  return telechargement(std::move(pdf), pdf::bulletin::nom_fichier(e->matricule, p->date_fin),
                        "application/pdf");
}

Response bulletins_zip(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  auto lignes = lignes_de_periode(s, period_id);
  auto libres = libres_de_periode(s, period_id);
  auto cumuls = cumuls_annuels_de(s, *p, std::nullopt, period_id);
  Contexte c = contexte(s);
  std::vector<EntreesBulletin> a_construire;
  a_construire.reserve(lignes.size());
  for (const auto& x : lignes)
    a_construire.push_back(
        entrees(s, c, *p, x.employe, x.ligne, libres[x.ligne.id], cumuls_ou_zero(cumuls, x.employe.id)));
  auto pdfs = construire_tous(a_construire);
  std::vector<zip::Entree> entrees_zip;
  entrees_zip.reserve(lignes.size());
  for (std::size_t i = 0; i < lignes.size(); ++i)
    entrees_zip.push_back(
        {pdf::bulletin::nom_fichier(lignes[i].employe.matricule, p->date_fin), std::move(pdfs[i])});
  std::string archive = zip::archive(entrees_zip);
  log_action(rq, "export_bulletins_groupe", "period", std::to_string(p->id),
             fmt::format("{} bulletins", entrees_zip.size()));
  s.commit();
  return telechargement(std::move(archive), "Bulletins_" + mois_annee(p->date_fin) + ".zip",
                        "application/zip");
}

// "Bulletin_A7_08-2026.pdf" a second time becomes "Bulletin_A7_08-2026_2.pdf".
std::string nom_libre(std::set<std::string>& pris, const std::string& nom) {
  if (pris.insert(nom).second) return nom;
  const std::string base = nom.substr(0, nom.size() - 4);
  for (int i = 2;; ++i) {
    std::string autre = fmt::format("{}_{}.pdf", base, i);
    if (pris.insert(autre).second) return autre;
  }
}

Response bulletins_archives(Request& rq) {
  db::Session& s = rq.db();
  const std::string url_archives = url_for("bulletins_archives");
  if (rq.method != "POST") {
    json employes = json::array(), periodes = json::array(), nb = json::object();
    for (auto& r : s.lignes("SELECT id, matricule, prenom_nom FROM employees ORDER BY prenom_nom, id"))
      employes.push_back(
          {{"id", r[0].en_entier()}, {"prenom_nom", r[2].en_texte()}, {"matricule", r[1].en_texte()}});
    for (auto& r : s.lignes("SELECT period_id, COUNT(*) FROM payroll_lines WHERE period_id IN "
                            "(SELECT id FROM payroll_periods WHERE statut = 'cloture') GROUP BY period_id"))
      nb[r[0].en_texte()] = r[1].en_entier();
    for (auto& p : s.query<PayrollPeriod>()
                       .where("statut = ?", {"cloture"})
                       .order_by("date_debut DESC, id DESC")
                       .all()) {
      auto n = nb.value(std::to_string(p.id), 0);
      periodes.push_back({{"id", p.id},
                          {"mois", libelle_mois_fr(p.date_fin)},
                          {"date_debut", date_fr(p.date_debut)},
                          {"date_fin", date_fr(p.date_fin)},
                          {"type_periode", p.type_periode},
                          {"nb_bulletins", n}});
    }
    return rq.render("payroll/bulletins_archives.html", {{"titre", rq.t("Archives des bulletins")},
                                                         {"employees", employes},
                                                         {"periodes_cloturees", periodes},
                                                         {"nb_bulletins_par_periode", nb}});
  }

  // Read strictly: a value that is not an id or a date is refused by name, never a failure.
  const std::string texte_employe = rogner(rq.form.get("employee_id"));
  const std::string texte_debut = rogner(rq.form.get("debut")), texte_fin = rogner(rq.form.get("fin"));
  auto refus = [&](const char* libelle) {
    return rq.refuse("danger", remplir(rq.t("{champ} : valeur non reconnue."), {{"champ", rq.t(libelle)}}),
                     url_archives);
  };
  std::optional<long long> employe;
  std::optional<Date> debut, fin;
  if (!texte_employe.empty() && !(employe = lire_entier(texte_employe))) return refus("Employé");
  if (!texte_debut.empty() && !(debut = lire_date_iso(texte_debut))) return refus("Du");
  if (!texte_fin.empty() && !(fin = lire_date_iso(texte_fin))) return refus("Au");

  std::string condition = "statut = 'cloture'";
  std::vector<db::Param> params;
  if (debut) {
    condition += " AND date_debut >= ?";
    params.emplace_back(*debut);
  }
  if (fin) {
    condition += " AND date_fin <= ?";
    params.emplace_back(*fin);
  }
  std::map<std::int64_t, PayrollPeriod> periodes;
  for (auto& p : s.query<PayrollPeriod>().where(condition, params).all())
    periodes.emplace(p.id, std::move(p));
  std::vector<PayrollLine> lignes;
  if (!periodes.empty()) {
    std::string sous = "period_id IN (SELECT id FROM payroll_periods WHERE " + condition + ")";
    if (employe) {
      sous += " AND employee_id = ?";
      params.emplace_back(*employe);
    }
    lignes = s.query<PayrollLine>().where(sous, params).all();
  }
  if (lignes.empty()) {
    return rq.refuse("warning", rq.t("Aucun bulletin archivé trouvé pour ces critères."), url_archives);
  }
  std::stable_sort(lignes.begin(), lignes.end(), [&](const PayrollLine& a, const PayrollLine& b) {
    const auto &pa = periodes[a.period_id], &pb = periodes[b.period_id];
    return std::tie(pa.date_fin, pa.id, a.id) < std::tie(pb.date_fin, pb.id, b.id);
  });
  std::map<std::int64_t, Employee> employes;
  std::vector<std::int64_t> ids;
  for (const auto& l : lignes)
    if (employes.emplace(l.employee_id, Employee{}).second) ids.push_back(l.employee_id);
  std::vector<db::Param> p_employes;
  const auto par_employe = db::parmi(s.dialecte(), "id", ids, p_employes);
  for (auto& e : s.query<Employee>().where(par_employe, p_employes).all()) employes[e.id] = std::move(e);
  // Free lines and year-to-date totals read in bulk: one statement for all the lines, one per period.
  std::map<std::int64_t, std::vector<LigneBulletinLibre>> libres;
  {
    std::vector<std::int64_t> ids_lignes;
    for (const auto& l : lignes) ids_lignes.push_back(l.id);
    std::vector<db::Param> p_lignes;
    const auto par_ligne = db::parmi(s.dialecte(), "payroll_line_id", ids_lignes, p_lignes);
    for (auto& f : s.query<LigneBulletinLibre>().where(par_ligne, p_lignes).order_by("cree_le, id").all())
      libres[f.payroll_line_id].push_back(std::move(f));
  }
  std::map<std::int64_t, std::map<std::int64_t, Montants>> cumuls;  // by period, then employee
  for (const auto& l : lignes)
    if (!cumuls.contains(l.period_id))
      cumuls.emplace(l.period_id, cumuls_annuels_de(s, periodes[l.period_id], employe, l.period_id));

  Contexte c = contexte(s);
  std::set<std::string> pris;
  std::vector<EntreesBulletin> a_construire;
  std::vector<zip::Entree> entrees_zip;
  for (const auto& l : lignes) {
    const auto& p = periodes[l.period_id];
    const auto& e = employes[l.employee_id];
    a_construire.push_back(entrees(s, c, p, e, l, libres[l.id], cumuls_ou_zero(cumuls[l.period_id], e.id)));
    entrees_zip.push_back({nom_libre(pris, pdf::bulletin::nom_fichier(e.matricule, p.date_fin)), ""});
  }
  auto pdfs = construire_tous(a_construire);
  for (std::size_t i = 0; i < pdfs.size(); ++i) entrees_zip[i].contenu = std::move(pdfs[i]);
  std::string archive = zip::archive(entrees_zip);
  log_action(rq, "export_bulletins_archives", "bulk", "", fmt::format("{} bulletins", entrees_zip.size()));
  s.commit();
  return telechargement(std::move(archive), "Bulletins_archives.zip", "application/zip");
}

Response bulletins_envoyer_email(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  Organisation org = Organisation::get(s);
  if (!_email_pret(org)) {
    return rq.refuse(
        "danger",
        rq.t("Configuration email (SMTP) incomplète : renseignez-la dans Paramètres avant d'envoyer les "
             "bulletins."),
        url_detail(p->id));
  }
  auto lignes = lignes_de_periode(s, period_id);
  auto libres = libres_de_periode(s, period_id);
  auto cumuls = cumuls_annuels_de(s, *p, std::nullopt, period_id);
  Contexte c = contexte(s);
  const std::string mois = mois_annee(p->date_fin);

  // Only a plain address of the employee's own file, and one no other employee of this mailing
  // has: a payslip never reaches someone else's mailbox.
  std::map<std::string, int> usages;
  for (const auto& x : lignes) {
    std::string a = minuscules(rogner(x.employe.email.texte()));
    if (!a.empty()) ++usages[a];
  }
  std::vector<std::string> envoyes, echecs, sans_email;
  for (const auto& x : lignes) {
    const Employee& e = x.employe;
    const std::string adresse = rogner(e.email.texte());
    if (adresse.empty()) {
      sans_email.push_back(e.prenom_nom);
      continue;
    }
    if (!email_plausible(adresse) || e.email.illisible()) {
      echecs.push_back(e.prenom_nom + " (" + rq.t("adresse e-mail invalide") + ")");
      continue;
    }
    if (usages[minuscules(adresse)] > 1) {
      echecs.push_back(e.prenom_nom + " (" + rq.t("adresse e-mail partagée avec un autre employé") + ")");
      continue;
    }
    try {
      auto pdf =
          build_bulletin_pdf(entrees(s, c, *p, e, x.ligne, libres[x.ligne.id], cumuls_ou_zero(cumuls, e.id)));
      std::string corps = "Bonjour " + e.prenom_nom +
                          ",\n\nVeuillez trouver ci-joint votre bulletin de paie pour la "
                          "période " +
                          mois + ".\n\nCordialement,\n" + c.org.nom;
      _envoyer_bulletin_email(org, adresse, "Bulletin de paie " + mois + " - " + e.prenom_nom, corps, pdf,
                              pdf::bulletin::nom_fichier(e.matricule, p->date_fin));
      envoyes.push_back(e.prenom_nom);
    } catch (const std::exception& ex) {
      journal::app().warn("Bulletin non envoye (ligne {}) : {}", x.ligne.id, ex.what());
      echecs.push_back(e.prenom_nom + " (" + ex.what() + ")");
    }
  }
  log_action(rq, "envoi_bulletins_email", "period", std::to_string(p->id),
             fmt::format("{} envoye(s), {} echec(s), {} sans email", envoyes.size(), echecs.size(),
                         sans_email.size()));
  s.commit();

  if (!envoyes.empty())
    rq.flash("success", remplir(rq.t("{n} bulletin(s) envoyé(s) par email : {noms}."),
                                {{"n", std::to_string(envoyes.size())}, {"noms", joindre(envoyes, ", ")}}));
  if (!sans_email.empty())
    rq.flash("warning",
             remplir(rq.t("{n} employé(s) sans adresse email, non envoyé(s) : {noms}."),
                     {{"n", std::to_string(sans_email.size())}, {"noms", joindre(sans_email, ", ")}}));
  if (!echecs.empty())
    rq.flash("danger", remplir(rq.t("Échec d'envoi pour : {noms}."), {{"noms", joindre(echecs, ", ")}}));
  if (envoyes.empty() && sans_email.empty() && echecs.empty())
    rq.flash("warning", rq.t("Aucun bulletin à envoyer pour cette période."));
  return redirect(url_detail(p->id));
}

}  // namespace

void enregistrer_routes_payroll_bulletins(App& app) {
  auto m = app.module("routes_payroll");
  const auto gestion = std::vector<Guard>{login_required(), module_required("paie", "gestion")};
  m.get("/periodes/<int:period_id>/bulletin/<int:employee_id>.pdf", EP(bulletin_pdf), gestion);
  m.get("/mes-bulletins", EP(mes_bulletins), {login_required()}).ouverte_a({"employe_timesheet"});
  m.get("/mes-bulletins/<int:period_id>.pdf", EP(mon_bulletin_pdf), {login_required()})
      .ouverte_a({"employe_timesheet"});
  m.get("/periodes/<int:period_id>/bulletins.zip", EP(bulletins_zip), gestion);
  m.post("/periodes/<int:period_id>/envoyer-bulletins-email", action_unique(EP(bulletins_envoyer_email)),
         gestion);
  m.get_post("/bulletins-archives", EP(bulletins_archives), gestion);
  ajouter_entree_menu({"Archives des bulletins",
                       "bulletins_archives",
                       "archive",
                       "paie",
                       "gestion",
                       {},
                       rangs::menu::bulletins_archives});
  ajouter_entree_menu({"Mes bulletins de paie",
                       "mes_bulletins",
                       "file-text",
                       "",
                       "lecture",
                       {"employe_timesheet"},
                       rangs::menu::mes_bulletins});
}

}  // namespace solvenar
