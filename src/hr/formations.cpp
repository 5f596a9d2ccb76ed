/*
 * Answers who may see or decide a training request, lists and counts those waiting for an account,
 * notifies the next decider and creates the final training record. The list and the count share
 * one SQL filter, while the check on a single request applies the level rules in C++; a change to
 * who decides a level must be made in both. Levels 2 and 3 rest on two account ids kept in
 * organisation row 1. Nothing here commits, so writes belong to the caller's transaction.
 */
#include "hr/formations.h"

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "core/email.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "hr/training_engine.h"

namespace solvenar {

namespace {

// Gives none both for an unknown employee and for one without a supervisor, so callers handle the
// two alike.
std::optional<std::int64_t> superviseur_de(db::Session& s, std::int64_t employee_id) {
  auto v = s.scalaire("SELECT superviseur_id FROM employees WHERE id = ?", {employee_id});
  if (!v || v->est_nul()) return std::nullopt;
  return v->en_entier();
}

struct Filtre {
  std::string sql;
  std::vector<db::Param> params;
};

// Builds one OR branch per way the account can be the expected decider, each tied to the status
// that waits for that level. Parameters are bound by position, so each must be pushed in the order
// its branch is added. None means no account, and callers then skip the query.
std::optional<Filtre> filtre_en_attente(const CompteConnecte* c) {
  if (!c) return std::nullopt;
  std::vector<std::string> parts;
  Filtre f;
  if (c->employee_id) {
    auto geres = employes_geres_sous_requete(c);
    parts.push_back("(statut = 'soumis' AND employee_id IN (" + geres.sql + "))");
    f.params.insert(f.params.end(), geres.params.begin(), geres.params.end());
  }
  if (c->role == "admin_validateur")
    parts.push_back(
        "(statut = 'soumis' AND employee_id IN (SELECT id FROM employees WHERE superviseur_id IS NULL))");
  // The designations are read in the same statement: one query per page.
  parts.push_back("(statut = 'approuve_superviseur' AND EXISTS (SELECT 1 FROM organisation WHERE id = 1 AND "
                  "responsable_formation_user_id = ?))");
  f.params.push_back(c->id);
  parts.push_back("(statut = 'approuve_responsable_formation' AND EXISTS (SELECT 1 FROM organisation WHERE id = 1 "
                  "AND autorite_finale_user_id = ?))");
  f.params.push_back(c->id);
  // The outer parentheses matter: AND binds tighter than OR, so without them the exclusion of own
  // requests would apply to the last branch only.
  f.sql = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) f.sql += (i ? " OR " : "") + parts[i];
  f.sql += ")";
  // An account linked to no employee owns no request, so it needs no exclusion.
  if (c->employee_id) {
    f.sql += " AND employee_id <> ?";
    f.params.push_back(*c->employee_id);
  }
  return f;
}

std::optional<std::int64_t> id_ou_rien(const db::Cellule& v) {
  if (v.est_nul()) return std::nullopt;
  return v.en_entier();
}

}  // namespace

bool est_proprietaire(const CompteConnecte* c, const TrainingRequest& d) {
  return c && c->employee_id && *c->employee_id == d.employee_id;
}

// Both ids stay empty when organisation row 1 is absent, which leaves levels 2 and 3 with nobody.
DesignationsFormation designations_formation(db::Session& s) {
  DesignationsFormation d;
  auto l = s.lignes("SELECT responsable_formation_user_id, autorite_finale_user_id FROM organisation WHERE id = 1");
  if (!l.empty()) {
    d.responsable_formation = id_ou_rien(l[0][0]);
    d.autorite_finale = id_ou_rien(l[0][1]);
  }
  return d;
}

bool _utilisateur_peut_decider_niveau(db::Session& s, const TrainingRequest& demande, const CompteConnecte* c,
                                      int niveau) {
  // Tested before any level, so an owner who is also the training manager or final authority still
  // cannot decide his own request.
  if (!c || est_proprietaire(c, demande)) return false;
  switch (niveau) {
    case training::NIVEAU_SUPERVISEUR: {
      auto sup = superviseur_de(s, demande.employee_id);
      if (!sup) return c->role == "admin_validateur";
      return superviseur_ou_delegue(s, sup, c);
    }
    case training::NIVEAU_RESPONSABLE_FORMATION:
      // An empty optional is unequal to every id, so a missing designation refuses everyone.
      return designations_formation(s).responsable_formation == c->id;
    case training::NIVEAU_AUTORITE_FINALE:
      return designations_formation(s).autorite_finale == c->id;
    default:
      return false;
  }
}

// Roles and ownership are tested first because they need no query; the designations and the
// supervisor are read only for the remaining accounts.
bool _peut_voir_demande(db::Session& s, const TrainingRequest& demande, const CompteConnecte* c) {
  if (!c) return false;
  if (est_proprietaire(c, demande)) return true;
  for (const char* r : {"admin_validateur", "preparateur", "lecture_seule", "super_view"})
    if (c->role == r) return true;
  // Levels 2 and 3 from one read of the designations, then level 1.
  auto des = designations_formation(s);
  if (des.responsable_formation == c->id || des.autorite_finale == c->id) return true;
  return _utilisateur_peut_decider_niveau(s, demande, c, training::NIVEAU_SUPERVISEUR);
}

std::vector<TrainingRequest> _formations_en_attente_pour(db::Session& s, const CompteConnecte* c) {
  auto f = filtre_en_attente(c);
  if (!f) return {};
  return s.query<TrainingRequest>().where(f->sql, f->params).order_by("soumis_le, id").all();
}

// Uses the same filter as the list, so a change to the filter reaches both.
int compter_formations_en_attente(db::Session& s, const CompteConnecte* c) {
  auto f = filtre_en_attente(c);
  if (!f) return 0;
  auto n = s.scalaire("SELECT COUNT(*) FROM training_requests WHERE " + f->sql, f->params);
  return n ? static_cast<int>(n->en_entier()) : 0;
}

// A supervisor is an employee record and carries his own address, while levels 2 and 3 name
// accounts, whose address comes from a helper. A holder without an address is still returned, with
// an empty one.
std::optional<DestinataireEtape> _destinataire_prochaine_etape(db::Session& s, const TrainingRequest& demande) {
  auto niveau = training::niveau_attendu(demande.statut);
  if (!niveau) return std::nullopt;
  if (*niveau == training::NIVEAU_SUPERVISEUR) {
    auto sup_id = superviseur_de(s, demande.employee_id);
    if (!sup_id) return std::nullopt;
    auto sup = s.find<Employee>(*sup_id);
    if (!sup) return std::nullopt;
    return DestinataireEtape{sup->prenom_nom, sup->email.vide() ? "" : sup->email.texte()};
  }
  auto des = designations_formation(s);
  auto compte_id =
      *niveau == training::NIVEAU_RESPONSABLE_FORMATION ? des.responsable_formation : des.autorite_finale;
  if (!compte_id) return std::nullopt;
  auto u = s.find<User>(*compte_id);
  if (!u) return std::nullopt;
  return DestinataireEtape{u->nom_complet, _email_utilisateur(s, *u).value_or("")};
}

void _notifier_prochaine_etape(db::Session& s, const TrainingRequest& demande) {
  // The decision is already committed when this runs, so an exception let through would make a
  // recorded decision look failed.
  try {
    auto dest = _destinataire_prochaine_etape(s, demande);
    if (!dest || dest->email.empty()) return;
    Organisation org = Organisation::get(s);
    if (!_email_pret(org)) return;
    auto e = s.find<Employee>(demande.employee_id);
    const std::string nom = e ? e->prenom_nom : "";
    _envoyer_email_simple(org, dest->email, "Demande de formation à approuver — " + nom,
                          "Bonjour,\n\nUne demande de formation de " + nom + " (" + demande.intitule +
                              ") attend votre décision.\n\nConnectez-vous à Solvenar (Formation > Approbations) "
                              "pour l'examiner.\n\nSolvenar");
  } catch (const std::exception& ex) {
    journal::app().warn("Avis de demande de formation non envoyé : {}", ex.what());
  }
}

std::int64_t _creer_suivi_formation(db::Session& s, TrainingRequest& demande, std::int64_t auteur_id) {
  EmployeeTraining t;
  t.employee_id = demande.employee_id;
  t.intitule = demande.intitule;
  t.organisme = demande.organisme;
  t.date_debut = demande.date_prevue;
  t.duree_libelle = demande.duree_libelle;
  t.cree_par_id = auteur_id;
  t.cree_le = maintenant_utc();
  s.insert(t);
  // Read after the insert, which gives the record its id. The link is set on the object in memory
  // only; the caller has to save the request.
  demande.training_id = t.id;
  return t.id;
}

}  // namespace solvenar
