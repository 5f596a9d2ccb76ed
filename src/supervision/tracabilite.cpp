/*
 * Builds the tree from one builder per document type. A builder reads its documents for a set of
 * parent ids, passes the ids it found to the builders of the level below, then hangs the groups
 * they return under its own nodes, so the reads go down the chain and the JSON is assembled on the
 * way up. The climb to the root is separate: it follows the parent links of MONTEES one document
 * at a time. `_arbre` enters through the builder of the root's type and selects by "id", which
 * makes a one-document group keyed by the document itself.
 */
#include "supervision/tracabilite.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "approvals/circuit_document.h"
#include "core/dates.h"
#include "missions/missions_records.h"
#include "missions/ordres_mission.h"
#include "pdf/une_page.h"
#include "procurement/commandes_receptions_records.h"
#include "procurement/factures.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Holds references to the session and to the caller's link function, so it must not outlive the
// `_arbre` call that creates it.
struct Contexte {
  db::Session& s;
  const CompteConnecte* compte;
  const LienDocument& lien;
};

// The nodes of one type under each parent (the parent's id, or the node's own for a root), each
// group in id order.
using Enfants = std::map<std::int64_t, std::vector<json>>;

// Moves the group out instead of copying whole subtrees, so each parent's group is meant to be
// taken once. A parent without children has no entry and gets an empty list.
std::vector<json> prendre(Enfants& e, std::int64_t parent) {
  auto it = e.find(parent);
  return it == e.end() ? std::vector<json>{} : std::move(it->second);
}

// The four texts are written empty first, so a hidden node has the same keys as a visible one. The
// children are attached in both cases: dropping them with a hidden parent would also hide
// documents the account may see.
json _noeud(const Contexte& x, const std::string& type, std::int64_t id, bool visible, std::string numero,
            std::string label, std::string statut, const std::vector<json>& enfants) {
  json n = {{"type", type}, {"numero", ""}, {"label", ""}, {"statut", ""}, {"url", ""}};
  if (visible) {
    n["numero"] = std::move(numero);
    n["label"] = std::move(label);
    n["statut"] = std::move(statut);
    n["url"] = x.lien(type, id);
  }
  n["enfants"] = enfants;
  return n;
}

// A row of a level: the document, its parent, then the level's own columns.
struct Ligne {
  std::int64_t id = 0;
  std::int64_t parent = 0;
  std::vector<db::Cellule> valeurs;
};

// The documents of `depuis` (aliased d) whose `colonne` is among `ids`, in id order, in one
// statement; nothing is read for no parent.
std::vector<Ligne> lire(const Contexte& x, const std::string& depuis, const std::string& colonne,
                        const std::string& colonnes, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  std::vector<db::Param> params;
  // The column is qualified with `d.` because a joined table can have an `id` of its own.
  std::string condition = db::parmi(x.s.base().dialecte(), "d." + colonne, ids, params);
  std::vector<Ligne> r;
  // Table and column names are joined into the text, so they must come from the literals of this
  // file; the ids travel as parameters.
  for (auto& l : x.s.lignes("SELECT d.id, d." + colonne + (colonnes.empty() ? "" : ", " + colonnes) +
                                " FROM " + depuis + " WHERE " + condition + " ORDER BY d.id",
                            params)) {
    Ligne g;
    g.id = l[0].en_entier();
    // When `colonne` is "id" both first columns hold the same value, so the document becomes its
    // own parent and the root can be found under its own id.
    g.parent = l[1].en_entier();
    // The two leading keys are skipped: `valeurs[0]` is the first column named in `colonnes`, and
    // the list is empty when none was asked for.
    g.valeurs.assign(l.begin() + 2, l.end());
    r.push_back(std::move(g));
  }
  return r;
}

// The same read for records whose view rule needs the whole record, in id order.
template <class T>
std::vector<T> enregistrements_parmi(const Contexte& x, const std::string& colonne,
                                     const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  std::vector<db::Param> params;
  std::string condition = db::parmi(x.s.base().dialecte(), "\"" + colonne + "\"", ids, params);
  // Id order matches that of `lire`, so siblings keep a stable order whichever way their level is
  // read.
  return x.s.query<T>().where(condition, params).order_by("id").all();
}

std::vector<std::int64_t> ids_de(const std::vector<Ligne>& lignes) {
  std::vector<std::int64_t> r;
  for (auto& l : lignes) r.push_back(l.id);
  return r;
}

// A null turns into an empty label, as happens when a LEFT JOIN finds no supplier.
std::string texte(const db::Cellule& c) {
  return c.est_nul() ? std::string() : c.en_texte();
}

// The routed documents' numbers, statuses and view rule (their circuit's), read once per level.
struct Entetes {
  std::map<std::int64_t, EnteteDocument> entetes;
  std::map<std::int64_t, bool> visibles;
};
// The ids of the level go to `lire_entetes` together, then the view rule is applied to each
// header. A type without a circuit leaves both maps empty, and `noeud_circuit` then renders its
// documents as hidden.
Entetes entetes(const Contexte& x, const std::string& type, const std::vector<Ligne>& lignes) {
  Entetes r;
  if (lignes.empty()) return r;
  const CircuitDocument* c = circuit_document(type);
  if (!c) return r;
  for (auto& e : lire_entetes(x.s, *c, ids_de(lignes))) {
    // The rule must be asked before the next line moves the header into the map.
    r.visibles[e.id] = peut_voir(x.s, *c, e, x.compte);
    r.entetes[e.id] = std::move(e);
  }
  return r;
}

json noeud_circuit(const Contexte& x, const std::string& type, std::int64_t id, const Entetes& e,
                   std::string label, const std::vector<json>& enfants) {
  auto it = e.entetes.find(id);
  // Without a header there is no view rule to apply, so the node is hidden but keeps its place and
  // its children.
  if (it == e.entetes.end()) return _noeud(x, type, id, false, "", "", "", enfants);
  // `at` finds its entry because `entetes` fills both maps for the same ids.
  return _noeud(x, type, id, e.visibles.at(id), it->second.numero, std::move(label), it->second.statut,
                enfants);
}

void ajouter(std::vector<json>& a, std::vector<json> b) {
  for (auto& n : b) a.push_back(std::move(n));
}

// The contract shared by all the builders: `colonne` is "id" when the document is the root of the
// requested tree, otherwise the column linking to the parent, and the result is grouped by that
// column's value. This level is a leaf, so its nodes have no children.
Enfants _arbre_justification_avance(const Contexte& x, const std::string& colonne,
                                    const std::vector<std::int64_t>& ids) {
  auto lignes = lire(x, "justifications_avance d", colonne, "", ids);
  auto e = entetes(x, "justification_avance", lignes);
  Enfants r;
  for (auto& l : lignes) r[l.parent].push_back(noeud_circuit(x, "justification_avance", l.id, e, "", {}));
  return r;
}

Enfants _arbre_avance_mission(const Contexte& x, const std::string& colonne,
                              const std::vector<std::int64_t>& ids) {
  auto lignes = lire(x, "avances_mission d", colonne, "d.montant_monnaie_locale", ids);
  auto e = entetes(x, "avance_mission", lignes);
  // The children are read for all the advances at once, then handed out by id. If mission 9 has
  // advances 4 and 5, the justifications come back under keys 4 and 5, and the result holds both
  // advance nodes under key 9.
  auto justifications = _arbre_justification_avance(x, "avance_mission_id", ids_de(lignes));
  Enfants r;
  for (auto& l : lignes)
    r[l.parent].push_back(noeud_circuit(x, "avance_mission", l.id, e, pdf::fmt(l.valeurs[0].en_reel()),
                                        prendre(justifications, l.id)));
  return r;
}

Enfants _arbre_mission(const Contexte& x, const std::string& colonne, const std::vector<std::int64_t>& ids) {
  // Missions do not go through the circuit headers: `_peut_voir_mission` takes the whole record,
  // so full records are loaded here.
  auto missions = enregistrements_parmi<MissionOrder>(x, colonne, ids);
  std::vector<std::int64_t> mids;
  for (auto& m : missions) mids.push_back(m.id);
  auto avances = _arbre_avance_mission(x, "mission_order_id", mids);
  Enfants r;
  for (auto& m : missions) {
    // The grouping key must follow the column used for the selection. Missions selected by
    // `activite_id` have one, so the 0 is only a fallback for the optional; a mission opened as
    // root without an activity is grouped under its own id.
    std::int64_t parent = colonne == "id" ? m.id : m.activite_id.value_or(0);
    // The number shown is made from the id, so mission 12 reads "Mission #12".
    r[parent].push_back(
        _noeud(x, "mission", m.id, _peut_voir_mission(x.s, m, x.compte), "Mission #" + std::to_string(m.id),
               m.destination + " (" + date_fr(m.date_debut) + ")", m.statut, prendre(avances, m.id)));
  }
  return r;
}

Enfants _arbre_demande_paiement(const Contexte& x, const std::string& colonne,
                                const std::vector<std::int64_t>& ids) {
  auto lignes = lire(x, "demandes_paiement d", colonne, "d.montant_demande", ids);
  auto e = entetes(x, "demande_paiement", lignes);
  Enfants r;
  for (auto& l : lignes)
    r[l.parent].push_back(
        noeud_circuit(x, "demande_paiement", l.id, e, pdf::fmt(l.valeurs[0].en_reel()), {}));
  return r;
}

Enfants _arbre_facture(const Contexte& x, const std::string& colonne, const std::vector<std::int64_t>& ids) {
  auto factures = enregistrements_parmi<Facture>(x, colonne, ids);
  std::vector<std::int64_t> fids;
  for (auto& f : factures) fids.push_back(f.id);
  auto demandes = _arbre_demande_paiement(x, "facture_id", fids);
  // The view rule is asked once for all the invoices of the level, rather than in a call per
  // invoice inside the loop.
  auto visibles = _peut_voir_factures(x.s, factures, x.compte);
  Enfants r;
  for (auto& f : factures) {
    // As for missions, the key is the invoice's own id at the root and its purchase order's id
    // below one.
    std::int64_t parent = colonne == "id" ? f.id : f.bon_commande_id;
    r[parent].push_back(_noeud(x, "facture", f.id, visibles[f.id], f.numero, pdf::fmt(f.montant), f.statut,
                               prendre(demandes, f.id)));
  }
  return r;
}

Enfants _arbre_reception(const Contexte& x, const std::string& colonne,
                         const std::vector<std::int64_t>& ids) {
  auto lignes = lire(x, "receptions d", colonne, "", ids);
  auto e = entetes(x, "reception", lignes);
  Enfants r;
  for (auto& l : lignes) r[l.parent].push_back(noeud_circuit(x, "reception", l.id, e, "", {}));
  return r;
}

Enfants _arbre_bon_commande(const Contexte& x, const std::string& colonne,
                            const std::vector<std::int64_t>& ids) {
  // The LEFT JOIN keeps an order whose supplier is not found. An inner join would drop the order
  // and, with it, its receptions, invoices and payment requests.
  auto lignes =
      lire(x, "bons_commande d LEFT JOIN fournisseurs f ON f.id = d.fournisseur_id", colonne, "f.nom", ids);
  auto e = entetes(x, "bon_commande", lignes);
  auto bcs = ids_de(lignes);
  auto receptions = _arbre_reception(x, "bon_commande_id", bcs);
  auto factures = _arbre_facture(x, "bon_commande_id", bcs);
  Enfants r;
  for (auto& l : lignes) {
    // Receptions come before invoices among the children; each of the two groups is in id order.
    auto enfants = prendre(receptions, l.id);
    ajouter(enfants, prendre(factures, l.id));
    r[l.parent].push_back(noeud_circuit(x, "bon_commande", l.id, e, texte(l.valeurs[0]), enfants));
  }
  return r;
}

Enfants _arbre_analyse_offre(const Contexte& x, const std::string& colonne,
                             const std::vector<std::int64_t>& ids) {
  // The LEFT JOIN also keeps an analysis for which no supplier is retained; its label is then
  // empty.
  auto lignes = lire(x, "analyses_offres d LEFT JOIN fournisseurs f ON f.id = d.fournisseur_retenu_id",
                     colonne, "f.nom", ids);
  auto e = entetes(x, "analyse_offre", lignes);
  Enfants r;
  for (auto& l : lignes)
    r[l.parent].push_back(noeud_circuit(x, "analyse_offre", l.id, e, texte(l.valeurs[0]), {}));
  return r;
}

Enfants _arbre_demande_achat(const Contexte& x, const std::string& colonne,
                             const std::vector<std::int64_t>& ids) {
  auto lignes = lire(x, "demandes_achat d", colonne, "d.justification", ids);
  auto e = entetes(x, "demande_achat", lignes);
  auto das = ids_de(lignes);
  auto analyses = _arbre_analyse_offre(x, "demande_achat_id", das);
  auto bons = _arbre_bon_commande(x, "demande_achat_id", das);
  Enfants r;
  for (auto& l : lignes) {
    // Analyses are placed before purchase orders, whatever their ids.
    auto enfants = prendre(analyses, l.id);
    ajouter(enfants, prendre(bons, l.id));
    r[l.parent].push_back(noeud_circuit(x, "demande_achat", l.id, e, texte(l.valeurs[0]), enfants));
  }
  return r;
}

// The top of both chains: missions with their advances and justifications come first, then
// purchase requests with everything below them. The longest branch has five levels: activity,
// purchase request, purchase order, invoice, payment request.
Enfants _arbre_activite(const Contexte& x, const std::string& colonne, const std::vector<std::int64_t>& ids) {
  auto lignes = lire(x, "activites d", colonne, "d.titre", ids);
  auto e = entetes(x, "activite", lignes);
  auto acts = ids_de(lignes);
  auto missions = _arbre_mission(x, "activite_id", acts);
  auto demandes = _arbre_demande_achat(x, "activite_id", acts);
  Enfants r;
  for (auto& l : lignes) {
    auto enfants = prendre(missions, l.id);
    ajouter(enfants, prendre(demandes, l.id));
    r[l.parent].push_back(noeud_circuit(x, "activite", l.id, e, texte(l.valeurs[0]), enfants));
  }
  return r;
}

using Constructeur = Enfants (*)(const Contexte&, const std::string&, const std::vector<std::int64_t>&);

// Pairs a type name with the builder that can start a tree at it. The name must be the one used in
// MONTEES, since the climb's result is looked up here.
struct TypeChaine {
  const char* type;
  Constructeur construire;
};
const std::vector<TypeChaine>& types_chaine() {
  static const std::vector<TypeChaine> t = {
      {"activite", _arbre_activite},
      {"mission", _arbre_mission},
      {"avance_mission", _arbre_avance_mission},
      {"justification_avance", _arbre_justification_avance},
      {"demande_achat", _arbre_demande_achat},
      {"analyse_offre", _arbre_analyse_offre},
      {"bon_commande", _arbre_bon_commande},
      {"reception", _arbre_reception},
      {"facture", _arbre_facture},
      {"demande_paiement", _arbre_demande_paiement},
  };
  return t;
}

// The pointer refers to the static list, so it stays valid after the call; an unknown type gives
// null.
const TypeChaine* type_chaine(std::string_view type) {
  for (auto& t : types_chaine())
    if (type == t.type) return &t;
  return nullptr;
}

// ---------------------------------------------------------------- the climb
// One step up from a document of `type`: its parent named by `colonne`, of `type_parent`. An
// activity has none; a mission and a purchase request climb to their activity when they name one.
struct Montee {
  const char* type;
  const char* table;
  const char* colonne;
  const char* type_parent;
  const char* table_parent;
};
// Each type has at most one link, and each link leads to a type closer to the activity, so the
// table contains no cycle. A link added here must keep that property, or the climb could run
// forever.
const Montee MONTEES[] = {
    {"mission", "mission_orders", "activite_id", "activite", "activites"},
    {"avance_mission", "avances_mission", "mission_order_id", "mission", "mission_orders"},
    {"justification_avance", "justifications_avance", "avance_mission_id", "avance_mission",
     "avances_mission"},
    {"demande_achat", "demandes_achat", "activite_id", "activite", "activites"},
    {"analyse_offre", "analyses_offres", "demande_achat_id", "demande_achat", "demandes_achat"},
    {"bon_commande", "bons_commande", "demande_achat_id", "demande_achat", "demandes_achat"},
    {"reception", "receptions", "bon_commande_id", "bon_commande", "bons_commande"},
    {"facture", "factures", "bon_commande_id", "bon_commande", "bons_commande"},
    {"demande_paiement", "demandes_paiement", "facture_id", "facture", "factures"},
};

// The parent of the document, when it names one that exists.
std::optional<DocumentChaine> _parent(db::Session& s, const DocumentChaine& d) {
  for (const auto& m : MONTEES) {
    if (d.type != m.type) continue;
    // Joining the parent table makes a link to a deleted row count as no parent, where reading the
    // column alone would return an id with no document behind it.
    auto v = s.scalaire(std::string("SELECT p.id FROM ") + m.table + " d JOIN " + m.table_parent +
                            " p ON p.id = d." + m.colonne + " WHERE d.id = ?",
                        {d.id});
    // No row covers a missing document, a null link and a parent that is gone alike.
    if (!v || v->est_nul()) return std::nullopt;
    return DocumentChaine{m.type_parent, v->en_entier()};
  }
  return std::nullopt;
}

}  // namespace

// Derived from the builder table, so a type added there is listed here too, in the same order.
const std::vector<std::string>& TYPES_TRACABILITE() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> r;
    for (auto& c : types_chaine()) r.push_back(c.type);
    return r;
  }();
  return t;
}

bool est_type_tracabilite(std::string_view type) {
  return type_chaine(type) != nullptr;
}

// Missions and invoices have view rules of their own; the other types use their circuit's. These
// are the rules the tree applies to its nodes, here for a single document.
std::optional<bool> _peut_voir_document(db::Session& s, const DocumentChaine& d,
                                        const CompteConnecte* compte) {
  if (d.type == "mission") {
    auto m = s.find<MissionOrder>(d.id);
    if (!m) return std::nullopt;
    return _peut_voir_mission(s, *m, compte);
  }
  if (d.type == "facture") {
    auto f = s.find<Facture>(d.id);
    if (!f) return std::nullopt;
    return _peut_voir_facture(s, *f, compte);
  }
  // The type is checked before the circuit is looked up, because circuits can exist for documents
  // outside the two chains, such as supplier bank accounts.
  const CircuitDocument* c = est_type_tracabilite(d.type) ? circuit_document(d.type) : nullptr;
  if (!c) return std::nullopt;
  auto e = lire_entete(s, *c, d.id);
  if (!e) return std::nullopt;
  return peut_voir(s, *c, *e, compte);
}

// Repeats the one-step climb until there is no parent. From a payment request that takes at most
// four steps: invoice, purchase order, purchase request, activity.
DocumentChaine _racine_depuis_document(db::Session& s, const DocumentChaine& d) {
  DocumentChaine r = d;
  while (auto p = _parent(s, r)) r = *p;
  return r;
}

json _arbre(db::Session& s, const DocumentChaine& racine, const CompteConnecte* compte,
            const LienDocument& lien) {
  const TypeChaine* t = type_chaine(racine.type);
  // Returned as JSON null, as is a root that does not exist; callers must test for it before
  // reading any key.
  if (!t) return nullptr;
  Contexte x{s, compte, lien};
  auto noeuds = t->construire(x, "id", {racine.id});
  // The builder selected by "id", so the only possible group is the one under the root's own id.
  auto trouve = prendre(noeuds, racine.id);
  if (trouve.empty()) return nullptr;
  return std::move(trouve.front());
}

}  // namespace solvenar
