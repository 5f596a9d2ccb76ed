/*
 * Plugs missions, activities and mission advances into the application through the Zone value that
 * zone_missions returns, a name with two functions to call back. The first, declarer, takes no
 * App: it appends the area's tables to the caller's list and registers its modules, approvable
 * documents, number prefixes and reference labels. The second, installer, works on the App and
 * adds the menu group, the pages and the count of missions awaiting approval. Neither function
 * runs when the Zone is built, so its caller decides when each takes effect.
 */
#include "missions/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "approvals/attentes_approbation.h"
#include "core/db.h"
#include "core/http.h"
#include "core/listes_reference.h"
#include "core/numerotation.h"
#include "core/valeurs_templates.h"
#include "missions/activites.h"
#include "missions/activites_avances_records.h"
#include "missions/avances_mission.h"
#include "missions/justifications_avance.h"
#include "missions/missions_en_attente.h"
#include "missions/missions_records.h"
#include "missions/routes_activites.h"
#include "missions/routes_avances_mission.h"
#include "missions/routes_justification_avance.h"
#include "missions/routes_listes_missions.h"
#include "missions/routes_missions.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  // Both inserts append at the end, so tables already in the list keep their places.
  t.insert(t.end(),
           {&MissionOrder::table(), &MissionApproval::table(), &Funder::table(), &MissionItinerary::table(),
            &Region::table(), &Cercle::table(), &ActiviteType::table(), &NatureDepense::table()});
  t.insert(t.end(), {&Activite::table(), &ActiviteParticipant::table(), &ActiviteParticipantExterne::table(),
                     &ActiviteBudgetLigne::table(), &ActivitePieceJointe::table(), &AvanceMission::table(),
                     &JustificationAvance::table(), &JustificationLigne::table()});
  declarer_module(rangs::modules::missions, "missions", "Missions (exports)");
  declarer_module(rangs::modules::activites, "activites", "Activités & Missions (TDR, budget)");
  declarer_module(rangs::modules::avances_mission, "avances_mission", "Avances de mission");
  // The singular key, here activite, comes back in declarer_prefixe_numero below, while the
  // modules and reference labels use plural keys. A change of spelling must be made in each call
  // that uses the key.
  declarer_type_document_approbation(
      {"activite", "activites", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation(
      {"avance_mission", "avances_mission", "soumis", "approuve", "decide_le", "decide_le", ""});
  declarer_type_document_approbation(
      {"justification_avance", "justifications_avance", "soumis", "approuve", "decide_le", "decide_le", ""});
  // One circuit for each of the three document types declared just above.
  declarer_circuit_document(circuit_activite());
  declarer_circuit_document(circuit_avance_mission());
  declarer_circuit_document(circuit_justification_avance());
  declarer_prefixe_numero("activite", "ACT");
  declarer_prefixe_numero("avance_mission", "AVM");
  declarer_prefixe_numero("justification_avance", "JUS");
  declarer_libelle_references("activites", "des activités");
  declarer_libelle_references("activite_budget_lignes", "des lignes de budget d'activité");
  declarer_libelle_references("mission_itineraries", "des itinéraires de mission");
}

void installer(App& app) {
  declarer_groupe_menu({"missions", "Missions et activités", "calendar", 62});
  enregistrer_listes_missions(app);
  enregistrer_routes_activites(app);
  enregistrer_routes_missions(app);
  enregistrer_routes_avances_mission(app);
  enregistrer_routes_justification_avance(app);
  // The lambda captures nothing, so it can outlive this call. It builds the list of missions
  // waiting for the connected account and returns its size, which makes each count cost as much as
  // the list itself.
  declarer_attentes_approbation("missions", [](Request& rq) {
    return static_cast<int>(_missions_en_attente_pour(rq.db(), compte_connecte(rq)).size());
  });
}
}  // namespace

Zone zone_missions() {
  return {"missions", declarer, installer};
}

}  // namespace solvenar
