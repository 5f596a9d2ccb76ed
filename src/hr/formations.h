// Training requests' fixed circuit: who may see a request and decide each of its
// three levels, the requests waiting for an account, who is expected next and
// his notice, and the training record the final approval creates.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "hr/performance_formation_records.h"

namespace solvenar {

// The organisation's training manager and final authority (accounts).
struct DesignationsFormation {
  std::optional<std::int64_t> responsable_formation;
  std::optional<std::int64_t> autorite_finale;
};
DesignationsFormation designations_formation(db::Session& s);

// The request is the signed-in account's own.
bool est_proprietaire(const CompteConnecte* c, const TrainingRequest& d);

// Level 1: the owner's supervisor or his delegate of the day, any admin_validateur
// when the owner has none; level 2 the training manager, level 3 the final
// authority, nobody without a designation. Never the owner.
bool _utilisateur_peut_decider_niveau(db::Session& s, const TrainingRequest& demande, const CompteConnecte* c,
                                      int niveau);
// The owner, the HR and read-only roles, and whoever could decide one of the levels.
bool _peut_voir_demande(db::Session& s, const TrainingRequest& demande, const CompteConnecte* c);
// The requests waiting for this account's decision, oldest submission first;
// its own requests left out.
std::vector<TrainingRequest> _formations_en_attente_pour(db::Session& s, const CompteConnecte* c);
// Their number, in one statement.
int compter_formations_en_attente(db::Session& s, const CompteConnecte* c);

struct DestinataireEtape {
  std::string nom;
  std::string email;  // empty when he has none
};
// Level 1 the owner's supervisor, level 2 the training manager's account, level
// 3 the final authority's account; none when no level is expected or nobody holds it.
std::optional<DestinataireEtape> _destinataire_prochaine_etape(db::Session& s, const TrainingRequest& demande);
// After the commit: e-mails whoever is expected next when e-mail is ready;
// delegates are never e-mailed and a failure is only logged.
void _notifier_prochaine_etape(db::Session& s, const TrainingRequest& demande);
// The training record of a finally approved request, linked from it. No commit.
std::int64_t _creer_suivi_formation(db::Session& s, TrainingRequest& demande, std::int64_t auteur_id);

}  // namespace solvenar
