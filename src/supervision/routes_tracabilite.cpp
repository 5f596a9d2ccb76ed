/*
 * Answers a request for one document with the tree of the whole chain it belongs to. The handler
 * checks the type and the account's right to see the document, finds the chain's root, has the
 * tree built from there, then flattens it into rows that a template can draw without recursion.
 * Links come from one table of document pages, and the same link function serves both the tree's
 * nodes and the marking of the requested document, which is recognised by comparing addresses.
 */
#include "supervision/routes_tracabilite.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/compte.h"
#include "core/http.h"
#include "supervision/tracabilite.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Each document's own page: its endpoint and the name of its parameter.
struct PageDocument {
  const char* type;
  const char* endpoint;
  const char* parametre;
  const char* libelle;  // French, through `t`
};
// A type absent from this table gets no link, and its rows show the raw type key instead of a
// translated label.
const PageDocument PAGES[] = {
    {"activite", "activite_detail", "activite_id", "Activité"},
    {"mission", "mission_detail", "mission_id", "Mission"},
    {"avance_mission", "avance_mission_detail", "avance_id", "Avance de mission"},
    {"justification_avance", "justification_avance_detail", "justification_id", "Justification d'avance"},
    {"demande_achat", "demande_achat_detail", "demande_id", "Demande d'achat"},
    {"analyse_offre", "analyse_offre_detail", "analyse_id", "Analyse des offres"},
    {"bon_commande", "bon_commande_detail", "bc_id", "Bon de commande"},
    {"reception", "reception_detail", "reception_id", "Réception"},
    {"facture", "facture_detail", "facture_id", "Facture"},
    {"demande_paiement", "demande_paiement_detail", "demande_id", "Demande de paiement"},
};

// The pointer leads into the static table, so it stays valid and must not be freed. Null means the
// type has no page here.
const PageDocument* page_document(std::string_view type) {
  for (auto& p : PAGES)
    if (type == p.type) return &p;
  return nullptr;
}

std::string lien_document(const std::string& type, std::int64_t id) {
  const PageDocument* p = page_document(type);
  return p ? url_for(p->endpoint, {{p->parametre, std::to_string(id)}}) : std::string();
}

// The tree as rows for the drawing, depth first: each row opens the list of its children, or
// closes its item, then closes the lists its last descendant ends. The requested document's row
// (`url_courante`) is marked.
void aplatir(Request& rq, const json& n, int niveau, int fermetures, const std::string& url_courante,
             json& lignes) {
  // Take a root with children A and B, where B has one child C. A gets 0 closings, B is last and
  // is passed 1, and C, last under B, is passed 2. C's row then closes B's list and the root's
  // list.
  const std::string type = n["type"].get<std::string>();
  const PageDocument* p = page_document(type);
  const auto& enfants = n["enfants"];
  const std::string url = n["url"].get<std::string>();
  // An empty address marks a node as masked. `courant` also requires a non-empty address;
  // otherwise masked nodes would all be marked whenever the requested document has no link itself.
  json ligne = {{"type", type},
                {"type_libelle", p ? rq.t(p->libelle) : type},
                {"numero", n["numero"]},
                {"label", n["label"]},
                {"a_label", !n["label"].get<std::string>().empty()},
                {"statut", n["statut"]},
                {"url", url},
                {"masque", url.empty()},
                {"courant", !url.empty() && url == url_courante},
                {"niveau", niveau},
                {"avec_enfants", !enfants.empty()},
                {"fermetures", json::array()}};
  // Only a leaf writes its closings, one array element per list. A row with children leaves them
  // to its last child, which receives them plus one for the list it ends.
  if (enfants.empty())
    for (int i = 0; i < fermetures; ++i) ligne["fermetures"].push_back(i);
  // The parent is added before the recursion, which puts each row ahead of its descendants.
  lignes.push_back(std::move(ligne));
  for (std::size_t i = 0; i < enfants.size(); ++i)
    aplatir(rq, enfants[i], niveau + 1, i + 1 == enfants.size() ? fermetures + 1 : 0, url_courante, lignes);
}

Response tracabilite(Request& rq, std::string type_doc, std::int64_t doc_id) {
  if (!est_type_tracabilite(type_doc)) return not_found();
  db::Session& s = rq.db();
  const CompteConnecte* compte = compte_connecte(rq);
  const DocumentChaine demande{type_doc, doc_id};
  // The result has three cases: no value gives 404, false gives 403, and true goes on. This is
  // settled before the tree is built.
  auto voit = _peut_voir_document(s, demande, compte);
  if (!voit) return not_found();
  if (!*voit) return forbidden();
  json arbre = _arbre(s, _racine_depuis_document(s, demande), compte, lien_document);
  if (arbre.is_null()) return not_found();
  json lignes = json::array();
  // The rows must be made before `arbre` is moved into the view below, since they are read from
  // it.
  aplatir(rq, arbre, 0, 0, lien_document(type_doc, doc_id), lignes);
  json vue;
  vue["titre"] = rq.t("Traçabilité");
  vue["arbre"] = std::move(arbre);
  vue["type_doc"] = type_doc;
  vue["doc_id"] = doc_id;
  vue["lignes"] = std::move(lignes);
  return rq.render("supervision/tracabilite.html", std::move(vue));
}

}  // namespace

void enregistrer_routes_tracabilite(App& app) {
  auto m = app.module("routes_tracabilite", Module::plateforme_administrative);
  // Access to the page is wider than access to a document: after login, _peut_voir_document
  // decides for each document.
  m.get("/tracabilite/<type_doc>/<int:doc_id>", EP(tracabilite), {login_required()})
      .ouverte_a({"employe_timesheet"});
}

}  // namespace solvenar
