/*
 * Turns supplier records into the JSON that the supplier form and detail page are rendered from.
 * The form's values are flat strings keyed by field name, so an empty form, a stored supplier and
 * input being shown again share one shape, and a select entry is chosen by comparing strings. The
 * detail view starts from the stored values, merges in any kept input, adds the option lists for
 * the result, then appends contracts, bank accounts, reactivations and accreditations. Currency
 * codes are read once, before the contracts and accounts that look them up.
 */
#include "suppliers/vue_fournisseur.h"

#include <cmath>
#include <cstdio>

#include "core/commun/nombres.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/noyau_records.h"
#include "suppliers/fournisseur_contrat_engine.h"
#include "suppliers/fournisseurs.h"
#include "suppliers/pages_fournisseurs.h"

namespace solvenar {

using json = nlohmann::json;

namespace {
// Read by the empty form only. valeurs_fournisseur names the same thirteen keys by hand, so a text
// field added to one must be added to the other, or the two forms no longer offer the same keys.
const char* const CHAMPS_TEXTE[] = {"nom",
                                    "nom_commercial",
                                    "contact_nom",
                                    "telephone",
                                    "email",
                                    "adresse",
                                    "ville",
                                    "region",
                                    "pays",
                                    "numero_rccm",
                                    "numero_fiscal",
                                    "conditions_paiement_particulieres",
                                    "commentaire_paiement"};

// An absent id becomes empty text, which equals no printed id, so options() then marks no entry as
// chosen.
std::string id_texte(const std::optional<std::int64_t>& id) {
  return id ? std::to_string(*id) : "";
}

// Groups of three digits, and the cents only when there are some.
std::string montant_affiche(double v) {
  // Must come before the rounding below, because llround has no defined result for NaN or
  // infinity.
  if (auto t = texte_non_fini(v)) return *t;
  double entier = std::trunc(v);
  // The absolute value keeps the cents positive for a negative amount: -12.25 splits into -12 and
  // 25.
  long long centimes = std::llround(std::fabs(v - entier) * 100);
  // The fraction can round up to a full unit: 9.999 leaves 0.999, which gives 100 cents. Rounding
  // the whole value then yields 10, where joining the two parts would print 9,100.
  if (centimes == 0 || centimes == 100) return entier_groupe(std::round(v));
  // Centimes lies between 1 and 99 here, so two digits and the terminator fit. The padding matters
  // for small values: 3.05 gives 5, written as 05.
  char c[4];
  std::snprintf(c, sizeof c, "%02lld", centimes);
  return entier_groupe(entier) + "," + c;
}

// Null dates become empty text, so the templates receive a string either way.
std::string date_ou_vide(const std::optional<Date>& d) {
  return d ? date_fr(*d) : "";
}

// T needs the columns actif, id, code and libelle. The text in ordre goes to the query as its sort
// order, so callers pass fixed column lists. The text in choisi is an id in decimal form, or empty
// for no choice.
template <class T>
json options(db::Session& s, const std::string& ordre, const std::string& choisi) {
  json r = json::array();
  // Inactive rows are left out even when choisi names one; in that case no entry of the list is
  // marked.
  for (auto& x : s.query<T>().where("actif = ?", {true}).order_by(ordre).all())
    r.push_back(
        {{"id", x.id}, {"code", x.code}, {"libelle", x.libelle}, {"choisi", std::to_string(x.id) == choisi}});
  return r;
}
}  // namespace

// Gives the same keys as valeurs_fournisseur, so one template can serve creation and modification.
json valeurs_fournisseur_vides() {
  json v = json::object();
  for (const char* c : CHAMPS_TEXTE) v[c] = "";
  for (const char* c :
       {"type_fournisseur_id", "categorie_id", "delai_paiement_id", "delai_paiement_jours_personnalise"})
    v[c] = "";
  // The one field that does not start empty: ajouter_listes_formulaire compares this text with the
  // payment references to find the entry to mark.
  v["date_reference_paiement"] = "date_reception_facture";
  return v;
}

// Ids and day counts are turned into text here because ajouter_listes_formulaire reads the values
// back as strings.
json valeurs_fournisseur(const Fournisseur& f) {
  json v = json::object();
  const db::Table& t = Fournisseur::table();
  (void)t;
  // A null column and a stored empty text look the same in the form.
  auto texte = [](const std::optional<std::string>& x) { return x.value_or(""); };
  v["nom"] = f.nom;
  v["nom_commercial"] = texte(f.nom_commercial);
  v["contact_nom"] = texte(f.contact_nom);
  v["telephone"] = texte(f.telephone);
  v["email"] = texte(f.email);
  v["adresse"] = texte(f.adresse);
  v["ville"] = texte(f.ville);
  v["region"] = texte(f.region);
  v["pays"] = texte(f.pays);
  v["numero_rccm"] = texte(f.numero_rccm);
  v["numero_fiscal"] = texte(f.numero_fiscal);
  v["conditions_paiement_particulieres"] = texte(f.conditions_paiement_particulieres);
  v["commentaire_paiement"] = texte(f.commentaire_paiement);
  v["type_fournisseur_id"] = id_texte(f.type_fournisseur_id);
  v["categorie_id"] = id_texte(f.categorie_id);
  v["delai_paiement_id"] = id_texte(f.delai_paiement_id);
  // Tests whether a value is present, not whether it is non-zero: a stored 0 shows as "0", and
  // only null leaves the field empty.
  v["delai_paiement_jours_personnalise"] =
      f.delai_paiement_jours_personnalise ? std::to_string(*f.delai_paiement_jours_personnalise) : "";
  v["date_reference_paiement"] = f.date_reference_paiement;
  return v;
}

// Expects valeurs to be an object whose entries are strings. A missing key counts as no choice,
// but a number or null under one of these keys makes value() throw a type error.
void ajouter_listes_formulaire(db::Session& s, json& vue, const json& valeurs) {
  auto choisi = [&](const char* c) { return valeurs.value(c, std::string()); };
  // The id closes the sort so that rows with equal rank and label keep a stable order.
  vue["types_fournisseur"] = options<FournisseurType>(s, "ordre, libelle, id", choisi("type_fournisseur_id"));
  vue["categories_fournisseur"] =
      options<FournisseurCategorie>(s, "ordre, libelle, id", choisi("categorie_id"));
  vue["delais_paiement"] = options<DelaiPaiementReferentiel>(s, "ordre, id", choisi("delai_paiement_id"));
  json refs = json::array();
  for (const char* r : REFERENCES_DATE_PAIEMENT)
    refs.push_back({{"valeur", r}, {"choisi", choisi("date_reference_paiement") == r}});
  vue["references_paiement"] = refs;
}

// The caller supplies a loaded supplier; its related rows are read through the request's own
// session.
json vue_detail_fournisseur(Request& rq, const Fournisseur& f) {
  db::Session& s = rq.db();
  const CompteConnecte* compte = compte_connecte(rq);
  // Taken once, so contracts and accreditations are judged on the same day even if midnight passes
  // while the page is built.
  const Date jour = aujourdhui();
  const std::string id = std::to_string(f.id);
  // Looked up for this supplier's id. Its presence alone sets edition_ouverte, so the form reopens
  // when there is input to show again.
  auto saisie = reprendre_saisie(rq, SujetPage{"fournisseur", f.id});
  json valeurs = valeurs_formulaire(saisie, "modification-fournisseur", valeurs_fournisseur(f));
  json vue = {{"titre", f.nom},
              {"fournisseur",
               {{"id", f.id},
                {"code", f.code.value_or("")},
                {"nom", f.nom},
                {"statut", f.statut},
                {"actif", f.actif},
                {"date_creation", date_fr(f.date_creation)},
                {"delai_jours", f.delai_paiement_jours(s)}}},
              {"saisie", valeurs},
              {"edition_ouverte", saisie.has_value()},
              {"peut_gerer", niveau_fournisseurs(rq, "gestion")},
              {"longueurs", longueurs_colonnes(Fournisseur::table())},
              {"longueurs_compte", longueurs_colonnes(FournisseurCompteBancaire::table())},
              {"longueurs_contrat", longueurs_colonnes(FournisseurContrat::table())},
              {"url_liste", url_for("fournisseurs_liste")},
              {"url_modifier", url_fournisseur(f.id)},
              {"url_toggle", url_for("fournisseur_toggle_actif", {{"fournisseur_id", id}})},
              {"url_reactiver", url_for("fournisseur_reactiver", {{"fournisseur_id", id}})},
              {"url_supprimer", url_for("fournisseur_supprimer", {{"fournisseur_id", id}})},
              {"url_agrement", url_for("fournisseur_agrement_ajouter", {{"fournisseur_id", id}})},
              {"url_contrat", url_for("fournisseur_contrat_ajouter", {{"fournisseur_id", id}})},
              {"url_compte", url_for("fournisseur_compte_bancaire_ajouter", {{"fournisseur_id", id}})}};
  // Uses the merged values, not the stored ones, so the marked options agree with the text fields
  // shown beside them.
  ajouter_listes_formulaire(s, vue, valeurs);

  // Contracts, with what the dates say today.
  json contrats = json::array();
  // Holds active currencies only. A contract or account in any other currency shows an empty code.
  // The bank-account lambda below uses this map too, so it has to be filled first.
  std::map<std::int64_t, std::string> devises_code;
  json devises = json::array();
  for (auto& d : s.query<Currency>().where("actif = ?", {true}).order_by("code").all()) {
    devises_code[d.id] = d.code;
    devises.push_back({{"id", d.id}, {"code", d.code}});
  }
  // The raw state stays as the value and only the label is translated.
  json etats = json::array();
  for (const char* e : ETATS_ADMINISTRATIFS_CONTRAT_FOURNISSEUR)
    etats.push_back({{"valeur", e}, {"libelle", rq.t(fournisseur_contrat::libelle_etat(e))}});
  for (auto& c : s.collection<FournisseurContrat>(f, "contrats")) {
    // The status, alert threshold and badge are all computed from this one converted contract and
    // the same day, so they cannot disagree about the date.
    auto r = contrat_engine(c);
    auto seuil = fournisseur_contrat::seuil_alerte_franchi(r, jour);
    const std::string cid = std::to_string(c.id);
    // An absent amount gives empty text while zero is still formatted. A document link appears
    // only when a storage path is recorded, and the path itself stays out of the view.
    contrats.push_back(
        {{"id", c.id},
         {"numero", c.numero.value_or("")},
         {"type_contrat", c.type_contrat.value_or("")},
         {"categorie", c.categorie.value_or("")},
         {"date_debut", date_ou_vide(c.date_debut)},
         {"date_fin", date_ou_vide(c.date_fin)},
         {"montant", c.montant ? montant_affiche(*c.montant) : ""},
         {"devise", c.devise_id && devises_code.count(*c.devise_id) ? devises_code[*c.devise_id] : ""},
         {"etat", fournisseur_contrat::etat_normalise(c.etat_administratif)},
         {"commentaire", c.commentaire.value_or("")},
         {"statut_affiche_contrat", rq.t(fournisseur_contrat::statut_affiche(r, jour))},
         {"seuil_alerte_contrat", seuil ? json(*seuil) : json(nullptr)},
         {"badge_classe_contrat", fournisseur_contrat::badge_classe(r, jour)},
         {"url_document",
          c.chemin_stockage ? url_for("fournisseur_contrat_document", {{"contrat_id", cid}}) : ""},
         {"url_etat", url_for("fournisseur_contrat_changer_etat", {{"contrat_id", cid}})}});
  }
  vue["contrats"] = contrats;
  vue["etats_contrat"] = etats;
  vue["devises"] = devises;

  // Bank-account versions, numbers masked.
  auto banque_vue = [&](const FournisseurCompteBancaire& c) {
    // Both numbers pass through masquer_fin before entering the JSON, so the template receives the
    // masked form. The count test before the lookup keeps operator[] from adding empty currencies
    // to the map.
    return json{{"id", c.id},
                {"banque", c.banque},
                {"agence", c.agence.value_or("")},
                {"titulaire", c.titulaire.value_or("")},
                {"numero_compte", masquer_fin(c.numero_compte.texte())},
                {"iban", masquer_fin(c.iban.texte())},
                {"swift", c.swift.value_or("")},
                {"devise", c.devise_id && devises_code.count(*c.devise_id) ? devises_code[*c.devise_id] : ""},
                {"principal", c.principal},
                {"actif", c.actif},
                {"statut", c.statut},
                {"motif", c.motif.value_or("")},
                {"date_effet", date_ou_vide(c.date_effet)},
                {"date_fin", date_ou_vide(c.date_fin)}};
  };
  json comptes = json::array();
  for (auto& c : s.collection<FournisseurCompteBancaire>(f, "comptes_bancaires")) {
    json v = banque_vue(c);
    // Decided for each account and the signed-in user. The two decision links exist only when this
    // is true, so a template has to test peut_decider_compte before using them.
    bool peut = _peut_decider_compte(s, c, compte);
    v["peut_decider_compte"] = peut;
    if (peut) {
      v["url_approuver"] =
          url_for("fournisseur_compte_bancaire_approuver", {{"compte_id", std::to_string(c.id)}});
      v["url_rejeter"] =
          url_for("fournisseur_compte_bancaire_rejeter", {{"compte_id", std::to_string(c.id)}});
    }
    comptes.push_back(std::move(v));
  }
  vue["comptes_bancaires"] = comptes;
  // Goes through the same lambda as the list, so its numbers are masked too; null tells the
  // template there is no principal account.
  auto principal = _compte_principal_actuel(s, f.id);
  vue["compte_principal"] = principal ? banque_vue(*principal) : json(nullptr);
  // Takes a UTC instant, unlike the contracts, which are compared with a calendar day.
  auto recent = _alerte_compte_recent(s, f.id, maintenant_utc());
  vue["alerte_compte_recent"] =
      recent ? json{{"banque", recent->banque},
                    {"decide_le", recent->decide_le ? date_fr(*recent->decide_le) : ""}}
             : json(nullptr);

  // Reactivations and accreditations.
  json reactivations = json::array();
  for (auto& h : s.collection<FournisseurReactivationHistorique>(f, "reactivations"))
    reactivations.push_back(
        {{"id", h.id},
         {"cree_le", date_fr(h.cree_le)},
         {"ancien_statut", h.ancien_statut},
         {"motif", h.motif},
         {"commentaire", h.commentaire},
         {"url_document", h.chemin_stockage ? url_for("fournisseur_reactivation_document",
                                                      {{"historique_id", std::to_string(h.id)}})
                                            : ""}});
  vue["reactivations"] = reactivations;
  json motifs = json::array();
  for (const char* m : MOTIFS_REACTIVATION_FOURNISSEUR) motifs.push_back(m);
  vue["motifs_reactivation"] = motifs;
  json analyses = json::array();
  // Offers the fifty highest ids, whichever supplier they concern. A null numero becomes empty
  // text.
  for (auto& l : s.lignes("SELECT id, numero FROM analyses_offres ORDER BY id DESC LIMIT 50"))
    analyses.push_back({{"id", l[0].en_entier()}, {"numero", l[1].est_nul() ? "" : l[1].en_texte()}});
  vue["analyses_offres"] = analyses;
  std::map<std::int64_t, std::string> categories;
  // Reads inactive categories as well, unlike the form's list, so an accreditation keeps its label
  // after its category is switched off.
  for (auto& c : s.query<FournisseurCategorie>().all()) categories[c.id] = c.libelle;
  json agrements = json::array();
  // Each entry carries its own expiry flag for today. If its category row is not found, the id is
  // shown instead, for example "7".
  for (auto& a : f.agrements_en_vigueur(s))
    agrements.push_back({{"id", a.id},
                         {"categorie", categories.count(a.categorie_id) ? categories[a.categorie_id]
                                                                        : std::to_string(a.categorie_id)},
                         {"statut", a.statut},
                         {"date_agrement", date_ou_vide(a.date_agrement)},
                         {"date_expiration", date_ou_vide(a.date_expiration)},
                         {"agrement_est_expire", a.expire(jour)},
                         {"resultat_evaluation", a.resultat_evaluation.value_or("")},
                         {"url_document", a.chemin_stockage ? url_for("fournisseur_agrement_document",
                                                                      {{"agrement_id", std::to_string(a.id)}})
                                                            : ""}});
  vue["agrements_actuels"] = agrements;
  json statuts_agrement = json::array();
  for (const char* st : STATUTS_AGREMENT_FOURNISSEUR) statuts_agrement.push_back(st);
  vue["statuts_agrement"] = statuts_agrement;
  return vue;
}

}  // namespace solvenar
