// Payslips leaving the system: the staff download, the employee's own list and download, the ZIP
// of a period, the archive of closed periods and the mailing. Every payslip is built again from
// the stored pay line; nothing is stored but one audit row per request.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/idempotence.h"
#include "core/instantane_base.h"
#include "core/log.h"
#include "core/travaux_lourds.h"
#include "core/valeurs_templates.h"
#include "core/zip_ecriture.h"
#include "hr/employes_formulaire.h"
#include "payroll/bulletins.h"
#include "payroll/routes_payroll.h"

namespace solvenar {

namespace {

using json = nlohmann::json;

std::string url_detail(std::int64_t period_id) {
  return url_for("period_detail", {{"period_id", std::to_string(period_id)}});
}

// ---------------------------------------------------------------- pages

Response bulletin_pdf(Request& rq, std::int64_t period_id, std::int64_t employee_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  auto e = s.find<Employee>(employee_id);
  if (!p || !e) return not_found();
  // The line is looked up by the period and employee pair, so an employee who exists but has no
  // pay line in this period gets the same not-found answer as an unknown id.
  auto l =
      s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period_id, employee_id}).first();
  if (!l) return not_found();
  std::string pdf = bulletin_seul(s, *p, *e, *l);
  // The audit row is written once the payslip is built, so a build that throws leaves no trace of
  // an export. The commit comes before the response is returned.
  log_action(rq, "export_bulletin_pdf", "payroll_line", std::to_string(l->id));
  s.commit();
  return telechargement(std::move(pdf), pdf::bulletin::nom_fichier(e->matricule, p->date_fin),
                        "application/pdf");
}

Response mes_bulletins(Request& rq) {
  // This check has to run first: the next lines dereference the account and its employee_id
  // without testing them.
  if (auto r = refus_sans_fiche(rq)) return *r;
  db::Session& s = rq.db();
  const std::int64_t employe = *compte_connecte(rq)->employee_id;
  // Periods are loaded in one query and indexed by id, so the sort and the loop below need no
  // query per line.
  std::map<std::int64_t, PayrollPeriod> periodes;
  for (auto& p : s.query<PayrollPeriod>()
                     .where("id IN (SELECT period_id FROM payroll_lines WHERE employee_id = ?)", {employe})
                     .all())
    periodes.emplace(p.id, std::move(p));
  std::vector<PayrollLine> lignes = s.query<PayrollLine>().where("employee_id = ?", {employe}).all();
  // Latest period first; lines whose periods start on the same date keep the order of the query.
  // operator[] would insert an empty period for an unknown id, which is why the map is filled from
  // the same employee's lines.
  std::stable_sort(lignes.begin(), lignes.end(), [&](const PayrollLine& a, const PayrollLine& b) {
    return periodes[a.period_id].date_debut > periodes[b.period_id].date_debut;
  });
  json vue = json::array();
  for (const auto& l : lignes) {
    const auto& p = periodes[l.period_id];
    // Periods are not filtered by statut, so lines of periods still open are listed too; cloturee
    // gives the template the distinction without comparing the text itself.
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
  // The period id from the URL only picks among the lines of the account's own employee; a period
  // in which that employee has no line answers not found.
  auto l = s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {period_id, e->id}).first();
  if (!l) return not_found();
  std::string pdf = bulletin_seul(s, *p, *e, *l);
  log_action(rq, "export_bulletin_pdf_self_service", "payroll_line", std::to_string(l->id));
  s.commit();
  return telechargement(std::move(pdf), pdf::bulletin::nom_fichier(e->matricule, p->date_fin),
                        "application/pdf");
}

// The lot's payslips under these names, built side by side and written to a file that is sent
// from disk: an archive of thousands of payslips is never held in memory. The file lies in a
// directory of its own that only this process may read (salaries), gone once the file is taken.
std::shared_ptr<const CorpsFichier> archive_du_lot(const LotBulletins& lot,
                                                   const std::vector<std::string>& noms) {
  // mkdtemp replaces the XXXXXX in place, so the string must be writable, and dossier can only be
  // set from it after the call.
  std::string modele = (std::filesystem::temp_directory_path() / "solvenar-bulletins-XXXXXX").string();
  if (!::mkdtemp(modele.data())) throw std::runtime_error("dossier temporaire impossible pour l'archive");
  const std::filesystem::path dossier = modele;
  // The error_code overload of remove_all does not report failures by throwing, so a failed
  // cleanup neither loses a finished archive nor hides the exception being rethrown.
  std::error_code ignore;
  try {
    // Payslip i is built only when the writer asks for it and is stored under noms[i], so noms
    // must follow the order of the lot and have one name for each of its payslips.
    zip::ecrire_archive(dossier / "bulletins.zip", noms, [&](std::size_t i) { return lot.construire(i); });
    // The file must be taken before the directory is removed; the response then relies on corps
    // alone, not on the path.
    auto corps = CorpsFichier::prendre(dossier / "bulletins.zip");
    std::filesystem::remove_all(dossier, ignore);
    return corps;
  } catch (...) {
    std::filesystem::remove_all(dossier, ignore);
    throw;
  }
}

Response bulletins_zip(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  auto lot = LotBulletins::de_periode(s, *p);
  // Names are pushed in lot order because archive_du_lot pairs names and payslips by index.
  std::vector<std::string> noms;
  noms.reserve(lot.taille());
  for (std::size_t i = 0; i < lot.taille(); ++i)
    noms.push_back(pdf::bulletin::nom_fichier(lot.employe(i).matricule, p->date_fin));
  auto archive = archive_du_lot(lot, noms);
  // Written after the archive is complete, so the number recorded is that of an archive that was
  // really built.
  log_action(rq, "export_bulletins_groupe", "period", std::to_string(p->id),
             fmt::format("{} bulletins", noms.size()));
  s.commit();
  return telechargement(std::move(archive), "Bulletins_" + mois_annee(p->date_fin) + ".zip",
                        "application/zip");
}

// "Bulletin_A7_08-2026.pdf" a second time becomes "Bulletin_A7_08-2026_2.pdf".
std::string nom_libre(std::set<std::string>& pris, const std::string& nom) {
  // The set is updated here as well as in the loop below, so each name returned is reserved for
  // the following calls. The caller must pass the same set for a whole archive.
  if (pris.insert(nom).second) return nom;
  // Drops the last four characters, so the name must end in ".pdf".
  const std::string base = nom.substr(0, nom.size() - 4);
  // The count starts at 2 because the plain name stands for the first copy. On a third identical
  // name, _2 is found taken and _3 is returned.
  for (int i = 2;; ++i) {
    std::string autre = fmt::format("{}_{}.pdf", base, i);
    if (pris.insert(autre).second) return autre;
  }
}

// The archives page's choices: every employee by name, and the payslip count of
// each closed period. Both passes over whole tables: kept on PostgreSQL while
// the server has committed nothing since.
struct ChoixArchives {
  // employes is an array for the selection list; nb is an object keyed by the period id as text,
  // since JSON keys are strings.
  json employes = json::array(), nb = json::object();
};

ChoixArchives lire_choix_archives(db::Session& s) {
  ChoixArchives c;
  for (auto& r : s.lignes("SELECT id, matricule, prenom_nom FROM employees ORDER BY prenom_nom, id"))
    c.employes.push_back(
        {{"id", r[0].en_entier()}, {"prenom_nom", r[2].en_texte()}, {"matricule", r[1].en_texte()}});
  // The grouping yields no row for a closed period without pay lines, so such a period is absent
  // from nb and readers must supply zero themselves.
  for (auto& r : s.lignes("SELECT period_id, COUNT(*) FROM payroll_lines WHERE period_id IN "
                          "(SELECT id FROM payroll_periods WHERE statut = 'cloture') GROUP BY period_id"))
    c.nb[r[0].en_texte()] = r[1].en_entier();
  return c;
}

// The static store is shared by all requests and keyed by the database address, so two databases
// never mix their choices. The result is returned by value, which lets the page move its parts
// away without emptying what is kept.
ChoixArchives choix_archives(db::Session& s) {
  static db::GardeInstantane<std::string, ChoixArchives> gardes;
  return *gardes.obtenir(s, s.base().adresse(), [&] { return lire_choix_archives(s); });
}

// One handler serves both uses of the page: any method but POST shows the choices, and POST turns
// the submitted criteria into an archive.
Response bulletins_archives(Request& rq) {
  db::Session& s = rq.db();
  const std::string url_archives = url_for("bulletins_archives");
  if (rq.method != "POST") {
    auto [employes, nb] = choix_archives(s);
    json periodes = json::array();
    for (auto& p : s.query<PayrollPeriod>()
                       .where("statut = ?", {"cloture"})
                       .order_by("date_debut DESC, id DESC")
                       .all()) {
      // The default of 0 covers closed periods that have no entry in nb.
      auto n = nb.value(std::to_string(p.id), 0);
      periodes.push_back({{"id", p.id},
                          {"mois", libelle_mois_fr(p.date_fin)},
                          {"date_debut", date_fr(p.date_debut)},
                          {"date_fin", date_fr(p.date_fin)},
                          {"type_periode", p.type_periode},
                          {"nb_bulletins", n}});
    }
    return rq.render("payroll/bulletins_archives.html", {{"titre", rq.t("Archives des bulletins")},
                                                         {"employees", std::move(employes)},
                                                         {"periodes_cloturees", std::move(periodes)},
                                                         {"nb_bulletins_par_periode", std::move(nb)}});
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
  // An empty field leaves its optional unset and means no filter, while a text that cannot be read
  // stops the request. Without the emptiness test, a blank form would be refused.
  if (!texte_employe.empty() && !(employe = lire_entier(texte_employe))) return refus("Employé");
  if (!texte_debut.empty() && !(debut = lire_date_iso(texte_debut))) return refus("Du");
  if (!texte_fin.empty() && !(fin = lire_date_iso(texte_fin))) return refus("Au");

  // Only fixed text is added to the condition; the submitted values go through params, in the same
  // order as their question marks.
  std::string condition = "statut = 'cloture'";
  std::vector<db::Param> params;
  // Each bound works alone, and a period must lie wholly inside them. With 1 July to 31 August, a
  // period from 25 June to 24 July is left out because it starts too early.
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
    // The same condition is reused as a subquery, so params still matches it as it stands; the
    // employee's question mark comes last and its value is therefore appended last.
    std::string sous = "period_id IN (SELECT id FROM payroll_periods WHERE " + condition + ")";
    if (employe) {
      sous += " AND employee_id = ?";
      params.emplace_back(*employe);
    }
    lignes = s.query<PayrollLine>().where(sous, params).all();
  }
  // Covers both cases at once: no closed period within the dates, or periods found but no pay line
  // for the criteria.
  if (lignes.empty()) {
    return rq.refuse("warning", rq.t("Aucun bulletin archivé trouvé pour ces critères."), url_archives);
  }
  // Ordered by period end, then period id, then line id. The ids settle every tie, so the order
  // does not depend on how the database returned the rows.
  std::stable_sort(lignes.begin(), lignes.end(), [&](const PayrollLine& a, const PayrollLine& b) {
    const auto &pa = periodes[a.period_id], &pb = periodes[b.period_id];
    return std::tie(pa.date_fin, pa.id, a.id) < std::tie(pb.date_fin, pb.id, b.id);
  });
  // The lot takes over both containers, so from here on periods and employees are read through it
  // only.
  auto lot = LotBulletins::des_lignes(s, std::move(periodes), std::move(lignes), employe);
  std::set<std::string> pris;
  std::vector<std::string> noms;
  // An archive can span several periods, so one matricule may produce the same file name twice;
  // nom_libre keeps the entries distinct.
  for (std::size_t i = 0; i < lot.taille(); ++i)
    noms.push_back(
        nom_libre(pris, pdf::bulletin::nom_fichier(lot.employe(i).matricule, lot.periode(i).date_fin)));
  auto archive = archive_du_lot(lot, noms);
  log_action(rq, "export_bulletins_archives", "bulk", "", fmt::format("{} bulletins", noms.size()));
  s.commit();
  return telechargement(std::move(archive), "Bulletins_archives.zip", "application/zip");
}

Response bulletins_envoyer_email(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  Organisation org = Organisation::get(s);
  // Tested before the lot is loaded, so an incomplete configuration gives one clear message
  // instead of a failure for each employee.
  if (!_email_pret(org)) {
    return rq.refuse(
        "danger",
        rq.t("Configuration email (SMTP) incomplète : renseignez-la dans Paramètres avant d'envoyer les "
             "bulletins."),
        url_detail(p->id));
  }
  auto lot = LotBulletins::de_periode(s, *p);
  const std::string mois = mois_annee(p->date_fin);

  // Only a plain address of the employee's own file, and one no other employee of this mailing
  // has: a payslip never reaches someone else's mailbox.
  std::map<std::string, int> usages;
  // The count must be finished before the first sending: in a single pass, the first holder of a
  // shared address would be served before the second was seen. Lower case makes addresses
  // differing only by case count as one.
  for (std::size_t i = 0; i < lot.taille(); ++i) {
    std::string a = minuscules(rogner(lot.employe(i).email.texte()));
    if (!a.empty()) ++usages[a];
  }
  std::vector<std::string> envoyes, echecs, sans_email;
  for (std::size_t i = 0; i < lot.taille(); ++i) {
    const Employee& e = lot.employe(i);
    const std::string adresse = rogner(e.email.texte());
    if (adresse.empty()) {
      sans_email.push_back(e.prenom_nom);
      continue;
    }
    if (!email_plausible(adresse) || e.email.illisible()) {
      echecs.push_back(e.prenom_nom + " (" + rq.t("adresse e-mail invalide") + ")");
      continue;
    }
    // Every holder of a shared address is refused, not just the later ones, since nothing here
    // tells whose mailbox it is.
    if (usages[minuscules(adresse)] > 1) {
      echecs.push_back(e.prenom_nom + " (" + rq.t("adresse e-mail partagée avec un autre employé") + ")");
      continue;
    }
    // The try surrounds one payslip only, so an error in building or sending it is reported under
    // that employee's name and the loop goes on with the next.
    try {
      auto pdf = build_bulletin_pdf(lot.entrees(i));
      std::string corps = "Bonjour " + e.prenom_nom +
                          ",\n\nVeuillez trouver ci-joint votre bulletin de paie pour la "
                          "période " +
                          mois + ".\n\nCordialement,\n" + lot.organisation_nom();
      _envoyer_bulletin_email(org, adresse, "Bulletin de paie " + mois + " - " + e.prenom_nom, corps, pdf,
                              pdf::bulletin::nom_fichier(e.matricule, p->date_fin));
      // Reached only if the sending did not throw, so a name never appears in both envoyes and
      // echecs for the same payslip.
      envoyes.push_back(e.prenom_nom);
    } catch (const std::exception& ex) {
      journal::app().warn("Bulletin non envoye (ligne {}) : {}", lot.ligne(i).id, ex.what());
      echecs.push_back(e.prenom_nom + " (" + ex.what() + ")");
    }
  }
  // One row sums up the whole mailing. Each payslip ends in exactly one of the three lists, so the
  // three counts add up to the size of the lot.
  log_action(rq, "envoi_bulletins_email", "period", std::to_string(p->id),
             fmt::format("{} envoye(s), {} echec(s), {} sans email", envoyes.size(), echecs.size(),
                         sans_email.size()));
  s.commit();

  // The messages are independent: a mixed result shows several of them, each with its own names.
  if (!envoyes.empty())
    rq.flash("success", remplir(rq.t("{n} bulletin(s) envoyé(s) par email : {noms}."),
                                {{"n", std::to_string(envoyes.size())}, {"noms", joindre(envoyes, ", ")}}));
  if (!sans_email.empty())
    rq.flash("warning",
             remplir(rq.t("{n} employé(s) sans adresse email, non envoyé(s) : {noms}."),
                     {{"n", std::to_string(sans_email.size())}, {"noms", joindre(sans_email, ", ")}}));
  if (!echecs.empty())
    rq.flash("danger", remplir(rq.t("Échec d'envoi pour : {noms}."), {{"noms", joindre(echecs, ", ")}}));
  // All three lists are empty only when the lot itself held no payslip.
  if (envoyes.empty() && sans_email.empty() && echecs.empty())
    rq.flash("warning", rq.t("Aucun bulletin à envoyer pour cette période."));
  // Answering the POST with a redirect means that reloading the page shown does not submit the
  // mailing again.
  return redirect(url_detail(p->id));
}

}  // namespace

void enregistrer_routes_payroll_bulletins(App& app) {
  auto m = app.module("routes_payroll");
  // Both guards apply to the routes that reach other employees' payslips; the self-service routes
  // below ask only for a login and limit the data to the account's own employee in their handlers.
  const auto gestion = std::vector<Guard>{login_required(), module_required("paie", "gestion")};
  m.get("/periodes/<int:period_id>/bulletin/<int:employee_id>.pdf", EP(bulletin_pdf), gestion);
  m.get("/mes-bulletins", EP(mes_bulletins), {login_required()}).ouverte_a({"employe_timesheet"});
  m.get("/mes-bulletins/<int:period_id>.pdf", EP(mon_bulletin_pdf), {login_required()})
      .ouverte_a({"employe_timesheet"});
  m.get("/periodes/<int:period_id>/bulletins.zip", travail_lourd(EP(bulletins_zip)), gestion);
  m.post("/periodes/<int:period_id>/envoyer-bulletins-email", action_unique(EP(bulletins_envoyer_email)),
         gestion);
  m.get_post("/bulletins-archives", travail_lourd(EP(bulletins_archives)), gestion);
  ajouter_entree_menu(
      {"paie", "Archives des bulletins", "bulletins_archives", "archive", "paie", "gestion", {}, 20});
  // The role listed here matches the one given to ouverte_a on the self-service routes; keep them
  // in step, or the menu would offer a page that the role cannot open.
  ajouter_entree_menu({"mon_espace",
                       "Mes bulletins de paie",
                       "mes_bulletins",
                       "file-text",
                       "",
                       "lecture",
                       {"employe_timesheet"},
                       30});
}

}  // namespace solvenar
