// The procurement settings page and the evaluation grids: criteria with their default weights
// (the standard grid), three organisation settings, and named grids of criteria with weights of
// their own that are activated only when their weights total 100.
#include "procurement/routes_grilles_evaluation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "procurement/achats_records.h"
#include "procurement/analyse_offre_engine.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Gives the audit details one spelling, as in `actif=True`, in line with the `None` written for a
// cleared number.
std::string python_bool(bool b) {
  return b ? "True" : "False";
}

// A finite number with a decimal point, within what a form may store; none otherwise.
std::optional<double> nombre(std::string_view texte) {
  auto v = lire_reel(rogner(texte));
  // The finiteness test is needed beside the limit: a NaN compares as false with any bound and
  // would pass the limit alone. The limit applies to the absolute value, so the sign is not
  // checked here.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > MONTANT_MAX_SAISIE) return std::nullopt;
  return v;
}

// ---------------------------------------------------------------- procurement settings

std::string url_parametres() {
  return url_for("parametres_achats_referentiels");
}

// One of the two optional numbers of the organisation: empty clears it; a text that is no number
// is refused with its label, nothing stored.
std::optional<std::string> enregistrer_nombre(Request& rq, const Formulaire& f, const char* champ,
                                              const char* libelle,
                                              std::optional<double> Organisation::*membre, const char* action,
                                              const char* prefixe) {
  db::Session& s = rq.db();
  std::string texte = f.rogne(champ);
  std::optional<double> valeur;
  if (!texte.empty()) {
    valeur = nombre(texte);
    if (!valeur) return remplir(rq.t("{libelle} : un nombre est attendu."), {{"libelle", rq.t(libelle)}});
  }
  // Read only once the text has been accepted, so a refusal changes nothing. `membre` points at
  // the field to set, which lets both settings share this code. A cleared threshold is logged as
  // `seuil=None`.
  Organisation org = Organisation::get(s);
  org.*membre = valeur;
  s.update(org);
  log_action(rq, action, "organisation", "1", std::string(prefixe) + (valeur ? repr_float(*valeur) : "None"));
  return std::nullopt;
}

// Serves the page on GET and all its forms on POST, where `kind` tells which one was sent. The
// branches write but do not commit: the common end either rolls back and shows the refusal, or
// commits and redirects. An unknown `kind` changes nothing and simply returns to the page.
Response parametres_achats_referentiels(Request& rq) {
  db::Session& s = rq.db();
  if (rq.method == "POST") {
    Formulaire f = Formulaire::depuis(rq.form);
    const std::string kind = f.rogne("kind");
    std::optional<std::string> refus;
    if (kind == "critere") {
      std::string libelle = f.rogne("libelle");
      if (auto trop = refus_longueur<CritereEvaluation>("libelle", libelle, rq.t("Libellé"))) {
        // A blank label adds nothing and gives no message; the request ends in the plain redirect.
        refus = trop->message;
      } else if (!libelle.empty()) {
        // A duplicate is a warning and not a refusal: `refus` stays empty, so the normal end is
        // reached with nothing inserted. Inactive criteria count too, so a label switched off
        // earlier cannot be created a second time.
        if (s.query<CritereEvaluation>().where("libelle = ?", {libelle}).count() > 0) {
          rq.flash("warning", rq.t("Un critère porte déjà ce libellé."));
        } else {
          CritereEvaluation c;
          c.libelle = libelle;
          auto poids = nombre(f.get("poids_defaut"));
          // A missing, unreadable or zero weight becomes 1: an empty field and `0` both give 1,
          // while `25` gives 25.
          c.poids_defaut = poids && *poids != 0 ? *poids : 1.0;
          c.actif = true;
          // A new criterion goes to the end of the list: after a highest order of 7 it gets 8. MAX
          // over an empty table is null, and the first criterion then gets 1.
          auto max = s.scalaire("SELECT MAX(ordre) FROM criteres_evaluation");
          c.ordre = max && !max->est_nul() ? static_cast<int>(max->en_entier()) + 1 : 1;
          s.insert(c);
          log_action(rq, "creation_critere_evaluation", "critere_evaluation", libelle);
        }
      }
    } else if (kind == "critere_toggle") {
      auto id = lire_entier(f.rogne("obj_id"));
      // An id that cannot be read or matches no criterion is passed over without a message. The
      // criterion is switched and not deleted, so grid lines that refer to it keep their label.
      if (auto c = id ? s.find<CritereEvaluation>(*id) : std::nullopt) {
        c->actif = !c->actif;
        s.update(*c);
        log_action(rq, "maj_critere_evaluation", "critere_evaluation", std::to_string(c->id),
                   "actif=" + python_bool(c->actif));
      }
    } else if (kind == "seuil_analyse") {
      refus = enregistrer_nombre(
          rq, f, "seuil_analyse_offre_obligatoire", "Seuil d'analyse des offres obligatoire",
          &Organisation::seuil_analyse_offre_obligatoire, "maj_seuil_analyse_offre", "seuil=");
    } else if (kind == "tolerance_triangulation") {
      refus = enregistrer_nombre(rq, f, "tolerance_triangulation_paiement_pourcentage",
                                 "Tolérance de triangulation des paiements (%)",
                                 &Organisation::tolerance_triangulation_paiement_pourcentage,
                                 "maj_tolerance_triangulation", "tolerance=");
    } else if (kind == "desactivation_auto_contrat") {
      Organisation org = Organisation::get(s);
      // Browsers send nothing for an unticked box, so its absence from the form has to be stored
      // as false.
      org.desactivation_auto_fournisseur_contrat_expire =
          f.coche("desactivation_auto_fournisseur_contrat_expire");
      s.update(org);
      log_action(rq, "maj_desactivation_auto_contrat", "organisation", "1",
                 "actif=" + python_bool(org.desactivation_auto_fournisseur_contrat_expire));
    }
    // The one place where a branch's refusal is answered, with the transaction undone first. A new
    // branch only has to set `refus`.
    if (refus) {
      s.rollback();
      return rq.refuse("danger", *refus, url_parametres());
    }
    s.commit();
    return redirect(url_parametres());
  }
  Organisation org = Organisation::get(s);
  json criteres = json::array();
  for (const auto& c : s.query<CritereEvaluation>().order_by("ordre, libelle").all())
    criteres.push_back({{"id", c.id},
                        {"libelle", c.libelle},
                        {"poids_defaut", nombre_decimal(c.poids_defaut)},
                        {"actif", c.actif},
                        {"ordre", c.ordre}});
  // A setting without a value gives an empty field and not 0, since an empty field is also what
  // clears it on the way back.
  auto texte = [](const std::optional<double>& v) { return v ? nombre_decimal(*v) : std::string(); };
  return rq.render("procurement/parametres_achats_referentiels.html",
                   {{"titre", rq.t("Référentiels achats")},
                    {"criteres", criteres},
                    {"organisation",
                     {{"seuil_analyse_offre_obligatoire", texte(org.seuil_analyse_offre_obligatoire)},
                      {"tolerance_triangulation_paiement_pourcentage",
                       texte(org.tolerance_triangulation_paiement_pourcentage)},
                      {"desactivation_auto_fournisseur_contrat_expire",
                       org.desactivation_auto_fournisseur_contrat_expire}}},
                    {"url_page", url_parametres()}});
}

// ---------------------------------------------------------------- grids

std::string url_grille(std::int64_t id) {
  return url_for("grille_evaluation_detail", {{"grille_id", std::to_string(id)}});
}

std::int64_t argument(Request& rq, const char* nom) {
  return std::stoll(rq.path_arg(nom));
}

// Adds up the weights of all grids from a single query. A grid without lines has no entry in the
// map; callers read it with operator[], which then gives 0. Reading the lines by id keeps the
// floating-point additions in the same order from one call to the next.
std::map<std::int64_t, double> sommes_des_grilles(db::Session& s) {
  std::map<std::int64_t, double> r;
  for (const auto& l : s.query<GrilleEvaluationCritere>().order_by("id").all()) r[l.grille_id] += l.poids;
  return r;
}

Response grilles_evaluation_liste(Request& rq) {
  db::Session& s = rq.db();
  // Computed once for the whole list, which avoids a query for each grid.
  auto sommes = sommes_des_grilles(s);
  json grilles = json::array();
  for (const auto& g : s.query<GrilleEvaluation>().order_by("nom").all())
    grilles.push_back({{"id", g.id},
                       {"nom", g.nom},
                       {"categorie_achat", g.categorie_achat.value_or("")},
                       {"actif", g.actif},
                       {"somme", nombre_decimal(sommes[g.id])},
                       {"url", url_grille(g.id)}});
  // The standard grid is not stored as a grid: it is the active criteria with their default
  // weights as they stand now, so a change on the settings page shows here at once.
  json standard = json::array();
  for (const auto& c :
       s.query<CritereEvaluation>().where("actif = ?", {true}).order_by("ordre, libelle").all())
    standard.push_back({{"libelle", c.libelle}, {"poids", nombre_decimal(c.poids_defaut)}});
  return rq.render("procurement/grilles_evaluation_liste.html",
                   {{"titre", rq.t("Grilles d'évaluation")},
                    {"grilles", grilles},
                    {"criteres_standard", standard},
                    {"url_creer", url_for("grille_evaluation_creer")},
                    {"url_dupliquer", url_for("grille_evaluation_dupliquer_standard")}});
}

// A new inactive grid named by the form; a refusal is its response.
struct NouvelleGrille {
  std::optional<Response> refus;
  // Not inserted yet, and filled only when `refus` is empty: a caller must test that first.
  GrilleEvaluation grille;
};
// Shared by plain creation and by duplication, which differ here only in the message for a missing
// name. It checks and fills the grid but leaves the insert to the caller, so that creation can
// still add the description.
NouvelleGrille nouvelle_grille(Request& rq, const Formulaire& f, const char* nom_obligatoire) {
  db::Session& s = rq.db();
  NouvelleGrille r;
  std::string liste = url_for("grilles_evaluation_liste");
  std::string nom = f.rogne("nom");
  if (nom.empty()) {
    r.refus = rq.refuse("danger", rq.t(nom_obligatoire), liste);
    return r;
  }
  // The description is measured here as well, although only plain creation stores it. The first
  // text that is too long ends the checks.
  for (auto [champ, libelle] : {std::pair{"nom", "Nom"}, std::pair{"description", "Description"},
                                std::pair{"categorie_achat", "Catégorie d'achat"}})
    if (auto trop = refus_longueur<GrilleEvaluation>(champ, f.rogne(champ), rq.t(libelle))) {
      r.refus = rq.refuse("danger", trop->message, liste);
      return r;
    }
  // The comparison covers inactive grids too, so a name stays taken after its grid is deactivated.
  if (s.query<GrilleEvaluation>().where("nom = ?", {nom}).count() > 0) {
    r.refus = rq.refuse("warning", rq.t("Une grille porte déjà ce nom."), liste);
    return r;
  }
  r.grille.nom = nom;
  r.grille.categorie_achat = f.rogne_ou_rien("categorie_achat");
  // The column defaults to active: a grid is created inactive, on purpose.
  r.grille.actif = false;
  // Both callers sit behind login_required, which is what allows the account to be used without a
  // null test.
  r.grille.cree_par_id = compte_connecte(rq)->id;
  r.grille.cree_le = maintenant_utc();
  return r;
}

Response grille_evaluation_creer(Request& rq) {
  db::Session& s = rq.db();
  Formulaire f = Formulaire::depuis(rq.form);
  auto n = nouvelle_grille(rq, f, "Le nom de la grille est obligatoire.");
  if (n.refus) return *n.refus;
  // Set here and not in the shared helper, because a duplicated grid is created without a
  // description.
  n.grille.description = f.rogne_ou_rien("description");
  s.insert(n.grille);
  log_action(rq, "creation_grille_evaluation", "grille_evaluation", std::to_string(n.grille.id),
             n.grille.nom);
  s.commit();
  rq.flash("success", rq.t("Grille créée en brouillon — ajoutez ses critères puis activez-la."));
  return redirect(url_grille(n.grille.id));
}

// Copies the standard grid into a new grid with lines of its own. The weights are copied as
// numbers, so later changes to a criterion's default do not reach the grid.
Response grille_evaluation_dupliquer_standard(Request& rq) {
  db::Session& s = rq.db();
  Formulaire f = Formulaire::depuis(rq.form);
  auto n = nouvelle_grille(rq, f, "Le nom de la nouvelle grille est obligatoire.");
  if (n.refus) return *n.refus;
  // The grid goes in before its lines because they need its id. Nothing is committed until all
  // lines are in, so a failure midway leaves no partly filled grid.
  s.insert(n.grille);
  for (const auto& c :
       s.query<CritereEvaluation>().where("actif = ?", {true}).order_by("ordre, libelle").all()) {
    GrilleEvaluationCritere l;
    l.grille_id = n.grille.id;
    l.critere_id = c.id;
    // The total is not checked here, and defaults need not add up to 100: five criteria left at 1
    // give a total of 5, which has to be adjusted before activation.
    l.poids = c.poids_defaut;
    s.insert(l);
  }
  log_action(rq, "duplication_grille_standard", "grille_evaluation", std::to_string(n.grille.id),
             n.grille.nom);
  s.commit();
  rq.flash("success",
           remplir(rq.t("Grille « {nom} » créée à partir de la grille standard — ajustez les poids puis "
                        "activez-la."),
                   {{"nom", n.grille.nom}}));
  return redirect(url_grille(n.grille.id));
}

Response grille_evaluation_detail(Request& rq) {
  db::Session& s = rq.db();
  auto g = s.find<GrilleEvaluation>(argument(rq, "grille_id"));
  if (!g) return not_found();
  // Holds inactive criteria as well, because a line may refer to one that was switched off after
  // it was added.
  std::map<std::int64_t, CritereEvaluation> criteres;
  for (auto& c : s.query<CritereEvaluation>().order_by("ordre, libelle").all()) criteres.emplace(c.id, c);
  auto lignes = s.query<GrilleEvaluationCritere>().where("grille_id = ?", {g->id}).all();
  // The query above sets no order, so lines are sorted by their criterion's order, then by label:
  // (2, B) comes before (3, A). For an id that is not in the map, operator[] supplies an empty
  // criterion and does not fail.
  std::stable_sort(lignes.begin(), lignes.end(), [&](const auto& a, const auto& b) {
    return std::pair(criteres[a.critere_id].ordre, criteres[a.critere_id].libelle) <
           std::pair(criteres[b.critere_id].ordre, criteres[b.critere_id].libelle);
  });
  double somme = 0;
  // Remembers the criteria already in the grid, so that the choice offered below leaves them out.
  std::set<std::int64_t> presents;
  json vues = json::array();
  for (const auto& l : lignes) {
    somme += l.poids;
    presents.insert(l.critere_id);
    vues.push_back({{"id", l.id},
                    {"critere", criteres[l.critere_id].libelle},
                    {"critere_actif", criteres[l.critere_id].actif},
                    {"poids", nombre_decimal(l.poids)},
                    {"url_supprimer",
                     url_for("grille_evaluation_ligne_supprimer", {{"ligne_id", std::to_string(l.id)}})}});
  }
  // Only active criteria that are not yet in the grid are offered, which spares the user the
  // duplicate warning given when a line is added.
  json disponibles = json::array();
  for (const auto& c :
       s.query<CritereEvaluation>().where("actif = ?", {true}).order_by("ordre, libelle").all())
    if (!presents.count(c.id)) disponibles.push_back({{"id", c.id}, {"libelle", c.libelle}});
  const std::string id = std::to_string(g->id);
  return rq.render("procurement/grille_evaluation_detail.html",
                   {{"titre", g->nom},
                    {"grille",
                     {{"id", g->id},
                      {"nom", g->nom},
                      {"description", g->description.value_or("")},
                      {"categorie_achat", g->categorie_achat.value_or("")},
                      {"actif", g->actif}}},
                    {"lignes", vues},
                    {"somme", nombre_decimal(somme)},
                    {"criteres_disponibles", disponibles},
                    {"tolerance", nombre_decimal(TOLERANCE_SOMME_POIDS)},
                    {"url_ligne_ajouter", url_for("grille_evaluation_ligne_ajouter", {{"grille_id", id}})},
                    {"url_activer", url_for("grille_evaluation_activer", {{"grille_id", id}})},
                    {"url_desactiver", url_for("grille_evaluation_desactiver", {{"grille_id", id}})},
                    {"url_liste", url_for("grilles_evaluation_liste")}});
}

Response grille_evaluation_ligne_ajouter(Request& rq) {
  db::Session& s = rq.db();
  auto g = s.find<GrilleEvaluation>(argument(rq, "grille_id"));
  if (!g) return not_found();
  Formulaire f = Formulaire::depuis(rq.form);
  std::string retour = url_grille(g->id);
  auto critere = lire_entier(f.rogne("critere_id"));
  auto poids = nombre(f.get("poids"));
  // One message covers a missing criterion, an unreadable weight and an unknown id. The order
  // matters: the lookup runs last, once the id is known to hold a value. A weight of 0 is kept as
  // typed here, whereas a criterion's default weight of 0 is turned into 1.
  if (!critere || !poids || !s.find<CritereEvaluation>(*critere))
    return rq.refuse("danger", rq.t("Critère et poids sont obligatoires."), retour);
  // A criterion appears at most once in a grid added to here. The page already hides those in use,
  // but it may have been loaded before another line was added.
  if (s.query<GrilleEvaluationCritere>()
          .where("grille_id = ? AND critere_id = ?", {g->id, *critere})
          .count() > 0)
    return rq.refuse("warning", rq.t("Ce critère fait déjà partie de la grille."), retour);
  GrilleEvaluationCritere l;
  l.grille_id = g->id;
  l.critere_id = *critere;
  l.poids = *poids;
  s.insert(l);
  log_action(rq, "ajout_ligne_grille_evaluation", "grille_evaluation", std::to_string(g->id),
             "critere_id=" + std::to_string(*critere) + " ; poids=" + repr_float(*poids));
  s.commit();
  rq.flash("success", rq.t("Critère ajouté à la grille."));
  return redirect(retour);
}

Response grille_evaluation_ligne_supprimer(Request& rq) {
  db::Session& s = rq.db();
  auto l = s.find<GrilleEvaluationCritere>(argument(rq, "ligne_id"));
  if (!l) return not_found();
  // The entry is filed under the grid and not under the line, like the one for an addition, so a
  // grid's changes can be read together.
  log_action(rq, "suppression_ligne_grille_evaluation", "grille_evaluation", std::to_string(l->grille_id),
             "critere_id=" + std::to_string(l->critere_id));
  // Takes only the line out; the criterion stays available. `l` is a local object that outlives
  // its row, which is why the redirect can still use its grid id.
  s.remove(*l);
  s.commit();
  rq.flash("success", rq.t("Critère retiré de la grille."));
  return redirect(url_grille(l->grille_id));
}

Response grille_evaluation_activer(Request& rq) {
  db::Session& s = rq.db();
  auto g = s.find<GrilleEvaluation>(argument(rq, "grille_id"));
  if (!g) return not_found();
  // The total is worked out from the stored lines and not from anything the page sent. A grid
  // without lines gives 0.
  double somme = sommes_des_grilles(s)[g->id];
  // The decision uses the exact total. Rounding to two decimals is for the message only, where
  // 99.456 reads as 99.46.
  if (!somme_poids_activable(somme))
    return rq.refuse(
        "danger",
        remplir(rq.t("Impossible d'activer la grille : la somme des poids est de {somme}% (100% attendu)."),
                {{"somme", repr_float(std::round(somme * 100) / 100)}}),
        url_grille(g->id));
  g->actif = true;
  s.update(*g);
  log_action(rq, "activation_grille_evaluation", "grille_evaluation", std::to_string(g->id), g->nom);
  s.commit();
  rq.flash("success", remplir(rq.t("Grille « {nom} » activée — disponible pour de nouvelles analyses."),
                              {{"nom", g->nom}}));
  return redirect(url_grille(g->id));
}

Response grille_evaluation_desactiver(Request& rq) {
  db::Session& s = rq.db();
  auto g = s.find<GrilleEvaluation>(argument(rq, "grille_id"));
  if (!g) return not_found();
  // No total is checked on the way out, and the lines are kept. Making the grid active again goes
  // through the activation test like the first time.
  g->actif = false;
  s.update(*g);
  log_action(rq, "desactivation_grille_evaluation", "grille_evaluation", std::to_string(g->id), g->nom);
  s.commit();
  rq.flash("success",
           rq.t("Grille désactivée — elle reste disponible pour les analyses déjà lancées avec elle "
                "(jamais rétroactif)."));
  return redirect(url_grille(g->id));
}

}  // namespace

void enregistrer_routes_grilles_evaluation(App& app) {
  // Every route below needs the `administration` level on `parametres`, for reading as well as for
  // changes; the handlers make no further check of rights.
  const std::vector<Guard> garde = {login_required(), module_required("parametres", "administration")};
  auto parametres = app.module("routes_fournisseurs", Module::plateforme_administrative);
  // One handler answers both methods and tells them apart by `rq.method`.
  parametres.get_post("/parametres/achats-referentiels", EP(parametres_achats_referentiels), garde);
  auto m = app.module("routes_grilles_evaluation");
  m.get("/parametres/grilles-evaluation", EP(grilles_evaluation_liste), garde);
  m.post("/parametres/grilles-evaluation/creer", EP(grille_evaluation_creer), garde);
  m.post("/parametres/grilles-evaluation/dupliquer-standard", EP(grille_evaluation_dupliquer_standard),
         garde);
  m.get("/parametres/grilles-evaluation/<int:grille_id>", EP(grille_evaluation_detail), garde);
  m.post("/parametres/grilles-evaluation/<int:grille_id>/ligne/ajouter", EP(grille_evaluation_ligne_ajouter),
         garde);
  // The path carries only the line's id: the handler finds the grid to return to from the line
  // itself.
  m.post("/parametres/grilles-evaluation/ligne/<int:ligne_id>/supprimer",
         EP(grille_evaluation_ligne_supprimer), garde);
  m.post("/parametres/grilles-evaluation/<int:grille_id>/activer", EP(grille_evaluation_activer), garde);
  m.post("/parametres/grilles-evaluation/<int:grille_id>/desactiver", EP(grille_evaluation_desactiver),
         garde);
  // The third value is the endpoint's name and must change with the handler's. `parametres` and
  // `administration` repeat the pair used in the guard, so a change of level there has to be
  // carried over to both menu entries.
  ajouter_entree_menu({"parametres",
                       "Référentiels achats",
                       "parametres_achats_referentiels",
                       "shopping-cart",
                       "parametres",
                       "administration",
                       {},
                       72});
  ajouter_entree_menu({"parametres",
                       "Grilles d'évaluation",
                       "grilles_evaluation_liste",
                       "award",
                       "parametres",
                       "administration",
                       {},
                       74});
}

}  // namespace solvenar
