// Physical inventories: the pages of the approval circuit with the
// inventory's own fields (warehouse, comment, lines with their frozen
// theoretical quantity), the count of each line and its confirmation by a
// second person.
#include "stock/routes_inventaire.h"

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "stock/demandes_sortie_stock.h"
#include "stock/inventaires.h"
#include "stock/pdf_inventaire.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Both refus and reussite send the browser back to this page, so each line action ends where it
// began.
std::string url_detail(std::int64_t id) {
  return url_for("inventaire_detail", {{"inventaire_id", std::to_string(id)}});
}

// The endpoint has to be one whose path carries both parameters, such as the counting, confirming
// and deletion pages set up in pages_inventaire.
std::string url_ligne(const char* endpoint, std::int64_t id, std::int64_t ligne_id) {
  return url_for(endpoint, {{"inventaire_id", std::to_string(id)}, {"ligne_id", std::to_string(ligne_id)}});
}

// A rejected inventory opens again for corrections just like a draft; any other status locks it.
// Adding, counting and confirming a line each test this before they write.
bool modifiable(const EnteteDocument& d) {
  return d.statut == "brouillon" || d.statut == "rejete";
}

// False when nobody is signed in and also when the document has no recorded creator: in that last
// case no account is held to be the preparer, and verifier_ligne turns nobody away on that ground.
bool est_createur(const EnteteDocument& d, const CompteConnecte* compte) {
  return compte && d.cree_par_id && *d.cree_par_id == compte->id;
}

// The SQL stops at an open parenthesis, which vues_dans_l_ordre completes from ids. The lambda
// reads the columns by position, so the SELECT list and the indexes 0 to 6 must change together.
json vues_inventaires(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(rq.db(),
                           "SELECT i.id, i.numero, i.statut, i.date_inventaire, m.nom, i.commentaire, "
                           "(SELECT COUNT(*) FROM inventaire_lignes l WHERE l.inventaire_id = i.id) "
                           "FROM inventaires i LEFT JOIN magasins m ON m.id = i.magasin_id WHERE i.id IN (",
                           ids, [](const std::vector<db::Cellule>& l) -> json {
                             // The first ten characters are kept so that a stored time does not
                             // disturb the parsing: "2024-03-05 00:00:00" is read as "2024-03-05".
                             // A value that still cannot be parsed is shown as empty text.
                             auto date = lire_date_iso(l[3].en_texte().substr(0, 10));
                             return {{"id", l[0].en_entier()},
                                     {"numero", l[1].en_texte()},
                                     {"statut", l[2].en_texte()},
                                     {"date_inventaire", date ? date_fr(*date) : ""},
                                     {"magasin", l[4].est_nul() ? "" : l[4].en_texte()},
                                     {"commentaire", l[5].est_nul() ? "" : l[5].en_texte()},
                                     {"nb_lignes", l[6].en_entier()}};
                           });
}

// Serves two forms. Without a document it returns just the choices for a new inventory; with one
// it adds the header, the lines and the address of each line action.
json vue_formulaire(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  json vue = {{"magasins", magasins_actifs(s)}, {"articles", articles_actifs(s)}};
  if (!d) return vue;
  // Precondition: d describes a stored inventory, because the result is dereferenced directly. The
  // warehouse read next may be absent and then shows as an empty name.
  auto inv = *s.find<Inventaire>(d->id);
  auto magasin = s.find<Magasin>(inv.magasin_id);
  vue["inventaire"] = {{"id", inv.id},
                       {"numero", inv.numero},
                       {"statut", inv.statut},
                       {"magasin", magasin ? magasin->nom : ""},
                       {"date_inventaire", date_fr(inv.date_inventaire)},
                       {"commentaire", inv.commentaire.value_or("")}};
  // The page offers confirmation under the same two rules that verifier_ligne enforces again on
  // the post: an editable status and an account other than the creator's.
  const CompteConnecte* compte = compte_connecte(rq);
  // Anyone who sees the inventory but its creator confirms counts (the page is shown to viewers only).
  bool verificateur = modifiable(*d) && compte && !est_createur(*d, compte) && compte->role != "super_view";
  // One query fetches the names of all who confirmed a line, instead of one query per line. The
  // full name is preferred; a null or empty one falls back on the username.
  std::map<std::int64_t, std::string> noms;
  for (auto& l : s.lignes("SELECT u.id, u.nom_complet, u.username FROM users u WHERE u.id IN "
                          "(SELECT verifie_par_id FROM inventaire_lignes WHERE inventaire_id = ?)",
                          {inv.id}))
    noms[l[0].en_entier()] = l[1].est_nul() || l[1].en_texte().empty() ? l[2].en_texte() : l[1].en_texte();
  // The lines follow their ids, that is the order in which they were added, as in the printed
  // inventory.
  json lignes = json::array();
  for (const auto& l : s.query<InventaireLigne>().where("inventaire_id = ?", {inv.id}).order_by("id").all()) {
    auto article = s.find<Article>(l.article_id);
    auto ecart = l.ecart();
    // A counted quantity goes out twice: comptee is formatted for reading, while comptee_saisie
    // keeps the full value for the entry field, so that posting the form again does not round it.
    // A line not yet counted has both empty and compte false, which sets it apart from a count of
    // zero.
    json x = {{"id", l.id},
              {"article", article ? article->designation : ""},
              {"theorique", quantite_2d(l.quantite_theorique)},
              {"comptee", l.quantite_comptee ? quantite_2d(*l.quantite_comptee) : ""},
              {"comptee_saisie", l.quantite_comptee ? repr_float(*l.quantite_comptee) : ""},
              {"compte", l.quantite_comptee.has_value()},
              {"ecart", ecart ? ecart_2d(*ecart) : ""},
              {"avec_ecart", ecart && *ecart != 0},
              {"justification", l.justification_ecart.value_or("")},
              {"verifie", l.verifie_par_id.has_value()},
              {"verifie_par", ""},
              {"verifie_le", l.verifie_le ? date_fr(*l.verifie_le) : ""},
              {"peut_verifier", verificateur && l.quantite_comptee.has_value()},
              {"url_compter", url_ligne("inventaire_ligne_compter", inv.id, l.id)},
              {"url_verifier", url_ligne("inventaire_ligne_verifier", inv.id, l.id)},
              {"url_supprimer", url_ligne("inventaire_ligne_supprimer", inv.id, l.id)}};
    // When the account has no row in users, verifie_par keeps the empty text set above while
    // verifie remains true.
    if (l.verifie_par_id)
      if (auto it = noms.find(*l.verifie_par_id); it != noms.end()) x["verifie_par"] = it->second;
    lignes.push_back(std::move(x));
  }
  vue["lignes"] = lignes;
  // Adding an article has no line id yet, so this address stands at the level of the inventory and
  // not in each line.
  vue["url_ligne_ajouter"] = url_for("inventaire_ligne_ajouter", {{"inventaire_id", std::to_string(inv.id)}});
  vue["chaine_de_validation"] = true;
  return vue;
}

// Checks the form but inserts nothing: it returns either a refusal or a function that will insert
// the row once it is given a number.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire& f) {
  PagesCircuit::Creation c;
  // A missing id, text that is not an integer and an id without a warehouse all end in the same
  // refusal.
  auto magasin_id = lire_entier(f.rogne("magasin_id"));
  if (!magasin_id || !rq.db().find<Magasin>(*magasin_id)) {
    c.refus = rq.t("Sélectionnez un magasin valide.");
    return c;
  }
  // The values are captured as copies because the function runs after this one has returned, when
  // f may be gone. A signed-in account is required here, since its id is read without a test.
  c.inserer = [magasin = *magasin_id, commentaire = f.rogne("commentaire"), auteur = compte_connecte(rq)->id](
                  db::Session& s, const std::string& numero) {
    Inventaire i;
    i.numero = numero;
    i.magasin_id = magasin;
    i.cree_par_id = auteur;
    // The date is taken when the row is inserted; the form does not choose it.
    i.date_inventaire = aujourdhui();
    i.commentaire = commentaire;
    i.statut = "brouillon";
    s.insert(i);
    // The id is read after the insert, which is relied on to fill it in.
    return i.id;
  };
  return c;
}

// An emptied field is stored as empty text, not as null. Nothing is committed here.
std::optional<std::string> enregistrer_commentaire(Request& rq, const EnteteDocument& d,
                                                   const Formulaire& f) {
  rq.db().execute("UPDATE inventaires SET commentaire = ? WHERE id = ?", {f.rogne("commentaire"), d.id});
  return std::nullopt;
}

// The line id is checked against the document, so a line of another inventory gives false and
// stays in place. The removal and its audit entry share one transaction, which is not committed
// here.
bool supprimer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<InventaireLigne>(ligne_id);
  if (!l || l->inventaire_id != d.id) return false;
  s.remove(*l);
  log_action(rq, "suppression_ligne_inventaire", TYPE_INVENTAIRE, std::to_string(d.id));
  return true;
}

// Takes the message untranslated and translates it itself, so callers pass the French source text.
// The rollback comes first so that nothing pending in the session outlives the refusal.
Response refus(Request& rq, const std::string& categorie, const std::string& message, std::int64_t id) {
  rq.db().rollback();
  return rq.refuse(categorie, rq.t(message), url_detail(id));
}

// Counterpart of refus, and the one place where the line actions below commit. The commit precedes
// the redirect, so the page that follows reads the stored state, audit entry included.
Response reussite(Request& rq, const std::string& message, std::int64_t id) {
  rq.db().commit();
  rq.flash("success", rq.t(message));
  return redirect(url_detail(id));
}

// The line of the path when it is one of the inventory's.
std::optional<InventaireLigne> ligne_du_chemin(Request& rq, const EnteteDocument& d) {
  // A ligne_id that is not an integer and an id without a row give the same empty result as a line
  // of another inventory; the callers answer it with a 404.
  auto id = lire_entier(rq.path_arg("ligne_id"));
  auto l = id ? rq.db().find<InventaireLigne>(*id) : std::nullopt;
  if (!l || l->inventaire_id != d.id) return std::nullopt;
  return l;
}

// Adds one article to an editable inventory and freezes its theoretical quantity. Each check
// returns through refus, so the insert is reached with a known article that the inventory does not
// hold yet.
Response ajouter_ligne(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  if (!modifiable(d))
    return refus(rq, "danger", "Cet inventaire est verrouillé : impossible de modifier les articles.", d.id);
  auto f = Formulaire::depuis(rq.form);
  auto article_id = lire_entier(f.rogne("article_id"));
  auto article = article_id ? s.find<Article>(*article_id) : std::nullopt;
  if (!article) return refus(rq, "danger", "Sélectionnez un article valide.", d.id);
  // An article may appear once per inventory: two lines would split its count and compare each
  // part with the whole balance.
  if (s.query<InventaireLigne>().where("inventaire_id = ? AND article_id = ?", {d.id, article->id}).count() >
      0)
    return refus(rq, "warning", "Cet article est déjà présent dans l'inventaire.", d.id);
  auto inv = *s.find<Inventaire>(d.id);
  InventaireLigne l;
  l.inventaire_id = d.id;
  l.article_id = article->id;
  // The balance is that of the inventory's own warehouse at this moment. It is stored on the line,
  // so if it is 40 now, the line keeps 40 even when a movement is posted before the count.
  l.quantite_theorique = StockMouvement::solde(s, article->id, inv.magasin_id);
  s.insert(l);
  log_action(rq, "ajout_ligne_inventaire", TYPE_INVENTAIRE, std::to_string(d.id),
             article->designation + " : théorique=" + repr_float(l.quantite_theorique));
  return reussite(rq, "Article ajouté.", d.id);
}

// Records or replaces the count of a line. The status is tested before the line is looked up, so a
// locked inventory is reported as such even for an unknown line.
Response compter_ligne(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  if (!modifiable(d))
    return refus(rq, "danger", "Cet inventaire est verrouillé : impossible de saisir le comptage.", d.id);
  auto l = ligne_du_chemin(rq, d);
  if (!l) return not_found();
  auto f = Formulaire::depuis(rq.form);
  std::string texte = f.rogne("quantite_comptee");
  // Empty text is set apart before parsing and, like text that is not a number, leaves q empty. A
  // blank field therefore cannot be taken for a count of zero.
  auto q = texte.empty() ? std::nullopt : lire_quantite(texte);
  if (!q) return refus(rq, "danger", "La quantité comptée doit être numérique.", d.id);
  // Zero passes: finding nothing on the shelf is a valid count.
  if (*q < 0) return refus(rq, "danger", "La quantité comptée ne peut pas être négative.", d.id);
  l->compter(*q);
  // The justification is replaced with each count, so a post that leaves it blank clears the
  // earlier one and a gap has to be explained again.
  l->justification_ecart = f.rogne_ou_rien("justification_ecart");
  s.update(*l);
  log_action(rq, "comptage_ligne_inventaire", TYPE_INVENTAIRE, std::to_string(d.id),
             "ligne=" + std::to_string(l->id) + " : " + repr_float(*q));
  return reussite(rq, "Comptage enregistré.", d.id);
}

// Confirms a count by a second person. The route is registered with modification set to false,
// unlike adding and counting, and the creator and status tests are made here.
Response verifier_ligne(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  if (est_createur(d, compte_connecte(rq)))
    return refus(rq, "danger", "Le vérificateur doit être différent du préparateur de l'inventaire.", d.id);
  if (!modifiable(d))
    return refus(rq, "danger", "Cet inventaire est verrouillé : impossible de vérifier une ligne.", d.id);
  auto l = ligne_du_chemin(rq, d);
  if (!l) return not_found();
  // Must come before the next test, which dereferences the gap: the gap needs a count to exist.
  if (!l->quantite_comptee)
    return refus(rq, "danger", "Le comptage doit être saisi avant de pouvoir être vérifié.", d.id);
  // A line without a gap needs no justification. With a theoretical 10 and a count of 8, a missing
  // or blank justification stops the confirmation, hence the trim before the emptiness test.
  if (*l->ecart() != 0 && (!l->justification_ecart || rogner(*l->justification_ecart).empty()))
    return refus(rq, "danger", "Un écart doit être justifié avant de pouvoir être vérifié.", d.id);
  // Only the count just read is confirmed: a new count posted meanwhile stays unverified.
  if (s.execute("UPDATE inventaire_lignes SET verifie_par_id = ?, verifie_le = ? WHERE id = ? AND "
                "quantite_comptee = ?",
                {compte_connecte(rq)->id, maintenant_utc(), l->id, *l->quantite_comptee}) != 1)
    return refus(rq, "danger", "Le comptage a changé entre-temps : vérifiez-le de nouveau.", d.id);
  // Reached when exactly one row was updated; the audit entry then joins the same transaction,
  // which reussite commits.
  log_action(rq, "verification_ligne_inventaire", TYPE_INVENTAIRE, std::to_string(d.id),
             "ligne=" + std::to_string(l->id));
  return reussite(rq, "Comptage vérifié.", d.id);
}

// Gathers the inventory, its lines and the organisation's details for the printed document. The
// approval steps are supplied by the caller and are put in printable form by chaine_pdf.
std::string pdf_inventaire(Request& rq, const EnteteDocument& d,
                           const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto inv = *s.find<Inventaire>(d.id);
  InventaireImprime x;
  x.numero = inv.numero;
  x.date_inventaire = inv.date_inventaire;
  x.commentaire = inv.commentaire;
  if (auto m = s.find<Magasin>(inv.magasin_id)) x.magasin = m->nom;
  // The left join keeps a line whose article cannot be found, with an empty designation. A line
  // not counted stays without a value, so the print can tell it from a count of zero.
  for (auto& l :
       s.lignes("SELECT a.designation, l.quantite_theorique, l.quantite_comptee FROM inventaire_lignes l "
                "LEFT JOIN articles a ON a.id = l.article_id WHERE l.inventaire_id = ? ORDER BY l.id",
                {d.id}))
    x.lignes.push_back({l[0].est_nul() ? "" : l[0].en_texte(), l[1].en_reel(),
                        l[2].est_nul() ? std::nullopt : std::optional<double>(l[2].en_reel())});
  auto org = _org_pdf_params(s);
  return build_inventaire_pdf(org.nom, org.logo, x, org.organisation, chaine_pdf(s, etapes));
}

// Describes the inventory to the shared approval circuit: paths, endpoint names, templates, titles
// and the functions above as callbacks. The circuit brings the common pages; what is specific to
// inventories is plugged in here.
PagesCircuit pages_inventaire() {
  PagesCircuit p;
  p.type_cle = TYPE_INVENTAIRE;
  p.module = "routes_inventaire";
  p.roles_confines = {"employe_timesheet", "gestionnaire_stocks"};
  const std::string inventaire = "/mes-inventaires/inventaire/<int:inventaire_id>";
  // This name must match the placeholder in the paths and the key given to url_for in url_detail
  // and url_ligne.
  p.parametre = "inventaire_id";
  p.liste = {"/mes-inventaires", "mes_inventaires"};
  p.nouvelle = {"/mes-inventaires/nouveau", "inventaire_nouveau"};
  p.creer = {"/mes-inventaires/creer", "inventaire_creer"};
  p.detail = {inventaire, "inventaire_detail"};
  p.enregistrer = {inventaire + "/enregistrer", "inventaire_enregistrer"};
  p.annuler = {inventaire + "/annuler", "inventaire_annuler"};
  p.ligne_supprimer = {inventaire + "/ligne/<int:ligne_id>/supprimer", "inventaire_ligne_supprimer"};
  p.soumettre = {inventaire + "/soumettre", "inventaire_soumettre"};
  // The approval pages and the PDF live under /inventaires, apart from the preparer's pages under
  // /mes-inventaires, but use the same id placeholder.
  p.approbations = {"/inventaires/approbations", "inventaires_approbations"};
  p.approuver = {"/inventaires/<int:inventaire_id>/approuver", "inventaire_approuver"};
  p.rejeter = {"/inventaires/<int:inventaire_id>/rejeter", "inventaire_rejeter"};
  p.pdf = {"/inventaires/<int:inventaire_id>/inventaire.pdf", "inventaire_pdf"};
  p.gabarit_liste = "stock/mes_inventaires.html";
  p.gabarit_formulaire = "stock/inventaire_form.html";
  p.gabarit_approbations = "stock/inventaires_approbations.html";
  p.titre_liste = "Mes inventaires";
  p.titre_nouvelle = "Nouvel inventaire";
  p.titre_approbations = "Validation des inventaires";
  // The two keys name the data for the templates; cle_document matches the "inventaire" entry that
  // vue_formulaire builds.
  p.cle_liste = "inventaires";
  p.cle_document = "inventaire";
  // From here on the circuit calls back into this file, so the signatures of these functions are
  // set by PagesCircuit.
  p.vues_documents = vues_inventaires;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer_commentaire;
  p.supprimer_ligne = supprimer_ligne;
  p.construire_pdf = pdf_inventaire;
  // A line added (with a warning, not a refusal, for an article already counted), counted and confirmed.
  auto page = [&](const std::string& regle, const char* endpoint, bool modification,
                  Response (*f)(Request&, const EnteteDocument&)) {
    // The handler is a plain function pointer: it captures nothing and takes what it needs from
    // the request and the document header.
    PagesCircuit::PagePropre x;
    x.methode = "POST";
    x.action = {inventaire + regle, endpoint};
    x.modification = modification;
    x.page = f;
    p.pages_propres.push_back(std::move(x));
  };
  // The endpoint names must stay those used by vue_formulaire, which builds the form addresses
  // from them.
  page("/ligne/ajouter", "inventaire_ligne_ajouter", true, ajouter_ligne);
  page("/ligne/<int:ligne_id>/compter", "inventaire_ligne_compter", true, compter_ligne);
  // The flag is false here because confirming is the work of someone other than the creator, whom
  // verifier_ligne turns away.
  page("/ligne/<int:ligne_id>/verifier", "inventaire_ligne_verifier", false, verifier_ligne);
  return p;
}

}  // namespace

void enregistrer_routes_inventaire(App& app) {
  enregistrer_pages_circuit(app, pages_inventaire());
  // Each menu entry refers to its page by endpoint name, so it must follow any renaming in
  // pages_inventaire.
  ajouter_entree_menu({"stock", "Mes inventaires", "mes_inventaires", "clipboard", "", "lecture", {}, 13});
  ajouter_entree_menu({"stock",
                       "Validation des inventaires",
                       "inventaires_approbations",
                       "clipboard",
                       "",
                       "lecture",
                       {},
                       14});
}

}  // namespace solvenar
