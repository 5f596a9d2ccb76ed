// The activities' HTTP fixture, shared by their test files: reference values, a team of a
// responsible employee, his supervisor and two budget holders, and the activity's pages.
#pragma once
#include <gtest/gtest.h>

#include <regex>

#include "approvals/workflow_records.h"
#include "core/dates.h"
#include "employes_test.h"
#include "funding/financement_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "simultane.h"

namespace activites_http_test {
using namespace solvenar;
using namespace solvenar::test;

// Helpers that read or write rows open their own short session on the server's database, so what
// they return is what has been committed when they are called. A test drives the pages through a
// Client and then checks the outcome with these reads. Records come back as copies, so a test must
// read again after a post to see the new state.
class Activites : public ServeurParBase<Activites> {
 public:
  // The project validity rule is on: every project below has a period, unless a test narrows it.
  static OptionsServeur options_serveur(Base b) {
    return {.env = {{"SOLVENAR_PERIODE_VALIDITE_PROJET_ACTIVE", "1"}}, .base = b};
  }

 protected:
  static Date jour(const std::string& iso) { return *lire_date_iso(iso); }
  // Reference values shared by the tests of one server.
  struct Referentiel {
    std::int64_t type = 0, nature = 0, bailleur = 0;
  };
  // Fills the cache entry of the current server once and returns a copy. The codes end with the
  // process id modulo 1000, so process 4321 makes "ATL-321" and "BF-321". A cached entry is reused
  // if its activity type still has that code and its funder still exists; otherwise the rows are
  // inserted again.
  Referentiel ref() {
    static std::map<const Serveur*, Referentiel> deja;
    auto& r = deja[serveur];
    const std::string code = "ATL-" + std::to_string(::getpid() % 1000);
    db::Session s(serveur->base());
    // A server started where a finished one stood has none of its rows: its values are made again.
    if (r.type)
      if (auto t = s.find<ActiviteType>(r.type); t && t->code == code && s.find<TimesheetProject>(r.bailleur))
        return r;
    ActiviteType t;
    t.code = code;
    t.libelle = "Atelier " + t.code;
    s.insert(t);
    NatureDepense n;
    n.libelle = "Per diem " + t.code;
    s.insert(n);
    TimesheetProject f;
    f.code = "BF-" + std::to_string(::getpid() % 1000);
    f.nom = "Bailleur " + f.code;
    s.insert(f);
    s.commit();
    r = {t.id, n.id, f.id};
    return r;
  }
  // A project whose budget holder is `titulaire` (an employee), under the shared funder.
  std::int64_t projet(const std::string& code, std::optional<std::int64_t> titulaire,
                      const std::string& debut = "2020-01-01", const std::string& fin = "2030-12-31") {
    // The counter lives as long as the process, so two projects asked for with the same code still
    // differ: in process 4321 the third call, with "PA", stores "PA-321-3".
    static int n = 0;
    auto r = ref();
    db::Session s(serveur->base());
    TimesheetProjectCode p;
    p.code = code + "-" + std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    p.nom = "Projet " + p.code;
    p.funder_id = r.bailleur;
    // An empty `titulaire` leaves the project without a budget holder.
    p.budget_holder_id = titulaire;
    p.date_debut = jour(debut);
    p.date_fin = jour(fin);
    s.insert(p);
    s.commit();
    return p.id;
  }
  // The project must exist: the result of the search is dereferenced without a check.
  std::string code(std::int64_t projet) {
    db::Session s(serveur->base());
    return s.find<TimesheetProjectCode>(projet)->code;
  }
  Personne employe(const std::string& nom, std::optional<std::int64_t> superviseur = std::nullopt,
                   const std::string& role = "employe_timesheet") {
    return personne_connectee(
        nom, [&](Employee& e) { e.superviseur_id = superviseur; }, role, "/mes-activites");
  }

  static std::string detail(std::int64_t id) { return "/mes-activites/activite/" + std::to_string(id); }
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/activites/" + std::to_string(id) + "/" + action;
  }
  static std::string bh(std::int64_t id, std::int64_t projet, const std::string& action) {
    return "/activites/" + std::to_string(id) + "/budget-holder/" + std::to_string(projet) + "/" + action;
  }
  // The default dates, 9 to 11 March 2026, fall inside the default period of `projet`, 2020 to
  // 2030, so the validity rule has nothing to refuse unless a test changes one or the other.
  Champs entete(const Champs& autres = {}) {
    return avec({{"titre", "Atelier de restitution"},
                 {"type_id", std::to_string(ref().type)},
                 {"date_debut", "2026-03-09"},
                 {"date_fin", "2026-03-11"}},
                autres);
  }
  // Returns the id read from the redirect, or 0 when the answer does not lead to an activity's
  // page, as after a refusal. On success the new page is loaded before returning.
  std::int64_t creer(Client& c, const Champs& autres = {}) {
    auto r = c.post("/mes-activites/creer", entete(autres));
    std::smatch m;
    std::string lieu = r.location();
    // The match keeps iterators into `lieu`, which is why the address is held in a variable. The
    // pattern is tied to the end only, so a full address matches as well as a path.
    if (!std::regex_search(lieu, m, std::regex("/mes-activites/activite/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  std::string ligne(Client& c, std::int64_t id, std::optional<std::int64_t> projet, const std::string& cout,
                    const Champs& autres = {}) {
    Champs f{{"nature_depense_id", std::to_string(ref().nature)},
             {"description", "Per diem"},
             {"quantite", "2"},
             {"nb_jours", "1"},
             {"cout_unitaire", cout}};
    // Without a project the field is left out of the form altogether rather than sent empty.
    if (projet) f.emplace_back("project_id", std::to_string(*projet));
    return message(c, c.post(detail(id) + "/budget/ajouter", avec(f, autres)));
  }
  Activite activite(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<Activite>(id);
  }
  // Sorted by id, so that a test can index the lines in the order it added them.
  std::vector<ActiviteBudgetLigne> lignes(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<ActiviteBudgetLigne>().where("activite_id = ?", {id}).order_by("id").all();
  }
  // Reads the activity first to learn its current cycle; rows of earlier cycles are left out.
  std::map<std::int64_t, BudgetHolderApproval> rangs(std::int64_t id) {
    return rangs_du_cycle("activite", id, activite(id).workflow_cycle_actuel);
  }
  std::string statut_etape(std::int64_t id, int ordre) { return statut_etape_de("activite", id, ordre); }
  // The budget holders' rows of one cycle of a routed document, by project.
  std::map<std::int64_t, BudgetHolderApproval> rangs_du_cycle(const std::string& type, std::int64_t id,
                                                               int cycle) {
    db::Session s(serveur->base());
    // The map has one entry per project: a second row for the same project in the cycle would
    // replace the first.
    std::map<std::int64_t, BudgetHolderApproval> r;
    for (auto& b : s.query<BudgetHolderApproval>()
                       .where("document_type = ? AND document_id = ? AND cycle = ?", {type, id, cycle})
                       .all())
      r[b.project_id] = b;
    return r;
  }
  // The status of a routed document's step in its latest cycle.
  std::string statut_etape_de(const std::string& type, std::int64_t id, int ordre) {
    db::Session s(serveur->base());
    // A document submitted again has a row for the same `ordre` in more than one cycle, and the
    // descending sort picks the newest. The step must exist, since the first row is dereferenced
    // directly.
    return s.query<WorkflowStepInstance>()
        .where("document_type = ? AND document_id = ? AND ordre = ?", {type, id, ordre})
        .order_by("cycle DESC")
        .first()
        ->statut;
  }
  long long audits(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, std::to_string(id)}).count();
  }
  // Gives the newest entry when the action was recorded several times, and nothing when it never
  // was.
  std::optional<AuditLog> audit(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, std::to_string(id)})
        .order_by("id DESC")
        .first();
  }

  // A responsible employee with a supervisor, and two projects with their budget holders.
  struct Equipe {
    Personne chef, responsable, titulaire_a, titulaire_b;
    std::int64_t projet_a = 0, projet_b = 0;
  };
  // The order matters: the supervisor comes before the employee who refers to him, and the budget
  // holders come before their projects, because each id is needed by the next insertion.
  Equipe equipe() {
    Equipe e;
    e.chef = employe("Chef Act");
    e.responsable = employe("Resp Act", e.chef.employe);
    e.titulaire_a = employe("Titulaire A");
    e.titulaire_b = employe("Titulaire B");
    e.projet_a = projet("PA", e.titulaire_a.employe);
    e.projet_b = projet("PB", e.titulaire_b.employe);
    return e;
  }
  // A submitted activity with one line on each project.
  std::int64_t soumise(Equipe& e) {
    Client& r = *e.responsable.client;
    auto id = creer(r);
    ligne(r, id, e.projet_a, "5000");
    ligne(r, id, e.projet_b, "2500");
    // The messages of these posts are not checked here, so a refusal shows only in what the
    // calling test asserts afterwards.
    message(r, r.post(detail(id) + "/soumettre"));
    return id;
  }
};

}  // namespace activites_http_test
