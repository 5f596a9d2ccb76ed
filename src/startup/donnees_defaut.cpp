/*
 * Fills a database with its default rows by running seven blocks in a fixed order on one session.
 * Two of the blocks are here, the first accounts and the module levels; the others share the same
 * session. Each can run again at a later start, because it looks at the existing rows before it
 * inserts.
 */
#include "startup/donnees_defaut.h"

#include <cstdlib>

#include "accounts/comptes_records.h"
#include "core/config.h"
#include "core/db.h"

namespace solvenar {

void seed_comptes_initiaux(db::Session& s) {
  // One account of whatever name or role is enough to skip both. A deleted default account
  // therefore stays deleted while another user remains.
  if (s.query<User>().count() > 0) return;
  std::string mdp = env_non_vide("PAYROLL_MOT_DE_PASSE_INITIAL").value_or("Tuskolev8137?Zw");
  for (auto [username, nom, role] : {std::tuple{"admin", "Administrateur / Validateur", "admin_validateur"},
                                     std::tuple{"officer", "Officer Paie (préparateur)", "preparateur"}}) {
    User u;
    u.username = username;
    u.nom_complet = nom;
    u.role = role;
    u.doit_changer_mdp = true;
    u.set_password(mdp);
    u.renouveler_jeton_session();
    s.insert(u);
  }
}

void seed_niveaux_modules(db::Session& s) {
  // A pair absent from this list gets no row from here, for example preparateur with achats.
  static const std::vector<std::tuple<const char*, const char*, const char*>> niveaux = {
      {"preparateur", "employes", "gestion"},
      {"preparateur", "paie", "gestion"},
      {"preparateur", "conges", "lecture"},
      {"preparateur", "timesheet", "gestion"},
      {"preparateur", "missions", "lecture"},
      {"preparateur", "avances", "gestion"},
      {"preparateur", "performance", "gestion"},
      {"preparateur", "virement_bancaire", "gestion"},
      {"preparateur", "parametres", "aucun"},
      {"preparateur", "utilisateurs", "aucun"},
      {"preparateur", "activites", "gestion"},
      {"preparateur", "avances_mission", "gestion"},
      {"preparateur", "paiements", "gestion"},
      {"lecture_seule", "employes", "lecture"},
      {"lecture_seule", "paie", "lecture"},
      {"lecture_seule", "conges", "lecture"},
      {"lecture_seule", "timesheet", "lecture"},
      {"lecture_seule", "missions", "lecture"},
      {"lecture_seule", "avances", "lecture"},
      {"lecture_seule", "performance", "aucun"},
      {"lecture_seule", "virement_bancaire", "aucun"},
      {"lecture_seule", "parametres", "aucun"},
      {"lecture_seule", "utilisateurs", "aucun"},
      {"lecture_seule", "activites", "lecture"},
      {"lecture_seule", "avances_mission", "lecture"},
      {"lecture_seule", "paiements", "lecture"},
      {"assistant_rh", "employes", "gestion"},
      {"assistant_rh", "paie", "gestion"},
      {"assistant_rh", "conges", "gestion"},
      {"assistant_logistique_achats", "fournisseurs", "gestion"},
      {"assistant_logistique_achats", "achats", "gestion"},
      {"assistant_logistique_achats", "stocks", "gestion"},
      {"assistant_comptable", "reconciliation_fiscale", "gestion"}};
  for (auto& [role, module, niveau] : niveaux) {
    // Only the pair is looked up, not its level: a row already set to lecture stays so even where
    // the default is gestion.
    auto existant = s.query<RoleModulePermission>().where("role = ?", {role}).where("module = ?", {module});
    if (existant.count()) continue;
    RoleModulePermission p;
    p.role = role;
    p.module = module;
    p.niveau = niveau;
    s.insert(p);
  }
}

// The accounts must come before seed_devises_plateforme, which looks up the user admin to make it
// the holder of the approval role. In the other order a new database would get the role without a
// holder, and later starts would leave it so, since the role would already exist.
void run_seed(db::Session& s) {
  seed_taux_baremes_regles(s);
  seed_comptes_initiaux(s);
  seed_grille_departements_rubriques(s);
  seed_reparations_employes(s);
  seed_referentiels_conges(s);
  seed_niveaux_modules(s);
  seed_devises_plateforme(s);
  s.commit();
}

}  // namespace solvenar
