/*
 * Serves read-only purchase tracking pages to signed-in accounts that hold the lecture level on
 * the fournisseurs module. The three lists share page_liste, which filters, pages and completes
 * the rows with one text from a related table. The board takes its rows from
 * tableau_triangulation, while detail_bc rebuilds a single order through the same trianguler
 * verdict and the same row view. The report page and its workbook both go through filtre_rapport
 * and lignes_rapport_bc, so the same query arguments give the same rows.
 * enregistrer_routes_suivi_achats ties the handlers to their paths and menu entries.
 */
#include "procurement/routes_suivi_achats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/noyau_records.h"
#include "core/pagination.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "funding/financement_records.h"
#include "procurement/commandes_receptions_records.h"
#include "procurement/facture_paiement_engine.h"
#include "stock/stock_engine.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// These lists serve twice: statut_filtre accepts only their values as a filter, and vue_liste
// offers them as choices in this order. A status left out cannot be filtered on, though its
// records still show in the unfiltered list.
const std::vector<std::string> STATUTS_BC = {"brouillon", "soumis", "approuve", "rejete", "annule"};
const std::vector<std::string> STATUTS_RECEPTION = {"brouillon", "soumis", "approuve", "rejete", "annule"};
const std::vector<std::string> STATUTS_FACTURE = {"enregistree", "annulee"};
// Nine headings in the column order that classeur_rapport_bc writes by index. A new column needs a
// heading here, then a width, a cell and a higher loop bound there.
const std::vector<std::string> EN_TETES_RAPPORT_BC = {
    "Numéro BC", "Description", "Quantité", "Montant", "Code centre", "Bailleur", "Projet", "DRL", "Statut"};

// Keeps a null cell apart from zero, so that valeur_recue_bon_commande receives the absence
// itself; the sums choose 0 with value_or.
std::optional<double> reel(const db::Cellule& c) {
  return c.est_nul() ? std::nullopt : std::optional(c.en_reel());
}
// A null cell reads as empty text, which covers an order whose supplier the LEFT JOIN did not
// find.
std::string texte(const db::Cellule& c) {
  return c.est_nul() ? "" : c.en_texte();
}
// A whole-number argument; anything else counts as absent.
std::optional<long long> argument_entier(Request& rq, const std::string& nom) {
  return lire_entier(rogner(rq.args.get(nom)));
}

// Amounts shown on these pages pass through here, so their format changes in one place; the
// workbook keeps numbers instead.
std::string montant(double v) {
  return entier_groupe(v);
}

// The filter of a list: the argument when it is one of the list's values.
std::optional<std::string> statut_filtre(Request& rq, const std::vector<std::string>& statuts) {
  std::string statut = rogner(rq.args.get("statut"));
  // An unknown status gives no filter rather than an error or an empty list: ?statut=xyz shows the
  // records of every status.
  if (std::find(statuts.begin(), statuts.end(), statut) == statuts.end()) return std::nullopt;
  return statut;
}

// Adds what the list template needs around the rows: the paging, its links and the status choices.
// The links carry the raw size and status arguments along, so moving to another page keeps the
// user's selection.
json vue_liste(Request& rq, const char* endpoint, const Pagination& p,
               const std::vector<std::string>& statuts) {
  std::string statut = rq.args.get("statut");
  json pagination = p.vers_json();
  auto lien = [&](long long page) {
    // Page 2 with a size of 50 and the status soumis gives ?page=2&taille=50&statut=soumis after
    // the endpoint's address.
    std::string url = url_for(endpoint) + "?page=" + std::to_string(page);
    if (auto taille = rq.args.get("taille"); !taille.empty()) url += "&taille=" + url_encode(taille);
    if (!statut.empty()) url += "&statut=" + url_encode(statut);
    return url;
  };
  // Each of these two keys exists only when there is such a page, so a template has to test for
  // it.
  if (p.has_prev) pagination["url_prev"] = lien(p.prev_num);
  if (p.has_next) pagination["url_next"] = lien(p.next_num);
  json options = json::array();
  // The argument goes through rogner as in statut_filtre, so the choice marked is the filter in
  // force.
  for (const auto& x : statuts) options.push_back({{"valeur", x}, {"choisi", x == rogner(statut)}});
  return {{"pagination", pagination}, {"statut", statut}, {"statuts", statuts}, {"options_statut", options}};
}

// One page of a list (orders, receipts, invoices): its records filtered by status, newest first,
// paged; the text each row shows of a related table (`sql_textes`: "SELECT id, x FROM t WHERE "),
// read in one statement; each row's view.
template <class T, class Lie, class Vue>
json page_liste(Request& rq, const char* endpoint, const std::vector<std::string>& statuts,
                const std::string& sql_textes, Lie lie, Vue vue, const char* cle) {
  db::Session& s = rq.db();
  auto q = s.query<T>();
  if (auto st = statut_filtre(rq, statuts)) q.where("statut = ?", {*st});
  // Ids are unique, so the order is total; with ties, a record could appear on two pages or on
  // none.
  q.order_by("id DESC");
  auto page = paginer(std::move(q), rq.args);
  // A set, so that a supplier or order shared by several rows is asked for once: twenty rows
  // citing three suppliers look up three ids.
  std::set<std::int64_t> ids;
  for (auto& x : page.lignes) ids.insert(lie(x));
  std::map<std::int64_t, std::string> textes;
  if (!ids.empty()) {
    std::vector<db::Param> params;
    // The condition on id completes sql_textes, which therefore has to end with WHERE, and its
    // values go into params.
    const auto clause = db::parmi(s.dialecte(), "id", ids, params);
    // Relies on the column order of sql_textes: the id first, the text second.
    for (auto& l : s.lignes(sql_textes + clause, params)) textes[l[0].en_entier()] = texte(l[1]);
  }
  json lignes = json::array();
  // For an id that the lookup did not return, operator[] yields an empty text, so the row still
  // shows.
  for (auto& x : page.lignes) lignes.push_back(vue(x, textes[lie(x)]));
  auto r = vue_liste(rq, endpoint, page.pagination, statuts);
  r[cle] = lignes;
  return r;
}

// The supplier is the related text here: page_liste reads fournisseur_id through the first lambda
// and hands the name it found to the second.
Response bons_commande_liste(Request& rq) {
  auto vue = page_liste<BonCommande>(
      rq, "bons_commande_liste", STATUTS_BC, "SELECT id, nom FROM fournisseurs WHERE ",
      [](const BonCommande& b) { return b.fournisseur_id; },
      [](const BonCommande& b, const std::string& fournisseur) -> json {
        return {{"id", b.id},
                {"numero", b.numero},
                {"statut", b.statut},
                {"fournisseur", fournisseur},
                {"date_commande", date_fr(b.date_commande)},
                {"receptionne_complet", b.receptionne_complet}};
      },
      "bons_commande");
  vue["titre"] = rq.t("Bons de commande");
  return rq.render("procurement/bons_commande_liste.html", vue);
}

// The related text is the number of the order received, and each row carries the address of the
// receipt's own page.
Response receptions_liste(Request& rq) {
  auto vue = page_liste<Reception>(
      rq, "receptions_liste", STATUTS_RECEPTION, "SELECT id, numero FROM bons_commande WHERE ",
      [](const Reception& r) { return r.bon_commande_id; },
      [](const Reception& r, const std::string& bon_commande) -> json {
        return {{"id", r.id},
                {"numero", r.numero},
                {"statut", r.statut},
                {"bon_commande", bon_commande},
                {"date_reception", date_fr(r.date_reception)},
                {"url", url_for("reception_detail", {{"reception_id", std::to_string(r.id)}})}};
      },
      "receptions");
  vue["titre"] = rq.t("Réceptions");
  return rq.render("procurement/receptions_liste.html", vue);
}

// Besides the list, the view holds a flag for the two roles that may upload and, for them, the
// approved orders to choose from.
Response factures_liste(Request& rq) {
  db::Session& s = rq.db();
  auto vue = page_liste<Facture>(
      rq, "factures_liste", STATUTS_FACTURE, "SELECT id, numero FROM bons_commande WHERE ",
      [](const Facture& f) { return f.bon_commande_id; },
      [](const Facture& f, const std::string& bon_commande) -> json {
        return {{"id", f.id},
                {"numero", f.numero},
                {"numero_facture_fournisseur", f.numero_facture_fournisseur},
                {"statut", f.statut},
                {"bon_commande", bon_commande},
                {"date_facture", date_fr(f.date_facture)},
                {"montant", montant(f.montant)}};
      },
      "factures");
  const CompteConnecte* compte = compte_connecte(rq);
  // The pointer is tested before the role is read. Without one of these two roles the order query
  // does not run and the choice stays an empty array.
  bool televerser = compte && (compte->role == "admin_validateur" || compte->role == "preparateur");
  json facturables = json::array();
  if (televerser)
    for (auto& l : s.lignes("SELECT id, numero FROM bons_commande WHERE statut = ? ORDER BY id DESC",
                            {std::string("approuve")}))
      facturables.push_back({{"id", l[0].en_entier()}, {"numero", texte(l[1])}});
  vue["titre"] = rq.t("Factures fournisseurs");
  vue["peut_televerser"] = televerser;
  vue["bons_commande_facturables"] = facturables;
  return rq.render("procurement/factures_liste.html", vue);
}

// Compares by content, since cle is a std::string. A key missing from the table is returned as it
// is, so the page shows the key rather than nothing.
std::string libelle_verdict(const std::string& cle) {
  for (auto& [k, l] : LIBELLES_STATUT_TRIANGULATION)
    if (cle == k) return l;
  return cle;
}

// Shapes a row for the board and for the detail alike, so a key renamed here changes in both. The
// gap has one decimal, 12.34 becoming 12.3, and is an empty string when there is none, which a
// template can tell from 0.0.
json vue_ligne_tableau(Request& rq, const LigneTableauAchats& l) {
  return {{"bc",
           {{"id", l.bc_id}, {"numero", l.numero}, {"statut", l.statut_bc}, {"fournisseur", l.fournisseur}}},
          {"montant_commande", montant(l.montant_commande)},
          {"valeur_recue", montant(l.valeur_recue)},
          {"montant_facture", montant(l.montant_facture)},
          {"nb_receptions", l.nb_receptions},
          {"nb_factures", l.nb_factures},
          {"ecart_pct", l.triangulation.ecart_pct ? fmt::format("{:.1f}", *l.triangulation.ecart_pct) : ""},
          {"recu_partiel", l.triangulation.recu_partiel},
          {"statut", l.triangulation.statut},
          {"statut_libelle", rq.t(libelle_verdict(l.triangulation.statut))}};
}

// The detail of the order of that number, whatever its status: its row, receipts, invoices, lines.
json detail_bc(Request& rq, const std::string& numero, std::optional<double> tolerance) {
  db::Session& s = rq.db();
  auto bc = s.query<BonCommande>().where("numero = ?", {numero}).first();
  // The answer then holds only this key, so the template has to look for it before reading any
  // other.
  if (!bc) return {{"introuvable", numero}};
  auto lignes = s.enfants<BonCommandeLigne>("bon_commande_id", bc->id);
  auto receptions =
      s.query<Reception>().where("bon_commande_id = ?", {bc->id}).order_by("date_reception, id").all();
  auto factures =
      s.query<Facture>().where("bon_commande_id = ?", {bc->id}).order_by("date_facture, id").all();
  // Filled with the same rules that tableau_triangulation applies in SQL. The two have to change
  // together, or an approved order would show different figures on the board and in its detail.
  LigneTableauAchats l;
  l.bc_id = bc->id;
  l.numero = bc->numero;
  l.statut_bc = bc->statut;
  if (auto f = s.find<Fournisseur>(bc->fournisseur_id)) l.fournisseur = f->nom;
  std::vector<LigneRecue> valeurs;
  json vues_lignes = json::array();
  for (auto& x : lignes) {
    l.montant_commande += x.montant;
    // The received value is worked out from these pairs after the loop, so a line goes in even
    // when nothing was received on it.
    valeurs.push_back({x.quantite_recue, x.prix_unitaire});
    vues_lignes.push_back({{"article_service", x.article_service},
                           {"quantite", quantite_2d(x.quantite)},
                           {"quantite_recue", quantite_2d(x.quantite_recue)},
                           {"prix_unitaire", montant(x.prix_unitaire)},
                           {"montant", montant(x.montant)}});
  }
  l.valeur_recue = valeur_recue_bon_commande(valeurs);
  json vues_receptions = json::array();
  for (auto& r : receptions) {
    // The order's receipts are listed whatever their status, but only approved ones count: one
    // approved and one draft give two rows and nb_receptions 1. The received value does not depend
    // on this count, as it comes from the order lines.
    if (r.statut == "approuve") ++l.nb_receptions;
    vues_receptions.push_back(
        {{"numero", r.numero},
         {"statut", r.statut},
         {"date_reception", date_fr(r.date_reception)},
         {"url", url_for("reception_detail", {{"reception_id", std::to_string(r.id)}})}});
  }
  json vues_factures = json::array();
  for (auto& f : factures) {
    // A cancelled invoice stays in the list without weighing on the verdict: 400 recorded and 150
    // cancelled give two rows, an invoiced amount of 400 and nb_factures 1.
    if (f.statut == "enregistree") {
      ++l.nb_factures;
      l.montant_facture += f.montant;
    }
    vues_factures.push_back({{"numero", f.numero},
                             {"numero_facture_fournisseur", f.numero_facture_fournisseur},
                             {"statut", f.statut},
                             {"date_facture", date_fr(f.date_facture)},
                             {"montant", montant(f.montant)}});
  }
  // Has to follow the three loops, which complete the amounts it compares.
  l.triangulation = trianguler(l.montant_commande, l.valeur_recue, l.montant_facture, tolerance);
  json vue = vue_ligne_tableau(rq, l);
  vue["receptions"] = vues_receptions;
  vue["factures"] = vues_factures;
  vue["lignes_bc"] = vues_lignes;
  return vue;
}

Response triangulation_achats(Request& rq) {
  db::Session& s = rq.db();
  // Read once for the request, so the board and the detail are judged by the same tolerance.
  auto tolerance = Organisation::get(s).tolerance_triangulation_paiement_pourcentage;
  json compteur = json::object();
  json libelles = json::object();
  // Verdicts start at zero, so one that no order bears still appears with 0. This also makes
  // get<int> below valid, as trianguler returns only keys of this table.
  for (auto& [k, l] : LIBELLES_STATUT_TRIANGULATION) {
    compteur[k] = 0;
    libelles[k] = rq.t(l);
  }
  json lignes = json::array();
  for (const auto& l : tableau_triangulation(s, tolerance)) {
    compteur[l.triangulation.statut] = compteur[l.triangulation.statut].get<int>() + 1;
    lignes.push_back(vue_ligne_tableau(rq, l));
  }
  // The argument is the order's number, not its id. When it is empty, detail is null, which
  // differs from the introuvable answer given for an unknown number.
  std::string numero = rogner(rq.args.get("bc"));
  json vue = {{"titre", rq.t("Triangulation des achats")},
              {"lignes", lignes},
              {"compteur", compteur},
              {"libelles_statut", libelles},
              {"tolerance", tolerance ? json(*tolerance) : json("")},
              {"numero_bc", numero},
              {"detail", numero.empty() ? json(nullptr) : detail_bc(rq, numero, tolerance)}};
  // An array in the table's order, because a json object sorts its keys: compteur alone would put
  // conforme first.
  json compte_liste = json::array();
  for (auto& [k, l] : LIBELLES_STATUT_TRIANGULATION)
    compte_liste.push_back({{"cle", k}, {"libelle", rq.t(l)}, {"nombre", compteur[k]}});
  vue["compteur_liste"] = compte_liste;
  return rq.render("procurement/triangulation_achats.html", vue);
}

// Shared by the page and the export, so that both read the arguments alike. The values go by
// position into FiltreRapportBc, whose mois, annee and projet have one type, so swapping two of
// them would compile unnoticed.
FiltreRapportBc filtre_rapport(Request& rq) {
  return {rogner(rq.args.get("statut")), argument_entier(rq, "mois"), argument_entier(rq, "annee"),
          argument_entier(rq, "projet")};
}

Response bons_commande_rapport(Request& rq) {
  db::Session& s = rq.db();
  auto f = filtre_rapport(rq);
  auto lignes = lignes_rapport_bc(s, f);
  // Adds the amounts as read, not the formatted texts, and is formatted once after the loop.
  double total = 0;
  json vues = json::array();
  for (auto& l : lignes) {
    total += l.montant;
    vues.push_back({{"numero", l.numero},
                    {"description", l.description},
                    {"quantite", quantite_2d(l.quantite)},
                    {"montant", montant(l.montant)},
                    {"code_centre", l.code_centre},
                    {"bailleur", l.bailleur},
                    {"projet", l.projet},
                    {"drl", l.drl},
                    {"statut", l.statut}});
  }
  json projets = json::array();
  for (auto& p : s.query<TimesheetProjectCode>().order_by("code").all())
    projets.push_back(
        {{"id", p.id}, {"code", p.code}, {"nom", p.nom}, {"choisi", f.projet && *f.projet == p.id}});
  // Status, month and year go back to the form as typed, even where filtre_rapport took a value
  // for absent.
  json vue = {{"titre", rq.t("Rapport des bons de commande")},
              {"lignes", vues},
              {"statut", rq.args.get("statut")},
              {"mois", rq.args.get("mois")},
              {"annee", rq.args.get("annee")},
              {"projet_id", f.projet ? json(*f.projet) : json("")},
              {"projets", projets},
              {"total_montant", montant(total)},
              {"statut_ouvert", f.statut == "ouvert"},
              {"statut_ferme", f.statut == "ferme"}};
  // Rebuilds the query string from the raw arguments, so the export filters as this page does:
  // month 3 of 2024 gives ?mois=3&annee=2024. Empty arguments are left out, and the first one kept
  // takes the question mark.
  std::string requete;
  for (const char* nom : {"statut", "mois", "annee", "projet"})
    if (auto v = rq.args.get(nom); !v.empty())
      requete += (requete.empty() ? "?" : "&") + std::string(nom) + "=" + url_encode(v);
  vue["url_export"] = url_for("bons_commande_rapport_xlsx") + requete;
  return rq.render("procurement/bons_commande_rapport.html", vue);
}

Response bons_commande_rapport_xlsx(Request& rq) {
  db::Session& s = rq.db();
  auto f = filtre_rapport(rq);
  auto lignes = lignes_rapport_bc(s, f);
  // Built before the audit entry, so an export that throws here is not recorded as made.
  std::string octets = classeur_rapport_bc(lignes);
  std::string statut = rq.args.get("statut");
  log_action(rq, "export_rapport_bons_commande_xlsx", "bon_commande", "*",
             "statut=" + (statut.empty() ? std::string("tous") : statut) + " ; " +
                 std::to_string(lignes.size()) + " ligne(s)");
  // Needed although the report only reads: it stores the audit entry.
  s.commit();
  return telechargement(std::move(octets), "Rapport_bons_commande.xlsx", xlsx::TYPE_MIME_XLSX);
}

}  // namespace

// Reads the orders first, then their lines, receipts and invoices, and joins the results in memory
// through rang. The verdicts come last, once the amounts are complete.
std::vector<LigneTableauAchats> tableau_triangulation(db::Session& s, std::optional<double> tolerance) {
  const std::vector<db::Param> approuve{std::string("approuve")};
  std::vector<LigneTableauAchats> r;
  // Maps an order's id to its index in r. An index stays valid while r grows, where a pointer to a
  // row would not.
  std::map<std::int64_t, std::size_t> rang;
  for (auto& l :
       s.lignes("SELECT b.id, b.numero, b.statut, f.nom FROM bons_commande b LEFT JOIN fournisseurs f ON "
                "f.id = b.fournisseur_id WHERE b.statut = ? ORDER BY b.id DESC",
                approuve)) {
    LigneTableauAchats x;
    x.bc_id = l[0].en_entier();
    x.numero = texte(l[1]);
    x.statut_bc = texte(l[2]);
    x.fournisseur = texte(l[3]);
    rang[x.bc_id] = r.size();
    r.push_back(std::move(x));
  }
  // Gathers the received quantities and prices per order, since valeur_recue_bon_commande takes an
  // order's lines together.
  std::map<std::int64_t, std::vector<LigneRecue>> valeurs;
  for (auto& l :
       s.lignes("SELECT l.bon_commande_id, l.montant, l.quantite_recue, l.prix_unitaire FROM "
                "bon_commande_lignes l JOIN bons_commande b ON b.id = l.bon_commande_id WHERE b.statut = ? "
                "ORDER BY l.id",
                approuve)) {
    auto it = rang.find(l[0].en_entier());
    // Only orders read by the first statement have a row; a line of any other order is left out.
    if (it == rang.end()) continue;
    r[it->second].montant_commande += reel(l[1]).value_or(0.0);
    valeurs[l[0].en_entier()].push_back({reel(l[2]), reel(l[3])});
  }
  // An order without an approved receipt is absent from this result and keeps the 0 its row began
  // with.
  for (auto& l :
       s.lignes("SELECT r.bon_commande_id, COUNT(*) FROM receptions r JOIN bons_commande b ON b.id = "
                "r.bon_commande_id WHERE b.statut = ? AND r.statut = ? GROUP BY r.bon_commande_id",
                {std::string("approuve"), std::string("approuve")}))
    if (auto it = rang.find(l[0].en_entier()); it != rang.end())
      r[it->second].nb_receptions = l[1].en_entier();
  for (auto& l :
       s.lignes("SELECT f.bon_commande_id, f.montant FROM factures f JOIN bons_commande b ON b.id = "
                "f.bon_commande_id WHERE b.statut = ? AND f.statut = ? ORDER BY f.id",
                {std::string("approuve"), std::string("enregistree")}))
    if (auto it = rang.find(l[0].en_entier()); it != rang.end()) {
      // A null amount adds 0, yet its invoice is still counted on the next line.
      r[it->second].montant_facture += reel(l[1]).value_or(0.0);
      ++r[it->second].nb_factures;
    }
  for (auto& x : r) {
    // For an order without lines, operator[] gives an empty list, so the order still gets a
    // verdict.
    x.valeur_recue = valeur_recue_bon_commande(valeurs[x.bc_id]);
    x.triangulation = trianguler(x.montant_commande, x.valeur_recue, x.montant_facture, tolerance);
  }
  return r;
}

// Filters in three stages: the status in SQL, the date on each row read, the project once the
// imputations are known. The result has one row per order line, not per order, with the newest
// order first.
std::vector<LigneRapportBc> lignes_rapport_bc(db::Session& s, const FiltreRapportBc& f) {
  // A condition that always holds, so that each filter can be added as an AND clause.
  std::string where = " WHERE 1 = 1";
  std::vector<db::Param> params;
  if (f.statut == "ouvert") {
    where += " AND b.statut = ? AND b.receptionne_complet = ?";
    // Parameters are bound by position, so they are added in the order of the question marks.
    params.emplace_back(std::string("approuve"));
    params.emplace_back(false);
  } else if (f.statut == "ferme") {
    where += " AND b.receptionne_complet = ?";
    // The order's own status is not tested, in line with libelle_statut_rapport_bc, which labels
    // any fully received order as closed.
    params.emplace_back(true);
  }
  // Year and month compared on the order date as read, the same way on both databases.
  bool par_annee = f.annee && *f.annee != 0, par_mois = f.mois && *f.mois != 0;
  // The filter gives a project's id while the lines are compared by code, hence the lookup. An id
  // that matches no project returns an empty report, not an unfiltered one.
  std::optional<std::string> code_projet;
  if (f.projet) {
    auto p = s.find<TimesheetProjectCode>(*f.projet);
    if (!p) return {};
    code_projet = p->code;
  }
  // Holds a line between the two reads, so that the imputations are asked for in one call covering
  // the lines kept.
  struct Lue {
    std::int64_t id;
    std::string numero, description, statut;
    double quantite, montant;
  };
  std::vector<Lue> lues;
  for (auto& l :
       s.lignes("SELECT l.id, b.numero, l.article_service, l.quantite, l.montant, b.statut, "
                "b.receptionne_complet, b.date_commande FROM bon_commande_lignes l JOIN bons_commande b ON "
                "b.id = l.bon_commande_id" +
                    where + " ORDER BY b.id DESC, l.id",
                params)) {
    if (par_annee || par_mois) {
      // Only the first ten characters count, so 2024-03-15 10:30:00 is read as 2024-03-15. A line
      // whose order has no readable date is dropped, but only when a year or a month is asked for.
      auto d = lire_date_iso(texte(l[7]).substr(0, 10));
      if (!d) continue;
      std::chrono::year_month_day ymd(*d);
      if (par_annee && static_cast<int>(ymd.year()) != *f.annee) continue;
      // Independent of the year test: month 3 without a year keeps March of every year. A month or
      // year of 0 counts as no filter.
      if (par_mois && static_cast<unsigned>(ymd.month()) != *f.mois) continue;
    }
    lues.push_back({l[0].en_entier(), texte(l[1]), texte(l[2]),
                    libelle_statut_rapport_bc(texte(l[5]), !l[6].est_nul() && l[6].en_entier() != 0),
                    reel(l[3]).value_or(0.0), reel(l[4]).value_or(0.0)});
  }
  std::vector<std::int64_t> ids;
  ids.reserve(lues.size());
  for (auto& l : lues) ids.push_back(l.id);
  auto imputations = BonCommandeLigne::imputations(s, ids);
  std::vector<LigneRapportBc> r;
  r.reserve(lues.size());
  for (auto& l : lues) {
    const auto& imp = imputations[l.id];
    // With a project chosen, a line stays only if its imputation bears exactly that code.
    if (code_projet && imp.projet != *code_projet) continue;
    // The values follow the field order of LigneRapportBc. Its last five fields are all texts, so
    // reordering them there would misplace values without a compile error.
    r.push_back({l.numero, l.description, l.quantite, l.montant, imp.code_centre, imp.bailleur, imp.projet,
                 imp.drl, l.statut});
  }
  return r;
}

std::string classeur_rapport_bc(const std::vector<LigneRapportBc>& lignes) {
  xlsx::Classeur c(true);
  xlsx::DescriptionStyle entete;
  entete.gras = true;
  entete.couleur_police = 0xFFFFFF;
  entete.taille = 10;
  entete.fond = 0x1A2B4C;
  auto style = c.style(entete);
  auto& f = c.feuille("Bons de commande");
  const double largeurs[] = {16, 40, 10, 14, 14, 14, 14, 14, 12};
  for (int i = 0; i < 9; ++i) {
    f.largeur(i, largeurs[i]);
    f.texte(0, i, EN_TETES_RAPPORT_BC[static_cast<std::size_t>(i)], style);
  }
  // Row 0 holds the headings, so an empty report still gives a sheet with its heading row.
  int n = 1;
  for (const auto& l : lignes) {
    f.texte(n, 0, l.numero);
    f.texte(n, 1, l.description);
    f.nombre(n, 2, l.quantite);
    // Rounds to two decimals and stays a number the spreadsheet can add up: 12.346 becomes 1234.6,
    // then 1235, then 12.35.
    f.nombre(n, 3, std::round(l.montant * 100.0) / 100.0);
    f.texte(n, 4, l.code_centre);
    f.texte(n, 5, l.bailleur);
    f.texte(n, 6, l.projet);
    f.texte(n, 7, l.drl);
    f.texte(n, 8, l.statut);
    ++n;
  }
  return c.octets();
}

void enregistrer_routes_suivi_achats(App& app) {
  auto m = app.module("routes_achats_suivi", Module::plateforme_administrative);
  // Builds a new guard list at each call, so each route gets its own, with the sign-in check ahead
  // of the module right.
  auto gardes = [] {
    return std::vector<Guard>{login_required(), module_required("fournisseurs", "lecture")};
  };
  // The names passed to url_for and to the menu entries match these handlers, so renaming one
  // means changing those texts as well.
  m.get("/bons-commande", EP(bons_commande_liste), gardes());
  m.get("/receptions", EP(receptions_liste), gardes());
  m.get("/factures", EP(factures_liste), gardes());
  m.get("/achats/triangulation", EP(triangulation_achats), gardes());
  m.get("/bons-commande/rapport", EP(bons_commande_rapport), gardes());
  m.get("/bons-commande/rapport/export.xlsx", EP(bons_commande_rapport_xlsx), gardes());
  // The five entries name the same module and level as the guards, so the menu and the routes ask
  // for the same right; change them together.
  ajouter_entree_menu({"achats",
                       "Bons de commande",
                       "bons_commande_liste",
                       "shopping-cart",
                       "fournisseurs",
                       "lecture",
                       {},
                       50});
  ajouter_entree_menu(
      {"achats", "Réceptions", "receptions_liste", "shopping-cart", "fournisseurs", "lecture", {}, 51});
  ajouter_entree_menu({"achats",
                       "Factures fournisseurs",
                       "factures_liste",
                       "shopping-cart",
                       "fournisseurs",
                       "lecture",
                       {},
                       52});
  ajouter_entree_menu({"achats",
                       "Triangulation des achats",
                       "triangulation_achats",
                       "shopping-cart",
                       "fournisseurs",
                       "lecture",
                       {},
                       53});
  ajouter_entree_menu({"achats",
                       "Rapport des bons de commande",
                       "bons_commande_rapport",
                       "shopping-cart",
                       "fournisseurs",
                       "lecture",
                       {},
                       54});
}

}  // namespace solvenar
