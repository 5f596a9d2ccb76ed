// The read side of the reconciliation (dashboard, period page, history, the
// two workbooks and the PDF report) and the approval circuit of a period.
#include "payroll_outputs/routes_reconciliation_fiscale.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "approvals/approval_runtime.h"
#include "approvals/circuit_document.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "payroll_outputs/fiscal_social_engine.h"
#include "payroll_outputs/pdf_reconciliation_fiscale.h"
#include "payroll_outputs/reconciliation_fiscale.h"
#include "payroll_outputs/routes_reconciliation_fiscale_internes.h"
#include "pdf/une_page.h"

namespace solvenar {

// Serves the fiscal and social reconciliation of closed payroll periods: a dashboard over periods,
// a page per period, XLSX and PDF exports, and the submit, approve, reject and reopen actions.
// Reads load obligation lines with their state from the reconciliation engine, then turn them into
// JSON for templates or into rows of a sheet. The circuit actions work on one reconciliation row
// per period, whose status moves from brouillon to soumis, then to cloture or rejete, and whose
// cycle number ties it to a frozen chain of approval steps. That status also decides what the
// period page offers. The actions commit their change and its audit entry together, then redirect
// to the period page.
std::string url_periode_fiscale(std::int64_t period_id) {
  return url_for("fiscal_social_periode_detail", {{"period_id", std::to_string(period_id)}});
}

namespace {
using json = nlohmann::json;
using pdf::fmt;

// Kept as the untranslated source text, because rq.t needs the request and is applied where the
// message is used.
const char* const MESSAGE_NON_CLOTUREE =
    "La réconciliation fiscale n'est disponible que pour une période clôturée.";

// Splits the instant into a day and the time left since midnight, cut down to whole minutes:
// 09:05:59 prints as 09:05. No time zone is applied, so a value stored in UTC is shown in UTC.
std::string horodatage_fr(Horodatage h) {
  auto jour = std::chrono::floor<std::chrono::days>(h);
  std::chrono::hh_mm_ss hms{std::chrono::duration_cast<std::chrono::minutes>(h - jour)};
  return date_fr(Date{jour}) + fmt::format(" {:02}:{:02}", hms.hours().count(), hms.minutes().count());
}

// Rounds to the nearest hundredth, with halves going away from zero: 1234.567 becomes 123456.7,
// then 123457, then 1234.57, and -0.125 becomes -0.13.
double arrondi2(double v) {
  return std::round(v * 100.0) / 100.0;
}

// Loads the whole table without filtering on active accounts, so that deposits made by someone
// since deactivated still show a name.
std::map<std::int64_t, std::string> noms_utilisateurs(db::Session& s) {
  std::map<std::int64_t, std::string> r;
  for (auto& l : s.lignes("SELECT id, nom_complet FROM users")) r[l[0].en_entier()] = l[1].en_texte();
  return r;
}
// An absent id and an id that matches no user both give an empty string, so callers can put the
// result straight into a cell or a JSON field.
std::string nom_de(const std::map<std::int64_t, std::string>& noms, std::optional<std::int64_t> id) {
  if (!id) return "";
  auto it = noms.find(*id);
  return it == noms.end() ? "" : it->second;
}

// The period, or the answer to give instead: 404, or the closed-period refusal.
std::optional<Response> periode_cloturee(Request& rq, std::int64_t period_id,
                                         std::optional<PayrollPeriod>& p) {
  // The period is handed back through p, and an empty return value means "go on". Callers must
  // test the return value before they dereference p, which is empty after a 404.
  p = rq.db().find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // The refusal leads back to the list and not to the period page, since that page applies this
  // same check and would refuse again.
  if (p->statut != "cloture")
    return rq.refuse("danger", rq.t(MESSAGE_NON_CLOTUREE), url_for("fiscal_social_periodes"));
  return std::nullopt;
}

// Uses the full start and end dates, while the month label shown elsewhere is derived from the
// start date alone.
std::string libelle_periode(const PayrollPeriod& p) {
  return date_fr(p.date_debut) + " – " + date_fr(p.date_fin);
}

// Shared by the dashboard and the period page, so a key changed here affects both templates. Codes
// travel beside their translated labels, the code for tests and the label for display. Amounts are
// already formatted text and can't be used in calculations. A dash under "declare" means that no
// declaration is in effect, which differs from a declared amount of zero.
json vue_ligne(Request& rq, const LigneReconciliation& l) {
  auto& o = l.obligation;
  json v = {
      {"obligation_id", o.id},
      {"type", o.type_impot_cotisation},
      {"type_libelle", rq.t(libelle_de(LIBELLES_TYPE_OBLIGATION, o.type_impot_cotisation))},
      {"statut", l.etat.statut},
      {"statut_libelle", rq.t(libelle_de(LIBELLES_STATUT_RECONCILIATION, l.etat.statut))},
      {"conforme", l.etat.statut == "conforme"},
      {"montant_du", fmt(o.montant_du)},
      {"montant_paye", fmt(l.etat.montant_paye)},
      {"a_un_recu", l.etat.a_un_recu},
      {"declare", l.etat.declaration_effective ? fmt(l.etat.declaration_effective->montant_declare) : "—"},
      {"echeance", o.date_echeance ? date_fr(*o.date_echeance) : ""}};
  // The two alert keys exist only when the line carries an alert; a template has to test for their
  // presence before it reads them.
  if (l.alerte_echeance) {
    v["alerte"] = *l.alerte_echeance;
    v["alerte_libelle"] = rq.t(libelle_de(LIBELLES_NIVEAU_ALERTE_ECHEANCE, *l.alerte_echeance));
  }
  return v;
}

// ---------------------------------------------------------------- dashboard
Response fiscal_social_periodes(Request& rq) {
  auto d = _dashboard_donnees(rq.db(), aujourdhui());
  json syntheses = json::array();
  // Totals and counts come ready from the engine and are only formatted here. The declared total
  // is optional: without a value it shows a dash, so that nothing declared isn't mistaken for zero
  // declared.
  for (auto& sp : d.periodes_synthese) {
    json details = json::array();
    for (auto& l : sp.details) details.push_back(vue_ligne(rq, l));
    syntheses.push_back({{"period_id", sp.period.id},
                         {"periode", libelle_periode(sp.period)},
                         {"mois", mois_annee(sp.period.date_debut, '/')},
                         {"url", url_periode_fiscale(sp.period.id)},
                         {"details", details},
                         {"total_du", fmt(sp.total_du)},
                         {"total_paye", fmt(sp.total_paye)},
                         {"total_declare", sp.total_declare ? fmt(*sp.total_declare) : "—"},
                         {"nb_conforme", sp.nb_conforme},
                         {"nb_ecart", sp.nb_ecart},
                         {"tout_conforme", sp.tout_conforme},
                         {"echeance_prochaine", sp.echeance_prochaine ? date_fr(*sp.echeance_prochaine) : ""},
                         {"a_une_alerte", sp.a_une_alerte}});
  }
  json compteurs = json::array();
  // Walks the fixed list of statuses instead of the counter map, which keeps the display order
  // stable and gives a status with no obligation its own entry too.
  for (auto statut : STATUTS_RECONCILIATION_FISCALE)
    compteurs.push_back({{"statut", statut},
                         {"libelle", rq.t(libelle_de(LIBELLES_STATUT_RECONCILIATION, statut))},
                         {"nombre", d.compteur_statuts[std::string(statut)]}});
  // The headings follow the order of the type code table, independently of the obligations that
  // the loaded periods happen to contain.
  json entetes = json::array();
  for (auto type : TYPES_OBLIGATION_PAR_CODE)
    entetes.push_back(rq.t(libelle_de(LIBELLES_TYPE_OBLIGATION, type)));
  return rq.render("payroll_outputs/fiscal_social_periodes.html",
                   {{"titre", rq.t("Réconciliation fiscale et sociale")},
                    {"periodes_synthese", syntheses},
                    {"types", entetes},
                    {"compteur_statuts", compteurs},
                    {"montant_en_souffrance", fmt(d.montant_en_souffrance)},
                    {"nb_alertes", d.nb_alertes},
                    {"url_export", url_for("fiscal_social_periodes_export_xlsx")},
                    {"url_alertes", url_for("fiscal_social_alertes")},
                    {"url_parametres", url_for("fiscal_social_parametres_penalites")}});
}

// ---------------------------------------------------------------- workbooks
struct StylesFiscaux {
  // Both styles are registered in one workbook by the function below, so they should be used with
  // sheets of that workbook and created once for each new one.
  xlsx::Style entete, cellule;
};
StylesFiscaux _style_entete_fiscal(xlsx::Classeur& c) {
  return {c.style(xlsx::style_entete_rh()), c.style(xlsx::style_cellule_rh())};
}

// The headings and the widths are parallel lists, one width per heading in the same order: the
// summary sheet passes seven of each. Adding a column means extending both lists and the matching
// chain of Rangee calls.
xlsx::Feuille& feuille_fiscale(xlsx::Classeur& c, const StylesFiscaux& st, const std::string& titre,
                               const std::vector<std::string>& entetes, const std::vector<double>& largeurs) {
  return xlsx::feuille_avec_entetes(c, titre, entetes, largeurs, st.entete, 24);
}

// One row writer: text, amount rounded to 2 decimals, or an empty bordered cell.
struct Rangee {
  // Built as a temporary for each row, with the column starting at 0 and moving one to the right
  // on each call. The order of the chained calls must therefore match the order of the sheet's
  // headings. For example, .t(type).n(amount).t(date) fills columns 0, 1 and 2.
  xlsx::Feuille& f;
  xlsx::Style st;
  int ligne;
  int col = 0;
  Rangee& t(const std::string& v) {
    f.texte(ligne, col++, v, st);
    return *this;
  }
  Rangee& n(double v) {
    f.nombre(ligne, col++, arrondi2(v), st);
    return *this;
  }
  // A missing amount still uses up its column. Without the empty cell, the values after it would
  // slide left under the wrong headings.
  Rangee& n(std::optional<double> v) {
    if (v) return n(*v);
    f.vide(ligne, col++, st);
    return *this;
  }
};

Response fiscal_social_periodes_export_xlsx(Request& rq) {
  db::Session& s = rq.db();
  auto d = _dashboard_donnees(s, aujourdhui());
  // Holds pointers into d.periodes, so d must stay alive and that list must not change while the
  // rows are written.
  std::map<std::int64_t, const PayrollPeriod*> periodes;
  for (auto& p : d.periodes) periodes[p.id] = &p;
  xlsx::Classeur c;
  auto st = _style_entete_fiscal(c);
  auto& f = feuille_fiscale(c, st, "Synthèse",
                            {"Période", "Type", "Statut", "Montant dû", "Déclaré", "Payé", "Échéance"},
                            {12, 34, 20, 14, 14, 14, 14});
  // Data rows start at 1 because row 0 holds the headings.
  int ligne = 1;
  // One row per obligation, all periods together, with the month in the first column to tell them
  // apart. The lookup with at() throws if a line names a period that is not in d.periodes. Labels
  // are written as they stand in the label tables, without the translation that the pages apply.
  for (auto& l : d.lignes) {
    auto& o = l.obligation;
    auto& e = l.etat;
    Rangee{f, st.cellule, ligne++}
        .t(mois_annee(periodes.at(l.period_id)->date_debut, '/'))
        .t(std::string(libelle_de(LIBELLES_TYPE_OBLIGATION, o.type_impot_cotisation)))
        .t(std::string(libelle_de(LIBELLES_STATUT_RECONCILIATION, e.statut)))
        .n(o.montant_du)
        .n(e.declaration_effective ? std::optional(e.declaration_effective->montant_declare) : std::nullopt)
        .n(e.montant_paye)
        .t(o.date_echeance ? date_fr(*o.date_echeance) : "");
  }
  // The file is produced before the audit entry, so a failure while building it leaves no export
  // recorded. The entry uses "*" as its object id because this export covers no single period.
  std::string octets = c.octets();
  log_action(rq, "export_synthese_fiscale_xlsx", "reconciliation_fiscale_periode", "*");
  s.commit();
  return telechargement(std::move(octets), "Synthese_reconciliation_fiscale.xlsx", xlsx::TYPE_MIME_XLSX);
}

Response fiscal_social_periode_export_xlsx(Request& rq, std::int64_t period_id) {
  std::optional<PayrollPeriod> p;
  if (auto r = periode_cloturee(rq, period_id, p)) return *r;
  db::Session& s = rq.db();
  auto lignes = lignes_periode(s, *p, aujourdhui());
  auto noms = noms_utilisateurs(s);
  // The ids keep the order of the obligation lines. The four detail sheets walk this list, so they
  // group their rows in the same order as the first sheet, and the map saves looking up the type
  // label for each child row.
  std::vector<std::int64_t> ids;
  std::map<std::int64_t, std::string> libelle_type;
  for (auto& l : lignes) {
    ids.push_back(l.obligation.id);
    libelle_type[l.obligation.id] =
        std::string(libelle_de(LIBELLES_TYPE_OBLIGATION, l.obligation.type_impot_cotisation));
  }

  xlsx::Classeur c;
  auto st = _style_entete_fiscal(c);
  auto& fo =
      feuille_fiscale(c, st, "Obligations", {"Type", "Statut", "Montant dû", "Déclaré", "Payé", "Échéance"},
                      {34, 20, 14, 14, 14, 14});
  int n = 1;
  // The choice between an amount and nullopt yields an optional, which selects the n overload able
  // to write an empty cell. An obligation with no declaration in effect therefore shows a blank
  // under "Déclaré", not 0.
  for (auto& l : lignes) {
    auto& e = l.etat;
    Rangee{fo, st.cellule, n++}
        .t(libelle_type[l.obligation.id])
        .t(std::string(libelle_de(LIBELLES_STATUT_RECONCILIATION, e.statut)))
        .n(l.obligation.montant_du)
        .n(e.declaration_effective ? std::optional(e.declaration_effective->montant_declare) : std::nullopt)
        .n(e.montant_paye)
        .t(l.obligation.date_echeance ? date_fr(*l.obligation.date_echeance) : "");
  }

  auto& fd =
      feuille_fiscale(c, st, "Déclarations",
                      {"Type d'obligation", "Type", "Montant déclaré", "Date", "Référence", "Déposé par"},
                      {28, 16, 16, 14, 20, 24});
  // The row counter is shared by the sheets, so it has to go back to 1 before each new one;
  // otherwise the data would start below a gap.
  n = 1;
  // The children of the whole period are fetched in one call and grouped by obligation id, with
  // the most recent deposit first inside each group. An obligation without declarations gives an
  // empty group and so no row. The payments, receipts and justifications below follow the same
  // pattern.
  auto d_par_obligation = enfants_periode<DeclarationFiscale>(s, period_id, "depose_le DESC, id DESC");
  for (auto id : ids)
    for (auto& d : d_par_obligation[id])
      Rangee{fd, st.cellule, n++}
          .t(libelle_type[id])
          .t(d.type_declaration)
          .n(d.montant_declare)
          .t(date_fr(d.date_declaration))
          .t(d.reference.value_or(""))
          .t(nom_de(noms, d.depose_par_id));

  auto& fp =
      feuille_fiscale(c, st, "Paiements",
                      {"Type d'obligation", "Montant", "Date", "Moyen", "Référence bancaire", "Déposé par"},
                      {28, 14, 14, 14, 22, 24});
  n = 1;
  // Sorted by payment date, with the higher id first when two payments share a date, so that the
  // row order is the same from one export to the next.
  auto pa_par_obligation = enfants_periode<PaiementFiscal>(s, period_id, "date_paiement DESC, id DESC");
  for (auto id : ids)
    for (auto& pa : pa_par_obligation[id])
      Rangee{fp, st.cellule, n++}
          .t(libelle_type[id])
          .n(pa.montant)
          .t(date_fr(pa.date_paiement))
          .t(pa.moyen_paiement.value_or(""))
          .t(pa.reference_bancaire.value_or(""))
          .t(nom_de(noms, pa.depose_par_id));

  auto& fr = feuille_fiscale(c, st, "Reçus", {"Type d'obligation", "Numéro", "Date", "Montant", "Déposé par"},
                             {28, 20, 14, 14, 24});
  n = 1;
  auto r_par_obligation = enfants_periode<RecuAdministration>(s, period_id, "date_recu DESC, id DESC");
  for (auto id : ids)
    for (auto& r : r_par_obligation[id])
      Rangee{fr, st.cellule, n++}
          .t(libelle_type[id])
          .t(r.numero)
          .t(date_fr(r.date_recu))
          .n(r.montant)
          .t(nom_de(noms, r.depose_par_id));

  auto& fj =
      feuille_fiscale(c, st, "Justifications",
                      {"Type d'obligation", "Écart", "Justification", "Décision", "Statut", "Créé par"},
                      {28, 14, 40, 20, 14, 24});
  n = 1;
  auto j_par_obligation = enfants_periode<JustificationEcartFiscal>(s, period_id, "cree_le DESC, id DESC");
  // The optional decision becomes an empty text cell, whereas the gap is a required amount that
  // goes through the usual two-decimal rounding.
  for (auto id : ids)
    for (auto& j : j_par_obligation[id])
      Rangee{fj, st.cellule, n++}
          .t(libelle_type[id])
          .n(j.ecart)
          .t(j.justification)
          .t(j.decision_traitement.value_or(""))
          .t(j.statut)
          .t(nom_de(noms, j.cree_par_id));

  auto& fh =
      feuille_fiscale(c, st, "Historique", {"Date/heure", "Action", "Par", "Détails"}, {18, 26, 24, 50});
  n = 1;
  // These events belong to the period as a whole, so the sheet has no obligation column and keeps
  // the order in which the history function returns them.
  for (auto& a : _historique_periode(s, period_id))
    Rangee{fh, st.cellule, n++}
        .t(horodatage_fr(a.horodatage))
        .t(std::string(libelle_action_historique(a.action)))
        .t(a.username)
        .t(a.details.value_or(""));

  // The month in the file name is asked for without the '/' separator used on screen, since a
  // slash can't be part of a file name.
  std::string octets = c.octets();
  log_action(rq, "export_reconciliation_fiscale_xlsx", "period", std::to_string(period_id));
  s.commit();
  return telechargement(std::move(octets), "Reconciliation_fiscale_" + mois_annee(p->date_debut) + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

Response fiscal_social_periode_export_pdf(Request& rq, std::int64_t period_id) {
  std::optional<PayrollPeriod> p;
  if (auto r = periode_cloturee(rq, period_id, p)) return *r;
  db::Session& s = rq.db();
  // Uses the same lines and the same current date as the page and the workbook, so the three agree
  // when they are produced on the same day from the same data. The reconciliation may still be
  // absent if the period was never submitted, and it is passed on in that form.
  auto lignes = lignes_periode(s, *p, aujourdhui());
  auto org = _org_pdf_params(s);
  auto rec = _reconciliation_de(s, period_id);
  std::string octets =
      build_reconciliation_fiscale_pdf(org.nom, org.logo, *p, lignes, rec, &org.organisation);
  log_action(rq, "export_reconciliation_fiscale_pdf", "period", std::to_string(period_id));
  s.commit();
  return telechargement(std::move(octets), "Reconciliation_fiscale_" + mois_annee(p->date_debut) + ".pdf",
                        "application/pdf");
}

// ---------------------------------------------------------------- period page
json vue_document(const std::optional<std::string>& nom, const std::string& endpoint, const char* param,
                  std::int64_t id) {
  // JSON null tells the template that there is no file to link to. Otherwise param must be the
  // parameter name that the document's own route expects, which is why each caller gives a
  // different one.
  if (!nom) return nullptr;
  return {{"nom", *nom}, {"url", url_for(endpoint, {{param, std::to_string(id)}})}};
}

Response fiscal_social_periode_detail(Request& rq, std::int64_t period_id) {
  std::optional<PayrollPeriod> p;
  if (auto r = periode_cloturee(rq, period_id, p)) return *r;
  db::Session& s = rq.db();
  auto lignes = lignes_periode(s, *p, aujourdhui());
  // One read of the users: every name for the "by" columns, the active ones to choose from.
  std::map<std::int64_t, std::string> noms;
  json utilisateurs = json::array();
  for (auto& u : s.query<User>().order_by("nom_complet, id").all()) {
    noms[u.id] = u.nom_complet;
    if (u.actif) utilisateurs.push_back({{"id", u.id}, {"nom", u.nom_complet}});
  }
  auto rec = _reconciliation_de(s, period_id);
  // Nothing has been submitted yet, or the work is back with the preparer. The submit action
  // applies the same three-way test, so both must change together; otherwise the page would offer
  // a button that the action refuses.
  const bool modifiable = !rec || rec->statut == "brouillon" || rec->statut == "rejete";
  std::optional<WorkflowStepInstance> etape;
  bool peut_decider = false;
  // A current step is looked up only while the reconciliation is submitted. The permission test is
  // the one that decision_permise repeats on the POST, so this flag merely decides whether the
  // buttons appear.
  if (rec && rec->statut == "soumis") {
    etape = _etape_courante_reconciliation(s, *rec);
    if (etape)
      peut_decider = utilisateur_peut_decider(s, *etape, compte_connecte(rq), employe_du_soumetteur(s, *rec));
  }

  auto d_par_obligation = enfants_periode<DeclarationFiscale>(s, period_id, "depose_le DESC, id DESC");
  auto pa_par_obligation = enfants_periode<PaiementFiscal>(s, period_id, "date_paiement DESC, id DESC");
  auto r_par_obligation = enfants_periode<RecuAdministration>(s, period_id, "date_recu DESC, id DESC");
  auto j_par_obligation = enfants_periode<JustificationEcartFiscal>(s, period_id, "cree_le DESC, id DESC");
  json obligations = json::array();
  // Each obligation starts from the common line view, then receives its deposits and the URLs of
  // its forms. Inside the declarations, the one flagged "effective" is the one whose id matches
  // the declaration that the engine retained; with none retained, no row is flagged.
  for (auto& l : lignes) {
    json v = vue_ligne(rq, l);
    const auto id = l.obligation.id;
    const auto sid = std::to_string(id);
    json declarations = json::array(), paiements = json::array(), recus = json::array(),
         justifications = json::array();
    for (auto& d : d_par_obligation[id])
      declarations.push_back(
          {{"id", d.id},
           {"type", d.type_declaration},
           {"montant", fmt(d.montant_declare)},
           {"date", date_fr(d.date_declaration)},
           {"reference", d.reference.value_or("")},
           {"par", nom_de(noms, d.depose_par_id)},
           {"effective", l.etat.declaration_effective && l.etat.declaration_effective->id == d.id},
           {"document",
            vue_document(d.nom_fichier, "fiscal_social_declaration_document", "declaration_id", d.id)}});
    for (auto& pa : pa_par_obligation[id])
      paiements.push_back({{"id", pa.id},
                           {"montant", fmt(pa.montant)},
                           {"date", date_fr(pa.date_paiement)},
                           {"moyen", pa.moyen_paiement.value_or("")},
                           {"reference", pa.reference_bancaire.value_or("")},
                           {"par", nom_de(noms, pa.depose_par_id)},
                           {"document", vue_document(pa.nom_fichier, "fiscal_social_paiement_document",
                                                     "paiement_id", pa.id)}});
    for (auto& r : r_par_obligation[id])
      recus.push_back(
          {{"id", r.id},
           {"numero", r.numero},
           {"montant", fmt(r.montant)},
           {"date", date_fr(r.date_recu)},
           {"par", nom_de(noms, r.depose_par_id)},
           {"document", vue_document(r.nom_fichier, "fiscal_social_recu_document", "recu_id", r.id)}});
    for (auto& j : j_par_obligation[id]) {
      // The full list of statuses is sent with each justification, with the current one marked, so
      // the template can build its selector without knowing the codes.
      json statuts = json::array();
      for (auto st : STATUTS_JUSTIFICATION_ECART_FISCAL)
        statuts.push_back({{"code", st}, {"choisi", st == j.statut}});
      justifications.push_back(
          {{"id", j.id},
           {"ecart", fmt(j.ecart)},
           {"justification", j.justification},
           {"action_corrective", j.action_corrective.value_or("")},
           {"decision", j.decision_traitement.value_or("")},
           {"statut", j.statut},
           {"statuts", statuts},
           {"responsable", nom_de(noms, j.responsable_id)},
           {"date_cible", j.date_cible ? date_fr(*j.date_cible) : ""},
           {"par", nom_de(noms, j.cree_par_id)},
           {"url_statut", url_for("fiscal_social_justification_ecart_statut",
                                  {{"justification_id", std::to_string(j.id)}})},
           {"document", vue_document(j.nom_fichier, "fiscal_social_justification_ecart_document",
                                     "justification_id", j.id)}});
    }
    v["declarations"] = declarations;
    v["paiements"] = paiements;
    v["paiements_choix"] = paiements;
    v["recus"] = recus;
    v["justifications"] = justifications;
    v["url_declaration"] = url_for("fiscal_social_declaration_ajouter", {{"obligation_id", sid}});
    v["url_paiement"] = url_for("fiscal_social_paiement_ajouter", {{"obligation_id", sid}});
    v["url_recu"] = url_for("fiscal_social_recu_ajouter", {{"obligation_id", sid}});
    v["url_justification"] = url_for("fiscal_social_justification_ecart_ajouter", {{"obligation_id", sid}});
    v["url_echeance"] = url_for("fiscal_social_echeance_definir", {{"obligation_id", sid}});
    // The due date is sent a second time in ISO form, beside the French form set by vue_ligne: one
    // to read, the other in a machine format. It is empty when no due date is set.
    v["echeance_iso"] = l.obligation.date_echeance ? date_iso(*l.obligation.date_echeance) : "";
    obligations.push_back(v);
  }

  // Generic over its argument so that the code tables can each have their own type; it copies a
  // table into the JSON array that the template needs.
  auto liste = [](auto& codes) {
    json r = json::array();
    for (auto c : codes) r.push_back(c);
    return r;
  };
  // Stays null until a first submission creates the row. The page then has no circuit details to
  // show, and the status label further down falls back to "brouillon".
  json reconciliation = nullptr;
  if (rec) {
    json reouvertures = json::array();
    // The latest reopening comes first. Each entry carries the number of the cycle it brought to
    // an end, not the one it started.
    for (auto& r : s.query<ReconciliationFiscaleReouverture>()
                       .where("reconciliation_id = ?", {rec->id})
                       .order_by("reouvert_le DESC, id DESC")
                       .all())
      reouvertures.push_back({{"cycle", r.cycle_precedent},
                              {"motif", r.motif},
                              {"par", nom_de(noms, r.reouvert_par_id)},
                              {"le", horodatage_fr(r.reouvert_le)}});
    reconciliation = {{"statut", rec->statut},
                      {"statut_libelle", rq.t(libelle_statut_circuit(rec->statut))},
                      {"cycle", rec->workflow_cycle_actuel},
                      {"soumis_par", nom_de(noms, rec->soumis_par_id)},
                      {"soumis_le", rec->soumis_le ? horodatage_fr(*rec->soumis_le) : ""},
                      {"cloture", rec->statut == "cloture"},
                      {"reouvertures", reouvertures}};
  }
  const std::string sid = std::to_string(period_id);
  return rq.render(
      "payroll_outputs/fiscal_social_periode_detail.html",
      {{"titre", rq.t("Réconciliation fiscale et sociale")},
       {"period",
        {{"id", p->id}, {"libelle", libelle_periode(*p)}, {"mois", mois_annee(p->date_debut, '/')}}},
       {"obligations", obligations},
       {"types_declaration", liste(TYPES_DECLARATION_FISCALE)},
       {"moyens_paiement", liste(MOYENS_PAIEMENT_FISCAL)},
       {"decisions_traitement", liste(DECISIONS_TRAITEMENT_TROP_PAYE)},
       {"utilisateurs", utilisateurs},
       {"reconciliation", reconciliation},
       {"statut_circuit", rq.t(libelle_statut_circuit(rec ? rec->statut : "brouillon"))},
       {"periode_modifiable", modifiable},
       {"peut_soumettre", modifiable},
       {"etape_courante", etape
                              ? json{{"libelle", etape->libelle_etape.value_or("")}, {"ordre", etape->ordre}}
                              : json(nullptr)},
       {"peut_decider", peut_decider},
       {"url_soumettre", url_for("fiscal_social_periode_soumettre", {{"period_id", sid}})},
       {"url_approuver", url_for("fiscal_social_periode_approuver", {{"period_id", sid}})},
       {"url_rejeter", url_for("fiscal_social_periode_rejeter", {{"period_id", sid}})},
       {"url_reouvrir", url_for("fiscal_social_periode_reouvrir", {{"period_id", sid}})},
       {"url_historique", url_for("fiscal_social_periode_historique", {{"period_id", sid}})},
       {"url_xlsx", url_for("fiscal_social_periode_export_xlsx", {{"period_id", sid}})},
       {"url_pdf", url_for("fiscal_social_periode_export_pdf", {{"period_id", sid}})},
       {"url_retour", url_for("fiscal_social_periodes")}});
}

Response fiscal_social_periode_historique(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  // Looks the period up directly instead of through periode_cloturee, so the history can be read
  // even when the period is not closed.
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  json evenements = json::array();
  for (auto& a : _historique_periode(s, period_id))
    evenements.push_back({{"le", horodatage_fr(a.horodatage)},
                          {"action", rq.t(libelle_action_historique(a.action))},
                          {"par", a.username},
                          {"details", a.details.value_or("")}});
  // The back link depends on the status because the period page refuses a period that is not
  // closed; in that case the link goes to the list.
  return rq.render("payroll_outputs/fiscal_social_historique.html",
                   {{"titre", rq.t("Historique de la réconciliation")},
                    {"period", {{"id", p->id}, {"libelle", libelle_periode(*p)}}},
                    {"evenements", evenements},
                    {"url_retour", p->statut == "cloture" ? url_periode_fiscale(period_id)
                                                          : url_for("fiscal_social_periodes")}});
}

// ---------------------------------------------------------------- circuit
Response fiscal_social_periode_soumettre(Request& rq, std::int64_t period_id) {
  std::optional<PayrollPeriod> p;
  if (auto r = periode_cloturee(rq, period_id, p)) return *r;
  db::Session& s = rq.db();
  const std::string retour = url_periode_fiscale(period_id);
  // Obligations are refreshed before anything else so that the amount submitted for approval,
  // added up below, rests on current figures.
  auto obligations = _rafraichir_obligations(s, *p);
  auto rec = _reconciliation_de(s, period_id);
  if (rec && rec->statut != "brouillon" && rec->statut != "rejete")
    return rq.refuse("danger", rq.t("Cette réconciliation est déjà soumise ou clôturée."), retour);
  // The first submission creates the row at cycle 1. It is inserted at once because the approval
  // chain below is attached to its id.
  if (!rec) {
    ReconciliationFiscalePeriode r;
    r.period_id = period_id;
    r.statut = "brouillon";
    r.workflow_cycle_actuel = 1;
    s.insert(r);
    rec = r;
  } else if (rec->statut == "rejete") {
    // A rejected file starts a new cycle, while a reopened one is already on its new number and
    // must not move again. For example: submitted at 1, rejected, resubmitted at 2, closed,
    // reopened at 3, then submitted still at 3.
    rec->workflow_cycle_actuel += 1;
  }
  // The sum of the amounts due is the one dimension handed to the approval chain. Obligations of
  // 1,200,000 and 300,000 give 1,500,000.
  double montant = 0.0;
  for (auto& o : obligations) montant += o.montant_du;
  MontantDimensions m;
  m.montant = montant;
  // The chain is frozen for this exact document and cycle before the status changes. If this call
  // throws, the row is never marked as submitted without steps to decide on.
  geler_chaine(s, DOCUMENT_TYPE_RECONCILIATION, rec->id, rec->workflow_cycle_actuel, m);
  rec->statut = "soumis";
  rec->soumis_par_id = compte_connecte(rq)->id;
  rec->soumis_le = maintenant_utc();
  s.update(*rec);
  log_action(
      rq, "soumission_reconciliation_fiscale", "reconciliation_fiscale_periode", std::to_string(rec->id),
      "periode=" + mois_annee(p->date_debut, '/') + " ; cycle=" + std::to_string(rec->workflow_cycle_actuel));
  s.commit();
  rq.flash("success", rq.t("Réconciliation soumise pour vérification."));
  return redirect(retour);
}

struct Decision {
  // Holds copies of both records, so the result stays valid after the lookups that produced it
  // have gone out of scope.
  ReconciliationFiscalePeriode rec;
  WorkflowStepInstance etape;
};
// The reconciliation and its current step when the signed-in account may decide it.
std::variant<Response, Decision> decision_permise(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto rec = _reconciliation_de(s, period_id);
  if (!rec) return not_found();
  std::optional<WorkflowStepInstance> etape;
  // With any other status the step stays empty, so the test below covers two cases with one
  // message: a reconciliation that is not submitted, and a submitted one with no step to decide.
  if (rec->statut == "soumis") etape = _etape_courante_reconciliation(s, *rec);
  if (!etape)
    return rq.refuse("danger", rq.t("Cette réconciliation n'est pas en attente de décision."),
                     url_periode_fiscale(period_id));
  // This is where the right to approve or reject is checked, since those two routes only require a
  // signed-in account. The submitter's employee record is passed along because the rule takes it
  // into account.
  if (!utilisateur_peut_decider(s, *etape, compte_connecte(rq), employe_du_soumetteur(s, *rec)))
    return forbidden();
  return Decision{*rec, *etape};
}

Response decision_concurrente(Request& rq, std::int64_t period_id, const std::exception& e) {
  // Rolls back first, so that nothing begun by the failed decision stays in the transaction when
  // the refusal is sent. The exception's text serves as the message and goes through translation.
  rq.db().rollback();
  return rq.refuse("danger", rq.t(e.what()), url_periode_fiscale(period_id));
}

Response fiscal_social_periode_approuver(Request& rq, std::int64_t period_id) {
  auto d = decision_permise(rq, period_id);
  if (auto* r = std::get_if<Response>(&d)) return std::move(*r);
  // These names refer to the records inside d, so d must live until the end of the function.
  auto& [rec, etape] = std::get<Decision>(d);
  db::Session& s = rq.db();
  std::string commentaire = rogner(rq.form.get("commentaire"));
  bool dernier = false;
  try {
    // The status is not written here: moving the circuit on is left to this call, whose result
    // says whether the approved step was the last one. An empty comment is accepted, unlike for a
    // rejection.
    dernier = approuver_etape_document(s, etape, *compte_connecte(rq), commentaire);
  } catch (const DecisionConcurrente& e) {
    return decision_concurrente(rq, period_id, e);
  }
  log_action(rq, "approbation_reconciliation_fiscale", "reconciliation_fiscale_periode",
             std::to_string(rec.id), etape.libelle_etape.value_or(""));
  s.commit();
  rq.flash("success", dernier ? rq.t("Réconciliation clôturée.")
                              : rq.t("Étape approuvée, transmise à l'étape suivante."));
  return redirect(url_periode_fiscale(period_id));
}

Response fiscal_social_periode_rejeter(Request& rq, std::int64_t period_id) {
  auto d = decision_permise(rq, period_id);
  if (auto* r = std::get_if<Response>(&d)) return std::move(*r);
  auto& [rec, etape] = std::get<Decision>(d);
  db::Session& s = rq.db();
  const std::string retour = url_periode_fiscale(period_id);
  std::string commentaire = rogner(rq.form.get("commentaire"));
  // Checked before any change is made, so there is nothing to roll back on this path.
  if (commentaire.empty())
    return rq.refuse("danger", rq.t("Indiquez le motif du rejet : le préparateur doit savoir quoi corriger."),
                     retour);
  try {
    rejeter_etape_document(s, etape, *compte_connecte(rq), commentaire);
  } catch (const DecisionConcurrente& e) {
    return decision_concurrente(rq, period_id, e);
  } catch (const std::invalid_argument& e) {
    // An argument refused by the approval runtime is shown to the user as a message instead of
    // ending in a server error, once the transaction has been undone.
    s.rollback();
    return rq.refuse("danger", rq.t(e.what()), retour);
  }
  log_action(rq, "rejet_reconciliation_fiscale", "reconciliation_fiscale_periode", std::to_string(rec.id),
             etape.libelle_etape.value_or(""));
  s.commit();
  rq.flash("warning", rq.t("Réconciliation rejetée et renvoyée au préparateur."));
  return redirect(retour);
}

Response fiscal_social_periode_reouvrir(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto rec = _reconciliation_de(s, period_id);
  if (!rec) return not_found();
  const std::string retour = url_periode_fiscale(period_id);
  // A file that is submitted or rejected has its own way forward through a decision or a new
  // submission, so reopening is kept for the closed state.
  if (rec->statut != "cloture")
    return rq.refuse("danger", rq.t("Seule une réconciliation clôturée peut être réouverte."), retour);
  std::string motif = rogner(rq.form.get("motif"));
  if (motif.empty()) return rq.refuse("danger", rq.t("Le motif de réouverture est obligatoire."), retour);
  ReconciliationFiscaleReouverture r;
  r.reconciliation_id = rec->id;
  // The cycle number is saved before it is incremented below. Reopening a file closed at cycle 2
  // records 2 here and leaves the row at 3.
  r.cycle_precedent = rec->workflow_cycle_actuel;
  r.motif = motif;
  r.reouvert_par_id = compte_connecte(rq)->id;
  r.reouvert_le = maintenant_utc();
  s.insert(r);
  // Going back to "brouillon" makes the period page editable again. The new cycle number lets the
  // next submission freeze a fresh chain apart from the old one, and clearing the closing date
  // keeps it consistent with the status.
  rec->statut = "brouillon";
  rec->workflow_cycle_actuel += 1;
  rec->cloture_le = std::nullopt;
  s.update(*rec);
  // The reason is stored in the audit details as well as in the reopening record, and both are
  // committed together with the status change.
  log_action(rq, "reouverture_reconciliation_fiscale", "reconciliation_fiscale_periode",
             std::to_string(rec->id), motif);
  s.commit();
  rq.flash("warning", rq.t("Réconciliation réouverte : les dépôts sont de nouveau possibles."));
  return redirect(retour);
}

}  // namespace

void enregistrer_routes_reconciliation_fiscale(App& app) {
  auto m = app.module("routes_reconciliation_fiscale");
  // Shared by the pages and the exports. The actions ask for more: "gestion" to submit and
  // "administration" to reopen.
  const auto lecture =
      std::vector<Guard>{login_required(), module_required("reconciliation_fiscale", "lecture")};
  // The handler names double as the endpoint names passed to url_for in this code, so renaming a
  // handler means updating those strings too.
  m.get("/fiscal-social/periodes", EP(fiscal_social_periodes), lecture);
  m.get("/fiscal-social/periodes/export.xlsx", EP(fiscal_social_periodes_export_xlsx), lecture);
  m.get("/fiscal-social/periode/<int:period_id>", EP(fiscal_social_periode_detail), lecture);
  m.get("/fiscal-social/periode/<int:period_id>/historique", EP(fiscal_social_periode_historique), lecture);
  m.get("/fiscal-social/periode/<int:period_id>/export.xlsx", EP(fiscal_social_periode_export_xlsx), lecture);
  m.get("/fiscal-social/periode/<int:period_id>/export.pdf", EP(fiscal_social_periode_export_pdf), lecture);
  m.post("/fiscal-social/periode/<int:period_id>/soumettre", EP(fiscal_social_periode_soumettre),
         {login_required(), module_required("reconciliation_fiscale", "gestion")});
  // No module level is required here because the right to decide depends on the current step,
  // which is known only once decision_permise has loaded it.
  m.post("/fiscal-social/periode/<int:period_id>/approuver", EP(fiscal_social_periode_approuver),
         {login_required()});
  m.post("/fiscal-social/periode/<int:period_id>/rejeter", EP(fiscal_social_periode_rejeter),
         {login_required()});
  m.post("/fiscal-social/periode/<int:period_id>/reouvrir", EP(fiscal_social_periode_reouvrir),
         {login_required(), module_required("reconciliation_fiscale", "administration")});
  enregistrer_routes_reconciliation_fiscale_depots(app);
  // The entry asks for the same module and level as the dashboard route it points to. If one
  // changes, the other should follow, or users would see a link that they can't open.
  ajouter_entree_menu({"declarations",
                       "Réconciliation fiscale",
                       "fiscal_social_periodes",
                       "shield",
                       "reconciliation_fiscale",
                       "lecture",
                       {},
                       20});
}

}  // namespace solvenar
