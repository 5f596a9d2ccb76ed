// Around the leave requests: the supervisors' delegations, the monthly leave
// calendar and the two HR workbooks (balances at a month's end, days taken);
// their rules and figures are the services' of rapports_conges.
#include <fmt/format.h>

#include <map>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/i18n.h"
#include "core/moteur_mustache.h"
#include "core/xlsx.h"
#include "leave/rapports_conges.h"
#include "leave/routes_leave_internes.h"
#include "leave/timesheet_engine.h"

namespace solvenar {

namespace {

using namespace std::chrono;
using timesheet::_mois_jours;

// Kept as the French source text: rq.t() translates it at each use, so one constant serves
// requests in different languages.
const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";

std::string url_delegations() {
  return url_for("conges_delegations");
}

// ---------------------------------------------------------------- delegations
Response conges_delegations(Request& rq) {
  // The missing employee record is tested before the rest of the result is read: such an account
  // gets the message on the dashboard, not an empty delegation page.
  auto v = delegations_visibles(rq.db(), compte_connecte(rq));
  if (v.sans_fiche) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  const Date today = aujourdhui();
  json vue_delegations = json::array();
  // actif is the stored flag, while en_vigueur asks the delegation whether it counts today. The
  // page gets both, since a delegation can be left active and yet not apply on the current date.
  for (auto& d : v.delegations)
    vue_delegations.push_back({{"id", d.id},
                               {"superviseur", v.noms[d.superviseur_id]},
                               {"delegue", v.noms[d.delegue_id]},
                               {"date_debut", date_fr(d.date_debut)},
                               {"date_fin", date_fr(d.date_fin)},
                               {"actif", d.actif},
                               {"en_vigueur", d.compte_le(today)},
                               {"url_desactiver", url_for("conge_delegation_desactiver",
                                                          {{"delegation_id", std::to_string(d.id)}})}});
  // Turns a list of employees into the id and name pairs of a select box. Building object_t
  // directly spares nlohmann/json from making small arrays first and then recognising them as an
  // object.
  auto noms = [](const std::vector<NomEmploye>& liste) {
    json r = json::array();
    r.get_ref<json::array_t&>().reserve(liste.size());
    for (auto& e : liste) r.push_back(json::object_t{{"id", e.id}, {"nom", e.nom}});
    return r;
  };
  return rq.render("leave/conges_delegation.html", {{"titre", rq.t("Délégations d'approbation")},
                                                    {"delegations", vue_delegations},
                                                    {"employes", noms(v.employes)},
                                                    {"superviseurs_possibles", noms(v.superviseurs)},
                                                    {"peut_gerer_toutes", v.rh},
                                                    {"aujourd_hui", date_iso(today)},
                                                    {"url_creer", url_for("conge_delegation_creer")}});
}

// Hands the four form texts unparsed to the service, which judges them. This handler only turns
// its verdict into an answer: 404 or 403 for introuvable and interdit, a message on the
// delegations page for bad input.
Response conge_delegation_creer(Request& rq) {
  auto r = creer_delegation_conge(rq.db(), compte_connecte(rq),
                                  {rq.form.get("superviseur_id"), rq.form.get("delegue_id"),
                                   rq.form.get("date_debut"), rq.form.get("date_fin")});
  const std::string retour = url_delegations();
  // There is no default branch, and aucun leaves the switch towards the success message. A refusal
  // value added to the enum therefore needs its own case here, or it would be announced as an
  // activated delegation.
  switch (r.refus) {
    case ResultatDelegation::introuvable:
      return not_found();
    case ResultatDelegation::interdit:
      return forbidden();
    case ResultatDelegation::incomplete:
      return rq.refuse("danger", rq.t("Sélectionnez le superviseur absent et son délégué."), retour);
    case ResultatDelegation::meme_personne:
      return rq.refuse(
          "danger", rq.t("Le délégué ne peut pas être la même personne que le superviseur absent."), retour);
    case ResultatDelegation::dates_invalides:
      return rq.refuse("danger", rq.t("Dates invalides."), retour);
    case ResultatDelegation::fin_avant_debut:
      return rq.refuse("danger", rq.t("La date de fin ne peut pas être antérieure à la date de début."),
                       retour);
    case ResultatDelegation::aucun:
      break;
  }
  rq.flash("success", rq.t("Délégation activée."));
  return redirect(retour);
}

// introuvable is told apart first and whatever other refusal the service returns becomes a 403, so
// a new reason added there would show as forbidden until it is given its own test.
Response conge_delegation_desactiver(Request& rq, std::int64_t delegation_id) {
  auto r = desactiver_delegation_conge(rq.db(), compte_connecte(rq), delegation_id);
  if (r.refus == ResultatDelegation::introuvable) return not_found();
  if (r.refus != ResultatDelegation::aucun) return forbidden();
  rq.flash("success", rq.t("Délégation désactivée."));
  return redirect(url_delegations());
}

// ---------------------------------------------------------------- calendar
Response conges_calendrier(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // An account that may see the whole calendar needs no employee record. For others the record is
  // required, and c is tested for null before its employee_id is read.
  if (!voit_tout_le_calendrier(c) && (!c || !c->employee_id))
    return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  auto choisi = lire_mois_conges(rq, false);
  // lire_mois_conges has already flashed the reason. The target carries no annee or mois, so the
  // next read falls back on today's month and cannot fail again, which keeps the redirect from
  // looping.
  if (!choisi) return redirect(url_for("conges_calendrier"));
  db::Session& s = rq.db();
  auto cal = calendrier_conges(s, c, choisi->annee, choisi->mois);
  const auto jours = _mois_jours(choisi->annee, choisi->mois);
  json vue_jours = json::array();
  for (auto& j : jours) {
    // iso_encoding() runs from 1 for Monday to 7 for Sunday. Less one it indexes the
    // abbreviations, and 5 or more means the weekend: Saturday is 6, so index 5.
    const unsigned indice = weekday{sys_days{j}}.iso_encoding() - 1;
    vue_jours.push_back({{"jour", static_cast<unsigned>(j.day())},
                         {"date", date_iso(j)},
                         {"abbr", JOURS_FR_ABBR[indice]},
                         {"weekend", indice >= 5},
                         {"ferie", cal.feries.contains(j)}});
  }
  // The class of each day's cell is the same on every line: made once. A month
  // of cells for thousands of employees is written here as the page shows it
  // (escaped as the template escapes) rather than as a value per cell.
  std::vector<std::string> classes_jour;
  // Entry k belongs to jours[k]. The leading space of each class matters, because the text is
  // appended to "conge" below: a public holiday on a Saturday gives "conge weekend ferie".
  for (auto& j : jours) {
    const unsigned indice = weekday{sys_days{j}}.iso_encoding() - 1;
    classes_jour.push_back(std::string(indice >= 5 ? " weekend" : "") +
                           (cal.feries.contains(j) ? " ferie" : ""));
  }
  std::vector<std::string> cellules_vides;
  for (auto& classe : classes_jour)
    cellules_vides.push_back("<td class=\"" + mustache::echapper(classe) + "\"></td>");
  json lignes = json::array();
  // Reserving on the underlying array avoids moving the rows again and again as the list grows.
  lignes.get_ref<json::array_t&>().reserve(cal.employes.size());
  std::string cellules;
  for (auto& e : cal.employes) {
    cellules.clear();
    // cal.conges goes from employee id to day of the month to leave code. Someone without leave in
    // the month may have no entry, hence the end() test before the inner lookup.
    auto g = cal.conges.find(e.id);
    for (std::size_t k = 0; k < jours.size(); ++k) {
      // Points into cal.conges, which is not changed during the loop, so the code text need not be
      // copied for each cell.
      const std::string* code = nullptr;
      if (g != cal.conges.end())
        if (auto it = g->second.find(static_cast<unsigned>(jours[k].day())); it != g->second.end())
          code = &it->second;
      if (!code) {
        cellules += cellules_vides[k];
        continue;
      }
      cellules += "<td class=\"";
      // The two-argument form appends to the row's buffer. The class and the code are escaped here
      // because cellules is finished markup: escaping it again in the template would show the tags
      // as text.
      mustache::echapper("conge" + classes_jour[k], cellules);
      cellules += "\">";
      mustache::echapper(*code, cellules);
      cellules += "</td>";
    }
    json::object_t ligne;
    ligne.emplace("id", e.id);
    ligne.emplace("nom", e.nom);
    // Copied, not moved: the buffer is cleared and filled again for the next employee.
    ligne.emplace("cellules", cellules);
    lignes.push_back(std::move(ligne));
  }
  // The year turns with the month: from 1/2026 the previous link goes to 12/2025, and from 12/2026
  // the next one goes to 1/2027.
  const int mois_prec = choisi->mois == 1 ? 12 : choisi->mois - 1;
  const int annee_prec = choisi->mois == 1 ? choisi->annee - 1 : choisi->annee;
  const int mois_suiv = choisi->mois == 12 ? 1 : choisi->mois + 1;
  const int annee_suiv = choisi->mois == 12 ? choisi->annee + 1 : choisi->annee;
  // peut_exporter is true for a level other than "aucun" on the conges module and only informs the
  // page. The workbook routes check the right themselves through module_required.
  return rq.render(
      "leave/conges_calendrier.html",
      {{"titre", rq.t("Calendrier des congés")},
       {"annee", choisi->annee},
       {"mois", choisi->mois},
       {"libelle_mois", fmt::format("{:02d}/{}", choisi->mois, choisi->annee)},
       {"jours", std::move(vue_jours)},
       {"employes", std::move(lignes)},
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
// The frame both workbooks share: headers, identity columns, widths, pane, and a
// cell per value (empty without one).
std::string classeur_rh(const std::string& titre, const TableauConges& t) {
  xlsx::Classeur c;
  xlsx::Feuille& f = c.feuille(titre);
  const xlsx::Style entete = c.style(xlsx::style_entete_rh());
  const xlsx::Style cellule = c.style(xlsx::style_cellule_rh());
  std::vector<std::pair<std::string, double>> colonnes = {
      {"Matricule", 12}, {"Employé", 26}, {"Département", 18}};
  // The last column is narrower when the table ends with a total. Three value columns with a total
  // give widths of 12, 26, 18, 16, 16 and 10.
  for (std::size_t k = 0; k < t.colonnes.size(); ++k)
    colonnes.push_back({t.colonnes[k], t.total && k + 1 == t.colonnes.size() ? 10 : 16});
  int col = 0;
  for (auto& [libelle, largeur] : colonnes) {
    f.texte(0, col, libelle, entete);
    f.largeur(col, largeur);
    ++col;
  }
  int ligne = 1;
  // t.valeurs runs parallel to t.employes, so row i of one belongs to entry i of the other. Value
  // k goes in column 3 + k, under the heading t.colonnes[k], after the three identity columns.
  for (std::size_t i = 0; i < t.employes.size(); ++i) {
    auto& e = t.employes[i];
    f.texte(ligne, 0, e.matricule, cellule);
    f.texte(ligne, 1, e.nom, cellule);
    f.texte(ligne, 2, e.departement, cellule);
    for (std::size_t k = 0; k < t.valeurs[i].size(); ++k) {
      // An absent value gives a blank cell that keeps the style, whereas a value of zero is
      // written as a number. The two stay distinct in the workbook.
      if (auto& v = t.valeurs[i][k])
        f.nombre(ligne, 3 + static_cast<int>(k), *v, cellule);
      else
        f.vide(ligne, 3 + static_cast<int>(k), cellule);
    }
    ++ligne;
  }
  // Freezes the heading row and the three identity columns. The 3 has to follow the number of
  // entries that colonnes starts with.
  f.figer(1, 3);
  return c.octets();
}

// Meant for months: 3 gives "03" and 12 stays "12".
std::string deux_chiffres(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

Response conges_export_soldes_xlsx(Request& rq) {
  auto choisi = lire_mois_conges(rq, false);
  if (!choisi) return redirect(url_for("conges_calendrier"));
  db::Session& s = rq.db();
  const std::string cle = std::to_string(choisi->annee) + "-" + deux_chiffres(choisi->mois);
  // The workbook is built before the audit entry is written, so an exception in the figures leaves
  // no trace of an export that never came out. The commit then keeps the entry before the file is
  // sent.
  std::string octets =
      classeur_rh("Soldes congés " + cle, soldes_conges_fin_de_mois(s, choisi->annee, choisi->mois));
  log_action(s, "export_soldes_conges", "leave_balance", cle);
  s.commit();
  return telechargement(std::move(octets), "Soldes_Conges_" + cle + ".xlsx", xlsx::TYPE_MIME_XLSX);
}

Response conges_export_pris_xlsx(Request& rq) {
  // true makes the month optional: without one, mois is 0 and the export covers the whole year.
  auto choisi = lire_mois_conges(rq, true);
  if (!choisi) return redirect(url_for("conges_calendrier"));
  db::Session& s = rq.db();
  // March 2026 gives "03-2026" and a whole year gives "2026". The same label names the sheet, the
  // audit entry and the file.
  const std::string libelle = choisi->mois ? deux_chiffres(choisi->mois) + "-" + std::to_string(choisi->annee)
                                           : std::to_string(choisi->annee);
  std::string octets = classeur_rh("Congés pris " + libelle, conges_pris(s, choisi->annee, choisi->mois));
  log_action(s, "export_conges_pris", "leave_request", libelle);
  s.commit();
  return telechargement(std::move(octets), "Conges_Pris_" + libelle + ".xlsx", xlsx::TYPE_MIME_XLSX);
}

}  // namespace

// The query-string variant: a field left out takes the value of today's month.
std::optional<MoisConges> lire_mois_conges(Request& rq, bool mois_facultatif) {
  const Date today = aujourdhui();
  return lire_mois_de(
      rq, rq.args, mois_facultatif,
      {static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month()))});
}

// Starts from defaut and replaces what the source supplies: with 3/2026 as default, annee=2025
// alone gives 3/2025. An empty result means the message is already flashed, so the caller only has
// to redirect.
std::optional<MoisConges> lire_mois_de(Request& rq, const Params& source, bool mois_facultatif,
                                       MoisConges defaut) {
  MoisConges r = defaut;
  // Neither sign is accepted, so "+5" and "-1" are refused as malformed.
  const FormeNombre forme{.plus = false, .moins = false};
  std::string annee = rogner(source.get("annee")), mois = rogner(source.get("mois"));
  if (!annee.empty()) {
    auto a = lire_entier(annee, forme);
    // The range is checked on the parsed value before it is narrowed to int.
    if (!a || *a < 1 || *a > 9999) {
      rq.flash("danger", rq.t("Année invalide : indiquez une année en chiffres (par exemple 2026)."));
      return std::nullopt;
    }
    r.annee = static_cast<int>(*a);
  }
  // In the optional mode a missing month means the whole year and not the default month. In the
  // other mode a missing month keeps the default and "0" falls to the range check, which refuses
  // it.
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
  // Login is enough for the delegation and calendar pages, whose handlers or services decide the
  // rest from the account. The two workbooks carry figures of the whole staff and also ask for
  // lecture on the conges module.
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
