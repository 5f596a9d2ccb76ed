// Purchase orders: the pages of the approval circuit with the order's own fields (supplier,
// delivery, lines taken from the request with the price-history alert, the budget snapshot and
// its justified overrun at submission), the creation from an approved request, and the
// cancellation with its reason.
#include "procurement/routes_bons_commande.h"

#include <fmt/format.h>

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "approvals/approval_runtime.h"
#include "approvals/budget_holder_workflow.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "procurement/achats_records.h"
#include "procurement/bons_commande.h"
#include "procurement/demandes_achat.h"
#include "procurement/pdf_bon_commande.h"
#include "procurement/routes_factures.h"
#include "procurement/routes_reception.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// The result is dereferenced unchecked, so TYPE_BON_COMMANDE must be a type that circuit_document
// knows.
const CircuitDocument& circuit() {
  return *circuit_document(TYPE_BON_COMMANDE);
}

std::string id_texte(std::int64_t id) {
  return std::to_string(id);
}

std::string url_demande(std::int64_t id) {
  return url_for("demande_achat_detail", {{"demande_id", id_texte(id)}});
}

// The choices of a drop-down list. The statement must select the id first and the label second,
// and hold exactly one placeholder, which is bound to true (the "actif = ?" filter of the
// callers).
json options(db::Session& s, const std::string& sql) {
  json r = json::array();
  for (auto& l : s.lignes(sql, {true})) r.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  return r;
}

// A text the page shows only when it has one: an empty text is no value, so that its section stays
// closed (an empty string would open it).
json texte_ou_nul(const std::string& v) {
  return v.empty() ? json(nullptr) : json(v);
}

// For the columns that come from a LEFT JOIN or may be unset: NULL becomes an empty text instead
// of being read as one.
std::string texte_ou_vide(const db::Cellule& c) {
  return c.est_nul() ? "" : c.en_texte();
}

// The rows of the approvals page, one statement for them all.
json vues_bons(Request& rq, const std::vector<std::int64_t>& ids) {
  // The statement stops at "IN (" because vues_dans_l_ordre completes it with the ids. The LEFT
  // JOINs keep an order whose supplier or request row is not found, with empty texts in their
  // place. An order without lines has a NULL sum, shown as a total of 0.
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT b.id, b.numero, b.statut, b.date_commande, f.nom, a.numero, b.devise, "
      "(SELECT SUM(l.montant) FROM bon_commande_lignes l WHERE l.bon_commande_id = b.id) "
      "FROM bons_commande b LEFT JOIN fournisseurs f ON f.id = b.fournisseur_id "
      "LEFT JOIN demandes_achat a ON a.id = b.demande_achat_id WHERE b.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        // Cut to the first ten characters, so that a value stored with a time still reads as
        // YYYY-MM-DD. A date that does not read leaves the cell empty rather than failing the
        // whole list.
        auto date = lire_date_iso(l[3].en_texte().substr(0, 10));
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"statut", l[2].en_texte()},
                {"date_commande", date ? date_fr(*date) : ""},
                {"fournisseur", texte_ou_vide(l[4])},
                {"demande", texte_ou_vide(l[5])},
                {"devise", texte_ou_vide(l[6])},
                {"total", entier_groupe(l[7].est_nul() ? 0.0 : l[7].en_reel())}};
      });
}

std::string date_iso_ou_vide(const std::optional<Date>& d) {
  return d ? date_iso(*d) : "";
}

// The header fields an amendment may change, in the order their changes are recorded.
enum class GenreChamp { texte, date, employe };
// One amendable header field. Its nom serves at once as the form field's name, the column name for
// the length check and the name recorded in the amendment, so the three must stay the same.
struct ChampAmendable {
  const char* nom;
  const char* libelle;
  GenreChamp genre;
  // Set for the fields of genre texte and null for the others: test genre before using it, since
  // going through a null member pointer is undefined behaviour.
  std::optional<std::string> BonCommande::*texte = nullptr;
};
// This table drives the header form (its texte entries), the amendment and the display of past
// amendments. Renaming a nom leaves the amendments already stored under the old name without a
// label: the page then shows the raw name.
const ChampAmendable CHAMPS_ENTETE_AMENDABLES[] = {
    {"conditions_livraison", "Conditions de livraison", GenreChamp::texte,
     &BonCommande::conditions_livraison},
    {"conditions_paiement", "Conditions de paiement", GenreChamp::texte, &BonCommande::conditions_paiement},
    {"lieu_livraison", "Lieu de livraison", GenreChamp::texte, &BonCommande::lieu_livraison},
    {"adresse_livraison", "Adresse de livraison", GenreChamp::texte, &BonCommande::adresse_livraison},
    {"date_livraison_attendue", "Date de livraison attendue", GenreChamp::date},
    {"responsable_reception_id", "Responsable de la réception", GenreChamp::employe},
    {"telephone_reception", "Téléphone réception", GenreChamp::texte, &BonCommande::telephone_reception},
    {"instructions_livraison", "Instructions de livraison", GenreChamp::texte,
     &BonCommande::instructions_livraison},
};

// Looks a recorded field name up in the table; null when it is not there, which
// changements_lisibles handles by showing the name as stored.
const ChampAmendable* champ_amendable(const std::string& nom) {
  for (const auto& c : CHAMPS_ENTETE_AMENDABLES)
    if (nom == c.nom) return &c;
  return nullptr;
}

// An amendment's changes for the page: what changed (the field, or the line's item and whether
// its quantity or price), the old and the new value; a stored text that does not read gives none.
json changements_lisibles(Request& rq, const std::string& champs_modifies,
                          const std::vector<BonCommandeLigne>& lignes) {
  json r = json::array();
  // Parsed with exceptions turned off: a malformed text gives a discarded value, which is not an
  // array, so the next test returns the empty list instead of the page failing.
  json lu = json::parse(champs_modifies, nullptr, false);
  if (!lu.is_array()) return r;
  auto texte = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  for (const auto& c : lu) {
    if (!c.is_object()) continue;
    // A missing key gives a null here, and texte turns anything that is not a string into an empty
    // text, so an incomplete entry is still listed.
    const std::string champ = texte(c.value("champ", json()));
    std::string quoi;
    std::string avant = texte(c.value("ancienne_valeur", json())),
                apres = texte(c.value("nouvelle_valeur", json()));
    // An integer ligne_id marks a change on an order line; amender records header changes without
    // one, and those take the branches below.
    if (c.value("ligne_id", json()).is_number_integer()) {
      // Quantities and prices as the page writes numbers (20, not the stored 20.0).
      for (auto* v : {&avant, &apres})
        if (auto x = lire_reel(*v)) *v = nombre_decimal(*x);
      const auto id = c["ligne_id"].get<std::int64_t>();
      // The item's name is looked up in the lines as they stand now, through the recorded id,
      // because the change itself carries the id and not the name.
      for (const auto& l : lignes)
        if (l.id == id) quoi = l.article_service;
      quoi += " — " + rq.t(champ == "quantite" ? "Quantité" : "Prix unitaire");
    } else if (const auto* a = champ_amendable(champ)) {
      quoi = rq.t(a->libelle);
    } else {
      // A field that the table does not know is shown under its stored name, so the change does
      // not vanish from the history.
      quoi = champ;
    }
    r.push_back({{"champ", quoi},
                 {"ancienne_valeur", texte_ou_nul(avant)},
                 {"nouvelle_valeur", texte_ou_nul(apres)}});
  }
  return r;
}

// Builds all that the order page shows, from the header to the action links. Without a document it
// returns an empty object. It reads and formats but writes nothing; the flags and links it gives
// are checked again by the handlers they lead to.
json vue_formulaire(Request& rq, const EnteteDocument* e) {
  db::Session& s = rq.db();
  json vue = json::object();
  if (!e) return vue;
  // Unchecked on purpose of the contract: e must describe an order that exists in the database.
  auto bc = *s.find<BonCommande>(e->id);
  auto demande = s.find<DemandeAchat>(bc.demande_achat_id);
  auto fournisseur = s.find<Fournisseur>(bc.fournisseur_id);
  auto lignes = s.query<BonCommandeLigne>().where("bon_commande_id = ?", {bc.id}).order_by("id").all();
  Organisation org = Organisation::get(s);
  // The order's own currency first, then the organisation's, then XOF. This value feeds the
  // displayed currency and the amount in words, while vue["bc"]["devise"] keeps what the order
  // itself holds.
  std::string devise = bc.devise.value_or("");
  if (devise.empty()) devise = org.devise.value_or("");
  if (devise.empty()) devise = "XOF";
  std::string responsable;
  if (bc.responsable_reception_id)
    if (auto r = s.find<Employee>(*bc.responsable_reception_id)) responsable = r->prenom_nom;
  // Optional texts go through texte_ou_nul so that their sections stay closed when empty. The
  // country and currency pair is trimmed after joining: "SN" with no currency gives "SN", and
  // neither of them gives a lone space, hence null.
  vue["bc"] = {
      {"id", bc.id},
      {"numero", bc.numero},
      {"statut", bc.statut},
      {"fournisseur", fournisseur ? fournisseur->nom : ""},
      {"demande_numero", demande ? demande->numero : ""},
      {"url_demande", url_demande(bc.demande_achat_id)},
      {"date_commande", date_fr(bc.date_commande)},
      {"date_commande_iso", date_iso(bc.date_commande)},
      {"code_pays", bc.code_pays.value_or("")},
      {"devise", bc.devise.value_or("")},
      {"pays_devise", texte_ou_nul(rogner(bc.code_pays.value_or("") + " " + bc.devise.value_or("")))},
      {"conditions_livraison", texte_ou_nul(bc.conditions_livraison.value_or(""))},
      {"conditions_paiement", texte_ou_nul(bc.conditions_paiement.value_or(""))},
      {"lieu_livraison", texte_ou_nul(bc.lieu_livraison.value_or(""))},
      {"adresse_livraison", texte_ou_nul(bc.adresse_livraison.value_or(""))},
      {"date_livraison_attendue", date_iso_ou_vide(bc.date_livraison_attendue)},
      {"date_livraison_attendue_fr",
       bc.date_livraison_attendue ? json(date_fr(*bc.date_livraison_attendue)) : json(nullptr)},
      {"responsable_reception_id", bc.responsable_reception_id.value_or(0)},
      {"responsable_reception", texte_ou_nul(responsable)},
      {"telephone_reception", texte_ou_nul(bc.telephone_reception.value_or(""))},
      {"instructions_livraison", texte_ou_nul(bc.instructions_livraison.value_or(""))},
      {"motif_annulation", texte_ou_nul(bc.motif_annulation.value_or(""))},
      {"commentaire_annulation", bc.commentaire_annulation.value_or("")},
      {"receptionne_complet", bc.receptionne_complet},
      {"motif_cloture", texte_ou_nul(bc.motif_cloture.value_or(""))},
      {"commentaire_cloture", texte_ou_nul(bc.commentaire_cloture.value_or(""))},
      {"cloture_avec_reliquat", bc.cloture_avec_reliquat},
      {"montant_reliquat_libere",
       bc.montant_reliquat_libere ? entier_groupe(*bc.montant_reliquat_libere) : ""},
      {"cloture_le", bc.cloture_le ? date_fr(*bc.cloture_le) : ""}};
  // The allocation codes are given twice: inside each line, and in an object keyed by the line's
  // id as text, for a lookup by id.
  json vl = json::array(), ventilations = json::object();
  std::vector<std::optional<double>> montants;
  for (const auto& l : lignes) {
    // The allocation is worked out through the line rather than read from columns of the order, so
    // it needs the session.
    auto imp = l.imputation(s);
    json codes = {{"code_centre", imp.code_centre},
                  {"bailleur", imp.bailleur},
                  {"projet", imp.projet},
                  {"drl", imp.drl}};
    ventilations[id_texte(l.id)] = codes;
    std::string magasin;
    if (l.magasin_id)
      if (auto m = s.find<Magasin>(*l.magasin_id)) magasin = m->nom;
    montants.emplace_back(l.montant);
    // Quantity and price come in two forms: the plain keys are formatted for reading (20 gives
    // "20.00"), while the "_saisie" keys hold the number as one would type it (20 gives "20"), for
    // the input fields.
    vl.push_back({{"id", l.id},
                  {"article_service", l.article_service},
                  {"quantite", fmt::format("{:.2f}", l.quantite)},
                  {"prix_unitaire", entier_groupe(l.prix_unitaire)},
                  {"montant", entier_groupe(l.montant)},
                  {"destination", rq.t(libelle_destination_bc(l.destination))},
                  {"magasin", magasin},
                  {"quantite_recue", fmt::format("{:.2f}", l.quantite_recue)},
                  {"quantite_saisie", nombre_decimal(l.quantite)},
                  {"prix_saisie", nombre_decimal(l.prix_unitaire)},
                  {"justification_variation_prix", texte_ou_nul(l.justification_variation_prix.value_or(""))},
                  {"ventilation", codes},
                  {"url_supprimer", url_for("bon_commande_ligne_supprimer",
                                            {{"bc_id", id_texte(bc.id)}, {"ligne_id", id_texte(l.id)}})}});
  }
  vue["lignes"] = vl;
  vue["ventilations"] = ventilations;
  double total = total_montant(montants);
  vue["total_montant"] = entier_groupe(total);
  vue["devise_affichee"] = devise;
  vue["montant_en_lettres"] = montant_en_lettres(total, devise);
  json disponibles = json::array();
  // What can still be ordered from the request: a line of 10 with 4 already ordered is offered
  // with "6.00" left, and a line ordered in full is left out.
  for (const auto& l :
       s.query<DemandeAchatLigne>().where("demande_achat_id = ?", {bc.demande_achat_id}).order_by("id").all())
    if (l.quantite - l.quantite_commandee > 0)
      disponibles.push_back({{"id", l.id},
                             {"nom", l.article_service},
                             {"reste", fmt::format("{:.2f}", l.quantite - l.quantite_commandee)}});
  vue["lignes_disponibles"] = disponibles;
  vue["destinations"] = json::array({"magasin", "livraison_directe"});
  json snapshot = json::array();
  // The budget position of each budget line this order touches. controle_budget calls the same
  // function at submission, so the page and the check judge by the same figures.
  for (const auto& x : snapshot_budget_bc(s, bc, lignes)) {
    // An amount that is not known is shown as an empty text, not as 0, which would read as an
    // exhausted budget.
    auto montant = [](const std::optional<double>& v) { return v ? entier_groupe(*v) : std::string(); };
    snapshot.push_back({{"drl", {{"id", x.drl.id}, {"code", x.drl.code}, {"nom", x.drl.nom}}},
                        {"plafond", montant(x.disponibilite.plafond)},
                        {"disponible_avant", montant(x.disponibilite.disponible_avant)},
                        {"montant_bc", entier_groupe(x.disponibilite.montant_bc)},
                        {"disponible_apres", montant(x.disponibilite.disponible_apres)},
                        {"statut", x.disponibilite.statut},
                        {"insuffisant", x.disponibilite.statut == STATUT_BUDGET_INSUFFISANT}});
  }
  vue["a_snapshot_budget"] = !snapshot.empty();
  vue["snapshot_budget"] = snapshot;
  json amendements = json::array();
  // The amendments in version order. The order's current lines are passed along so that changes
  // recorded by line id can be named.
  for (const auto& a : s.query<BonCommandeAmendement>()
                           .where("bon_commande_id = ?", {bc.id})
                           .order_by("numero_version")
                           .all())
    amendements.push_back({{"numero_version", a.numero_version},
                           {"motif", a.motif},
                           {"cree_le", date_fr(a.cree_le)},
                           {"changements", changements_lisibles(rq, a.champs_modifies, lignes)}});
  vue["a_amendements"] = !amendements.empty();
  vue["amendements"] = amendements;
  json receptions = json::array();
  for (const auto& r : s.query<Reception>().where("bon_commande_id = ?", {bc.id}).order_by("id").all()) {
    receptions.push_back({{"numero", r.numero},
                          {"statut", r.statut},
                          {"date_reception", date_fr(r.date_reception)},
                          {"url", url_reception(r.id)}});
    // Works on the entry just added, through the reference that back() returns, so it must follow
    // the push_back.
    libeller_statut(rq, receptions.back());
  }
  vue["receptions"] = receptions;
  json factures = json::array();
  for (const auto& f : s.query<Facture>().where("bon_commande_id = ?", {bc.id}).order_by("id").all())
    factures.push_back({{"numero", f.numero},
                        {"numero_facture_fournisseur", f.numero_facture_fournisseur},
                        {"montant", entier_groupe(f.montant)},
                        {"statut_libelle", libelle_statut_facture(rq, f.statut)},
                        {"url", url_facture(f.id)}});
  vue["factures"] = factures;
  bool modifier = peut_modifier(s, circuit(), *e, compte_connecte(rq));
  bool approuve = bc.statut == "approuve";
  // An order already cancelled or closed cannot be cancelled; annuler applies the same rule to the
  // status. Closing and amending need an approved order, which cloturer and amender test again
  // once they hold it.
  vue["peut_annuler"] = modifier && bc.statut != "annule" && bc.statut != "cloture";
  vue["peut_cloturer"] = approuve && modifier;
  vue["peut_amender"] = approuve && modifier;
  vue["fournisseurs"] = options(s, "SELECT id, nom FROM fournisseurs WHERE actif = ? ORDER BY nom, id");
  vue["magasins"] = options(s, "SELECT id, nom FROM magasins WHERE actif = ? ORDER BY nom, id");
  json employes = options(s, "SELECT id, prenom_nom FROM employees WHERE actif = ? ORDER BY prenom_nom, id");
  // Marks the employee in charge of reception. With none set, the empty optional equals no id, so
  // no entry is marked.
  for (auto& x : employes) x["choisi"] = bc.responsable_reception_id == x["id"].get<std::int64_t>();
  vue["employes"] = employes;
  const std::string bc_id = id_texte(bc.id);
  vue["url_approbations"] = url_for("bons_commande_approbations");
  // The cancellation address carries the request's id as well as the order's, because
  // bon_de_la_demande checks that the two belong together.
  vue["urls_bc"] = {{"annuler", url_for("bon_commande_annuler",
                                        {{"demande_id", id_texte(bc.demande_achat_id)}, {"bc_id", bc_id}})},
                    {"reception_creer", url_for("reception_creer", {{"bc_id", bc_id}})},
                    {"facture_creer", url_for("facture_creer", {{"bc_id", bc_id}})},
                    {"cloturer", url_for("bon_commande_cloturer", {{"bc_id", bc_id}})},
                    {"amender", url_for("bon_commande_amender", {{"bc_id", bc_id}})}};
  return vue;
}

// A trimmed text field for an optional column, its length checked against the column.
std::optional<RefusChamp> texte_colonne(const Formulaire& f, const std::string& champ,
                                        const std::string& libelle, std::optional<std::string>& lu) {
  // The value is stored into lu before its length is checked, so after a refusal lu holds the text
  // that was too long. Callers must then drop the object they were filling, as both do by
  // returning without saving it.
  lu = f.rogne_ou_rien(champ);
  if (lu) return refus_longueur(BonCommande::table(), champ, *lu, libelle);
  return std::nullopt;
}

// The expected delivery date as typed: none when left empty; false when it does not read as a date.
bool date_attendue_saisie(const std::string& saisie, std::optional<Date>& d) {
  // Cleared first, so that an empty field erases the date the order had.
  d.reset();
  if (saisie.empty()) return true;
  d = lire_date_iso(saisie);
  // A date that reads but lies outside the accepted bounds is refused too; d is then set all the
  // same, so the caller must go by the result and not by d.
  return d && date_dans_les_bornes(*d);
}

// Saves the header form. The changes are made on a copy read from the database and written in one
// update at the end, so a refusal on any field leaves the stored order as it was. Returns the
// message of the first refusal, or nothing when saved.
std::optional<std::string> enregistrer_entete(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  db::Session& s = rq.db();
  auto bc = *s.find<BonCommande>(e.id);
  // An empty order date keeps the current one, since an order must have a date; an empty expected
  // delivery date, further down, erases it.
  std::string date_commande = f.rogne("date_commande");
  if (!date_commande.empty()) {
    auto d = lire_date_iso(date_commande);
    if (!d || !date_dans_les_bornes(*d)) return rq.t("Date de commande invalide.");
    bc.date_commande = *d;
  }
  if (!date_attendue_saisie(f.rogne("date_livraison_attendue"), bc.date_livraison_attendue))
    return rq.t("Date de livraison attendue invalide.");
  // Handles the texts alone: the date is read above and the employee below, and their entries have
  // no member pointer to write through. Here a field that reads as nothing empties its column,
  // whereas amender first skips the fields that were not sent.
  for (const auto& c : CHAMPS_ENTETE_AMENDABLES) {
    if (c.genre != GenreChamp::texte) continue;
    std::optional<std::string> lu;
    if (auto refus = texte_colonne(f, c.nom, rq.t(c.libelle), lu)) return refus->message;
    bc.*c.texte = lu;
  }
  auto responsable = lire_entier(f.rogne("responsable_reception_id"));
  // Nothing chosen, an unreadable value, zero or a negative id all mean that nobody is in charge
  // of reception.
  if (!responsable || *responsable <= 0) {
    bc.responsable_reception_id.reset();
  } else {
    if (!s.find<Employee>(*responsable))
      return rq.t("Responsable de la réception : sélectionnez un employé valide.");
    bc.responsable_reception_id = *responsable;
  }
  s.update(bc);
  return std::nullopt;
}

// A quantity, a price or their amount beyond what an order line may hold.
std::optional<std::string> refus_trop_grand(Request& rq, double quantite, double prix) {
  // The product is tested as well, because two values each under the limit can multiply to far
  // more than it. A value equal to the limit passes.
  if (quantite > MONTANT_MAX_SAISIE || prix > MONTANT_MAX_SAISIE || quantite * prix > MONTANT_MAX_SAISIE)
    return remplir(rq.t("Montant : montant trop grand (au plus {max})."),
                   {{"max", entier_groupe(MONTANT_MAX_SAISIE)}});
  return std::nullopt;
}

// Adds a line taken from the order's purchase request, after all the checks on the form. Returns a
// message when refused, and nothing is written before the last refusal is past. Neither the
// request's ordered quantity nor the committed budget is moved here; amender moves them, on an
// approved order.
std::optional<std::string> ajouter_ligne(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  db::Session& s = rq.db();
  auto bc = *s.find<BonCommande>(e.id);
  auto ligne_id = lire_entier(f.rogne("demande_achat_ligne_id"));
  auto dl = ligne_id ? s.find<DemandeAchatLigne>(*ligne_id) : std::nullopt;
  // The id comes from the form: without this comparison a line of another request could be put on
  // this order, and its quantities and budget codes with it.
  if (!dl || dl->demande_achat_id != bc.demande_achat_id)
    return rq.t("Sélectionnez un article/service de la demande d'achat d'origine.");
  // Three outcomes: an empty field is 0, a readable number is its value, an unreadable one is
  // nothing. An empty quantity is therefore stopped by the "positive" rule below, while an empty
  // price is accepted as 0.
  auto nombre = [&](const std::string& champ) -> std::optional<double> {
    std::string texte = nombre_a_la_francaise(f.rogne(champ));
    if (texte.empty()) return 0.0;
    return lire_reel(texte);
  };
  auto quantite = nombre("quantite");
  auto prix = nombre("prix_unitaire");
  if (!quantite || !prix) return rq.t("Quantité et prix unitaire doivent être numériques.");
  if (*quantite <= 0 || *prix < 0)
    return rq.t("La quantité doit être positive, le prix unitaire ne peut pas être négatif.");
  if (auto trop = refus_trop_grand(rq, *quantite, *prix)) return trop;
  // The destination sent is a wish: the function decides which one is kept, in view of whether the
  // request line points to an article. The code below must use this result and not the form's
  // text.
  std::string destination = BonCommandeLigne::destination_retenue(s, f.rogne("destination"), dl->article_id);
  std::optional<std::int64_t> magasin;
  if (destination == "magasin") {
    // The warehouse is optional: with none chosen the line is kept without one. An id that is
    // given must exist, and for any other destination the field is not looked at.
    if (auto m = lire_entier(f.rogne("magasin_id")); m && *m > 0) {
      if (!s.find<Magasin>(*m)) return rq.t("Magasin : sélectionnez un magasin valide.");
      magasin = *m;
    }
  }
  // The price history: a rise beyond the threshold against the last purchase of the article.
  std::optional<double> variation;
  std::optional<PrixReference> reference;
  // Without an article, as for a service, there is no purchase history to compare with and so no
  // price alert.
  if (dl->article_id) reference = prix_reference(s, *dl->article_id, aujourdhui());
  Organisation org = Organisation::get(s);
  // The organisation's threshold in percent, or the default when it has set none.
  double seuil = org.seuil_alerte_variation_prix_pourcentage.value_or(SEUIL_ALERTE_VARIATION_PRIX_DEFAUT);
  // The variation is kept when strictly above the threshold, and its presence is what triggers
  // everything below. With a threshold of 10 and a last price of 1000, a price of 1200 is +20 %
  // and needs a justification; a lower price gives a negative figure and passes.
  if (reference)
    if (auto v = variation_prix_pourcentage(reference->prix, *prix); v && *v > seuil) variation = v;
  std::optional<std::string> justification;
  if (variation) {
    // Read inside the alert, so a justification sent with a price that needs none is not stored on
    // the line.
    justification = f.rogne_ou_rien("justification_prix");
    if (!justification)
      return remplir(
          rq.t("ALERTE PRIX : dernier achat le {date} à {ancien}, nouveau prix {nouveau} ({variation} %). "
               "Une justification est obligatoire au-delà de {seuil} % de variation."),
          {{"date", date_fr(reference->date_commande)},
           {"ancien", entier_groupe(reference->prix)},
           {"nouveau", entier_groupe(*prix)},
           {"variation", fmt::format("{:+.1f}", *variation)},
           {"seuil", nombre_court(seuil)}});
  }
  BonCommandeLigne l;
  l.bon_commande_id = bc.id;
  l.demande_achat_ligne_id = dl->id;
  // The name and the article are taken from the request line and not from the form, so the order
  // shows what was requested.
  l.article_service = dl->article_service;
  l.article_id = dl->article_id;
  l.quantite = *quantite;
  l.prix_unitaire = *prix;
  // The amount is stored, not computed on reading, and the totals add it up: any code that changes
  // the quantity or the price must recompute it, as amender does.
  l.montant = *quantite * *prix;
  l.destination = destination;
  l.magasin_id = magasin;
  l.quantite_recue = 0;
  l.justification_variation_prix = justification;
  s.insert(l);
  std::string details = l.article_service + " : " + repr_float(l.quantite);
  // A justified rise leaves two audit entries: one of its own and the ordinary one for the added
  // line. The details are extended before both, so each carries the variation, such as "(variation
  // prix +20.0% vs 1000.0)".
  if (variation) {
    details += fmt::format(" (variation prix {:+.1f}% vs {})", *variation, repr_float(reference->prix));
    log_action(rq, "variation_prix_bon_commande_justifiee", TYPE_BON_COMMANDE, id_texte(bc.id), details);
  }
  log_action(rq, "ajout_ligne_bon_commande", TYPE_BON_COMMANDE, id_texte(bc.id), details);
  return std::nullopt;
}

bool supprimer_ligne(Request& rq, const EnteteDocument& e, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<BonCommandeLigne>(ligne_id);
  // The line must belong to the order of the path, since the right to edit was judged on that
  // order. False tells the caller that there is no such line here.
  if (!l || l->bon_commande_id != e.id) return false;
  s.remove(*l);
  log_action(rq, "suppression_ligne_bon_commande", TYPE_BON_COMMANDE, id_texte(e.id));
  return true;
}

// The budget check of the submission: a budget line left below zero stops the submission unless
// its author justifies it; an administrator goes on, the overrun recorded.
std::vector<std::string> controle_budget(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  // An empty result lets the submission go on; otherwise there is one message for each budget line
  // that falls short.
  db::Session& s = rq.db();
  auto bc = *s.find<BonCommande>(e.id);
  auto lignes = s.query<BonCommandeLigne>().where("bon_commande_id = ?", {bc.id}).order_by("id").all();
  std::vector<SnapshotDrl> insuffisants;
  // The figures are worked out anew at submission, as other orders may have used the budget since
  // the page was shown.
  for (auto& x : snapshot_budget_bc(s, bc, lignes))
    if (x.disponibilite.statut == STATUT_BUDGET_INSUFFISANT) insuffisants.push_back(x);
  if (insuffisants.empty()) return {};
  const std::string id = id_texte(bc.id);
  // Tested before the justification: an administrator is not asked for one, and the audit entry
  // lists the codes of the budget lines concerned, joined as in "DRL A | DRL B".
  if (compte_connecte(rq)->role == "admin_validateur") {
    std::vector<std::string> drls;
    for (const auto& x : insuffisants) drls.push_back("DRL " + x.drl.code);
    log_action(rq, "depassement_budget_bon_commande_force", TYPE_BON_COMMANDE, id, joindre(drls, " | "));
    return {};
  }
  std::string justification = f.rogne("justification_budget");
  // A single justification covers all the budget lines that fall short. Its text is kept in the
  // audit log.
  if (!justification.empty()) {
    log_action(rq, "depassement_budget_bon_commande_justifie", TYPE_BON_COMMANDE, id, justification);
    return {};
  }
  std::vector<std::string> messages;
  std::string devise = bc.devise.value_or("");
  // The message sets what was available before this order against what the order takes from that
  // budget line, which may be a part of its total.
  for (const auto& x : insuffisants)
    messages.push_back(
        remplir(rq.t("BUDGET INSUFFISANT sur la DRL {drl} : {disponible} {devise} disponibles pour "
                     "{montant} {devise} engagés par ce bon. Une justification est requise pour "
                     "soumettre malgré tout."),
                {{"drl", x.drl.code},
                 {"disponible", entier_groupe(x.disponibilite.disponible_avant.value_or(0.0))},
                 {"montant", entier_groupe(x.disponibilite.montant_bc)},
                 {"devise", devise}}));
  return messages;
}

// ---------------------------------------------------------------- creation, cancellation

Response creer(Request& rq) {
  db::Session& s = rq.db();
  // Used below without a null test: the route is registered with login_required, so an account is
  // present.
  const CompteConnecte* compte = compte_connecte(rq);
  auto demande = s.find<DemandeAchat>(std::stoll(rq.path_arg("demande_id")));
  if (!demande) return not_found();
  bool admin = compte->role == "admin_validateur";
  // Three ways to be allowed: being an administrator, being the employee who made the request, or
  // being the account that entered it. vue_bons_commande_demande repeats this rule to show the
  // creation form; change both together.
  bool permis = admin || (compte->employee_id && *compte->employee_id == demande->demandeur_id) ||
                (demande->cree_par_id && *demande->cree_par_id == compte->id);
  if (!permis) return forbidden();
  const std::string retour = url_demande(demande->id);
  if (demande->statut != "approuve")
    return rq.refuse("danger",
                     rq.t("Le bon de commande ne peut être créé que sur une demande d'achat approuvée."),
                     retour);
  auto analyse = s.query<AnalyseOffre>().where("demande_achat_id = ?", {demande->id}).first();
  // The rules an administrator overrides are gathered here and logged further down, once no
  // refusal is possible any more, so a creation refused for its supplier leaves no trace of an
  // override.
  std::vector<std::pair<std::string, std::string>> audits_forces;
  Organisation org = Organisation::get(s);
  // A bid analysis that exists but is not approved blocks the creation for everyone but an
  // administrator, whatever the amount of the request.
  if (analyse && analyse->statut != "approuve") {
    if (!admin)
      return rq.refuse(
          "danger",
          rq.t("Une analyse des offres est en cours pour cette demande : terminez-la avant de créer "
               "un bon de commande."),
          retour);
    audits_forces.emplace_back("creation_bc_malgre_analyse_non_approuvee_force", analyse->numero);
  }
  // The amount matters when the request has no analysis at all; an organisation without a
  // threshold does not require one.
  if (!analyse && org.seuil_analyse_offre_obligatoire) {
    double total = 0;
    for (auto& l :
         s.lignes("SELECT budget_estime FROM demande_achat_lignes WHERE demande_achat_id = ?", {demande->id}))
      total += l[0].en_reel();
    // Reaching the threshold is enough: with 500000 as threshold, lines of 300000 and 200000
    // already require an analysis.
    if (total >= *org.seuil_analyse_offre_obligatoire) {
      if (!admin)
        return rq.refuse(
            "danger",
            remplir(rq.t("Le montant de cette demande ({montant}) dépasse le seuil exigeant une "
                         "analyse des offres approuvée ({seuil}) avant de créer un bon de commande."),
                    {{"montant", entier_groupe(total)},
                     {"seuil", entier_groupe(*org.seuil_analyse_offre_obligatoire)}}),
            retour);
      audits_forces.emplace_back("depassement_seuil_analyse_offre_force", "montant=" + repr_float(total));
    }
  }
  std::int64_t fournisseur_id = 0;
  // An approved analysis that retained a supplier imposes it and the form's choice is not read. In
  // the other cases, including an analysis an administrator went past, the supplier comes from the
  // form and must exist.
  if (analyse && analyse->statut == "approuve" && analyse->fournisseur_retenu_id) {
    fournisseur_id = *analyse->fournisseur_retenu_id;
  } else {
    auto id = lire_entier(rogner(rq.form.get("fournisseur_id")));
    if (!id || !s.find<Fournisseur>(*id))
      return rq.refuse("danger", rq.t("Sélectionnez un fournisseur valide."), retour);
    fournisseur_id = *id;
  }
  // The number commits by itself: drawn before anything is added.
  Date jour = aujourdhui();
  // The year comes from the same jour as the order date below, so the number and the date agree
  // even if midnight passes in between.
  std::string numero = generer_numero_bc(s, static_cast<int>(std::chrono::year_month_day(jour).year()));
  // Logged against the purchase request, because the order has no id yet.
  for (const auto& [code, details] : audits_forces)
    log_action(rq, code, TYPE_DEMANDE_ACHAT, id_texte(demande->id), details);
  BonCommande bc;
  bc.numero = numero;
  bc.demande_achat_id = demande->id;
  bc.fournisseur_id = fournisseur_id;
  bc.cree_par_id = compte->id;
  // The order starts as a draft in its first approval cycle.
  bc.statut = "brouillon";
  bc.workflow_cycle_actuel = 1;
  bc.date_commande = jour;
  // Country and currency are copied from the organisation, so that the order keeps its own if the
  // settings change later. An empty setting is stored as no value, and the pages then fall back on
  // the organisation's current one.
  bc.code_pays = org.code_pays && !org.code_pays->empty() ? org.code_pays : std::nullopt;
  bc.devise = org.devise && !org.devise->empty() ? org.devise : std::nullopt;
  s.insert(bc);
  // Must follow the insert, which gives bc the id used by this entry and by the redirect.
  log_action(rq, "creation_bon_commande", TYPE_BON_COMMANDE, id_texte(bc.id), numero);
  s.commit();
  rq.flash("success", rq.t("Bon de commande créé."));
  return redirect(url_bon_commande(bc.id));
}

// The order of the path, when it belongs to the request of the path.
std::optional<std::int64_t> bon_de_la_demande(Request& rq) {
  auto bc = rq.db().find<BonCommande>(std::stoll(rq.path_arg("bc_id")));
  // The cancellation address names both a request and an order; a pair that does not match gives
  // no order, as if it did not exist.
  if (!bc || bc->demande_achat_id != std::stoll(rq.path_arg("demande_id"))) return std::nullopt;
  return bc->id;
}

// Cancels an order through the shared circuit. An approved one must give a reason and a comment,
// which are saved on the order in the same transaction as the cancellation. Any failure after the
// first write rolls back, so reasons are not left on an order that was not cancelled.
Response annuler(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  const std::string retour = url_bon_commande(e.id);
  const CircuitDocument& c = circuit();
  // A closed order gets the same message as one already cancelled.
  if (e.statut == "annule" || e.statut == "cloture")
    return rq.refuse("danger", rq.t(c.phrases.deja_annulee), retour);
  auto f = Formulaire::depuis(rq.form);
  std::string motif = f.rogne("motif_annulation");
  std::string commentaire = f.rogne("commentaire_annulation");
  // In the other states the reason is optional: it is not written to the order's columns but still
  // goes into the text passed to annuler_document.
  if (e.statut == "approuve") {
    if (motif.empty() || commentaire.empty())
      return rq.refuse("danger",
                       rq.t("L'annulation d'un bon de commande approuvé exige un motif et un commentaire."),
                       retour);
    if (auto refus =
            refus_longueur(BonCommande::table(), "motif_annulation", motif, rq.t("Motif d'annulation")))
      return rq.refuse("danger", refus->message, retour);
    // Written before annuler_document, and committed with it or not at all.
    s.execute("UPDATE bons_commande SET motif_annulation = ?, commentaire_annulation = ? WHERE id = ?",
              {motif, commentaire, e.id});
  }
  EnteteDocument d = e;
  try {
    // Any outcome other than annulee is answered as an order already cancelled, after undoing the
    // reasons written above.
    if (annuler_document(s, c, d, *compte_connecte(rq), d.numero + " : " + motif) !=
        IssueAnnulation::annulee) {
      s.rollback();
      return rq.refuse("danger", rq.t(c.phrases.deja_annulee), retour);
    }
    s.commit();
  } catch (const DecisionConcurrente&) {
    // Another decision on the same document got in first. The transaction is rolled back before
    // the session serves the refusal.
    s.rollback();
    return rq.refuse("danger", rq.t(c.phrases.deja_annulee), retour);
  }
  rq.flash("success", rq.t(c.phrases.annulee));
  return redirect(retour);
}

// ---------------------------------------------------------------- closing and amendments

// The order, held until the commit and read again under the hold, so that what another closing or
// amendment committed meanwhile is seen; none when it is gone.
std::optional<BonCommande> bon_retenu(db::Session& s, std::int64_t id) {
  verrouiller_document(s, TYPE_BON_COMMANDE, id);
  return s.find<BonCommande>(id);
}

// A refusal that undoes whatever the request wrote, back on the order's page.
Response refus_bc(Request& rq, std::int64_t id, const std::string& message) {
  rq.db().rollback();
  return rq.refuse("danger", message, url_bon_commande(id));
}

// Closes an approved order, with its remainder released on the budget lines when asked. The order
// is held until the commit: of two closings (or a closing and an amendment) at once, the second
// reads the closed order and is refused.
Response cloturer(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  // Once the order is held, refusals go through this helper, so that the rollback also undoes the
  // budget moves and other writes made so far.
  auto refus = [&](const std::string& message) { return refus_bc(rq, e.id, message); };
  auto f = Formulaire::depuis(rq.form);
  auto bc = bon_retenu(s, e.id);
  if (!bc) return not_found();
  // Judged on the order read under the hold; e was read earlier and its status may have changed
  // since.
  if (bc->statut != "approuve") return refus(rq.t("Seul un bon de commande approuvé peut être clôturé."));
  std::string motif = f.rogne("motif_cloture");
  if (motif.empty()) return refus(rq.t("La clôture d'un bon de commande exige un motif."));
  if (auto r = refus_longueur(BonCommande::table(), "motif_cloture", motif, rq.t("Motif de clôture")))
    return refus(r->message);
  // "on" is what a browser sends for a ticked box that has no value of its own; an unticked box is
  // not sent at all.
  const bool avec_reliquat = f.get("cloture_avec_reliquat") == "on";
  // Stays empty when no release is asked, which differs from 0, a release asked for with nothing
  // left. The page shows the first as an empty text.
  std::optional<double> libere;
  if (avec_reliquat) {
    // Only money comes back: the ordered quantities of the request stay consumed.
    double total = 0;
    for (const auto& [drl, montant] : bc->reliquat_par_ligne_budgetaire(s)) {
      // The commitment goes down by what was not received on each budget line. With 300 left on
      // one and 200 on another, the moves are -300 and -200 and the released amount recorded is
      // 500.
      TimesheetBudgetLine::deplacer_engage(s, drl, -montant, Plancher::zero);
      total += montant;
    }
    libere = total;
  }
  bc->statut = "cloture";
  bc->motif_cloture = motif;
  // The comment is optional here, whereas cancelling an approved order requires one.
  bc->commentaire_cloture = f.rogne_ou_rien("commentaire_cloture");
  bc->cloture_avec_reliquat = avec_reliquat;
  bc->montant_reliquat_libere = libere;
  bc->cloture_le = maintenant_utc();
  bc->cloture_par_id = compte_connecte(rq)->id;
  s.update(*bc);
  std::string details = bc->numero + " : " + motif;
  if (libere) details += " (reliquat libéré : " + entier_groupe(*libere, ",") + ")";
  log_action(rq, "cloture_bon_commande", TYPE_BON_COMMANDE, id_texte(bc->id), details);
  // The budget moves, the closed status and the audit entry become visible together, and the hold
  // on the order ends.
  s.commit();
  rq.flash("success", rq.t("Bon de commande clôturé."));
  return redirect(url_bon_commande(e.id));
}

// A header field's value as an amendment records it: dates as YYYY-MM-DD, ids as digits.
std::optional<std::string> valeur_champ(const BonCommande& bc, const ChampAmendable& c) {
  // The date and employee genres each read one fixed column. A second date or employee field in
  // the table would need a case of its own here and in amender, or it would read and overwrite the
  // first one's column.
  switch (c.genre) {
    case GenreChamp::texte:
      return bc.*c.texte;
    case GenreChamp::date:
      if (bc.date_livraison_attendue) return date_iso(*bc.date_livraison_attendue);
      return std::nullopt;
    case GenreChamp::employe:
      if (bc.responsable_reception_id) return std::to_string(*bc.responsable_reception_id);
      return std::nullopt;
  }
  return std::nullopt;
}

// Amends an approved order: the header fields sent, then each line's quantity and price, the
// counters moved by the differences only. Any refusal undoes all of it; the order is held until
// the commit, so two amendments at once each read what the other wrote.
Response amender(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  auto refus = [&](const std::string& message) { return refus_bc(rq, e.id, message); };
  auto f = Formulaire::depuis(rq.form);
  auto lu = bon_retenu(s, e.id);
  if (!lu) return not_found();
  // Header changes build up on this copy, which is written after the lines have been handled.
  BonCommande bc = *lu;
  if (bc.statut != "approuve")
    return refus(rq.t("Seul un bon de commande approuvé peut faire l'objet d'un amendement."));
  std::string motif = f.rogne("motif_amendement");
  if (motif.empty()) return refus(rq.t("Un amendement exige un motif."));

  // Filled by the header loop and then by the line loop; it decides in the end whether there is
  // anything to record.
  std::vector<ChangementAmendement> changements;
  for (const auto& c : CHAMPS_ENTETE_AMENDABLES) {
    // A field that was not sent is left alone, while one sent empty is cleared. Without this test
    // a form holding some of the fields would erase the others.
    if (!f.champs.count(c.nom)) continue;
    std::optional<std::string> saisie = f.rogne_ou_rien(c.nom);
    // Must be read before the switch, which writes the new value into bc; read after it, old and
    // new would be equal and no change would be recorded.
    const std::optional<std::string> avant = valeur_champ(bc, c);
    switch (c.genre) {
      case GenreChamp::texte:
        // Writes straight into bc, even when it refuses; the refusal returns at once and bc is
        // dropped unsaved.
        if (auto r = texte_colonne(f, c.nom, rq.t(c.libelle), bc.*c.texte)) return refus(r->message);
        break;
      case GenreChamp::date:
        if (!date_attendue_saisie(saisie.value_or(""), bc.date_livraison_attendue))
          return refus(rq.t("Date de livraison attendue invalide."));
        break;
      case GenreChamp::employe: {
        // Stays empty when the field was sent empty, which removes the person in charge of
        // reception.
        std::optional<long long> id;
        if (saisie) {
          id = lire_entier(*saisie);
          if (!id || !s.find<Employee>(*id))
            return refus(rq.t("Responsable de la réception : sélectionnez un employé valide."));
        }
        bc.responsable_reception_id = id;
        break;
      }
    }
    const std::optional<std::string> apres = valeur_champ(bc, c);
    // The comparison is made on the recorded forms, so typing the same date or choosing the same
    // employee again does not count as a change.
    if (apres != avant) changements.push_back({c.nom, std::nullopt, avant, apres});
  }

  for (auto l : s.query<BonCommandeLigne>().where("bon_commande_id = ?", {bc.id}).order_by("id").all()) {
    const std::string prefixe = "ligne_" + id_texte(l.id) + "_";
    const std::string q_saisie = f.rogne(prefixe + "quantite"), p_saisie = f.rogne(prefixe + "prix_unitaire");
    // With neither field filled in, the line is left out of the amendment.
    if (q_saisie.empty() && p_saisie.empty()) continue;
    // A field left empty keeps the current value, so that the quantity or the price can be changed
    // alone. This differs from ajouter_ligne, where an empty field means 0.
    auto nombre = [](const std::string& texte, double actuel) -> std::optional<double> {
      if (texte.empty()) return actuel;
      return lire_reel(nombre_a_la_francaise(texte));
    };
    auto quantite = nombre(q_saisie, l.quantite);
    auto prix = nombre(p_saisie, l.prix_unitaire);
    if (!quantite || !prix) return refus(rq.t("Quantité et prix unitaire doivent être numériques."));
    if (*quantite == l.quantite && *prix == l.prix_unitaire) continue;
    // What was received cannot be taken back: with 4 received out of 10, a new quantity of 4 is
    // accepted and 3 is refused. The "recu:g" key repeats the placeholder exactly as the
    // translated phrase writes it.
    if (*quantite < l.quantite_recue)
      return refus(remplir(rq.t("Impossible d'amender « {article} » sous la quantité déjà reçue ({recu:g})."),
                           {{"article", l.article_service}, {"recu:g", nombre_court(l.quantite_recue)}}));
    // A negative price is refused as on a new line.
    if (*prix < 0)
      return refus(rq.t("La quantité doit être positive, le prix unitaire ne peut pas être négatif."));
    if (auto trop = refus_trop_grand(rq, *quantite, *prix)) return refus(*trop);
    // Read again for each order line, after the moves made for the earlier ones, since two order
    // lines may come from the same request line.
    auto dl = s.find<DemandeAchatLigne>(l.demande_achat_ligne_id);
    // Checked for an increase alone. The line's present quantity is first taken out of what the
    // request counts as ordered, because the new one replaces it: with 10 requested and 8 ordered,
    // 5 of them here, the other lines hold 3, so 7 fits and 8 does not.
    if (*quantite > l.quantite && dl &&
        !verifier_disponibilite_budget(dl->quantite, dl->quantite_commandee - l.quantite, *quantite))
      return refus(
          remplir(rq.t("La nouvelle quantité de « {article} » dépasse la quantité restant disponible "
                       "sur la demande d'achat d'origine."),
                  {{"article", l.article_service}}));
    const double montant = *quantite * *prix;
    // The request's counter moves by the difference, since the old quantity is already in it: from
    // 5 to 7 it gains 2, from 7 to 5 it loses 2.
    if (*quantite != l.quantite) {
      changements.push_back({"quantite", l.id, repr_float(l.quantite), repr_float(*quantite)});
      if (dl) DemandeAchatLigne::deplacer_quantite_commandee(s, dl->id, *quantite - l.quantite);
    }
    if (*prix != l.prix_unitaire)
      changements.push_back({"prix_unitaire", l.id, repr_float(l.prix_unitaire), repr_float(*prix)});
    // The commitment moves by the change in amount: from 5 at 100 to 7 at 100 it gains 200, and a
    // lower price gives a negative move. This must come before l.montant is overwritten below, or
    // the difference would be 0.
    if (auto drl = l.budget_line(s))
      TimesheetBudgetLine::deplacer_engage(s, drl->id, montant - l.montant, Plancher::aucun);
    l.quantite = *quantite;
    l.prix_unitaire = *prix;
    l.montant = montant;
    s.update(l);
  }
  // An amendment without any change would use up a version number for nothing, so it is refused.
  if (changements.empty()) return refus(rq.t("Aucune modification à amender."));

  s.update(bc);
  BonCommandeAmendement a;
  a.bon_commande_id = bc.id;
  // Drawn while the order is held, so two amendments sent at once cannot take the same number.
  a.numero_version = BonCommandeAmendement::prochain_numero_version(s, bc.id);
  a.motif = motif;
  a.cree_par_id = compte_connecte(rq)->id;
  a.cree_le = maintenant_utc();
  // Stored as the JSON that changements_lisibles reads back for the page; the two must agree on
  // the keys.
  a.champs_modifies = champs_modifies_json(changements);
  s.insert(a);
  log_action(rq, "amendement_bon_commande", TYPE_BON_COMMANDE, id_texte(bc.id),
             fmt::format("{} v{} : {}", bc.numero, a.numero_version, motif));
  // Header, lines, counters, amendment and audit entry are committed in one go, which also ends
  // the hold on the order.
  s.commit();
  rq.flash("success", rq.t("Bon de commande amendé."));
  return redirect(url_bon_commande(e.id));
}

// ---------------------------------------------------------------- document and public check

// The public check page's address: built from the configured public address, never from the
// request's own host, so that a forged Host header cannot put another site into the QR code.
std::string adresse_verification(const BonCommande& bc) {
  // An order without a token has no public page to point to: the PDF is then built with an empty
  // address.
  if (!bc.token_verification || bc.token_verification->empty()) return "";
  // The path must stay the same as that of the public route registered at the end, and documents
  // already printed carry it too.
  return adresse_absolue("/verification-bc/" + *bc.token_verification);
}

// Gathers the order's data into a BonCommandeImprime and hands it to the PDF builder with the
// approval chain and the public check address. Supplier, request and employee are each optional
// here: when one is not found, its part stays empty and the document is still produced.
std::string pdf_bon(Request& rq, const EnteteDocument& e, const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto bc = *s.find<BonCommande>(e.id);
  Organisation org = Organisation::get(s);
  BonCommandeImprime x;
  x.numero = bc.numero;
  x.statut = bc.statut;
  x.date_commande = bc.date_commande;
  if (auto f = s.find<Fournisseur>(bc.fournisseur_id)) {
    x.fournisseur_nom = f->nom;
    x.fournisseur_code = f->code.value_or("");
    // Adds a supplier detail when it has a value, so the document shows no label such as "NIF : "
    // with nothing after it.
    auto ajouter = [&](const std::string& prefixe, const std::optional<std::string>& v) {
      if (v && !v->empty()) x.fournisseur_details.push_back(prefixe + *v);
    };
    ajouter("NIF : ", f->numero_fiscal);
    ajouter("", f->adresse);
    ajouter("", f->pays);
    ajouter("Contact : ", f->contact_nom);
    ajouter("Tél : ", f->telephone);
    ajouter("Email : ", f->email);
  }
  // The same order of fallbacks as on the order page, so that screen and document name the same
  // currency.
  x.devise = bc.devise.value_or("");
  if (x.devise.empty()) x.devise = org.devise.value_or("");
  if (x.devise.empty()) x.devise = "XOF";
  x.pays = bc.code_pays.value_or("");
  if (x.pays.empty()) x.pays = org.code_pays.value_or("");
  if (auto d = s.find<DemandeAchat>(bc.demande_achat_id)) {
    x.references.push_back("Demande d'achat : " + d->numero);
    // Any analysis attached to the request is cited, whatever its status.
    if (auto a = s.query<AnalyseOffre>().where("demande_achat_id = ?", {d->id}).first())
      x.references.push_back("Analyse des offres : " + a->numero);
    if (auto e2 = s.find<Employee>(d->demandeur_id)) x.demandeur = e2->prenom_nom;
    x.departement = d->departement.value_or("");
  }
  x.lieu_livraison = bc.lieu_livraison;
  x.adresse_livraison = bc.adresse_livraison;
  x.date_livraison_attendue = bc.date_livraison_attendue;
  if (bc.responsable_reception_id)
    if (auto r = s.find<Employee>(*bc.responsable_reception_id)) x.responsable_reception = r->prenom_nom;
  x.telephone_reception = bc.telephone_reception;
  x.instructions_livraison = bc.instructions_livraison;
  x.conditions_livraison = bc.conditions_livraison;
  x.conditions_paiement = bc.conditions_paiement;
  for (const auto& l : s.query<BonCommandeLigne>().where("bon_commande_id = ?", {bc.id}).order_by("id").all())
    x.lignes.push_back({l.article_service, l.quantite, l.prix_unitaire, l.montant, l.destination});
  auto params = _org_pdf_params(s);
  return build_bon_commande_pdf(params.nom, params.logo, x, &org, chaine_pdf(s, etapes),
                                adresse_verification(bc));
}

Response verification_publique(Request& rq) {
  db::Session& s = rq.db();
  // The token is the sole key to this page, which answers without an account; an unknown one gives
  // a plain not found.
  auto bc = s.query<BonCommande>().where("token_verification = ?", {rq.path_arg("token")}).first();
  if (!bc) return not_found();
  Organisation org = Organisation::get(s);
  auto f = s.find<Fournisseur>(bc->fournisseur_id);
  std::string devise = bc->devise.value_or("");
  if (devise.empty()) devise = org.devise.value_or("XOF");
  std::string pays = bc->code_pays.value_or("");
  if (pays.empty()) pays = org.code_pays.value_or("");
  // What an outsider sees is limited to this list: the order's number, status, supplier, dates,
  // total, currency and country. Lines, prices and comments are not passed on; anything added here
  // becomes public.
  json vue = {{"bc",
               {{"numero", bc->numero},
                {"statut", bc->statut},
                // The document prints a closed order's status as stored; the page labels it.
                {"statut_libelle", rq.t(bc->statut == "cloture" ? "Clôturé" : libelle_statut_bc(bc->statut))},
                {"fournisseur", f ? f->nom : ""},
                {"date_commande", date_fr(bc->date_commande)},
                {"montant_total", entier_groupe(bc->montant_total(s))},
                {"devise", devise},
                {"pays", pays},
                {"decide_le", bc->decide_le ? date_fr(*bc->decide_le) : ""}}},
              {"org", {{"nom", org.nom}}},
              {"titre", rq.t("Vérification d'un bon de commande")}};
  return rq.render("procurement/verification_bc.html", vue);
}

// Describes the order's pages to the shared circuit: addresses, templates and the functions above
// as hooks. The circuit calls them, so their signatures and the meaning of their results (an empty
// optional or list lets the action go on) are a contract.
PagesCircuit pages_bons_commande() {
  PagesCircuit p;
  p.type_cle = TYPE_BON_COMMANDE;
  p.module = "routes_bon_commande";
  p.roles_confines = {"employe_timesheet"};
  // Must match the name in the "<int:bc_id>" paths below and the key given to url_for.
  p.parametre = "bc_id";
  p.cle_document = "bc";
  const std::string bc = "/bons-commande/bon-commande/<int:bc_id>";
  // The second text is the endpoint name that url_for and the menu use; renaming one here means
  // changing every place that builds its address.
  p.detail = {bc, "bon_commande_detail"};
  p.enregistrer = {bc + "/enregistrer", "bon_commande_enregistrer"};
  p.ligne_ajouter = {bc + "/ligne/ajouter", "bon_commande_ligne_ajouter"};
  p.ligne_supprimer = {bc + "/ligne/<int:ligne_id>/supprimer", "bon_commande_ligne_supprimer"};
  p.soumettre = {bc + "/soumettre", "bon_commande_soumettre"};
  p.approbations = {"/bons-commande/approbations", "bons_commande_approbations"};
  p.approuver = {"/bons-commande/<int:bc_id>/approuver", "bon_commande_approuver"};
  p.rejeter = {"/bons-commande/<int:bc_id>/rejeter", "bon_commande_rejeter"};
  p.pdf = {"/bons-commande/<int:bc_id>/bon-commande.pdf", "bon_commande_pdf"};
  p.construire_pdf = pdf_bon;
  p.gabarit_formulaire = "procurement/bon_commande_form.html";
  p.gabarit_approbations = "procurement/bons_commande_approbations.html";
  p.titre_approbations = "Approbations des bons de commande";
  p.vues_documents = vues_bons;
  p.vue_formulaire = vue_formulaire;
  p.enregistrer_entete = enregistrer_entete;
  p.ajouter_ligne = ajouter_ligne;
  p.supprimer_ligne = supprimer_ligne;
  p.controle_soumission_formulaire = controle_budget;
  p.controler_editions_en_circuit = false;
  // Cancellation has its own way of finding the order, bon_de_la_demande, as its path also names
  // the request. The two pages after it pass none.
  p.pages_propres.push_back({"POST",
                             {"/mes-demandes-achat/demande/<int:demande_id>/bon-commande/<int:bc_id>/annuler",
                              "bon_commande_annuler"},
                             true,
                             bon_de_la_demande,
                             annuler});
  p.pages_propres.push_back({"POST", {bc + "/cloturer", "bon_commande_cloturer"}, true, {}, cloturer});
  p.pages_propres.push_back({"POST", {bc + "/amender", "bon_commande_amender"}, true, {}, amender});
  return p;
}

}  // namespace

// The purchase orders part of a request's page: the orders already created and what the creation
// form needs. It writes nothing.
json vue_bons_commande_demande(Request& rq, const DemandeAchat& d) {
  db::Session& s = rq.db();
  const CompteConnecte* compte = compte_connecte(rq);
  json vue;
  std::vector<std::int64_t> ids;
  // The ids are read first, in creation order, so that the rows come from the same function as the
  // approvals page.
  for (auto& l : s.lignes("SELECT id FROM bons_commande WHERE demande_achat_id = ? ORDER BY id", {d.id}))
    ids.push_back(l[0].en_entier());
  json bons = vues_bons(rq, ids);
  for (auto& b : bons) b["url"] = url_bon_commande(b["id"].get<std::int64_t>());
  vue["a_bons_commande"] = !bons.empty();
  vue["bons_commande"] = bons;
  // The same rule as in creer, which checks it again on sending. Here the account may be absent,
  // and then the form is not offered.
  bool createur = compte && (compte->role == "admin_validateur" ||
                             (compte->employee_id && *compte->employee_id == d.demandeur_id) ||
                             (d.cree_par_id && *d.cree_par_id == compte->id));
  // This looks at the person and the status alone; a pending or required analysis is dealt with by
  // creer, with a message that explains it.
  vue["peut_creer_bc"] = createur && d.statut == "approuve";
  vue["url_creer_bc"] = url_for("bon_commande_creer", {{"demande_id", id_texte(d.id)}});
  // An approved analysis with a retained supplier makes creer ignore the supplier sent, and this
  // flag tells the page so. The list of suppliers is given in either case.
  auto analyse = s.query<AnalyseOffre>()
                     .where("demande_achat_id = ? AND statut = ?", {d.id, std::string("approuve")})
                     .first();
  vue["fournisseur_impose_bc"] = analyse && analyse->fournisseur_retenu_id;
  vue["fournisseurs_bc"] = options(s, "SELECT id, nom FROM fournisseurs WHERE actif = ? ORDER BY nom, id");
  return vue;
}

std::string url_bon_commande(std::int64_t id) {
  return url_for("bon_commande_detail", {{"bc_id", std::to_string(id)}});
}

// Registers the circuit pages first, then the two that do not fit it: the creation, which starts
// from a request and has no order yet, and the public check, which has no account.
void enregistrer_routes_bons_commande(App& app) {
  enregistrer_pages_circuit(app, pages_bons_commande());
  auto m = app.module("routes_bon_commande", Module::plateforme_administrative);
  // Opened to timesheet employees as well, since a requester may be one of them; creer then limits
  // each to the requests they made or entered.
  m.post("/mes-demandes-achat/demande/<int:demande_id>/bon-commande/creer",
         Endpoint{"bon_commande_creer", creer}, {login_required()})
      .ouverte_a({"employe_timesheet"});
  // The only page of the platform that answers without sign-in.
  m.get("/verification-bc/<token>", Endpoint{"bon_commande_verification_publique", verification_publique});
  // This role is given the order's detail page and none of the other pages registered here.
  app.ouvrir_au_role("gestionnaire_stocks", {"bon_commande_detail"});
  // The entry points to the approvals page by its endpoint name, which must stay the one set in
  // pages_bons_commande.
  ajouter_entree_menu({"achats",
                       "Approbations bons de commande",
                       "bons_commande_approbations",
                       "shopping-cart",
                       "",
                       "lecture",
                       {},
                       30});
}

}  // namespace solvenar
