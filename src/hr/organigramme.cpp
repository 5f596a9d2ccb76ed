#include "hr/organigramme.h"

#include "core/commun/texte.h"
#include "core/db.h"
#include "core/i18n.h"

namespace solvenar {

using organigramme::EmployeOrganigramme;

const EmployeOrganigramme* DonneesOrganigramme::employe(std::int64_t id) const {
  auto it = position.find(id);
  return it == position.end() ? nullptr : &employes[it->second];
}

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
  auto texte = [](const db::Cellule& c) { return c.est_nul() ? std::string() : c.en_texte(); };
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, fonction, departement, superviseur_id, suspendu, "
                          "photo_filename, date_embauche, type_contrat, categorie, premier_responsable_organisation "
                          "FROM employees WHERE actif = ? ORDER BY id",
                          {true})) {
    EmployeOrganigramme e;
    e.id = l[0].en_entier();
    e.prenom_nom = texte(l[2]);
    if (!l[4].est_nul()) e.departement = l[4].en_texte();
    if (!l[5].est_nul()) e.superviseur_id = l[5].en_entier();
    e.suspendu = !l[6].est_nul() && l[6].en_entier() != 0;
    e.premier_responsable_organisation = !l[11].est_nul() && l[11].en_entier() != 0;
    FicheOrganigramme f;
    f.matricule = texte(l[1]);
    f.fonction = rogner(texte(l[3]));
    f.categorie = rogner(texte(l[10]));
    f.type_contrat = texte(l[9]);
    if (!l[7].est_nul() && !l[7].en_texte().empty()) f.photo = l[7].en_texte();
    if (!l[8].est_nul()) f.date_embauche = lire_date_iso(l[8].en_texte().substr(0, 10));
    d.position[e.id] = d.employes.size();
    d.fiches[e.id] = std::move(f);
    d.employes.push_back(std::move(e));
  }
  d.en_conge = _ids_en_conge(s, aujourdhui);
  d.couleurs = organigramme::couleurs_departements(d.employes);
  return d;
}

nlohmann::json _carte(const DonneesOrganigramme& d, const EmployeOrganigramme& e) {
  static const FicheOrganigramme vide;
  auto it = d.fiches.find(e.id);
  const FicheOrganigramme& f = it == d.fiches.end() ? vide : it->second;
  const std::string departement = rogner(e.departement.value_or(""));
  const std::string cle = organigramme::normaliser_departement(departement);
  auto c = d.couleurs.find(cle);
  const std::string statut = organigramme::statut_employe(e, d.en_conge);
  const EmployeOrganigramme* sup = e.superviseur_id ? d.employe(*e.superviseur_id) : nullptr;
  return {{"id", e.id},
          {"matricule", f.matricule},
          {"nom", e.prenom_nom},
          {"initiales", organigramme::initiales(e.prenom_nom)},
          {"fonction", f.fonction},
          {"departement", departement},
          {"categorie", f.categorie},
          {"departement_cle", cle},
          {"couleur", c != d.couleurs.end() ? c->second : organigramme::indice_couleur_departement(departement)},
          {"type_contrat", f.type_contrat},
          {"date_embauche", f.date_embauche ? date_fr(*f.date_embauche) : std::string()},
          {"statut", statut},
          {"statut_libelle", t(organigramme::LIBELLES_STATUT().at(statut))},
          {"superviseur_id", e.superviseur_id ? nlohmann::json(*e.superviseur_id) : nlohmann::json("")},
          {"superviseur_nom", sup ? sup->prenom_nom : std::string()},
          {"a_photo", f.photo.has_value()}};
}

nlohmann::json serialiser_noeud(const DonneesOrganigramme& d, const organigramme::Noeud& n) {
  nlohmann::json c = _carte(d, *n.employee);
  c["effectif_total"] = n.effectif_total;
  c["directs"] = n.enfants.size();
  c["enfants"] = serialiser_arbre(d, n.enfants);
  return c;
}

nlohmann::json serialiser_arbre(const DonneesOrganigramme& d, const organigramme::Arbre& arbre) {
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
