// The organisation chart pages: the chart with its statistics and the records
// to fix, the JSON feed, a card's photo and side panel, a team page, the
// exports, and the two screens that fix supervisors and department labels.
// Only active employees appear, and a card never carries pay, bank, family or
// health data.
#include "hr/routes_organigramme.h"

#include <algorithm>
#include <unordered_map>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/icones.h"
#include "core/moteur_mustache.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "hr/fichiers_employes.h"
#include "hr/organigramme.h"
#include "hr/organigramme_exports.h"
#include "hr/personnel_records.h"

namespace solvenar {

using organigramme::EmployeOrganigramme;

namespace {

// Self-service accounts read the chart while their employee leads someone
// active, tested at every request; every other role by its module level.
Guard organigramme_lecture_requise() {
  // Built once when the route is registered and copied into the returned lambda, which outlives
  // this function. A guard returning std::nullopt lets the request go on; a Response ends it.
  Guard module = module_required("organigramme", "lecture");
  return [module](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (c && c->role == "employe_timesheet") {
      // A self-service account linked to no employee fails this test too and goes to its timesheet
      // with the warning. It never reaches the module guard below.
      if (c->employee_id && _encadre_au_moins_un_subordonne(rq.db(), *c->employee_id)) return std::nullopt;
      rq.flash("warning", rq.t("Ce compte n'a accès qu'à l'espace Timesheet."));
      return redirect(url_for("mon_timesheet"));
    }
    // A request without a connected account also ends here, since c is null and the role test is
    // skipped.
    return module(rq);
  };
}

// Compares ranks, so a level above "gestion" passes as well. The result tells the page whether to
// offer changes; the change routes carry their own guard.
bool peut_modifier(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  return c && rang_niveau(niveau_effectif(rq.db(), c->role, "organigramme")) >= rang_niveau("gestion");
}

// id, matricule, name, function, department, in the order given.
json liste_courte(const DonneesOrganigramme& d, const std::vector<const EmployeOrganigramme*>& v) {
  // The rows built below hold bare values matched to these names by position, so a column added
  // here needs its emplace_back at the same place in the loop.
  json r = mustache::tableau({"id", "matricule", "nom", "fonction", "departement"});
  auto& lignes = mustache::lignes(r);
  lignes.reserve(v.size());
  for (const EmployeOrganigramme* e : v) {
    // at() throws when an employee has no entry in fiches, so d must hold one for each employee
    // passed in.
    const FicheOrganigramme& f = d.fiches.at(e->id);
    json::array_t l;
    l.reserve(5);
    l.emplace_back(e->id);
    l.emplace_back(f.matricule);
    l.emplace_back(e->prenom_nom);
    l.emplace_back(f.fonction);
    l.emplace_back(rogner(e->departement.value_or("")));
    lignes.emplace_back(std::move(l));
  }
  return r;
}

// The cards of the page with what it shows, as rows of a table: a closing
// mark holds only `fin`, a card leaves it out and opens its node itself with
// `debut`, so that the template's section on `debut` finds the card's values
// right under it. A department's colour and a status's label are worked out
// once for the page.
class CartesDeLaPage {
 public:
  explicit CartesDeLaPage(const DonneesOrganigramme& d) : d_(d) {}

  // The column order is a contract with carte(), which fills the 17 values by position. Moving a
  // name here without moving its value there would silently show one field under another's name.
  static json tableau() {
    return mustache::tableau({"fin", "debut", "id", "matricule", "superviseur_id", "couleur", "departement",
                              "categorie", "type_contrat", "a_photo", "initiales", "nom", "fonction",
                              "statut_libelle", "a_enfants", "directs", "effectif_total"});
  }
  // One value under the first column, the 16 others left out. A closing row is thus much smaller
  // than a card, which matters as there are as many of them as cards.
  static json fin() { return json::array_t{true}; }

  json carte(const organigramme::Noeud& n) {
    const EmployeOrganigramme& e = *n.employee;
    const FicheOrganigramme& f = d_.fiches.at(e.id);
    const Departement& dep = departement(e.departement.value_or(""));
    json::array_t c;
    c.reserve(17);
    // Holds the place of `fin`. Without it the later values would shift one column to the left.
    c.emplace_back(nullptr);
    c.emplace_back(true);
    c.emplace_back(e.id);
    c.emplace_back(f.matricule);
    // An employee without a supervisor gives an empty text rather than a null.
    c.emplace_back(e.superviseur_id ? json(*e.superviseur_id) : json(""));
    c.emplace_back(dep.couleur);
    c.emplace_back(dep.libelle);
    c.emplace_back(f.categorie);
    c.emplace_back(f.type_contrat);
    // The card says whether a photo exists; its file name stays on the server and the image is
    // fetched through the photo route.
    c.emplace_back(f.photo.has_value());
    c.emplace_back(organigramme::initiales(e.prenom_nom));
    c.emplace_back(e.prenom_nom);
    c.emplace_back(f.fonction);
    c.emplace_back(libelle_statut(organigramme::statut_employe(e, d_.en_conge)));
    c.emplace_back(!n.enfants.empty());
    // Direct reports are the node's own children, while the next value is the total that
    // construire_arbre left on the node.
    c.emplace_back(n.enfants.size());
    c.emplace_back(n.effectif_total);
    return json(std::move(c));
  }

 private:
  struct Departement {
    std::string libelle;
    int couleur = 0;
  };
  // The cache key is the label as stored, so " Ventes" and "Ventes" take two entries but get the
  // same trimmed label and the same colour. The returned reference stays valid while other labels
  // are added, because an unordered_map does not move its elements when it grows.
  const Departement& departement(const std::string& brut) {
    auto it = departements_.find(brut);
    if (it != departements_.end()) return it->second;
    Departement x;
    x.libelle = rogner(brut);
    auto c = d_.couleurs.find(organigramme::normaliser_departement(x.libelle));
    // The colour already chosen for the loaded data wins; the index computed from the label serves
    // a department that couleurs does not know.
    x.couleur = c != d_.couleurs.end() ? c->second : organigramme::indice_couleur_departement(x.libelle);
    return departements_.emplace(brut, std::move(x)).first->second;
  }
  // The translated label is kept for the life of this object, which is one page. A status absent
  // from LIBELLES_STATUT makes at() throw.
  const std::string& libelle_statut(const std::string& statut) {
    auto it = libelles_.find(statut);
    if (it == libelles_.end())
      it = libelles_.emplace(statut, t(organigramme::LIBELLES_STATUT().at(statut))).first;
    return it->second;
  }

  // A reference, not a copy: the loaded data must outlive this object.
  const DonneesOrganigramme& d_;
  std::unordered_map<std::string, Departement> departements_;
  std::unordered_map<std::string, std::string> libelles_;
};

// The tree as a flat list of opening and closing marks, for a template without recursion.
void marques_arbre(CartesDeLaPage& cartes, const organigramme::Noeud& n, json::array_t& r) {
  // Depth first, a node's children falling between its two marks. For A leading B and C the rows
  // are A, B, fin, C, fin, fin: six rows for three people, and each fin closes the latest card
  // still open.
  r.push_back(cartes.carte(n));
  for (auto& e : n.enfants) marques_arbre(cartes, e, r);
  r.push_back(CartesDeLaPage::fin());
}

// The set has already removed duplicates and put the values in byte order. The empty value, left
// by employees without the information, is dropped so that no blank choice appears.
json valeurs_triees(const std::set<std::string>& v) {
  json r = json::array();
  for (auto& x : v)
    if (!x.empty()) r.push_back(x);
  return r;
}

Response organigramme_view(Request& rq) {
  db::Session& s = rq.db();
  // One load feeds the tree, the statistics, the short lists and the cards, so the figures and the
  // chart describe the same moment. The short lists keep pointers, so d and arbre must stay alive
  // and unchanged until the view is built.
  auto d = charger_organigramme(s, aujourdhui());
  auto arbre = organigramme::construire_arbre(d.employes);
  auto st = organigramme::statistiques(d.employes, arbre, d.en_conge);
  std::vector<const EmployeOrganigramme*> sans_sup, sup_parti;
  // By id, as the employees were loaded.
  json isoles = json::array();
  for (auto id : organigramme::employes_dans_une_boucle(d.employes, arbre))
    isoles.push_back(d.employe(id)->prenom_nom);
  std::set<std::string> departements, categories, types;
  // The roots of the tree are everyone without a supervisor or whose supervisor
  // left, already by lower-case name (load order breaking ties): both short
  // lists are read from them in that order.
  for (auto& racine : arbre) {
    const EmployeOrganigramme& e = *racine.employee;
    // Someone marked as first person in charge has no supervisor by design and is not listed as a
    // record to fix.
    if (!e.superviseur_id && !e.premier_responsable_organisation) sans_sup.push_back(&e);
    // The loaded data holds active employees, so a lookup that finds nobody means the supervisor
    // is no longer among them. If 12 reports to 7 and 7 is inactive, 12 is a root and appears in
    // this list. The two tests exclude each other, so nobody is in both lists.
    if (e.superviseur_id && !d.employe(*e.superviseur_id)) sup_parti.push_back(&e);
  }
  for (auto& e : d.employes) {
    // Trimmed, so that labels differing by outer spaces give one filter choice.
    departements.insert(rogner(e.departement.value_or("")));
    categories.insert(d.fiches.at(e.id).categorie);
    types.insert(rogner(d.fiches.at(e.id).type_contrat));
  }
  json noeuds = CartesDeLaPage::tableau();
  CartesDeLaPage cartes(d);
  // Two rows for an employee placed in the tree, the card and its closing mark: 300 employees need
  // 600. Reserving avoids moving the rows while the tree is walked.
  mustache::lignes(noeuds).reserve(2 * d.employes.size());
  // The same CartesDeLaPage serves all the roots, so a colour or label worked out under one root
  // is reused under the next.
  for (auto& n : arbre) marques_arbre(cartes, n, mustache::lignes(noeuds));
  json vue = {{"stats", statistiques_json(st)},
              {"noms_isoles", isoles},
              {"a_noms_isoles", !isoles.empty()},
              {"peut_modifier", peut_modifier(rq)},
              {"sans_superviseur", liste_courte(d, sans_sup)},
              {"superviseur_parti", liste_courte(d, sup_parti)},
              {"noeuds", std::move(noeuds)},
              {"departements", valeurs_triees(departements)},
              {"categories", valeurs_triees(categories)},
              {"types_contrat", valeurs_triees(types)},
              {"url_detail_modele", url_for("organigramme_employe_detail", {{"emp_id", "999999999"}})},
              {"url_photo_modele", url_for("organigramme_photo", {{"emp_id", "999999999"}})},
              {"url_export_xlsx", url_for("organigramme_export_xlsx")},
              {"url_export_pdf", url_for("organigramme_export_pdf")},
              {"url_export_visuel", url_for("organigramme_export_pdf_visuel")},
              {"url_rattachements", url_for("organigramme_rattachements")},
              {"url_departements", url_for("organigramme_departements")}};
  // The tree goes to the page as `noeuds` (a template has no recursion); tools read the JSON feed.
  return rq.render("hr/organigramme.html", std::move(vue));
}

// Follows the same load, tree and statistics steps as the page, so both give the same figures for
// the same data.
Response organigramme_donnees(Request& rq) {
  db::Session& s = rq.db();
  auto d = charger_organigramme(s, aujourdhui());
  auto arbre = organigramme::construire_arbre(d.employes);
  return json_response(
      {{"arbre", serialiser_arbre(d, arbre)},
       {"stats", statistiques_json(organigramme::statistiques(d.employes, arbre, d.en_conge))}});
}

Response organigramme_photo(Request& rq, std::int64_t emp_id) {
  auto e = rq.db().find<Employee>(emp_id);
  // An unknown id, an inactive employee and a missing photo get the same 404. The record is read
  // directly, as one photo does not justify loading the whole chart.
  if (!e || !e->actif || !e->photo_filename || e->photo_filename->empty()) return not_found();
  auto contenu = lire_upload(DOSSIER_PHOTOS, *e->photo_filename);
  // The record may name a file that cannot be read from storage; that is a 404 as well, not an
  // error.
  if (!contenu) return not_found();
  Response r =
      telechargement(std::move(*contenu), *e->photo_filename, type_contenu_fichier(*e->photo_filename), true);
  // The content type is derived from the file name, not from the bytes. This header tells the
  // browser to keep to it instead of guessing another type from the content.
  r.set_header("X-Content-Type-Options", "nosniff");
  return r;
}

// Walks the flattened tree until the id matches, and returns null when the employee has no node.
// The pointer leads into arbre and must not be used after it is gone.
const organigramme::Noeud* trouver(const organigramme::Arbre& arbre, std::int64_t id) {
  for (auto& [niveau, n] : organigramme::aplatir(arbre))
    if (n->employee->id == id) return n;
  return nullptr;
}

Response organigramme_employe_detail(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto d = charger_organigramme(s, aujourdhui());
  const EmployeOrganigramme* e = d.employe(emp_id);
  // Unknown and inactive employees are both absent from the loaded data, so both give a 404 here,
  // unlike the team page.
  if (!e) return not_found();
  auto arbre = organigramme::construire_arbre(d.employes);
  json carte = _carte(d, *e);
  // The lower-case name is stored beside the pointer so that sorting does not recompute it at
  // every comparison.
  std::vector<std::pair<std::string, const EmployeOrganigramme*>> equipe;
  // An empty superviseur_id never equals a number, so employees without a supervisor are skipped.
  // The team is read from the flat list and not from the tree, so it is found even for someone
  // without a node.
  for (auto& x : d.employes)
    if (x.superviseur_id == emp_id) equipe.emplace_back(minuscules(x.prenom_nom), &x);
  // Stable, so that people with the same name keep the order in which they were loaded.
  std::stable_sort(equipe.begin(), equipe.end(), [](auto& a, auto& b) { return a.first < b.first; });
  carte["equipe"] = json::array();
  for (auto& [_, x] : equipe) carte["equipe"].push_back(_carte(d, *x));
  const organigramme::Noeud* n = trouver(arbre, emp_id);
  // Zero when the employee has no place in the tree.
  carte["effectif_total"] = n ? n->effectif_total : 0;
  carte["url_dossier"] = url_for("employee_edit", {{"emp_id", std::to_string(emp_id)}});
  carte["url_equipe"] = url_for("organigramme_equipe", {{"emp_id", std::to_string(emp_id)}});
  return json_response(carte);
}

Response organigramme_equipe(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  // Read from the table rather than from the chart data, so that an inactive employee still has a
  // team page. A 404 is left for ids that do not exist.
  auto emp = s.find<Employee>(emp_id);
  if (!emp) return not_found();
  auto d = charger_organigramme(s, aujourdhui());
  auto arbre = organigramme::construire_arbre(d.employes);
  // Null for an inactive employee, which later gives an empty list of direct reports and a total
  // of zero.
  const organigramme::Noeud* n = trouver(arbre, emp_id);
  json carte;
  if (const EmployeOrganigramme* e = d.employe(emp_id)) {
    carte = _carte(d, *e);
  } else {
    // Inactive: a card from the record, without subordinates.
    DonneesOrganigramme seul;
    // The record is copied into a data set of one person so that _carte can build this card like
    // the others. superviseur_id stays empty, so the card names no supervisor from here.
    EmployeOrganigramme x;
    x.id = emp->id;
    x.prenom_nom = emp->prenom_nom;
    x.departement = emp->departement;
    x.suspendu = emp->suspendu;
    // Filled by position: the values must follow the order in which FicheOrganigramme declares its
    // fields.
    seul.fiches[x.id] = {emp->matricule,
                         rogner(emp->fonction.value_or("")),
                         rogner(emp->categorie.value_or("")),
                         emp->type_contrat,
                         emp->photo_filename,
                         emp->date_embauche};
    // Taken from the full chart so that the department keeps the colour it has there.
    seul.couleurs = d.couleurs;
    carte = _carte(seul, x);
  }
  json directs = json::array();
  if (n)
    for (auto& c : n->enfants) {
      // The tree node is used here, not just the employee, because it also carries the child's own
      // team.
      json x = carte_noeud(d, c);
      x["url_equipe"] = url_for("organigramme_equipe", {{"emp_id", std::to_string(c.employee->id)}});
      directs.push_back(x);
    }
  json vue = {{"employe", {{"id", emp->id}, {"nom", emp->prenom_nom}, {"matricule", emp->matricule}}},
              {"carte", carte},
              {"directs", directs},
              {"effectif_total", n ? n->effectif_total : 0},
              {"url_organigramme", url_for("organigramme_view")}};
  return rq.render("hr/organigramme_equipe.html", vue);
}

// ---------------------------------------------------------------- exports
std::string aujourdhui_iso() {
  return date_iso(aujourdhui());
}

Response organigramme_export_xlsx(Request& rq) {
  db::Session& s = rq.db();
  auto d = charger_organigramme(s, aujourdhui());
  auto arbre = organigramme::construire_arbre(d.employes);
  auto lignes = organigramme::aplatir(arbre);
  std::string octets = classeur_organigramme(d, lignes);
  // Logged once the workbook is built, so a failed build leaves no trace of an export. The count
  // is the number of rows in the flattened tree.
  log_action(rq, "export_organigramme_xlsx", "organigramme", "", std::to_string(lignes.size()) + " ligne(s)");
  // The export changes no employee; the commit is what keeps the log entry.
  s.commit();
  return telechargement(std::move(octets), "Organigramme_" + aujourdhui_iso() + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

Response organigramme_export_pdf(Request& rq) {
  db::Session& s = rq.db();
  auto d = charger_organigramme(s, aujourdhui());
  auto arbre = organigramme::construire_arbre(d.employes);
  auto lignes = organigramme::aplatir(arbre);
  auto st = organigramme::statistiques(d.employes, arbre, d.en_conge);
  // Takes the flattened rows for the listing and the same statistics as the page, both drawn from
  // one load.
  std::string octets = pdf_organigramme(s, d, lignes, st);
  log_action(rq, "export_organigramme_pdf", "organigramme", "", std::to_string(lignes.size()) + " ligne(s)");
  s.commit();
  return telechargement(std::move(octets), "Organigramme_" + aujourdhui_iso() + ".pdf", "application/pdf");
}

Response organigramme_export_pdf_visuel(Request& rq) {
  db::Session& s = rq.db();
  auto demande = lire_export_visuel(rq.body);
  // A body that cannot be read as a drawing gets an empty 400 before anything is loaded or logged.
  if (!demande) return texte("", 400);
  // A set, so an employee drawn in two boxes is looked up once.
  std::set<std::int64_t> ids;
  for (auto& b : demande->boites) ids.insert(b.id);
  auto d = charger_organigramme(s, aujourdhui());
  std::map<std::int64_t, EmployePhoto> employes;
  // The browser supplies ids and positions; names and photos come from the loaded data. An id that
  // matches no active employee gets no entry in the map.
  for (auto id : ids)
    if (auto* e = d.employe(id)) employes[id] = {e->prenom_nom, d.fiches.at(id).photo};
  std::string octets = build_organigramme_visuel_pdf(
      demande->largeur, demande->hauteur, demande->boites, employes,
      [](const std::string& nom) { return lire_upload(DOSSIER_PHOTOS, nom); },
      [](const std::string& nom) { return organigramme::initiales(nom); });
  // Counts the boxes received, not the distinct employees: two boxes for one person count as two.
  log_action(rq, "export_organigramme_pdf_visuel", "organigramme", "",
             std::to_string(demande->boites.size()) + " carte(s)");
  s.commit();
  return telechargement(std::move(octets), "Organigramme_" + aujourdhui_iso() + ".pdf", "application/pdf");
}

// ---------------------------------------------------------------- bulk assignment
// The plain columns the two fix-up screens read, as the chart does: no record
// is decrypted.
struct Actif {
  std::int64_t id = 0;
  std::string matricule, prenom_nom;
  // Empty when the column is NULL, which stays distinct from an empty text.
  std::optional<std::string> fonction, departement;
  std::optional<std::int64_t> superviseur_id;
  bool premier_responsable_organisation = false;
};

// Cells are read by position, so the indexes l[0] to l[6] must follow the column list of the
// SELECT. The order by id decides how ties are sorted and in which order submitted changes are
// tried.
std::vector<Actif> actifs_par(db::Session& s) {
  auto texte = [](const db::Cellule& c) { return c.est_nul() ? std::string() : c.en_texte(); };
  auto ou_rien = [](const db::Cellule& c) {
    return c.est_nul() ? std::nullopt : std::optional(c.en_texte());
  };
  std::vector<Actif> r;
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, fonction, departement, superviseur_id, "
                          "premier_responsable_organisation FROM employees WHERE actif = ? ORDER BY id",
                          {true})) {
    Actif e;
    e.id = l[0].en_entier();
    e.matricule = texte(l[1]);
    e.prenom_nom = texte(l[2]);
    e.fonction = ou_rien(l[3]);
    e.departement = ou_rien(l[4]);
    if (!l[5].est_nul()) e.superviseur_id = l[5].en_entier();
    // A NULL flag counts as false.
    e.premier_responsable_organisation = !l[6].est_nul() && l[6].en_entier() != 0;
    r.push_back(std::move(e));
  }
  return r;
}

Response organigramme_rattachements(Request& rq) {
  db::Session& s = rq.db();
  auto actifs = actifs_par(s);
  // Pointers into actifs, which therefore must not grow or be reordered from here on.
  std::unordered_map<std::int64_t, const Actif*> par_id;
  for (auto& e : actifs) par_id[e.id] = &e;
  if (rq.method != "POST") {
    // Sort keys worked out once per employee, not at every comparison.
    std::vector<std::pair<std::pair<std::string, std::string>, const Actif*>> par_dep;
    std::vector<std::pair<std::string, const Actif*>> par_nom;
    int sans = 0;
    for (auto& e : actifs) {
      std::string nom = minuscules(e.prenom_nom);
      // Pairs compare department first, then name, so the rows come out grouped by department. The
      // name is copied here and moved on the next line; swapping the two lines would leave an
      // empty name in this key.
      par_dep.push_back({{minuscules(e.departement.value_or("")), nom}, &e});
      par_nom.push_back({std::move(nom), &e});
      if (!e.superviseur_id && !e.premier_responsable_organisation) ++sans;
    }
    std::stable_sort(par_dep.begin(), par_dep.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::stable_sort(par_nom.begin(), par_nom.end(), [](auto& a, auto& b) { return a.first < b.first; });
    json lignes = json::array();
    for (auto& ligne : par_dep) {
      const Actif* e = ligne.second;
      // Each row carries its own list of all the other active employees, so the page grows with
      // the square of the headcount: 200 employees make 200 × 199 = 39,800 options.
      json options = json::array();
      for (auto& candidat : par_nom)
        if (const Actif* c = candidat.second; c->id != e->id)
          options.push_back({{"id", c->id}, {"nom", c->prenom_nom}});
      // A supervisor who is not active is missing from par_id, and the row then shows an empty
      // name.
      auto sup = e->superviseur_id ? par_id.find(*e->superviseur_id) : par_id.end();
      lignes.push_back({{"id", e->id},
                        {"matricule", e->matricule},
                        {"nom", e->prenom_nom},
                        {"fonction", e->fonction.value_or("")},
                        {"departement", e->departement.value_or("")},
                        {"superviseur_nom", sup != par_id.end() ? sup->second->prenom_nom : std::string()},
                        {"options", options}});
    }
    return rq.render("hr/organigramme_rattachements.html",
                     {{"employes_rattachements", lignes},
                      {"nb_sans_superviseur", sans},
                      {"nb_total", actifs.size()},
                      {"url_organigramme", url_for("organigramme_view")}});
  }

  // A working copy of the hierarchy, updated as changes are accepted, so the loop check sees those
  // made earlier in the same form. If 1 and 2 have no supervisor and the form asks for 1 under 2
  // and 2 under 1, the first is accepted, the map then says 1 → 2, and the second is refused.
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> superviseurs;
  for (auto& e : actifs) superviseurs[e.id] = e.superviseur_id;
  auto nom_de = [&](std::optional<std::int64_t> id) {
    if (id)
      if (auto it = par_id.find(*id); it != par_id.end()) return it->second->prenom_nom;
    return rq.t("aucun");
  };
  int changes = 0;
  std::vector<std::string> boucles, introuvables;
  for (auto& e : actifs) {
    // The form is read from the list of active employees, so a field naming another id is ignored.
    // An absent or blank field means no change; removing a supervisor takes the explicit value
    // "aucun".
    std::string v = rogner(rq.form.get("superviseur__" + std::to_string(e.id)));
    if (v.empty()) continue;
    std::optional<std::int64_t> nouveau;
    if (v != "aucun") {
      // A value that names no employee would end in a database error: refused for that employee only.
      auto id = lire_entier(v, {.plus = false, .moins = false});
      // The active employees are tried first, which spares a query in the usual case. The table is
      // then asked, so an existing but inactive employee is accepted as a supervisor.
      if (!id || (!par_id.count(*id) && !s.scalaire("SELECT 1 FROM employees WHERE id = ?", {*id}))) {
        introuvables.push_back(e.prenom_nom);
        continue;
      }
      nouveau = *id;
    }
    // An unchanged choice is neither written, logged nor counted. Two empty values are equal, so
    // "aucun" for someone without a supervisor stops here.
    if (nouveau == superviseurs[e.id]) continue;
    // Tested before the write, and a refusal leaves both the table and the map untouched, so the
    // next employees are checked against the real state.
    if (organigramme::cree_une_boucle(e.id, nouveau, superviseurs)) {
      boucles.push_back(e.prenom_nom);
      continue;
    }
    // Must be read before the map is updated below, or the log would show the new supervisor on
    // both sides of the arrow.
    std::string avant = nom_de(superviseurs[e.id]);
    s.execute("UPDATE employees SET superviseur_id = ? WHERE id = ?", {nouveau, e.id});
    superviseurs[e.id] = nouveau;
    log_action(rq, "modification_superviseur", "employee", e.matricule,
               "Superviseur : " + avant + " → " + nom_de(nouveau));
    ++changes;
  }
  // One commit covers all the accepted changes with their log entries. Refusals do not cancel
  // them, so a single submission can show a success message and refusals together.
  if (changes) {
    s.commit();
    rq.flash("success",
             remplir(rq.t("{n} rattachement(s) enregistré(s)."), {{"n", std::to_string(changes)}}));
  }
  if (!boucles.empty())
    rq.flash("danger", remplir(rq.t("Refusé pour {noms} : le rattachement créerait une boucle hiérarchique."),
                               {{"noms", joindre(boucles, ", ")}}));
  if (!introuvables.empty())
    rq.flash("danger", remplir(rq.t("Refusé pour {noms} : superviseur introuvable."),
                               {{"noms", joindre(introuvables, ", ")}}));
  if (!changes && boucles.empty() && introuvables.empty()) rq.flash("info", rq.t("Aucune modification."));
  // Redirecting after the POST means that reloading the page does not send the form again.
  return redirect(url_for("organigramme_rattachements"));
}

// ---------------------------------------------------------------- department labels
Response organigramme_departements(Request& rq) {
  db::Session& s = rq.db();
  auto actifs = actifs_par(s);
  if (rq.method != "POST") {
    // variantes_departements works on the chart's own type, so the plain rows are copied into it
    // with just the id, the name and the department.
    std::vector<EmployeOrganigramme> v;
    int sans = 0;
    for (auto& e : actifs) {
      EmployeOrganigramme x;
      x.id = e.id;
      x.prenom_nom = e.prenom_nom;
      x.departement = e.departement;
      v.push_back(x);
      // A label made of spaces counts as no department.
      if (rogner(e.departement.value_or("")).empty()) ++sans;
    }
    json groupes = json::array();
    // Labels are grouped under their normalised key, and the group is marked `plusieurs` when more
    // than one spelling remains to be merged.
    for (auto& g : organigramme::variantes_departements(v)) {
      json libelles = json::array();
      for (auto& [libelle, n] : g.libelles) libelles.push_back({{"libelle", libelle}, {"nombre", n}});
      groupes.push_back({{"cle", g.cle},
                         {"libelles", libelles},
                         {"effectif", g.effectif},
                         {"plusieurs", g.libelles.size() > 1}});
    }
    return rq.render("hr/organigramme_departements.html",
                     {{"groupes", groupes},
                      {"nb_sans_departement", sans},
                      {"url_organigramme", url_for("organigramme_view")}});
  }
  // `cle` is the normalised key that the page received with the group, while `libelle_cible` is
  // the spelling to keep. The key selects the records; the label is what gets written.
  const std::string cle = rogner(rq.form.get("cle")), cible = rogner(rq.form.get("libelle_cible"));
  if (cle.empty() || cible.empty()) {
    rq.flash("danger", rq.t("Choisissez un libellé à conserver."));
    return redirect(url_for("organigramme_departements"));
  }
  int n = 0;
  std::vector<std::int64_t> a_renommer;
  for (auto& e : actifs) {
    // Normalised again from the current records, so the group is the one that exists now and not
    // the one displayed earlier.
    if (organigramme::normaliser_departement(e.departement.value_or("")) != cle) continue;
    // Compared after trimming, so a record differing from the chosen label by outer spaces alone
    // counts as already right.
    if (rogner(e.departement.value_or("")) == cible) continue;
    a_renommer.push_back(e.id);
    // The update comes after the loop, and e still holds the old label for the log.
    log_action(rq, "normalisation_departement", "employee", e.matricule,
               "Département : " + e.departement.value_or("") + " → " + cible);
    ++n;
  }
  if (n) {
    // The label goes in first because its placeholder comes first in the statement; parmi then
    // completes params with the ids and returns the matching condition.
    std::vector<db::Param> params = {cible};
    const auto clause = db::parmi(s.dialecte(), "id", a_renommer, params);
    s.execute("UPDATE employees SET departement = ? WHERE " + clause, params);
  }
  // Leaves before the reference list is touched: when no employee changes, the list is not tidied
  // either.
  if (!n) {
    rq.flash("info", rq.t("Aucune fiche à modifier pour ce groupe."));
    return redirect(url_for("organigramme_departements"));
  }
  // The reference list keeps one entry for the group: the label chosen.
  bool garde = false;
  for (auto& dep : s.query<Department>().order_by("id").all()) {
    if (organigramme::normaliser_departement(dep.nom) != cle) continue;
    // The lowest id with exactly the chosen label is kept, and the rest of the group is removed,
    // further copies included. With entries A, B, B in one group and B chosen, A goes, the first B
    // stays and the second B goes.
    if (!garde && dep.nom == cible) {
      garde = true;
      continue;
    }
    s.remove(dep);
  }
  // The chosen label may come from employee records without being in the list; it is then added.
  if (!garde) {
    Department dep;
    dep.nom = cible;
    s.insert(dep);
  }
  // The renamed records, their log entries and the reference list are saved together, so the list
  // cannot be left out of step with the employees.
  s.commit();
  rq.flash("success", remplir(rq.t("{n} fiche(s) mise(s) à jour."), {{"n", std::to_string(n)}}));
  return redirect(url_for("organigramme_departements"));
}

}  // namespace

void enregistrer_routes_organigramme(App& app) {
  app.fournisseur_contexte([](Request& rq, json& vue) {
    const CompteConnecte* c = compte_connecte(rq);
    // Other roles never pay for the query below, and a value already set by the view is left as it
    // is.
    if (!c || c->role != "employe_timesheet" || vue.contains("est_superviseur_organigramme")) return;
    const bool est = c->employee_id && _encadre_au_moins_un_subordonne(rq.db(), *c->employee_id);
    vue["est_superviseur_organigramme"] = est;
  });
  auto m = app.module("routes_organigramme");
  // A fresh list of guards for each route, with the login check placed before the access check.
  auto lecture = [] { return std::vector<Guard>{login_required(), organigramme_lecture_requise()}; };
  auto gestion = [] {
    return std::vector<Guard>{login_required(), module_required("organigramme", "gestion")};
  };
  // The route must be opened to the self-service role, but that alone does not admit it: the
  // reading guard still tests at each request that the account leads someone.
  m.get("/employes/organigramme", EP(organigramme_view), lecture()).ouverte_a({"employe_timesheet"});
  m.get("/organigramme/donnees.json", EP(organigramme_donnees), lecture()).ouverte_a({"employe_timesheet"});
  m.get("/organigramme/photo/<int:emp_id>", EP(organigramme_photo), lecture())
      .ouverte_a({"employe_timesheet"});
  m.get("/organigramme/employe/<int:emp_id>.json", EP(organigramme_employe_detail), lecture())
      .ouverte_a({"employe_timesheet"});
  m.get("/organigramme/equipe/<int:emp_id>", EP(organigramme_equipe), lecture())
      .ouverte_a({"employe_timesheet"});
  m.get("/organigramme/export.xlsx", EP(organigramme_export_xlsx), lecture())
      .ouverte_a({"employe_timesheet"});
  m.get("/organigramme/export.pdf", EP(organigramme_export_pdf), lecture()).ouverte_a({"employe_timesheet"});
  // A POST because the drawing to print travels in the request body.
  m.post("/organigramme/export-visuel.pdf", EP(organigramme_export_pdf_visuel), lecture())
      .ouverte_a({"employe_timesheet"});
  // One handler serves both the form and its submission, telling them apart by rq.method. These
  // two routes are not opened to the self-service role.
  m.get_post("/organigramme/rattachements", EP(organigramme_rattachements), gestion());
  m.get_post("/organigramme/departements", EP(organigramme_departements), gestion());
  // Self-service accounts see the chart in their own space, only while they lead someone.
  std::vector<std::string> roles;
  // The self-service role is left out because it gets its own entry below; keeping it would list
  // the chart for it here as well.
  for (auto& r : ROLES())
    if (r != "employe_timesheet") roles.push_back(r);
  ajouter_entree_menu(
      {"personnel", "Organigramme", "organigramme_view", "git-branch", "organigramme", "lecture", roles, 20});
  EntreeMenu equipe{"mon_espace", "Organigramme", "organigramme_view",   "git-branch",
                    "",           "lecture",      {"employe_timesheet"}, 90};
  // The same test as the reading guard, so the entry shows exactly when the chart would open for
  // that account.
  equipe.visible = [](Request& rq) {
    const CompteConnecte* c = compte_connecte(rq);
    return c && c->employee_id && _encadre_au_moins_un_subordonne(rq.db(), *c->employee_id);
  };
  ajouter_entree_menu(std::move(equipe));
}

}  // namespace solvenar
