// The mission advances' HTTP fixture, shared with their justifications: a beneficiary with his
// supervisor, a mission of his (its estimated budget, its activity), an activity budget line on a
// DRL, currencies with their monthly rates, and the advance's pages.
#pragma once
#include <gtest/gtest.h>

#include <regex>

#include "approvals/workflow_records.h"
#include "core/dates.h"
#include "core/noyau_records.h"
#include "employes_test.h"
#include "funding/financement_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"

namespace avances_http_test {
using namespace solvenar;
using namespace solvenar::test;

class Avances : public ServeurParBase<Avances> {
 protected:
  static Date jour(const std::string& iso) { return *lire_date_iso(iso); }
  static std::string suffixe() {
    static int n = 0;
    return std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
  }

  // The beneficiary's supervisor, and the beneficiary (in `departement` when given).
  struct Equipe {
    Personne chef, agent;
  };
  Equipe equipe(const std::string& departement = "") {
    Equipe e;
    e.chef = personne_connectee("Chef Av");
    e.agent = personne_connectee("Agent Av", [&](Employee& x) {
      x.superviseur_id = e.chef.employe;
      if (!departement.empty()) x.departement = departement;
    });
    return e;
  }
  // A mission of `employe` starting on `debut`, with its estimated budget and activity.
  std::int64_t mission(std::int64_t employe, std::optional<double> budget = std::nullopt,
                       std::optional<std::int64_t> activite = std::nullopt,
                       const std::string& debut = "2025-11-03", const std::string& statut = "approuve") {
    db::Session s(serveur->base());
    MissionOrder m;
    m.employee_id = employe;
    m.destination = "Kidal";
    m.motif = "Appui aux équipes";
    m.date_debut = jour(debut);
    m.date_fin = jour(debut);
    m.budget_estime = budget;
    m.activite_id = activite;
    m.statut = statut;
    s.insert(m);
    s.commit();
    return m.id;
  }
  // An approved activity with one budget line of `montant` already consuming `consomme`, on a DRL
  // committing `engage`.
  struct LigneActivite {
    std::int64_t activite = 0, ligne = 0, drl = 0, nature = 0;
  };
  LigneActivite ligne_activite(double montant, double consomme = 0, double engage = 0) {
    const std::string x = suffixe();
    db::Session s(serveur->base());
    ActiviteType t;
    t.code = "AV" + x;
    t.libelle = "Type " + x;
    s.insert(t);
    NatureDepense n;
    n.libelle = "Transport " + x;
    s.insert(n);
    TimesheetBudgetLine b;
    b.code = "DRL" + x;
    b.nom = "Ligne " + x;
    b.montant_engage = engage;
    s.insert(b);
    Activite a;
    a.numero = "ACT-T-" + x;
    a.type_id = t.id;
    a.titre = "Atelier";
    a.date_debut = a.date_fin = jour("2025-11-03");
    a.responsable_id = s.scalaire("SELECT MIN(id) FROM employees")->en_entier();
    a.statut = "approuve";
    s.insert(a);
    ActiviteBudgetLigne l;
    l.activite_id = a.id;
    l.nature_depense_id = n.id;
    l.description = "Carburant " + x;
    l.cout_unitaire = l.montant = l.montant_monnaie_locale = montant;
    l.montant_consomme = consomme;
    l.budget_line_id = b.id;
    s.insert(l);
    s.commit();
    return {a.id, l.id, b.id, n.id};
  }
  // A currency of direction `sens` with `taux` for the month of `annee`/`mois`.
  std::int64_t devise(const std::string& sens, double taux, int annee = 2025, int mois = 11) {
    db::Session s(serveur->base());
    Currency c;
    c.code = "D" + suffixe();
    c.libelle = "Devise " + c.code;
    c.sens_taux = sens;
    s.insert(c);
    CurrencyMonthlyRate r;
    r.currency_id = c.id;
    r.annee = annee;
    r.mois = mois;
    r.taux = taux;
    s.insert(r);
    s.commit();
    return c.id;
  }

  static std::string nouvelle(std::int64_t mission) {
    return "/mes-missions/mission/" + std::to_string(mission) + "/avance/nouvelle";
  }
  static std::string detail(std::int64_t id) { return "/mes-avances-mission/avance/" + std::to_string(id); }
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/avances-mission/" + std::to_string(id) + "/" + action;
  }
  // Creates through the form; the new advance's id, 0 when refused.
  std::int64_t creer(Client& c, std::int64_t mission, const std::string& montant, const Champs& autres = {}) {
    c.get(nouvelle(mission));
    auto r = c.post("/mes-missions/mission/" + std::to_string(mission) + "/avance/creer",
                    avec({{"montant_demande", montant}}, autres));
    std::smatch m;
    std::string lieu = r.location();
    if (!std::regex_search(lieu, m, std::regex("/mes-avances-mission/avance/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  std::string soumettre(Client& c, std::int64_t id) { return message(c, c.post(detail(id) + "/soumettre")); }
  std::string approuver(Client& c, std::int64_t id) {
    c.get("/avances-mission/approbations");
    return message(c, c.post(decision(id, "approuver")));
  }
  AvanceMission avance(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<AvanceMission>(id);
  }
  ActiviteBudgetLigne ligne(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<ActiviteBudgetLigne>(id);
  }
  double engage(std::int64_t drl) {
    db::Session s(serveur->base());
    return s.find<TimesheetBudgetLine>(drl)->montant_engage;
  }
  long long audits(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, std::to_string(id)}).count();
  }
  std::optional<AuditLog> audit(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, std::to_string(id)})
        .order_by("id DESC")
        .first();
  }
  // A submitted advance approved by the supervisor and the administrator, then disbursed.
  std::int64_t decaissee(Equipe& e, std::int64_t mission, const std::string& montant,
                         const Champs& autres = {}) {
    Client& agent = *e.agent.client;
    auto id = creer(agent, mission, montant, autres);
    soumettre(agent, id);
    approuver(*e.chef.client, id);
    approuver(*admin, id);
    admin->get(detail(id));
    admin->post(decision(id, "decaisser"), {{"mode_decaissement", "Espèces"}});
    return id;
  }
};

}  // namespace avances_http_test
