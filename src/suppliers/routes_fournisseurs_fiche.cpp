// The supplier register's own pages: list, creation, detail and edit,
// deactivation, justified reactivation, accreditations, guarded deletion and
// the reference lists. Contracts and bank accounts: routes_fournisseurs_contrats.
#include "suppliers/routes_fournisseurs_fiche.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/attentes_approbation.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/formulaire_domaines.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "suppliers/fournisseurs.h"
#include "suppliers/pages_fournisseurs.h"
#include "suppliers/vue_fournisseur.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Serves the supplier register's pages: handlers load records through the request's session,
// validate the posted form, write, and answer with a redirect or a rendered page. A refused
// creation form is kept under a page subject and a form name, and the list page takes it up again
// by that same pair. Switching a supplier off is one step, while switching it back on demands a
// reason, a comment and a history row. The reference lists share two templates that leave the
// commit to their caller. The closing function binds handlers to paths and guards, which is where
// access is decided, except that editing a supplier checks again inside its handler.
const SujetPage LISTE{"fournisseurs", 0};
// The id makes the subject differ from one supplier to the next, so a form refused on supplier 12
// is kept under {"fournisseur", 12} and not under the subject of supplier 13.
SujetPage page_fournisseur(std::int64_t id) {
  return {"fournisseur", id};
}

std::string url_liste() {
  return url_for("fournisseurs_liste");
}

// Turns an absent optional column into an empty string, so the JSON handed to the templates holds
// text in either case.
std::string texte_ou_vide(const std::optional<std::string>& v) {
  return v.value_or("");
}

// ---------------------------------------------------------------- list and creation
Response fournisseurs_liste(Request& rq) {
  db::Session& s = rq.db();
  const std::string q = rogner(rq.args.get("q"));
  const std::string statut = rogner(rq.args.get("statut"));
  auto fournisseurs = rechercher_fournisseurs(s, q, statut);
  // Runs before the rows are built because it may change the suppliers it is given: building the
  // rows first would show the status from before the check.
  verifier_expiration_et_desactiver(s, fournisseurs, aujourdhui());
  json lignes = json::array();
  for (const auto& f : fournisseurs)
    lignes.push_back({{"id", f.id},
                      {"code", texte_ou_vide(f.code)},
                      {"nom", f.nom},
                      {"nom_commercial", texte_ou_vide(f.nom_commercial)},
                      {"numero_rccm", texte_ou_vide(f.numero_rccm)},
                      {"ville", texte_ou_vide(f.ville)},
                      {"telephone", texte_ou_vide(f.telephone)},
                      {"statut", f.statut},
                      {"url", url_fournisseur(f.id)}});
  // Holds a value only after a refused creation. It then refills the form and sets
  // creation_ouverte; otherwise the form starts from the empty supplier values.
  auto saisie = reprendre_saisie(rq, LISTE);
  json valeurs = valeurs_formulaire(saisie, "creation-fournisseur", valeurs_fournisseur_vides());
  json statuts = json::array();
  // Marks the filter's current choice: with statut=actif in the query, the entry whose valeur is
  // "actif" gets choisi = true and the others false.
  for (const char* st : STATUTS_FOURNISSEUR) statuts.push_back({{"valeur", st}, {"choisi", statut == st}});
  json vue = {{"titre", rq.t("Fournisseurs")},
              {"fournisseurs", lignes},
              {"nb_fournisseurs", lignes.size()},
              {"q", q},
              {"statut_filtre", statut},
              {"statuts", statuts},
              {"creation_ouverte", saisie.has_value()},
              {"peut_gerer", niveau_fournisseurs(rq, "gestion")},
              {"url_ajouter", url_for("fournisseur_ajouter")},
              {"url_import", url_for("fournisseurs_import_view")},
              {"saisie", valeurs},
              {"longueurs", longueurs_colonnes(Fournisseur::table())}};
  // Completes the view in place, so it has to run before the view is moved into render. It also
  // receives the form values, not just the view.
  ajouter_listes_formulaire(s, vue, valeurs);
  return rq.render("suppliers/fournisseurs_liste.html", std::move(vue));
}

// Creates a supplier from the posted form. Both refusals use LISTE and "creation-fournisseur", the
// pair the list page reads back; changing the names on one side alone would lose what the user
// typed.
Response fournisseur_ajouter(Request& rq) {
  db::Session& s = rq.db();
  Formulaire form = Formulaire::depuis(rq.form);
  Fournisseur f;
  if (auto r = lire_formulaire_fournisseur(s, form, f))
    return refuser_saisie(rq, LISTE, "creation-fournisseur", *r, url_liste());
  // The form reader can accept a form whose name is empty, so the mandatory name is tested
  // separately, here and again on edit.
  if (f.nom.empty())
    return refuser_saisie(rq, LISTE, "creation-fournisseur",
                          {"nom", rq.t("La raison sociale est obligatoire.")}, url_liste());
  // Set after the form has been read, so a new supplier starts active whatever the form contained.
  // Status changes go through definir_statut instead of assigning the statut or actif field
  // directly.
  f.definir_statut("actif");
  f.date_creation = aujourdhui();
  // The id is read just after for the redirect, so this call must leave it filled in on f.
  creer_fournisseur_avec_code(s, f);
  rq.flash("success", remplir(rq.t("Fournisseur « {nom} » créé."), {{"nom", f.nom}}));
  return redirect(url_fournisseur(f.id));
}

// ---------------------------------------------------------------- detail and edit
Response fournisseur_detail(Request& rq, std::int64_t fournisseur_id) {
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  if (rq.method != "POST") {
    // The expiry check works on a list, hence a vector of one. The page is built from that element
    // and not from f, since the check may have altered the copy in the vector.
    std::vector<Fournisseur> un{*f};
    verifier_expiration_et_desactiver(s, un, aujourdhui());
    return rq.render("suppliers/fournisseur_detail.html", vue_detail_fournisseur(rq, un.front()));
  }
  if (!niveau_fournisseurs(rq, "gestion")) return forbidden();
  Formulaire form = Formulaire::depuis(rq.form);
  // Taken before the form is applied: the audit entry is the difference between this snapshot and
  // the modified record over the same set of fields.
  const auto avant = instantane_champs(*f, CHAMPS_AUDIT_MODIFICATION_FOURNISSEUR());
  // The form is read into a copy, so f keeps the stored values and a refusal leaves nothing half
  // changed.
  Fournisseur modifie = *f;
  if (auto r = lire_formulaire_fournisseur(s, form, modifie))
    return refuser_saisie(rq, page_fournisseur(f->id), "modification-fournisseur", *r,
                          url_fournisseur(f->id));
  if (modifie.nom.empty())
    return refuser_saisie(rq, page_fournisseur(f->id), "modification-fournisseur",
                          {"nom", rq.t("La raison sociale est obligatoire.")}, url_fournisseur(f->id));
  s.update(modifie);
  log_action(s, "modification_fournisseur", "fournisseur", std::to_string(f->id),
             diff_champs(avant, modifie, CHAMPS_AUDIT_MODIFICATION_FOURNISSEUR()));
  s.commit();
  rq.flash("success", remplir(rq.t("Fournisseur « {nom} » modifié."), {{"nom", modifie.nom}}));
  return redirect(url_fournisseur(f->id));
}

// Despite its name, it goes one way: an active supplier becomes inactive, and an inactive one is
// refused and pointed to the reactivation form, which asks for a justification.
Response fournisseur_toggle_actif(Request& rq, std::int64_t fournisseur_id) {
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  if (!f->actif)
    return rq.refuse(
        "danger",
        rq.t("Un fournisseur inactif ne peut être réactivé qu'avec une justification — utilisez « "
             "Réactiver »."),
        url_fournisseur(f->id));
  f->definir_statut("inactif");
  s.update(*f);
  // Logged before the commit, so the status change and its trace are written by the same commit.
  log_action(s, "maj_fournisseur", "fournisseur", std::to_string(f->id), "statut=inactif");
  s.commit();
  return redirect(url_fournisseur(f->id));
}

// Puts an inactive supplier back to active and records why. Each check on the form comes before
// the uploaded document is stored, so a refused reason, comment or evaluation leaves no file
// behind. The history row, the new status and the audit entry then go together in one final
// validation.
Response fournisseur_reactiver(Request& rq, std::int64_t fournisseur_id) {
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  const std::string retour = url_fournisseur(f->id);
  if (f->actif) return rq.refuse("danger", rq.t("Ce fournisseur est déjà actif."), retour);
  Formulaire form = Formulaire::depuis(rq.form);
  const std::string motif = form.rogne("motif");
  // The reason must be one of the listed values exactly; an empty or altered one is refused.
  if (std::find(MOTIFS_REACTIVATION_FOURNISSEUR.begin(), MOTIFS_REACTIVATION_FOURNISSEUR.end(), motif) ==
      MOTIFS_REACTIVATION_FOURNISSEUR.end())
    return rq.refuse("danger", rq.t("Motif de réactivation invalide."), retour);
  const std::string commentaire = form.rogne("commentaire");
  if (commentaire.empty())
    return rq.refuse("danger", rq.t("Le commentaire est obligatoire pour réactiver un fournisseur."), retour);
  if (auto r = refus_longueur_max("commentaire", commentaire, TEXTE_LONG_MAX_SAISIE, rq.t("Commentaire")))
    return rq.refuse("danger", r->message, retour);
  // Stays empty when the form gives no readable number or gives 0, which both mean no linked
  // evaluation. With "12", the row is looked up first and 12 is kept only if it exists.
  std::optional<std::int64_t> evaluation;
  if (auto n = lire_entier(form.rogne("evaluation_liee_id")); n && *n != 0) {
    // A link to no analysis would break the row's reference: refused rather than stored.
    if (!s.scalaire("SELECT id FROM analyses_offres WHERE id = ?", {*n}))
      return rq.refuse("danger", rq.t("Évaluation liée : valeur non reconnue."), retour);
    evaluation = *n;
  }
  // Stores the upload, if there is one, and yields either a refusal or an optional document. No
  // document is not an error: the history row is then written without a file name or storage path.
  auto doc = enregistrer_document(rq, DOSSIER_FOURNISSEUR_REACTIVATIONS, f->id);
  if (doc.refus) return rq.refuse("danger", *doc.refus, retour);
  const CompteConnecte* compte = compte_connecte(rq);
  FournisseurReactivationHistorique h;
  h.fournisseur_id = f->id;
  // Read while f still has its old status; once definir_statut has run, the previous value is gone
  // from the record.
  h.ancien_statut = f->statut;
  h.nouveau_statut = "actif";
  h.motif = motif;
  h.commentaire = commentaire;
  h.evaluation_liee_id = evaluation;
  // One person both approves and creates the entry, so the two columns receive the same account
  // id. They stay unset when no account is found.
  if (compte) h.approuve_par_id = h.cree_par_id = compte->id;
  h.cree_le = maintenant_utc();
  if (doc.document) {
    h.nom_fichier = doc.document->nom;
    h.chemin_stockage = doc.document->stocke;
  }
  // Copied before the status is overwritten, because the audit text shows the change as old status
  // → actif.
  const std::string ancien = f->statut;
  f->definir_statut("actif");
  s.update(*f);
  s.insert(h);
  log_action(s, "reactivation_fournisseur", "fournisseur", std::to_string(f->id),
             ancien + " → actif ; motif=" + motif + " ; " + commentaire);
  // Ends the write in place of a plain commit, receiving the folder and the stored document so
  // that file and rows are settled together.
  valider_avec_document(s, DOSSIER_FOURNISSEUR_REACTIVATIONS, doc.document);
  rq.flash("success", remplir(rq.t("Fournisseur « {nom} » réactivé."), {{"nom", f->nom}}));
  return redirect(retour);
}

// Looks the file up through the history row, so the storage path comes from the database and the
// request supplies nothing but a row id.
Response fournisseur_reactivation_document(Request& rq, std::int64_t historique_id) {
  auto h = rq.db().find<FournisseurReactivationHistorique>(historique_id);
  if (!h) return not_found();
  return telecharger_document(DOSSIER_FOURNISSEUR_REACTIVATIONS, h->chemin_stockage, h->nom_fichier);
}

// ---------------------------------------------------------------- accreditations
Response fournisseur_agrement_ajouter(Request& rq, std::int64_t fournisseur_id) {
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  const std::string retour = url_fournisseur(f->id);
  Formulaire form = Formulaire::depuis(rq.form);
  // Empty when the field holds no readable number, which the next test refuses together with an
  // unknown status under a single message.
  auto categorie = lire_entier(form.rogne("categorie_id"));
  const std::string statut = form.rogne("statut");
  if (!categorie || std::find(STATUTS_AGREMENT_FOURNISSEUR.begin(), STATUTS_AGREMENT_FOURNISSEUR.end(),
                              statut) == STATUTS_AGREMENT_FOURNISSEUR.end())
    return rq.refuse("danger", rq.t("Catégorie et statut sont obligatoires."), retour);
  // A category that does not exist would break the row's reference.
  if (!s.find<FournisseurCategorie>(*categorie))
    return rq.refuse("danger", rq.t("Catégorie : valeur non reconnue."), retour);
  std::optional<Date> date_agrement, date_expiration;
  // A refusal on either date stops here. The labels are left empty because the refusal's own text
  // is dropped in favour of one message covering both dates.
  if (refus_date("date_agrement", form.rogne("date_agrement"), "", date_agrement) ||
      refus_date("date_expiration", form.rogne("date_expiration"), "", date_expiration))
    return rq.refuse("danger", rq.t("Date d'agrément ou d'expiration invalide."), retour);
  // Checks the two free texts against the same limit, before the upload is stored; the label in
  // the message follows the field being tested.
  for (const char* champ : {"resultat_evaluation", "commentaire"})
    if (auto r = refus_longueur_max(
            champ, form.rogne(champ), TEXTE_LONG_MAX_SAISIE,
            rq.t(std::string(champ) == "commentaire" ? "Commentaire" : "Résultat de l'évaluation")))
      return rq.refuse("danger", r->message, retour);
  auto doc = enregistrer_document(rq, DOSSIER_FOURNISSEUR_AGREMENTS, f->id);
  if (doc.refus) return rq.refuse("danger", *doc.refus, retour);
  FournisseurAgrement a;
  a.fournisseur_id = f->id;
  a.categorie_id = *categorie;
  a.date_agrement = date_agrement;
  a.date_expiration = date_expiration;
  a.statut = statut;
  // An empty field is stored as no value here, unlike the length check above, which reads it as an
  // empty string.
  a.resultat_evaluation = form.rogne_ou_rien("resultat_evaluation");
  a.commentaire = form.rogne_ou_rien("commentaire");
  if (doc.document) {
    a.nom_fichier = doc.document->nom;
    a.chemin_stockage = doc.document->stocke;
  }
  if (auto* c = compte_connecte(rq)) a.cree_par_id = c->id;
  a.cree_le = maintenant_utc();
  // The insert must come before the log, which uses the id the insert gives to a.
  s.insert(a);
  log_action(
      s, "creation_agrement_fournisseur", "fournisseur_agrement", std::to_string(a.id),
      "fournisseur=" + f->nom + " ; categorie_id=" + std::to_string(*categorie) + " ; statut=" + statut);
  valider_avec_document(s, DOSSIER_FOURNISSEUR_AGREMENTS, doc.document);
  rq.flash("success", rq.t("Agrément enregistré."));
  return redirect(retour);
}

Response fournisseur_agrement_document(Request& rq, std::int64_t agrement_id) {
  auto a = rq.db().find<FournisseurAgrement>(agrement_id);
  if (!a) return not_found();
  return telecharger_document(DOSSIER_FOURNISSEUR_AGREMENTS, a->chemin_stockage, a->nom_fichier);
}

// ---------------------------------------------------------------- deletion
Response fournisseur_supprimer(Request& rq, std::int64_t fournisseur_id) {
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  auto raisons = _fournisseur_blocages_suppression(s, *f);
  if (!raisons.empty()) {
    std::vector<std::string> traduites;
    // Each reason is translated on its own and then joined: two reasons A and B appear in the
    // message as "A ; B".
    for (auto& r : raisons) traduites.push_back(rq.t(r));
    return rq.refuse(
        "danger",
        remplir(rq.t("Impossible de supprimer « {nom} » : {raisons}. Utilisez plutôt « Désactiver »."),
                {{"nom", f->nom}, {"raisons", joindre(traduites, " ; ")}}),
        url_fournisseur(f->id));
  }
  // The name goes into the audit entry because, after the deletion, the id no longer leads to a
  // supplier row.
  log_action(s, "suppression_fournisseur", "fournisseur", std::to_string(f->id), f->nom);
  s.remove(*f);
  s.commit();
  // f is a copy in memory, so its name can still be read once the row has been removed.
  rq.flash("success", remplir(rq.t("Fournisseur « {nom} » supprimé."), {{"nom", f->nom}}));
  return redirect(url_liste());
}

// ---------------------------------------------------------------- reference lists
template <class T>
json lignes_referentiel(db::Session& s, const std::string& ordre) {
  json r = json::array();
  for (auto& x : s.query<T>().order_by(ordre).all()) {
    json l = {{"id", x.id}, {"code", x.code}, {"libelle", x.libelle}, {"actif", x.actif}, {"ordre", x.ordre}};
    // Payment terms carry a number of days besides the shared columns. It is sent as text so that
    // "0" stays distinct from an absent value, which becomes an empty string.
    if constexpr (std::is_same_v<T, DelaiPaiementReferentiel>)
      l["jours"] = x.jours ? json(std::to_string(*x.jours)) : json("");
    r.push_back(std::move(l));
  }
  return r;
}

template <class T>
void creer_referentiel(Request& rq, const Formulaire& form, const std::string& deja,
                       const std::string& action, const std::string& entite) {
  db::Session& s = rq.db();
  const std::string libelle = form.rogne("libelle");
  // Upper-cased before the duplicate test and the insert, so "vir30" and "VIR30" count as the same
  // code and are stored as "VIR30".
  const std::string code = majuscules(form.rogne("code"));
  if (libelle.empty() || code.empty()) return;
  if (auto r = refus_longueurs<T>(form, [](const std::string& c) {
        return c == "code" ? std::string("Code") : std::string("Libellé");
      })) {
    rq.flash("danger", r->message);
    return;
  }
  // The search does not look at actif, so an entry that has been switched off still holds its
  // code.
  if (s.query<T>().where("code = ?", {code}).count()) {
    rq.flash("warning", rq.t(deja));
    return;
  }
  T x;
  x.code = code;
  x.libelle = libelle;
  x.actif = true;
  if constexpr (std::is_same_v<T, DelaiPaiementReferentiel>) {
    // An empty field leaves jours unset. A filled one must be a whole number from 0 to 3650: "45"
    // gives 45, while "4000" is refused and nothing is inserted.
    if (std::string j = form.rogne("jours"); !j.empty()) {
      std::optional<long long> jours;
      if (auto r = refus_entier("jours", j, rq.t("Jours"), jours, 0, 3650)) {
        rq.flash("danger", r->message);
        return;
      }
      // Reading the value relies on two things: j is not empty, and refus_entier has found nothing
      // to refuse.
      x.jours = static_cast<int>(*jours);
    }
  }
  // A table name cannot be bound as a query parameter, so it is joined to the text; it comes from
  // the type T, not from the form.
  auto max = s.scalaire("SELECT MAX(ordre) FROM \"" + std::string(T::table().nom) + "\"");
  // MAX over an empty table gives NULL, hence the start at 1. With a highest ordre of 7, the new
  // entry gets 8.
  x.ordre = max && !max->est_nul() ? static_cast<int>(max->en_entier()) + 1 : 1;
  s.insert(x);
  log_action(s, action, entite, code, libelle);
}

template <class T>
void basculer_referentiel(Request& rq, const Formulaire& form, const std::string& action) {
  db::Session& s = rq.db();
  auto id = lire_entier(form.rogne("obj_id"));
  if (!id) return;
  auto x = s.find<T>(*id);
  if (!x) return;
  x->actif = !x->actif;
  s.update(*x);
  log_action(s, action, std::string(T::table().nom), std::to_string(x->id),
             std::string("actif=") + (x->actif ? "True" : "False"));
}

// One address serves the three lists, and the kind field chooses both the list and the action. An
// unknown kind matches no branch, so the request writes nothing and simply returns to the page.
Response parametres_fournisseurs_referentiels(Request& rq) {
  db::Session& s = rq.db();
  if (rq.method == "POST") {
    Formulaire form = Formulaire::depuis(rq.form);
    const std::string kind = form.rogne("kind");
    if (kind == "type")
      creer_referentiel<FournisseurType>(rq, form, "Un type porte déjà ce code.", "creation_type_fournisseur",
                                         "fournisseur_type");
    else if (kind == "categorie")
      creer_referentiel<FournisseurCategorie>(rq, form, "Une catégorie porte déjà ce code.",
                                              "creation_categorie_fournisseur", "fournisseur_categorie");
    else if (kind == "delai_paiement")
      creer_referentiel<DelaiPaiementReferentiel>(rq, form, "Un délai de paiement porte déjà ce code.",
                                                  "creation_delai_paiement", "delai_paiement");
    else if (kind == "type_toggle")
      basculer_referentiel<FournisseurType>(rq, form, "maj_type_fournisseur");
    else if (kind == "categorie_toggle")
      basculer_referentiel<FournisseurCategorie>(rq, form, "maj_categorie_fournisseur");
    else if (kind == "delai_paiement_toggle")
      basculer_referentiel<DelaiPaiementReferentiel>(rq, form, "maj_delai_paiement");
    // The single commit for both helpers. It also runs after they gave up early, when nothing has
    // been written.
    s.commit();
    return redirect(url_for("parametres_fournisseurs_referentiels"));
  }
  return rq.render(
      "suppliers/parametres_fournisseurs_referentiels.html",
      {{"titre", rq.t("Référentiels fournisseurs")},
       {"types_fournisseur", lignes_referentiel<FournisseurType>(s, "ordre, libelle, id")},
       {"categories_fournisseur", lignes_referentiel<FournisseurCategorie>(s, "ordre, libelle, id")},
       {"delais_paiement", lignes_referentiel<DelaiPaiementReferentiel>(s, "ordre, id")},
       {"longueurs", longueurs_colonnes(FournisseurType::table())},
       {"url_page", url_for("parametres_fournisseurs_referentiels")}});
}

}  // namespace

// Declared outside the unnamed namespace so that it refers to a function defined elsewhere in
// solvenar; inside it, the name would mean a separate function local to this source.
void enregistrer_routes_contrats_et_comptes(Module& m);

// Binds paths to handlers. Reading routes take the lecture guards and writing routes the gestion
// ones, with the supplier page as the exception: its GET and POST share lecture, and the handler
// tests the management level on POST. The reference lists belong to the settings module and
// require its administration level for viewing as well as changing.
void enregistrer_routes_fournisseurs_fiche(App& app) {
  auto m = app.module("routes_fournisseurs_fiche");
  const std::vector<Guard> lecture = {login_required(), fournisseurs_lecture()};
  const std::vector<Guard> gestion = {login_required(), fournisseurs_gestion()};
  m.get("/fournisseurs", EP(fournisseurs_liste), lecture);
  m.post("/fournisseurs/ajouter", EP(fournisseur_ajouter), gestion);
  m.get_post("/fournisseurs/<int:fournisseur_id>", EP(fournisseur_detail), lecture);
  m.post("/fournisseurs/<int:fournisseur_id>/toggle-actif", EP(fournisseur_toggle_actif), gestion);
  m.post("/fournisseurs/<int:fournisseur_id>/reactiver", EP(fournisseur_reactiver), gestion);
  m.get("/fournisseurs/reactivations/document/<int:historique_id>", EP(fournisseur_reactivation_document),
        lecture);
  m.post("/fournisseurs/<int:fournisseur_id>/agrements/ajouter", EP(fournisseur_agrement_ajouter), gestion);
  m.get("/fournisseurs/agrements/document/<int:agrement_id>", EP(fournisseur_agrement_document), lecture);
  m.post("/fournisseurs/<int:fournisseur_id>/supprimer", EP(fournisseur_supprimer), gestion);
  m.get_post("/parametres/fournisseurs-referentiels", EP(parametres_fournisseurs_referentiels),
             {login_required(), module_required("parametres", "administration")});
  // Receives the same module object, so the contract and bank-account routes are registered under
  // this module too.
  enregistrer_routes_contrats_et_comptes(m);

  ajouter_entree_menu({"fournisseurs",
                       "Registre des fournisseurs",
                       "fournisseurs_liste",
                       "truck",
                       "fournisseurs",
                       "lecture",
                       {},
                       10});
  ajouter_entree_menu({"fournisseurs",
                       "Comptes bancaires à approuver",
                       "fournisseur_comptes_bancaires_approbations",
                       "check-circle",
                       "fournisseurs",
                       "lecture",
                       {},
                       30});
  ajouter_entree_menu({"parametres",
                       "Référentiels fournisseurs",
                       "parametres_fournisseurs_referentiels",
                       "truck",
                       "parametres",
                       "administration",
                       {},
                       70});
}

}  // namespace solvenar
