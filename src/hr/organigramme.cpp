/*
 * Loads the active employees into one in-memory structure, then turns it and the engine's tree
 * into card texts and JSON. charger_organigramme must run first: it fills the employees, their
 * card details, the leave set and the department colours, and the card and tree functions then
 * work from these without the database. carte_organigramme prepares the texts, _carte makes them
 * JSON, carte_noeud adds the head counts, and the two serialising functions call each other down
 * the tree.
 */
#include "hr/organigramme.h"

#include "core/commun/texte.h"
#include "core/db.h"
#include "core/i18n.h"

namespace solvenar {

using organigramme::EmployeOrganigramme;

// Null for an id that was not loaded, such as an inactive supervisor. The pointer goes into
// `employes`, so it holds only while that vector is not changed.
const EmployeOrganigramme* DonneesOrganigramme::employe(std::int64_t id) const {
  auto it = position.find(id);
  return it == position.end() ? nullptr : &employes[it->second];
}

// Both ends count: a leave from the 3rd to the 7th includes the 3rd and the 7th.
std::set<std::int64_t> _ids_en_conge(db::Session& s, Date jour) {
  std::set<std::int64_t> r;
  for (auto& l : s.lignes("SELECT DISTINCT employee_id FROM leave_requests WHERE statut = 'approuve' AND "
                          "date_debut <= ? AND date_fin >= ?",
                          {jour, jour}))
    r.insert(l[0].en_entier());
  return r;
}

bool _encadre_au_moins_un_subordonne(db::Session& s, std::int64_t employee_id) {
  auto n = s.scalaire("SELECT COUNT(*) FROM employees WHERE superviseur_id = ? AND actif = ?", {employee_id, true});
  return n && n->en_entier() > 0;
}

DonneesOrganigramme charger_organigramme(db::Session& s, Date aujourdhui) {
  DonneesOrganigramme d;
  // The cells are read once: their texts are moved out, not copied.
  auto texte = [](db::Cellule& c) {
    // A null cell gives an empty string; a cell that is not text is converted instead of moved.
    return c.est_nul() ? std::string() : c.type == db::Cellule::texte ? std::move(c.s) : c.en_texte();
  };
  // The date as the text it is stored as, not a date written back as text.
  for (auto& l :
       s.lignes("SELECT id, matricule, prenom_nom, fonction, departement, superviseur_id, suspendu, "
                "photo_filename, CAST(date_embauche AS TEXT), type_contrat, categorie, "
                "premier_responsable_organisation FROM employees WHERE actif = ? ORDER BY id",
                {true})) {
    // Cells are read by their place in the SELECT, so a column added anywhere but at the end
    // shifts the indexes below.
    EmployeOrganigramme e;
    e.id = l[0].en_entier();
    e.prenom_nom = texte(l[2]);
    if (!l[4].est_nul()) e.departement = texte(l[4]);
    if (!l[5].est_nul()) e.superviseur_id = l[5].en_entier();
    e.suspendu = !l[6].est_nul() && l[6].en_entier() != 0;
    e.premier_responsable_organisation = !l[11].est_nul() && l[11].en_entier() != 0;
    FicheOrganigramme f;
    f.matricule = texte(l[1]);
    f.fonction = rogner(texte(l[3]));
    f.categorie = rogner(texte(l[10]));
    f.type_contrat = texte(l[9]);
    // An empty file name counts as no photo, which keeps `a_photo` false on the card.
    if (auto photo = texte(l[7]); !photo.empty()) f.photo = std::move(photo);
    // Ten characters hold the ISO date, so a stored "2021-03-15 00:00:00" is read as "2021-03-15".
    if (!l[8].est_nul()) f.date_embauche = lire_date_iso(l[8].en_texte().substr(0, 10));
    // By id: each goes in at the end of its map.
    d.position.emplace_hint(d.position.end(), e.id, d.employes.size());
    d.fiches.insert_or_assign(d.fiches.end(), e.id, std::move(f));
    // Pushed last: the size recorded in `position` just before is the index this employee now
    // takes, and `e.id` has been read before the move.
    d.employes.push_back(std::move(e));
  }
  d.en_conge = _ids_en_conge(s, aujourdhui);
  // Needs the full list, since a department's colour depends on which others are present.
  d.couleurs = organigramme::couleurs_departements(d.employes);
  return d;
}

namespace {
// An unknown id gets a shared empty record, so callers need no test; it is static because a
// reference to it is returned.
const FicheOrganigramme& fiche_de(const DonneesOrganigramme& d, std::int64_t id) {
  static const FicheOrganigramme vide;
  auto it = d.fiches.find(id);
  return it == d.fiches.end() ? vide : it->second;
}
}  // namespace

CarteOrganigramme carte_organigramme(const DonneesOrganigramme& d, const EmployeOrganigramme& e) {
  const FicheOrganigramme& f = fiche_de(d, e.id);
  CarteOrganigramme k;
  k.matricule = f.matricule;
  k.fonction = f.fonction;
  k.departement = rogner(e.departement.value_or(""));
  k.departement_cle = organigramme::normaliser_departement(k.departement);
  auto c = d.couleurs.find(k.departement_cle);
  // The key is missing from the map when the department is blank or was not among those loaded;
  // the colour then comes from the label alone, 0 for a blank one.
  k.couleur = c != d.couleurs.end() ? c->second : organigramme::indice_couleur_departement(k.departement);
  k.type_contrat = f.type_contrat;
  k.date_embauche = f.date_embauche ? date_fr(*f.date_embauche) : std::string();
  k.statut = organigramme::statut_employe(e, d.en_conge);
  k.statut_libelle = t(organigramme::LIBELLES_STATUT().at(k.statut));
  // A supervisor who is not loaded leaves the name empty, while _carte still sends the id.
  const EmployeOrganigramme* sup = e.superviseur_id ? d.employe(*e.superviseur_id) : nullptr;
  k.superviseur_nom = sup ? sup->prenom_nom : std::string();
  return k;
}

nlohmann::json _carte(const DonneesOrganigramme& d, const EmployeOrganigramme& e) {
  const FicheOrganigramme& f = fiche_de(d, e.id);
  const CarteOrganigramme k = carte_organigramme(d, e);
  // Without a supervisor the id goes out as "", not null. For the photo, only its presence is
  // sent, not the file name.
  return {{"id", e.id},
          {"matricule", k.matricule},
          {"nom", e.prenom_nom},
          {"initiales", organigramme::initiales(e.prenom_nom)},
          {"fonction", k.fonction},
          {"departement", k.departement},
          {"categorie", f.categorie},
          {"departement_cle", k.departement_cle},
          {"couleur", k.couleur},
          {"type_contrat", k.type_contrat},
          {"date_embauche", k.date_embauche},
          {"statut", k.statut},
          {"statut_libelle", k.statut_libelle},
          {"superviseur_id", e.superviseur_id ? nlohmann::json(*e.superviseur_id) : nlohmann::json("")},
          {"superviseur_nom", k.superviseur_nom},
          {"a_photo", f.photo.has_value()}};
}

nlohmann::json carte_noeud(const DonneesOrganigramme& d, const organigramme::Noeud& n) {
  nlohmann::json c = _carte(d, *n.employee);
  c["effectif_total"] = n.effectif_total;
  // Direct reports only, whereas `effectif_total` covers the whole subtree below the node.
  c["directs"] = n.enfants.size();
  return c;
}

nlohmann::json serialiser_noeud(const DonneesOrganigramme& d, const organigramme::Noeud& n) {
  nlohmann::json c = carte_noeud(d, n);
  c["enfants"] = serialiser_arbre(d, n.enfants);
  return c;
}

nlohmann::json serialiser_arbre(const DonneesOrganigramme& d, const organigramme::Arbre& arbre) {
  // Made an array explicitly: a default json value is null, and a node without children must give
  // [].
  nlohmann::json r = nlohmann::json::array();
  for (auto& n : arbre) r.push_back(serialiser_noeud(d, n));
  return r;
}

nlohmann::json statistiques_json(const organigramme::Statistiques& st) {
  return {{"effectif", st.effectif},         {"departements", st.departements},
          {"managers", st.managers},         {"racines", st.racines},
          {"sans_superviseur", st.sans_superviseur}, {"en_conge", st.en_conge},
          {"suspendus", st.suspendus},       {"sans_departement", st.sans_departement},
          {"profondeur", st.profondeur}};
}

}  // namespace solvenar
