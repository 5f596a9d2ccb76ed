/*
 * Goes through the open appraisal cycles, keeps those due today, and writes to whoever must act
 * next on each unfinished review. Every review handled is stamped with today's date, which lets
 * the task run again the same day without a second message. The stamps are committed together at
 * the end, and the result counts only the messages sent without an error.
 */
#include "hr/rappels_performance.h"

#include <algorithm>

#include "core/dates.h"
#include "core/email.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "hr/performance_formation_records.h"
#include "hr/personnel_records.h"

namespace solvenar {

using namespace std::chrono;

bool cycle_a_rappeler(int jours_restants) {
  // Before the deadline only an exact match counts: if the task does not run at 15 days, 14 does
  // not make up for it and the next reminder comes at 7.
  return jours_restants < 0 || std::find(PALIERS_RAPPEL_PERFORMANCE_JOURS.begin(), PALIERS_RAPPEL_PERFORMANCE_JOURS.end(),
                                         jours_restants) != PALIERS_RAPPEL_PERFORMANCE_JOURS.end();
}

int _verifier_rappels_performance(db::Session& s) {
  Organisation org = Organisation::get(s);
  const Date today = aujourdhui();
  // Leaves before any review is stamped, so a run later the same day can still send the reminders
  // once e-mail is ready.
  if (!_email_pret(org)) return 0;
  int envoyes = 0;
  for (auto& cycle : s.query<PerformanceCycle>().where("statut = 'ouvert'").order_by("id").all()) {
    // Positive before the deadline, 0 on the day itself, negative after: a deadline of 10 June
    // seen on 12 June gives -2.
    const int restants = static_cast<int>((sys_days{cycle.date_limite} - sys_days{today}).count());
    if (!cycle_a_rappeler(restants)) continue;
    for (auto& r : s.query<EmployeePerformanceReview>()
                       .where("cycle_id = ? AND statut IN ('brouillon', 'soumis')", {cycle.id})
                       .order_by("id")
                       .all()) {
      if (r.dernier_rappel_le == today) continue;
      auto employe = s.find<Employee>(r.employee_id);
      std::optional<Employee> destinataire;
      // A submitted review whose employee has no supervisor leaves the recipient empty, and no
      // message goes out.
      if (r.statut == "brouillon") destinataire = employe;
      else if (employe && employe->superviseur_id) destinataire = s.find<Employee>(*employe->superviseur_id);
      if (destinataire && !destinataire->email.vide()) {
        const std::string action = r.statut == "brouillon"
                                       ? std::string("soumettre votre auto-évaluation")
                                       : "valider l'évaluation de " + (employe ? employe->prenom_nom : "");
        std::string sujet = "Rappel : évaluation « " + cycle.libelle + " » à traiter";
        if (restants < 0) sujet += t(" (date limite dépassée)");
        // One failed message is logged and the loop goes on, so it does not deprive the others of
        // theirs.
        try {
          _envoyer_email_simple(org, destinataire->email.texte(), sujet,
                                "Bonjour " + destinataire->prenom_nom + ",\n\nMerci de " + action +
                                    " pour le cycle « " + cycle.libelle + " » avant le " + date_fr(cycle.date_limite) +
                                    ".\n\nConnectez-vous à Solvenar pour la traiter.\n\nSolvenar");
          ++envoyes;
        } catch (const std::exception& ex) {
          journal::app().warn("Rappel performance non envoye a {} : {}", destinataire->email.texte(), ex.what());
        }
      }
      // Stamped even when the message failed or had no recipient: the review is not tried again
      // before another day on which its cycle is due.
      s.execute("UPDATE employee_performance_reviews SET dernier_rappel_le = ? WHERE id = ?", {today, r.id});
    }
  }
  s.commit();
  return envoyes;
}

}  // namespace solvenar
