/*
 * Computes the state of purchase orders, receipts and invoices from their stored rows. The
 * received quantity drives much of it: deplacer_quantite_recue moves a line's counter,
 * reste_a_recevoir and entierement_recue judge the line from it, and the order combines these into
 * its remaining commitment and its completion mark. Order lines reach their budget line and codes
 * through the request line they come from. Counters and the completion mark are written straight
 * to the database, whereas the due date is only set on the invoice object.
 */
#include "procurement/commandes_receptions_records.h"

#include <algorithm>
#include <set>

#include "core/compteurs.h"
#include "procurement/achats_records.h"
#include "procurement/conditions_paiement_engine.h"
#include "procurement/facture_paiement_engine.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

SOLVENAR_TABLE(BonCommande, "bons_commande", SOLVENAR_BON_COMMANDE,
               db::relation("lignes", "bon_commande_lignes", "bon_commande_id"),
               db::relation("amendements", "bon_commande_amendements", "bon_commande_id"),
               db::relation("receptions", "receptions", "bon_commande_id"),
               db::relation("factures", "factures", "bon_commande_id"))
SOLVENAR_TABLE(BonCommandeAmendement, "bon_commande_amendements", SOLVENAR_BON_COMMANDE_AMENDEMENT)
SOLVENAR_TABLE(BonCommandeLigne, "bon_commande_lignes", SOLVENAR_BON_COMMANDE_LIGNE)
SOLVENAR_TABLE(Reception, "receptions", SOLVENAR_RECEPTION,
               db::relation("lignes", "reception_lignes", "reception_id"))
SOLVENAR_TABLE(ReceptionLigne, "reception_lignes", SOLVENAR_RECEPTION_LIGNE)
SOLVENAR_TABLE(Facture, "factures", SOLVENAR_FACTURE,
               db::relation("demandes_paiement", "demandes_paiement", "facture_id"))
SOLVENAR_TABLE(DemandePaiement, "demandes_paiement", SOLVENAR_DEMANDE_PAIEMENT)

// ---------------------------------------------------------------- purchase orders
double BonCommande::montant_total(const std::vector<BonCommandeLigne>& lignes) {
  // Adds the stored amount of each line and does not recompute quantity times price, so `montant`
  // must be up to date beforehand.
  double total = 0;
  for (auto& l : lignes) total += l.montant;
  return total;
}

double BonCommande::montant_total(db::Session& s) const {
  return montant_total(s.enfants<BonCommandeLigne>("bon_commande_id", id));
}

bool BonCommande::entierement_receptionne(const std::vector<BonCommandeLigne>& lignes) {
  // An order without lines is not complete; all_of alone would say true for an empty list.
  return !lignes.empty() && std::all_of(lignes.begin(), lignes.end(),
                                        [](const BonCommandeLigne& l) { return l.entierement_recue(); });
}

bool BonCommande::entierement_receptionne(db::Session& s) const {
  return entierement_receptionne(s.enfants<BonCommandeLigne>("bon_commande_id", id));
}

// Returns true only to the call that changed the row, so a caller can tie a one-time action to it.
// An empty mark counts as not yet set. The object's own fields change only after the update took
// effect; a losing call leaves them as they were.
bool BonCommande::marquer_receptionne_complet(db::Session& s) {
  if (!entierement_receptionne(s)) return false;
  // Conditional, so that of two receipts approved at once only one marks it.
  Horodatage le = maintenant_utc();
  if (s.execute("UPDATE bons_commande SET receptionne_complet = ?, receptionne_complet_le = ? "
                "WHERE id = ? AND (receptionne_complet IS NULL OR receptionne_complet = ?)",
                {true, le, id, false}) == 0)
    return false;
  receptionne_complet = true;
  receptionne_complet_le = le;
  return true;
}

std::map<std::int64_t, double> BonCommande::engagements_par_ligne_budgetaire(db::Session& s) const {
  std::map<std::int64_t, double> r;
  for (auto& l : s.enfants<BonCommandeLigne>("bon_commande_id", id))
    if (auto bl = l.budget_line(s)) r[bl->id] += l.montant;
  return r;
}

// Values what is still to come: a line of 10 with 4 received at a unit price of 250 adds 6 x 250 =
// 1500 to its budget line. Fully received lines and those without a budget line add no entry.
std::map<std::int64_t, double> BonCommande::reliquat_par_ligne_budgetaire(db::Session& s) const {
  std::map<std::int64_t, double> r;
  for (auto& l : s.enfants<BonCommandeLigne>("bon_commande_id", id)) {
    double reste = l.reste_a_recevoir();
    if (reste <= 0) continue;
    if (auto bl = l.budget_line(s)) r[bl->id] += reste * l.prix_unitaire;
  }
  return r;
}

int BonCommandeAmendement::prochain_numero_version(db::Session& s, std::int64_t bon_commande_id) {
  int max = 0;
  for (auto& a : s.enfants<BonCommandeAmendement>("bon_commande_id", bon_commande_id))
    max = std::max(max, a.numero_version);
  return max + 1;
}

// ---------------------------------------------------------------- order lines
double BonCommandeLigne::reste_a_recevoir() const {
  return std::max(0.0, quantite - quantite_recue);
}

bool BonCommandeLigne::entierement_recue() const {
  // The margin absorbs binary rounding: 0.7 and 0.1 received in turn add up to slightly less than
  // 0.8, and a plain comparison would keep the line open.
  return quantite_recue >= quantite - 0.000001;
}

namespace {
// The codes of the given ids of a table, in one statement.
std::map<std::int64_t, std::string> codes_de(db::Session& s, const char* table,
                                             const std::set<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> r;
  // With no id there is nothing to select, so no statement is run. `table` goes into the SQL as it
  // stands and must be a fixed name, while the ids are bound as parameters. An id without a row is
  // absent from the result.
  if (ids.empty()) return r;
  std::vector<db::Param> params;
  const auto clause = db::parmi(s.dialecte(), "id", ids, params);
  for (auto& l : s.lignes(std::string("SELECT id, code FROM ") + table + " WHERE " + clause, params))
    r[l[0].en_entier()] = l[1].est_nul() ? "" : l[1].en_texte();
  return r;
}
}  // namespace

ImputationCodes BonCommandeLigne::imputation(db::Session& s) const {
  auto r = imputations(s, {id});
  auto it = r.find(id);
  return it == r.end() ? ImputationCodes{} : it->second;
}

// Resolves many order lines in at most four statements, whatever their number: one collects the
// ids behind the lines, then one per code table, the sets making a shared funder, project or DRL
// be asked for once. A line whose request line is missing is absent from the result, which
// imputation turns into empty codes.
std::map<std::int64_t, ImputationCodes> BonCommandeLigne::imputations(db::Session& s,
                                                                      const std::vector<std::int64_t>& ids) {
  struct Lue {
    std::string code_centre;
    std::optional<std::int64_t> funder, projet, drl;
  };
  std::map<std::int64_t, ImputationCodes> r;
  if (ids.empty()) return r;
  std::map<std::int64_t, Lue> lues;
  std::set<std::int64_t> funders, projets, drls;
  auto entier = [](const db::Cellule& c) {
    return c.est_nul() ? std::nullopt : std::optional(c.en_entier());
  };
  std::vector<db::Param> params;
  const auto clause = db::parmi(s.dialecte(), "bl.id", ids, params);
  // The request line's funder and project, else the request's.
  for (auto& l :
       s.lignes("SELECT bl.id, dl.code_budgetaire, COALESCE(dl.funder_id, da.funder_id), "
                "COALESCE(dl.project_id, da.project_id), dl.budget_line_id FROM bon_commande_lignes bl "
                "JOIN demande_achat_lignes dl ON dl.id = bl.demande_achat_ligne_id "
                "LEFT JOIN demandes_achat da ON da.id = dl.demande_achat_id WHERE " +
                    clause,
                params)) {
    Lue x{l[1].est_nul() ? "" : l[1].en_texte(), entier(l[2]), entier(l[3]), entier(l[4])};
    if (x.funder) funders.insert(*x.funder);
    if (x.projet) projets.insert(*x.projet);
    if (x.drl) drls.insert(*x.drl);
    lues[l[0].en_entier()] = std::move(x);
  }
  auto codes_funders = codes_de(s, "timesheet_projects", funders);
  auto codes_projets = codes_de(s, "timesheet_project_codes", projets);
  auto codes_drls = codes_de(s, "timesheet_budget_lines", drls);
  auto code = [](const std::map<std::int64_t, std::string>& codes, const std::optional<std::int64_t>& id) {
    if (!id) return std::string();
    auto it = codes.find(*id);
    return it == codes.end() ? std::string() : it->second;
  };
  for (auto& [id, x] : lues)
    r[id] = {x.code_centre, code(codes_funders, x.funder), code(codes_projets, x.projet),
             code(codes_drls, x.drl)};
  return r;
}

std::optional<TimesheetBudgetLine> BonCommandeLigne::budget_line(db::Session& s) const {
  auto ligne = s.find<DemandeAchatLigne>(demande_achat_ligne_id);
  // A request line charged to an activity budget has no DRL here even if budget_line_id is filled,
  // so the sums per budget line and the commitment moves leave it out.
  if (!ligne || !ligne->budget_line_id || ligne->activite_budget_ligne_id) return std::nullopt;
  return s.find<TimesheetBudgetLine>(*ligne->budget_line_id);
}

std::string BonCommandeLigne::destination_retenue(db::Session& s, const std::string& saisie,
                                                  std::optional<std::int64_t> article_id) {
  auto valide = [](const std::string& d) {
    return std::any_of(DESTINATIONS_LIGNE_BC.begin(), DESTINATIONS_LIGNE_BC.end(),
                       [&](const char* x) { return d == x; });
  };
  // An unknown entry is not refused: it gives way to the article's default, and a missing or
  // unknown default gives way to "magasin".
  if (valide(saisie)) return saisie;
  if (article_id)
    if (auto a = s.find<Article>(*article_id); a && valide(a->destination_par_defaut))
      return a->destination_par_defaut;
  return "magasin";
}

bool BonCommandeLigne::deplacer_quantite_recue(db::Session& s, std::int64_t id, double delta) {
  // Acts on the stored row, not on a loaded object: a BonCommandeLigne read earlier keeps its old
  // quantite_recue and must be read again before asking entierement_recue.
  return deplacer_compteur(s, "bon_commande_lignes", "quantite_recue", id, delta, Plancher::zero);
}

// ---------------------------------------------------------------- receipts
bool Reception::checklist_complete(db::Session& s) const {
  auto lignes = s.enfants<ReceptionLigne>("reception_id", id);
  return std::all_of(lignes.begin(), lignes.end(),
                     [](const ReceptionLigne& l) { return l.checklist_complete(); });
}

bool ReceptionLigne::checklist_complete() const {
  // All four questions need an answer; after that, a single no is accepted only with a comment
  // that is not just blanks. The test for a missing answer must come before !**i, which reads the
  // value inside the optional.
  const std::optional<bool>* items[] = {&conforme_quantite, &conforme_qualite, &conforme_emballage,
                                        &conforme_documents};
  bool un_faux = false;
  for (auto* i : items) {
    if (!i->has_value()) return false;
    un_faux = un_faux || !**i;
  }
  bool commente =
      commentaire_conformite && commentaire_conformite->find_first_not_of(" \t\r\n") != std::string::npos;
  return !un_faux || commente;
}

// ---------------------------------------------------------------- invoices
void Facture::fixer_echeance(db::Session& s) {
  using namespace std::chrono;
  // Settles the due date in three steps: the delay in days, the kind of reference date, then that
  // date itself. Without an order or a supplier no supplier terms are passed on, and the reference
  // kind is the invoice's reception date.
  auto bc = s.find<BonCommande>(bon_commande_id);
  std::optional<Fournisseur> f = bc ? s.find<Fournisseur>(bc->fournisseur_id) : std::nullopt;
  std::optional<TermePaiement> terme;
  if (f && f->delai_paiement_id)
    if (auto d = s.find<DelaiPaiementReferentiel>(*f->delai_paiement_id)) terme = TermePaiement{d->jours};
  int jours = resoudre_delai_jours(terme, f ? f->delai_paiement_jours_personnalise : std::nullopt);
  std::string reglage = f && !f->date_reference_paiement.empty() ? f->date_reference_paiement
                                                                 : std::string("date_reception_facture");

  std::optional<Date> approbation;
  std::optional<Date> reception_biens;
  if (bc) {
    // The time of the final approval, kept once the order is closed.
    if (bc->decide_le && (bc->statut == "approuve" || bc->statut == "cloture"))
      approbation = Date{floor<days>(*bc->decide_le)};
    // Receipts are read only when the setting needs them; of several approved ones the latest date
    // counts, not the first delivery.
    if (reglage == "date_reception_biens_services")
      for (auto& r : s.enfants<Reception>("bon_commande_id", bc->id))
        if (r.statut == "approuve" && (!reception_biens || r.date_reception > *reception_biens))
          reception_biens = r.date_reception;
  }
  Date reference =
      resoudre_date_reference(reglage, date_facture, date_reception_facture, approbation, reception_biens);
  // The days and the setting are kept beside the date, so the invoice still shows the terms it was
  // computed with if the supplier's record changes. Nothing is saved here: the caller has to store
  // the invoice.
  delai_paiement_jours_applique = jours;
  date_reference_paiement_utilisee = reglage;
  date_echeance = calculer_date_echeance(reference, jours);
}

std::string Facture::normaliser_numero(const std::string& numero) {
  return normaliser_numero_facture(numero);
}

std::optional<Facture> Facture::doublon(db::Session& s, std::int64_t fournisseur_id,
                                        const std::string& numero, std::optional<std::int64_t> sauf) {
  // Numbers are compared in their normalised form, computed here and not in SQL, so all the
  // supplier's invoices are loaded through their orders. Cancelled ones do not count, and `sauf`
  // keeps an invoice being edited from matching itself; when absent, 0 excludes nothing as long as
  // ids start at 1. The match with the lowest id is returned.
  std::string cle = normaliser_numero(numero);
  auto factures = s.query<Facture>()
                      .where("bon_commande_id IN (SELECT id FROM bons_commande WHERE fournisseur_id = ?)",
                             {fournisseur_id})
                      .order_by("id")
                      .all();
  for (auto& f : factures)
    if (f.statut != "annulee" && f.id != sauf.value_or(0) &&
        normaliser_numero(f.numero_facture_fournisseur) == cle)
      return f;
  return std::nullopt;
}

bool Facture::deplacer_engage(db::Session& s, std::int64_t id, double delta) {
  // A reversal larger than what is committed stops at zero, unlike the budget line's commitment,
  // which an order moves without a floor.
  return deplacer_compteur(s, "factures", "montant_engage", id, delta, Plancher::zero);
}

}  // namespace solvenar
