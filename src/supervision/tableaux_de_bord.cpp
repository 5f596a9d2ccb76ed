/*
 * Computes the figures of the dashboards directly in SQL, one function per section, each returning
 * a filled structure. All take the same InstantTableau: its local date sets the year and the
 * upcoming missions, its UTC time the sliding windows. Sums and texts are read through small
 * helpers that turn a null cell into zero or empty text, so an empty database gives zeros rather
 * than errors. The functions only read, and none depends on another having run first.
 */
#include "supervision/tableaux_de_bord.h"

#include <chrono>

#include "approvals/workflow_records.h"
#include "core/noyau_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "stock/stock_engine.h"
#include "stock/stocks_records.h"

namespace solvenar {

namespace {

// This helper and the numeric ones below make null readable as a neutral value. A caller that must
// tell null from zero has to test the cell itself.
std::string texte(const db::Cellule& c) {
  return c.est_nul() ? "" : c.en_texte();
}
double reel(const db::Cellule& c) {
  return c.est_nul() ? 0.0 : c.en_reel();
}
long long entier(const db::Cellule& c) {
  return c.est_nul() ? 0 : c.en_entier();
}
// Only the first ten characters are read, so "2024-03-05 14:07:09" yields 5 March 2024. A null or
// unreadable value gives a default Date instead of an error.
Date date_lue(const db::Cellule& c) {
  auto d = lire_date_iso(texte(c).substr(0, 10));
  return d ? *d : Date{};
}

// The first day of the local year and of the next one: a year is [debut, fin).
std::pair<Date, Date> bornes_annee(Date aujourdhui) {
  return {Date{aujourdhui.year(), std::chrono::January, std::chrono::day{1}},
          Date{aujourdhui.year() + std::chrono::years{1}, std::chrono::January, std::chrono::day{1}}};
}
// Same bounds for timestamp columns, set at midnight UTC of each 1 January.
std::pair<Horodatage, Horodatage> bornes_annee_horodatage(Date aujourdhui) {
  auto [debut, fin] = bornes_annee(aujourdhui);
  return {Horodatage{std::chrono::sys_days{debut}}, Horodatage{std::chrono::sys_days{fin}}};
}
// The start of a window of `jours` days ending now; the window includes it.
Horodatage debut_fenetre(const InstantTableau& t, int jours) {
  // Counts back whole 24-hour days from the current time, not from midnight: at 15:00, a 30-day
  // window starts at 15:00 thirty days earlier.
  return t.maintenant - std::chrono::days{jours};
}

// Pending approval steps of one document type, over every document and cycle.
long long etapes_en_attente(db::Session& s, const char* document_type) {
  // Steps are counted, not documents, so a document with two pending steps adds two.
  auto l = s.lignes("SELECT COUNT(*) FROM " + std::string(WorkflowStepInstance::table().nom) +
                        " WHERE document_type = ? AND statut = ?",
                    {document_type, "en_attente"});
  return l.empty() ? 0 : entier(l[0][0]);
}

const db::Param ACTIF{true};

}  // namespace

InstantTableau InstantTableau::present() {
  return {solvenar::aujourdhui(), maintenant_utc()};
}

// Rows with a null status are left out, so the counts may add up to less than the table's size. A
// status that no row has gets no entry, rather than a zero.
ComptesParStatut _compte_par_statut(db::Session& s, const db::Table& table) {
  ComptesParStatut r;
  // The table's name comes from its declaration, never from a request.
  for (auto& l : s.lignes("SELECT statut, COUNT(*) FROM " + std::string(table.nom) + " GROUP BY statut"))
    if (!l[0].est_nul()) r[l[0].en_texte()] = entier(l[1]);
  return r;
}

TableauActivitesMissions _dashboard_activites_missions(db::Session& s, const InstantTableau& t) {
  TableauActivitesMissions r;
  r.activites_par_statut = _compte_par_statut(s, Activite::table());
  r.missions_par_statut = _compte_par_statut(s, MissionOrder::table());
  // The inner COALESCE treats a missing amount as 0, the outer one covers a sum over no line.
  // Lines of 100 with nothing consumed and of 50 with 20 consumed give a total of 150, 20 engaged
  // and 130 available. Lines of activities that are not approved do not count.
  auto b = s.lignes(
      "SELECT COALESCE(SUM(COALESCE(l.montant_monnaie_locale, 0)), 0), "
      "COALESCE(SUM(COALESCE(l.montant_consomme, 0)), 0) FROM activite_budget_lignes l "
      "JOIN activites a ON a.id = l.activite_id WHERE a.statut = ?",
      {"approuve"});
  if (!b.empty()) {
    r.budget_total = reel(b[0][0]);
    r.budget_engage = reel(b[0][1]);
  }
  r.budget_disponible = r.budget_total - r.budget_engage;
  // The LEFT JOIN keeps a mission whose employee is not found, with an empty name. A mission
  // starting today is included, and the id settles the order between equal dates so that the limit
  // cuts at a stable place.
  for (auto& l : s.lignes("SELECT m.id, e.prenom_nom, m.destination, m.date_debut, m.date_fin "
                          "FROM mission_orders m LEFT JOIN employees e ON e.id = m.employee_id "
                          "WHERE m.statut = ? AND m.date_debut >= ? ORDER BY m.date_debut, m.id LIMIT " +
                              std::to_string(MAX_MISSIONS_A_VENIR),
                          {"approuve", t.aujourdhui}))
    r.missions_a_venir.push_back(
        {l[0].en_entier(), texte(l[1]), texte(l[2]), date_lue(l[3]), date_lue(l[4])});
  return r;
}

TableauAchats _dashboard_achats(db::Session& s, const InstantTableau& t) {
  TableauAchats r;
  r.demandes_par_statut = _compte_par_statut(s, DemandeAchat::table());
  r.bc_par_statut = _compte_par_statut(s, BonCommande::table());
  auto [debut, fin] = bornes_annee(t.aujourdhui);
  // The year is tested on the order's date with an excluded upper bound, so an order dated 1
  // January of the next year is not counted.
  auto m = s.lignes(
      "SELECT COALESCE(SUM(COALESCE(l.montant, 0)), 0) FROM bon_commande_lignes l "
      "JOIN bons_commande b ON b.id = l.bon_commande_id "
      "WHERE b.statut = ? AND b.date_commande >= ? AND b.date_commande < ?",
      {"approuve", debut, fin});
  if (!m.empty()) r.montant_engage_annee = reel(m[0][0]);
  r.en_attente_demandes = etapes_en_attente(s, "demande_achat");
  r.en_attente_bc = etapes_en_attente(s, "bon_commande");
  return r;
}

TableauStocks _dashboard_stocks(db::Session& s, const InstantTableau& t) {
  TableauStocks r;
  auto n = s.lignes(
      "SELECT (SELECT COUNT(*) FROM articles WHERE actif = ?), "
      "(SELECT COUNT(*) FROM magasins WHERE actif = ?)",
      {ACTIF, ACTIF});
  if (!n.empty()) {
    r.nb_articles = entier(n[0][0]);
    r.nb_magasins = entier(n[0][1]);
  }
  // Every pair of an active article with a threshold and an active warehouse, with the balance of
  // its movements (0 without any), in one grouped statement. The database keeps the pairs near or
  // under the threshold; the comparison itself is made here, on balances rounded as the stock
  // engine rounds them, so that 0.7 + 0.1 meets a threshold of 0.8.
  for (auto& l : s.lignes("SELECT a.id, a.designation, m.id, m.nom, a.seuil_alerte, COALESCE(p.solde, 0) "
                          "FROM articles a CROSS JOIN magasins m "
                          "LEFT JOIN (SELECT article_id, magasin_id, SUM(quantite_signee) AS solde "
                          "FROM stock_mouvements GROUP BY article_id, magasin_id) p "
                          "ON p.article_id = a.id AND p.magasin_id = m.id "
                          "WHERE a.actif = ? AND m.actif = ? AND a.seuil_alerte IS NOT NULL "
                          "AND COALESCE(p.solde, 0) < a.seuil_alerte + 0.001 "
                          "ORDER BY a.designation, a.id, m.nom, m.id",
                          {ACTIF, ACTIF})) {
    // The SQL margin lets exact equality through: a balance of 5 against a threshold of 5 passes
    // because 5 < 5.001, then is dropped here because 5 < 5 is false. Meeting the threshold is
    // therefore not a shortage. The row keeps the rounded balance but the threshold as stored.
    double seuil = reel(l[4]), solde = arrondi_quantite(reel(l[5]));
    if (solde < arrondi_quantite(seuil))
      r.articles_sous_seuil.push_back(
          {l[0].en_entier(), l[2].en_entier(), texte(l[1]), texte(l[3]), solde, seuil});
  }
  auto m = s.lignes("SELECT COUNT(*) FROM stock_mouvements WHERE date_mouvement >= ?",
                    {debut_fenetre(t, JOURS_MOUVEMENTS_RECENTS)});
  if (!m.empty()) r.mouvements_recents = entier(m[0][0]);
  return r;
}

TableauPaiements _dashboard_paiements(db::Session& s, const InstantTableau& t) {
  TableauPaiements r;
  // An invoice of 100 with 30 engaged counts once and adds 70. Those fully engaged or beyond are
  // filtered out, so an excess on one invoice never lowers what remains on the others.
  auto f = s.lignes(
      "SELECT COUNT(*), COALESCE(SUM(montant - COALESCE(montant_engage, 0)), 0) FROM factures "
      "WHERE statut = ? AND montant - COALESCE(montant_engage, 0) > 0",
      {"enregistree"});
  if (!f.empty()) {
    r.nb_factures_non_couvertes = entier(f[0][0]);
    r.montant_restant_a_demander = reel(f[0][1]);
  }
  r.en_attente_paiement = etapes_en_attente(s, "demande_paiement");
  // `paye_le` is compared with timestamps, hence the other form of the year bounds. Only requests
  // in the "payee" status are summed, for the amount requested.
  auto [debut, fin] = bornes_annee_horodatage(t.aujourdhui);
  auto p = s.lignes(
      "SELECT COALESCE(SUM(montant_demande), 0) FROM demandes_paiement "
      "WHERE statut = ? AND paye_le >= ? AND paye_le < ?",
      {"payee", debut, fin});
  if (!p.empty()) r.total_paye_annee = reel(p[0][0]);
  return r;
}

TableauAuditConformite _dashboard_audit_conformite(db::Session& s, const InstantTableau& t) {
  TableauAuditConformite r;
  // The ending and the beginning compared as exact text (LIKE would read "_" as a wildcard, and
  // ignores case on one of the two databases).
  const std::string suffixe = "_force", prefixe = "rejet_";
  // SUBSTR counts from 1, so the start is the length minus 5 for a six-character ending:
  // "abc_force" has 9 characters and is read from 4, giving "_force". Deriving the offset from
  // `suffixe` keeps the two in step.
  const std::string est_force =
      "SUBSTR(action, LENGTH(action) - " + std::to_string(suffixe.size() - 1) + ") = ?";
  // Used for both the list and its count, so they cover the same window.
  const Horodatage debut_90 = debut_fenetre(t, JOURS_CONTOURNEMENTS);
  // The time read as text: read as a date, its fraction of a second would be lost.
  for (auto& l : s.lignes(
           "SELECT CAST(horodatage AS TEXT), username, action, entite, entite_id, details FROM audit_log "
           "WHERE horodatage >= ? AND " +
               est_force + " ORDER BY horodatage DESC, id DESC LIMIT " +
               std::to_string(MAX_CONTOURNEMENTS_LISTES),
           {debut_90, suffixe})) {
    // A time that cannot be parsed gives a default timestamp; the entry is still listed.
    auto h = db::lire_horodatage(texte(l[0]));
    r.contournements.push_back(
        {h ? *h : Horodatage{}, texte(l[1]), texte(l[2]), texte(l[3]), texte(l[4]), texte(l[5])});
  }
  // The count has no limit, so it can exceed the number of entries listed above. The parameters
  // follow the order of the placeholders: window start and ending for the first count, window
  // start and beginning for the second. For rejections, the first 6 characters of the action are
  // compared with "rejet_".
  auto n = s.lignes("SELECT (SELECT COUNT(*) FROM audit_log WHERE horodatage >= ? AND " + est_force +
                        "), (SELECT COUNT(*) FROM audit_log WHERE horodatage >= ? AND SUBSTR(action, 1, " +
                        std::to_string(prefixe.size()) + ") = ?)",
                    {debut_90, suffixe, debut_fenetre(t, JOURS_REJETS), prefixe});
  if (!n.empty()) {
    r.nb_contournements_90j = entier(n[0][0]);
    r.nb_rejets_30j = entier(n[0][1]);
  }
  return r;
}

}  // namespace solvenar
