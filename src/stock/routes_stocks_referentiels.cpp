// The stock catalogue: categories, units, warehouse types, articles and
// warehouses. An article with history is only switched off; reference rows are
// never deleted.
#include "stock/routes_stocks_referentiels.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "hr/personnel_records.h"
#include "stock/catalogue_stocks.h"
#include "stock/stocks_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// False when nobody is signed in, so callers need no separate test for the account.
bool est_gestionnaire(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  return c && c->role == "gestionnaire_stocks";
}
// Two screens share the same handlers, and this picks the one the user belongs to. The returned
// endpoint serves both for redirects and for the "retour" value of the article form.
std::string ecran_catalogue(Request& rq) {
  return est_gestionnaire(rq) ? "catalogue_stocks_gestionnaire" : "parametres_stocks_referentiels";
}
std::string vers_ecran(Request& rq) {
  return url_for(ecran_catalogue(rq));
}

// A signed-in stock manager passes; anyone else needs the settings at administration level.
Guard catalogue_stocks_requis() {
  // The settings guard is built once, when the routes are registered, and copied into the lambda,
  // which outlives this function.
  auto parametres = module_required("parametres", "administration");
  return [parametres](Request& rq) -> std::optional<Response> {
    // The role is tested first, so a stock manager gets through without holding any right on the
    // settings.
    if (est_gestionnaire(rq)) return std::nullopt;
    return parametres(rq);
  };
}

// A missing threshold gives empty text, which leaves the entry field blank and does not suggest a
// limit of zero.
std::string texte_nombre(const std::optional<double>& v) {
  return v ? nombre_court(*v) : "";
}

// Works for any reference table with code, libelle, actif and ordre. The full list follows the
// rank given at creation, for the screen that manages it; the active list is sorted by label, for
// the choices in a form.
template <class T>
json references(db::Session& s, bool actives_seulement = false) {
  json r = json::array();
  auto q = s.query<T>();
  // The result of where is dropped: the code relies on the call changing q itself.
  if (actives_seulement) q.where("actif = ?", {true});
  for (auto& x : q.order_by(actives_seulement ? "libelle, id" : "ordre, libelle, id").all())
    r.push_back({{"id", x.id}, {"code", x.code}, {"libelle", x.libelle}, {"actif", x.actif}});
  return r;
}

// Sorted by name, with the id to keep namesakes in a stable order.
json employes_actifs(db::Session& s) {
  json r = json::array();
  for (auto& l :
       s.lignes("SELECT id, prenom_nom FROM employees WHERE actif = ? ORDER BY prenom_nom, id", {true}))
    r.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  return r;
}

// Comes from the same constant that lire_article compares the posted value with, so the choices
// offered and those accepted cannot drift apart.
json destinations() {
  json r = json::array();
  for (const char* d : DESTINATIONS_ARTICLE) r.push_back(d);
  return r;
}

// Shows the catalogue for both audiences. The administration flag picks the template and decides
// whether the staff list is filled; the queries for articles, warehouses and reference rows are
// the same.
Response ecran(Request& rq, bool administration) {
  db::Session& s = rq.db();
  // Switched-off articles are listed too, with their state, since this is where they can be
  // switched on again.
  json articles = json::array();
  for (auto& a : s.query<Article>().order_by("designation, id").all())
    articles.push_back(
        {{"id", a.id},
         {"code", a.code},
         {"designation", a.designation},
         {"unite", a.unite_mesure.value_or("")},
         {"seuil_alerte", texte_nombre(a.seuil_alerte)},
         {"stock_max", texte_nombre(a.stock_max)},
         {"gestion_par_lot", a.gestion_par_lot},
         {"actif", a.actif},
         {"url_modifier", url_for("article_modifier", {{"article_id", std::to_string(a.id)}})},
         {"url_supprimer", url_for("article_supprimer", {{"article_id", std::to_string(a.id)}})}});
  json magasins = json::array();
  for (auto& m : s.query<Magasin>().order_by("nom, id").all())
    magasins.push_back({{"id", m.id},
                        {"code", m.code},
                        {"nom", m.nom},
                        {"actif", m.actif},
                        {"url_detail", url_for("magasin_detail", {{"magasin_id", std::to_string(m.id)}})}});
  // The three reference lists include inactive rows for the same reason. The column lengths let
  // the forms limit what is typed; one set, taken from the categories, is passed for reference
  // rows.
  json vue = {{"categories", references<ArticleCategorie>(s)},
              {"unites_mesure", references<UniteMesure>(s)},
              {"types_magasin", references<TypeMagasinReferentiel>(s)},
              {"articles", articles},
              {"magasins", magasins},
              // Only the settings screen chooses a store's manager among the staff.
              {"employes", administration ? employes_actifs(s) : json::array()},
              {"destinations", destinations()},
              {"administration", administration},
              {"url_ecran", vers_ecran(rq)},
              {"url_modele", url_for("articles_import_modele")},
              {"url_import", url_for("articles_import")},
              {"longueurs_article", longueurs_colonnes(Article::table())},
              {"longueurs_reference", longueurs_colonnes(ArticleCategorie::table())},
              {"longueurs_magasin", longueurs_colonnes(Magasin::table())}};
  return rq.render(administration ? "stock/parametres_stocks_referentiels.html"
                                  : "stock/catalogue_stocks_gestionnaire.html",
                   vue);
}

// Gives refus_longueurs the label to put in its message: "gps_coordonnees" becomes "Coordonnées
// GPS". A field absent from the table is named by its own key, so a new column still yields a
// usable message.
std::string libelle_champ(const std::string& champ) {
  static const std::map<std::string, std::string> l = {{"code", "Code"},
                                                       {"libelle", "Libellé"},
                                                       {"designation", "Désignation"},
                                                       {"nom", "Nom"},
                                                       {"unite_mesure", "Unité"},
                                                       {"adresse", "Adresse"},
                                                       {"quartier", "Quartier"},
                                                       {"ville", "Ville"},
                                                       {"region", "Région"},
                                                       {"pays", "Pays"},
                                                       {"gps_coordonnees", "Coordonnées GPS"},
                                                       {"equipe", "Équipe"},
                                                       {"motif", "Motif"}};
  auto it = l.find(champ);
  return it == l.end() ? champ : it->second;
}

// What a refused kind says; nothing saved.
struct Refus {
  // The category is the kind of flash message: "danger" for invalid input, "warning" for a code
  // already taken. The message is translated before it is stored here, and poster_ecran passes it
  // on unchanged.
  std::string categorie, message;
};

// Blank or non-numeric text gives an empty result. Whether that means "none chosen" or an error is
// for each caller to decide.
std::optional<std::int64_t> id_ou_rien(const std::string& texte) {
  auto v = lire_entier(texte);
  if (!v) return std::nullopt;
  return *v;
}

// Creates a row in any of the three reference tables; the caller supplies the messages and the
// audit names for its kind. An empty result means success, and the commit is left to poster_ecran.
template <class T>
std::optional<Refus> creer_reference(Request& rq, const Formulaire& f, const char* manquant, const char* pris,
                                     const char* audit, const char* entite) {
  db::Session& s = rq.db();
  std::string code = f.rogne("code"), libelle = f.rogne("libelle");
  if (code.empty() || libelle.empty()) return Refus{"danger", rq.t(manquant)};
  // The lengths are checked before the row is built, so text too long for its column is reported
  // to the user instead of reaching the insert.
  if (auto r = refus_longueurs<T>(f, libelle_champ)) return Refus{"danger", rq.t(r->message)};
  // Codes are unique within their own table: a category and a unit may both be called "KG".
  if (s.query<T>().where("code = ?", {code}).count() > 0) return Refus{"warning", rq.t(pris)};
  T x;
  x.code = code;
  x.libelle = libelle;
  x.actif = true;
  // The new row goes to the end of the list: with a highest rank of 7 it gets 8. On an empty table
  // MAX returns null and the rank starts at 1.
  auto max = s.scalaire("SELECT MAX(ordre) FROM " + T::table().nom);
  x.ordre = max && !max->est_nul() ? static_cast<int>(max->en_entier()) + 1 : 1;
  s.insert(x);
  log_action(rq, audit, entite, code);
  return std::nullopt;
}

// Flips the active flag, which is how a row is withdrawn from use without being deleted. A blank,
// malformed or unknown obj_id changes nothing and is not reported as a refusal.
template <class T>
void basculer(Request& rq, const Formulaire& f, const char* audit, const char* entite) {
  db::Session& s = rq.db();
  auto id = id_ou_rien(f.rogne("obj_id"));
  auto x = id ? s.find<T>(*id) : std::nullopt;
  if (!x) return;
  x->actif = !x->actif;
  s.update(*x);
  // The audit entry records the new state, not the former one: switching off an active row writes
  // "actif=False".
  log_action(rq, audit, entite, std::to_string(x->id), std::string("actif=") + (x->actif ? "True" : "False"));
}

// The article's fields as the forms send them, into `a`; a refusal names what is wrong.
std::optional<Refus> lire_article(Request& rq, const Formulaire& f, Article& a) {
  // A refusal can leave `a` partly filled. Both callers therefore pass an object they drop in that
  // case: creer_article a new one, article_modifier a copy. The code and the active flag are left
  // to them.
  db::Session& s = rq.db();
  if (auto r = refus_longueurs<Article>(f, libelle_champ)) return Refus{"danger", rq.t(r->message)};
  a.designation = f.rogne("designation");
  if (a.designation.empty()) return Refus{"danger", rq.t("La désignation de l'article est obligatoire.")};
  // The category is mandatory, so no choice, a malformed id and an unknown category are all
  // refused with the same message.
  auto categorie = id_ou_rien(f.rogne("categorie_id"));
  if (!categorie || !s.find<ArticleCategorie>(*categorie))
    return Refus{"danger", rq.t("La catégorie de l'article est obligatoire.")};
  a.categorie_id = categorie;
  std::string destination = f.rogne("destination_par_defaut");
  // The default is set first and replaced when the posted text matches a known destination. An
  // unknown value is thus not refused: it ends as "magasin".
  a.destination_par_defaut = "magasin";
  for (const char* d : DESTINATIONS_ARTICLE)
    if (destination == d) a.destination_par_defaut = d;
  // The tuple holds pointers to the two members, so one loop body checks each field and writes it
  // in place. The raw text is passed to lire_seuil, without the trim used for the other fields.
  for (auto [champ, cible, libelle] : {std::tuple{"seuil_alerte", &a.seuil_alerte, "Seuil d'alerte"},
                                       std::tuple{"stock_max", &a.stock_max, "Stock max"}}) {
    // An empty result means the text could not be read as a number. The message then names the
    // field concerned, in the user's language.
    auto lu = lire_seuil(f.get(champ));
    if (!lu)
      return Refus{"danger",
                   remplir(rq.t("{champ} : nombre attendu, avec un point comme séparateur décimal."),
                           {{"champ", rq.t(libelle)}})};
    *cible = *lu;
  }
  a.unite_mesure = f.rogne_ou_rien("unite_mesure");
  // When an existing article is edited, `a` starts with its stored unit; without this reset,
  // clearing the choice in the form would leave the old unit in place.
  a.unite_mesure_id.reset();
  // The unit is optional: a blank or non-numeric id leaves none, while a number without a matching
  // unit is refused.
  if (auto u = id_ou_rien(f.rogne("unite_mesure_id"))) {
    if (!s.find<UniteMesure>(*u)) return Refus{"danger", rq.t("Sélectionnez une unité valide.")};
    a.unite_mesure_id = u;
  }
  // Browsers do not send an unticked box, so its absence from the form means false and switches
  // lot tracking off.
  a.gestion_par_lot = f.coche("gestion_par_lot");
  return std::nullopt;
}

// Creates an article from the catalogue form. Nothing is inserted until the fields have been read
// and the code found free; poster_ecran commits.
std::optional<Refus> creer_article(Request& rq, const Formulaire& f) {
  db::Session& s = rq.db();
  Article a;
  // A generated code comes before the other checks.
  a.code = f.rogne("code");
  if (a.code.empty()) a.code = Article::prochain_code(s);
  if (auto r = lire_article(rq, f, a)) return r;
  // A generated code goes through this test as well, just like one typed by the user.
  if (s.query<Article>().where("code = ?", {a.code}).count() > 0)
    return Refus{"warning", rq.t("Un article porte déjà ce code.")};
  a.actif = true;
  s.insert(a);
  log_action(rq, "creation_article", "article", a.code);
  return std::nullopt;
}

// Opens a warehouse with its code, name and, if given, its manager. The type, address and team are
// filled in afterwards through magasin_detail.
std::optional<Refus> creer_magasin(Request& rq, const Formulaire& f) {
  db::Session& s = rq.db();
  Magasin m;
  m.code = f.rogne("code");
  if (m.code.empty()) m.code = Magasin::prochain_code(s);
  m.nom = f.rogne("nom");
  if (m.nom.empty()) return Refus{"danger", rq.t("Le nom du magasin est obligatoire.")};
  if (auto r = refus_longueurs<Magasin>(f, libelle_champ)) return Refus{"danger", rq.t(r->message)};
  // The manager is optional here: a blank or non-numeric id leaves the post vacant, and a number
  // without an employee is refused.
  if (auto e = id_ou_rien(f.rogne("responsable_id"))) {
    if (!s.find<Employee>(*e)) return Refus{"danger", rq.t("Sélectionnez un responsable valide.")};
    m.responsable_id = e;
  }
  if (s.query<Magasin>().where("code = ?", {m.code}).count() > 0)
    return Refus{"warning", rq.t("Un magasin porte déjà ce code.")};
  m.actif = true;
  s.insert(m);
  log_action(rq, "creation_magasin", "magasin", m.code);
  return std::nullopt;
}

// One address receives several forms, told apart by their "kind" field. The warehouse and
// warehouse type kinds also require administration, so from the stock manager's screen they match
// no branch.
Response poster_ecran(Request& rq, bool administration) {
  db::Session& s = rq.db();
  Formulaire f = Formulaire::depuis(rq.form);
  const std::string kind = f.rogne("kind");
  // Stays empty for the toggles, which report nothing, and for an unknown kind, which changes
  // nothing and simply leads back to the screen.
  std::optional<Refus> refus;
  if (kind == "categorie")
    refus = creer_reference<ArticleCategorie>(
        rq, f, "Le code et le libellé de la catégorie sont obligatoires.",
        "Une catégorie porte déjà ce code.", "creation_article_categorie", "article_categorie");
  else if (kind == "categorie_toggle")
    basculer<ArticleCategorie>(rq, f, "maj_article_categorie", "article_categorie");
  else if (kind == "unite_mesure")
    refus = creer_reference<UniteMesure>(rq, f, "Le code et le libellé de l'unité sont obligatoires.",
                                         "Une unité porte déjà ce code.", "creation_unite_mesure",
                                         "unite_mesure");
  else if (kind == "unite_mesure_toggle")
    basculer<UniteMesure>(rq, f, "maj_unite_mesure", "unite_mesure");
  else if (kind == "article")
    refus = creer_article(rq, f);
  else if (kind == "article_toggle")
    basculer<Article>(rq, f, "maj_article", "article");
  else if (administration && kind == "magasin")
    refus = creer_magasin(rq, f);
  else if (administration && kind == "magasin_toggle")
    basculer<Magasin>(rq, f, "maj_magasin", "magasin");
  else if (administration && kind == "type_magasin")
    refus = creer_reference<TypeMagasinReferentiel>(
        rq, f, "Le code et le libellé du type de magasin sont obligatoires.",
        "Un type de magasin porte déjà ce code.", "creation_type_magasin", "type_magasin");
  else if (administration && kind == "type_magasin_toggle")
    basculer<TypeMagasinReferentiel>(rq, f, "maj_type_magasin", "type_magasin");
  // A refusal undoes whatever the branch had started, and the user returns to the screen with the
  // reason.
  if (refus) {
    s.rollback();
    return rq.refuse(refus->categorie, refus->message, url_for(ecran_catalogue(rq)));
  }
  // The single commit for every kind: the functions called above leave the row and its audit entry
  // pending, so both are stored or neither is.
  s.commit();
  return redirect(url_for(ecran_catalogue(rq)));
}

// The flag comes from the route and not from the account: this address is behind the settings
// guard, so it opens the warehouse kinds.
Response parametres_stocks_referentiels(Request& rq) {
  return rq.method == "POST" ? poster_ecran(rq, true) : ecran(rq, true);
}

// Same handlers as the settings screen with the flag off, which leaves categories, units and
// articles.
Response catalogue_stocks_gestionnaire(Request& rq) {
  return rq.method == "POST" ? poster_ecran(rq, false) : ecran(rq, false);
}

// ---------------------------------------------------------------- warehouse record

Response magasin_detail(Request& rq, std::int64_t magasin_id) {
  // A GET builds the warehouse record; a POST saves it and redirects back here, so reloading the
  // page does not send the form again.
  db::Session& s = rq.db();
  auto m = s.find<Magasin>(magasin_id);
  if (!m) return not_found();
  const std::string ici = url_for("magasin_detail", {{"magasin_id", std::to_string(magasin_id)}});
  if (rq.method == "POST") {
    Formulaire f = Formulaire::depuis(rq.form);
    // The checks down to the manager all come before the first assignment to m, so a refusal can
    // return without anything to undo.
    if (f.rogne("nom").empty()) return rq.refuse("danger", rq.t("Le nom du magasin est obligatoire."), ici);
    if (auto r = refus_longueurs<Magasin>(f, libelle_champ))
      return rq.refuse("danger", rq.t(r->message), ici);
    // Both stay empty when their field is blank, which means "none" and clears the stored value
    // further down.
    std::optional<std::int64_t> type, responsable;
    if (!f.rogne("type_magasin_id").empty()) {
      type = id_ou_rien(f.rogne("type_magasin_id"));
      if (!type || !s.find<TypeMagasinReferentiel>(*type))
        return rq.refuse("danger", rq.t("Sélectionnez un type de magasin valide."), ici);
    }
    // Stricter than creer_magasin: here text that is not a number is refused as well, and blank is
    // the one way to say that there is no manager.
    if (!f.rogne("responsable_id").empty()) {
      responsable = id_ou_rien(f.rogne("responsable_id"));
      if (!responsable || !s.find<Employee>(*responsable))
        return rq.refuse("danger", rq.t("Sélectionnez un responsable valide."), ici);
    }
    auto motif = f.rogne_ou_rien("motif_changement_responsable");
    // A reason that is too long is cut to 255 characters instead of being refused. A blank one is
    // left empty.
    if (motif) motif = tronquer_caracteres(*motif, 255);
    const auto& champs = champs_audit_modification_magasin();
    // The snapshot has to be taken before the assignments below; taken later, it would equal the
    // new values and the audit would find no difference.
    auto avant = instantane_champs(*m, champs);
    m->nom = f.rogne("nom");
    m->type_magasin_id = type;
    m->adresse = f.rogne_ou_rien("adresse");
    m->quartier = f.rogne_ou_rien("quartier");
    m->ville = f.rogne_ou_rien("ville");
    m->region = f.rogne_ou_rien("region");
    m->pays = f.rogne_ou_rien("pays");
    m->gps_coordonnees = f.rogne_ou_rien("gps_coordonnees");
    m->equipe = f.rogne_ou_rien("equipe");
    s.update(*m);
    std::string difference = diff_champs(avant, *m, champs);
    // Saving the form without changing an audited field leaves no trace in the audit log.
    if (!difference.empty())
      log_action(rq, "modification_magasin", "magasin", std::to_string(m->id), difference);
    // The manager is not assigned with the other fields, so m still holds the former one here.
    // Going from 4 to 4, or from none to none, does nothing; from 4 to none counts as a change. A
    // reason sent without a change is not recorded.
    if (responsable != m->responsable_id) {
      m->changer_responsable(s, responsable, motif, compte_connecte(rq)->id);
      log_action(rq, "changement_responsable_magasin", "magasin", std::to_string(m->id),
                 "nouveau responsable=" + (responsable ? std::to_string(*responsable) : std::string("—")));
    }
    // Covers the record, the change of manager and the audit entries together, so they cannot be
    // stored separately.
    s.commit();
    rq.flash("success", remplir(rq.t("Magasin « {nom} » modifié."), {{"nom", m->nom}}));
    return redirect(ici);
  }
  // Most recent assignment first; the id settles the order of two that began on the same day.
  json historique = json::array();
  for (auto& l : s.lignes(
           "SELECT h.date_debut, h.date_fin, e.prenom_nom, h.motif FROM magasin_responsable_historique h "
           "LEFT JOIN employees e ON e.id = h.employee_id WHERE h.magasin_id = ? "
           "ORDER BY h.date_debut DESC, h.id DESC",
           {m->id})) {
    auto debut = lire_date_iso(l[0].en_texte().substr(0, 10));
    // An assignment without an end date shows an empty end. As for the start, ten characters are
    // kept so that a time part does not hinder the parsing.
    auto fin = l[1].est_nul() ? std::nullopt : lire_date_iso(l[1].en_texte().substr(0, 10));
    historique.push_back({{"debut", debut ? date_fr(*debut) : ""},
                          {"fin", fin ? date_fr(*fin) : ""},
                          {"employe", l[2].est_nul() ? "" : l[2].en_texte()},
                          {"motif", l[3].est_nul() ? "" : l[3].en_texte()}});
  }
  // These limits are specific to this warehouse. If the article cannot be found, the left join
  // still returns the row, shown as "?" so that it can be removed.
  json seuils = json::array();
  for (auto& l : s.lignes(
           "SELECT o.id, a.code, a.designation, o.seuil_alerte, o.stock_max FROM article_magasin_seuils o "
           "LEFT JOIN articles a ON a.id = o.article_id WHERE o.magasin_id = ? ORDER BY a.designation, o.id",
           {m->id}))
    seuils.push_back({{"id", l[0].en_entier()},
                      {"article", l[1].est_nul() ? "?" : l[1].en_texte() + " — " + l[2].en_texte()},
                      {"seuil_alerte", l[3].est_nul() ? "" : nombre_court(l[3].en_reel())},
                      {"stock_max", l[4].est_nul() ? "" : nombre_court(l[4].en_reel())},
                      {"url_supprimer", url_for("magasin_seuil_supprimer",
                                                {{"magasin_id", std::to_string(m->id)},
                                                 {"seuil_id", std::to_string(l[0].en_entier())}})}});
  // Feeds the choice of article for a new threshold, hence the active ones alone.
  json articles = json::array();
  for (auto& l :
       s.lignes("SELECT id, designation FROM articles WHERE actif = ? ORDER BY designation, id", {true}))
    articles.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  json employes = employes_actifs(s);
  // Marks the current manager for preselection; when the warehouse has none, every entry is false.
  for (auto& e : employes) e["choisi"] = m->responsable_id && e["id"] == *m->responsable_id;
  // Passing true limits the list to active types, sorted by label, unlike the management screen.
  json types = references<TypeMagasinReferentiel>(s, true);
  for (auto& t : types) t["choisi"] = m->type_magasin_id && t["id"] == *m->type_magasin_id;
  json vue = {{"magasin",
               {{"id", m->id},
                {"code", m->code},
                {"nom", m->nom},
                {"adresse", m->adresse.value_or("")},
                {"quartier", m->quartier.value_or("")},
                {"ville", m->ville.value_or("")},
                {"region", m->region.value_or("")},
                {"pays", m->pays.value_or("")},
                {"gps_coordonnees", m->gps_coordonnees.value_or("")},
                {"equipe", m->equipe.value_or("")}}},
              {"historique_responsables", historique},
              {"employes", employes},
              {"types_magasin", types},
              {"seuils", seuils},
              {"articles", articles},
              {"longueurs", longueurs_colonnes(Magasin::table())},
              {"url_enregistrer", ici},
              {"url_seuil", url_for("magasin_seuil_definir", {{"magasin_id", std::to_string(m->id)}})},
              {"url_retour", url_for("parametres_stocks_referentiels")}};
  return rq.render("stock/magasin_detail.html", vue);
}

// Creates or replaces the limits of one article in this warehouse: the pair article and warehouse
// decides which of the two happens.
Response magasin_seuil_definir(Request& rq, std::int64_t magasin_id) {
  db::Session& s = rq.db();
  auto m = s.find<Magasin>(magasin_id);
  if (!m) return not_found();
  const std::string ici = url_for("magasin_detail", {{"magasin_id", std::to_string(magasin_id)}});
  Formulaire f = Formulaire::depuis(rq.form);
  auto article_id = id_ou_rien(f.rogne("article_id"));
  auto a = article_id ? s.find<Article>(*article_id) : std::nullopt;
  if (!a) return rq.refuse("danger", rq.t("Sélectionnez un article valide."), ici);
  // With both fields blank the row would carry no limit. Taking limits away is the role of
  // magasin_seuil_supprimer.
  if (f.rogne("seuil_alerte").empty() && f.rogne("stock_max").empty())
    return rq.refuse("danger", rq.t("Renseignez au moins un seuil ou un stock max."), ici);
  auto seuil = lire_seuil(f.get("seuil_alerte")), max = lire_seuil(f.get("stock_max"));
  // The pairs hold pointers, so *lu is the result of the parsing itself and the test asks whether
  // it could be read. The first unreadable field is the one named.
  for (auto [lu, libelle] : {std::pair{&seuil, "Seuil d'alerte"}, std::pair{&max, "Stock max"}})
    if (!*lu)
      return rq.refuse("danger",
                       remplir(rq.t("{champ} : nombre attendu, avec un point comme séparateur décimal."),
                               {{"champ", rq.t(libelle)}}),
                       ici);
  auto o = s.query<ArticleMagasinSeuil>().where("article_id = ? AND magasin_id = ?", {a->id, m->id}).first();
  // Starting from the existing row keeps its id, which the update needs; without one, a default
  // row is filled and inserted.
  ArticleMagasinSeuil x = o.value_or(ArticleMagasinSeuil{});
  x.article_id = a->id;
  x.magasin_id = m->id;
  // Both limits are overwritten together: neither is carried over from the earlier row.
  x.seuil_alerte = *seuil;
  x.stock_max = *max;
  if (o)
    s.update(x);
  else
    s.insert(x);
  log_action(rq, "definition_seuil_article_magasin", "magasin", std::to_string(m->id), "article=" + a->code);
  s.commit();
  rq.flash("success", remplir(rq.t("Seuil enregistré pour « {article} »."), {{"article", a->designation}}));
  return redirect(ici);
}

Response magasin_seuil_supprimer(Request& rq, std::int64_t magasin_id, std::int64_t seuil_id) {
  db::Session& s = rq.db();
  auto o = s.find<ArticleMagasinSeuil>(seuil_id);
  // The threshold must belong to the warehouse in the path; otherwise the answer is the same 404
  // as for an unknown id.
  if (!o || o->magasin_id != magasin_id) return not_found();
  // Read just to put the article's code in the audit log; "?" stands in when the article cannot be
  // found.
  auto a = s.find<Article>(o->article_id);
  log_action(rq, "suppression_seuil_article_magasin", "magasin", std::to_string(magasin_id),
             "article=" + (a ? a->code : std::string("?")));
  s.remove(*o);
  s.commit();
  rq.flash("success", rq.t("Seuil retiré : le seuil global de l'article s'applique de nouveau."));
  return redirect(url_for("magasin_detail", {{"magasin_id", std::to_string(magasin_id)}}));
}

// ---------------------------------------------------------------- articles

Response article_modifier(Request& rq, std::int64_t article_id) {
  // Shows and saves the article form, for the settings administrators as for the stock manager;
  // each is sent back to their own screen.
  db::Session& s = rq.db();
  auto a = s.find<Article>(article_id);
  if (!a) return not_found();
  // Tested before the method is looked at, so an article with history can neither be opened for
  // editing nor saved, even if its history began after the form was displayed.
  if (article_a_historique(s, a->id))
    return rq.refuse(
        "warning",
        remplir(rq.t("« {code} » est déjà rattaché à des données réelles (mouvement de stock, ligne "
                     "d'achat...) : seule la désactivation reste possible."),
                {{"code", a->code}}),
        vers_ecran(rq));
  const std::string ici = url_for("article_modifier", {{"article_id", std::to_string(a->id)}});
  if (rq.method == "POST") {
    Formulaire f = Formulaire::depuis(rq.form);
    // The changes go into a copy: lire_article may stop halfway, and the stored code in `a` is
    // needed below to see whether the code has changed.
    Article nouveau = *a;
    // A blank code keeps the current one; unlike creation, no new code is generated.
    nouveau.code = f.rogne("code").empty() ? a->code : f.rogne("code");
    if (auto r = lire_article(rq, f, nouveau)) return rq.refuse(r->categorie, r->message, ici);
    // The comparison comes first because an unchanged code would find the article itself, a count
    // of 1, and refuse every ordinary save.
    if (nouveau.code != a->code && s.query<Article>().where("code = ?", {nouveau.code}).count() > 0)
      return rq.refuse("warning", rq.t("Un article porte déjà ce code."), ici);
    s.update(nouveau);
    log_action(rq, "modification_article", "article", nouveau.code);
    s.commit();
    rq.flash("success", remplir(rq.t("Article « {code} » modifié."), {{"code", nouveau.code}}));
    return redirect(vers_ecran(rq));
  }
  // Categories are listed with the inactive ones, while the units below are limited to those still
  // active.
  json categories = references<ArticleCategorie>(s);
  for (auto& c : categories) c["choisi"] = a->categorie_id && c["id"] == *a->categorie_id;
  json unites = references<UniteMesure>(s, true);
  for (auto& u : unites) u["choisi"] = a->unite_mesure_id && u["id"] == *a->unite_mesure_id;
  json dest = json::array();
  for (const char* d : DESTINATIONS_ARTICLE)
    dest.push_back({{"valeur", d}, {"choisi", a->destination_par_defaut == d}});
  // In creation order. A conversion whose unit cannot be found keeps its row, labelled "?", and
  // can still be deleted from there.
  json conversions = json::array();
  for (auto& l :
       s.lignes("SELECT c.id, u.code, u.libelle, c.facteur_vers_unite_base FROM article_conversions c "
                "LEFT JOIN unites_mesure u ON u.id = c.unite_id WHERE c.article_id = ? ORDER BY c.id",
                {a->id}))
    conversions.push_back(
        {{"unite", l[1].est_nul() ? "?" : l[1].en_texte() + " — " + l[2].en_texte()},
         {"facteur", nombre_court(l[3].en_reel())},
         {"url_supprimer",
          url_for("article_conversion_supprimer", {{"conversion_id", std::to_string(l[0].en_entier())}})}});
  // peut_convertir is false for the stock manager, in line with the conversion routes, which are
  // not opened to that role with ouverte_a as the other article routes are.
  json vue = {
      {"article",
       {{"id", a->id},
        {"code", a->code},
        {"designation", a->designation},
        {"unite_mesure", a->unite_mesure.value_or("")},
        {"seuil_alerte", texte_nombre(a->seuil_alerte)},
        {"stock_max", texte_nombre(a->stock_max)},
        {"gestion_par_lot", a->gestion_par_lot}}},
      {"categories", categories},
      {"unites_mesure", unites},
      {"destinations", dest},
      {"conversions", conversions},
      {"peut_convertir", !est_gestionnaire(rq)},
      {"retour", ecran_catalogue(rq)},
      {"url_retour", vers_ecran(rq)},
      {"url_enregistrer", ici},
      {"url_conversion", url_for("article_conversion_ajouter", {{"article_id", std::to_string(a->id)}})},
      {"longueurs", longueurs_colonnes(Article::table())}};
  return rq.render("stock/article_modifier.html", vue);
}

// Adds the factor that links another unit to the article's base unit. The checks run from the
// blank fields to the duplicate, each with its own message, and nothing is written before the
// last.
Response article_conversion_ajouter(Request& rq, std::int64_t article_id) {
  db::Session& s = rq.db();
  auto a = s.find<Article>(article_id);
  if (!a) return not_found();
  const std::string ici = url_for("article_modifier", {{"article_id", std::to_string(a->id)}});
  Formulaire f = Formulaire::depuis(rq.form);
  if (f.rogne("unite_id").empty() || f.rogne("facteur_vers_unite_base").empty())
    return rq.refuse("danger", rq.t("L'unité et le facteur de conversion sont obligatoires."), ici);
  // A number alone is not enough: the unit has to exist, or the conversion would point to nothing.
  auto unite = id_ou_rien(f.rogne("unite_id"));
  if (!unite || !s.find<UniteMesure>(*unite))
    return rq.refuse("danger", rq.t("Sélectionnez une unité valide."), ici);
  auto facteur = lire_quantite(f.get("facteur_vers_unite_base"));
  if (!facteur) return rq.refuse("danger", rq.t("Le facteur de conversion doit être numérique."), ici);
  // Zero and negative factors are refused; a fraction such as 0.5 passes.
  if (*facteur <= 0) return rq.refuse("danger", rq.t("Le facteur de conversion doit être positif."), ici);
  // One factor per article and unit, since a second would leave no way to know which applies. To
  // change a factor, the conversion is deleted and added again.
  if (s.query<ArticleConversion>().where("article_id = ? AND unite_id = ?", {a->id, *unite}).count() > 0)
    return rq.refuse("warning", rq.t("Cette unité a déjà un facteur de conversion pour cet article."), ici);
  ArticleConversion c;
  c.article_id = a->id;
  c.unite_id = *unite;
  c.facteur_vers_unite_base = *facteur;
  s.insert(c);
  log_action(rq, "creation_article_conversion", "article", a->code,
             "unite=" + std::to_string(*unite) + " facteur=" + repr_float(*facteur));
  s.commit();
  rq.flash("success", rq.t("Conversion ajoutée."));
  return redirect(ici);
}

// The path carries the conversion id alone, so the article to return to is taken from the row.
Response article_conversion_supprimer(Request& rq, std::int64_t conversion_id) {
  db::Session& s = rq.db();
  auto c = s.find<ArticleConversion>(conversion_id);
  if (!c) return not_found();
  // This removes the stored row; c remains in memory, which is why its article_id can still be
  // used for the audit entry and the redirect.
  s.remove(*c);
  log_action(rq, "suppression_article_conversion", "article", std::to_string(c->article_id));
  s.commit();
  rq.flash("success", rq.t("Conversion supprimée."));
  return redirect(url_for("article_modifier", {{"article_id", std::to_string(c->article_id)}}));
}

// Deletes an article for good, which is possible as long as no real data refers to it; after that,
// switching it off from the catalogue is what remains.
Response article_supprimer(Request& rq, std::int64_t article_id) {
  db::Session& s = rq.db();
  auto a = s.find<Article>(article_id);
  if (!a) return not_found();
  // Must precede the deletion: it keeps movements and purchase lines from losing the article they
  // refer to.
  if (article_a_historique(s, a->id))
    return rq.refuse(
        "danger",
        remplir(rq.t("Impossible de supprimer « {code} » : cet article est rattaché à des données "
                     "réelles (mouvement de stock, ligne d'achat...). Utilisez plutôt « Désactiver »."),
                {{"code", a->code}}),
        vers_ecran(rq));
  supprimer_article(s, *a);
  // The object read earlier still holds the code once the row is gone, for the audit entry and for
  // the message.
  log_action(rq, "suppression_article", "article", a->code);
  s.commit();
  rq.flash("success", remplir(rq.t("Article « {code} » supprimé définitivement."), {{"code", a->code}}));
  return redirect(vers_ecran(rq));
}

Response articles_import_modele(Request& rq) {
  db::Session& s = rq.db();
  // The function passed in translates the texts of the workbook, so the template comes out in the
  // language of the request.
  std::string octets = modele_import_articles(s, [&](std::string_view x) { return rq.t(x); });
  log_action(rq, "export_modele_import_articles", "article", "");
  // Needed although this is a GET: the download leaves an audit entry, which would otherwise not
  // be stored.
  s.commit();
  return telechargement(std::move(octets), "Modele_import_articles.xlsx", xlsx::TYPE_MIME_XLSX);
}

Response articles_import(Request& rq) {
  db::Session& s = rq.db();
  const UploadedFile* fichier = rq.file("fichier");
  // A browser that posts the form with no file chosen sends a part with an empty name, so both
  // cases are tested.
  if (!fichier || fichier->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier Excel à importer."), vers_ecran(rq));
  // Declared outside the try block because the counts and messages are used after it.
  ResultatImport r;
  try {
    r = importer_articles(s, fichier->contenu);
  } catch (const std::exception&) {
    // Whatever the importer throws ends here. Articles it had already added in this transaction
    // are undone, so a file that fails midway leaves nothing behind.
    s.rollback();
    return rq.refuse(
        "danger",
        rq.t("Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."),
        vers_ecran(rq));
  }
  // Errors on some rows do not cancel the others: with 17 imported and 3 messages in erreurs, the
  // 17 are committed and the 3 are displayed after the success message.
  if (r.importes > 0) {
    log_action(rq, "import_masse_article", "article", "", std::to_string(r.importes) + " article(s)");
    s.commit();
    rq.flash("success",
             remplir(rq.t("{nb} article(s) importé(s) avec succès."), {{"nb", std::to_string(r.importes)}}));
  } else {
    // Nothing was imported, so anything the attempt left pending is dropped, and no audit entry is
    // written.
    s.rollback();
    rq.flash("warning", rq.t("Aucun article importé - vérifiez le fichier."));
  }
  // Displayed whether or not articles were imported. Unlike the messages above, these are passed
  // on as the importer wrote them, without translation here.
  for (const auto& m : r.avertissements) rq.flash("warning", m);
  for (const auto& m : r.erreurs) rq.flash("danger", m);
  return redirect(vers_ecran(rq));
}

}  // namespace

void enregistrer_routes_stocks_referentiels(App& app) {
  auto m = app.module("routes_stocks_referentiels", Module::plateforme_administrative);
  // Two sets of guards: the first for pages reserved to the settings administrators, the second
  // for those that the stock manager shares with them.
  std::vector<Guard> parametres = {login_required(), module_required("parametres", "administration")};
  std::vector<Guard> catalogue = {login_required(), catalogue_stocks_requis()};
  m.get_post("/parametres/stocks-referentiels", EP(parametres_stocks_referentiels), parametres);
  m.get_post("/parametres/magasins/<int:magasin_id>", EP(magasin_detail), parametres);
  // Warehouse thresholds stay with the settings guards, like the warehouse record whose page they
  // return to.
  m.post("/parametres/magasins/<int:magasin_id>/seuil/definir", EP(magasin_seuil_definir), parametres);
  m.post("/parametres/magasins/<int:magasin_id>/seuil/<int:seuil_id>/supprimer", EP(magasin_seuil_supprimer),
         parametres);
  // This screen is tied to the role itself: a settings administrator has the other address, with
  // the warehouse forms.
  m.get_post("/mon-espace-stocks/catalogue", EP(catalogue_stocks_gestionnaire),
             {login_required(), role_required({"gestionnaire_stocks"})})
      .ouverte_a({"gestionnaire_stocks"});
  m.get_post("/parametres/stocks-referentiels/articles/<int:article_id>/modifier", EP(article_modifier),
             catalogue)
      .ouverte_a({"gestionnaire_stocks"});
  // The conversion routes use the shared guards but have no ouverte_a, and article_modifier hides
  // the conversion forms from the stock manager accordingly.
  m.post("/parametres/stocks-referentiels/articles/<int:article_id>/conversions/ajouter",
         EP(article_conversion_ajouter), catalogue);
  m.post("/parametres/stocks-referentiels/articles/conversions/<int:conversion_id>/supprimer",
         EP(article_conversion_supprimer), catalogue);
  m.post("/parametres/stocks-referentiels/articles/<int:article_id>/supprimer", EP(article_supprimer),
         catalogue)
      .ouverte_a({"gestionnaire_stocks"});
  // The template and the import below go together: the import expects a workbook in the form this
  // one provides, as its error message tells the user.
  m.get("/parametres/stocks-referentiels/articles/import/modele.xlsx", EP(articles_import_modele), catalogue)
      .ouverte_a({"gestionnaire_stocks"});
  m.post("/parametres/stocks-referentiels/articles/import", EP(articles_import), catalogue)
      .ouverte_a({"gestionnaire_stocks"});
  // Each audience gets its own entry: this one asks for the settings at administration level, the
  // next is limited to the stock manager's role.
  ajouter_entree_menu({"stock",
                       "Référentiels stocks",
                       "parametres_stocks_referentiels",
                       "package",
                       "parametres",
                       "administration",
                       {},
                       20});
  ajouter_entree_menu({"stock",
                       "Catalogue des articles",
                       "catalogue_stocks_gestionnaire",
                       "package",
                       "",
                       "lecture",
                       {"gestionnaire_stocks"},
                       21});
}

}  // namespace solvenar
