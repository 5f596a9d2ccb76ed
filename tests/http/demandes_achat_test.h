// The purchase requests' HTTP fixture: the activities' team and projects, a budget line per
// project, an approved activity with a budget line, and the request's pages.
#pragma once
#include "activites_test.h"
#include "procurement/achats_records.h"

namespace demandes_achat_http_test {
using namespace solvenar;
using namespace solvenar::test;

class DemandesAchat : public activites_http_test::Activites {
 protected:
  static std::string detail(std::int64_t id) { return "/mes-demandes-achat/demande/" + std::to_string(id); }
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/achats/" + std::to_string(id) + "/" + action;
  }
  static std::string bh(std::int64_t id, std::int64_t projet, const std::string& action) {
    return "/achats/" + std::to_string(id) + "/budget-holder/" + std::to_string(projet) + "/" + action;
  }
  // A budget line (DRL) of the project.
  std::int64_t drl(std::optional<std::int64_t> projet) {
    static int n = 0;
    db::Session s(serveur->base());
    TimesheetBudgetLine l;
    l.code = "DA-" + std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    l.nom = "Ligne " + l.code;
    l.project_id = projet;
    s.insert(l);
    s.commit();
    return l.id;
  }
  // An activity of `statut` with one budget line of `plafond` whose own budget line is `drl_id`.
  struct ActiviteLiee {
    std::int64_t activite = 0, ligne = 0;
  };
  ActiviteLiee activite_liee(std::int64_t responsable, double plafond, std::optional<std::int64_t> drl_id,
                             const std::string& statut = "approuve") {
    static int n = 0;
    auto r = ref();
    db::Session s(serveur->base());
    Activite a;
    a.numero = "ACT-DA-" + std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    a.titre = "Atelier " + a.numero;
    a.type_id = r.type;
    a.responsable_id = responsable;
    a.date_debut = jour("2026-01-05");
    a.date_fin = jour("2026-01-06");
    a.statut = statut;
    s.insert(a);
    ActiviteBudgetLigne l;
    l.activite_id = a.id;
    l.nature_depense_id = r.nature;
    l.description = "Location salle " + a.numero;
    l.cout_unitaire = l.montant = l.montant_monnaie_locale = plafond;
    l.budget_line_id = drl_id;
    s.insert(l);
    s.commit();
    return {a.id, l.id};
  }
  std::int64_t creer(Client& c, const Champs& autres = {}) {
    c.get("/mes-demandes-achat/nouvelle");
    auto r = c.post("/mes-demandes-achat/creer", avec({{"priorite", "Haute"}}, autres));
    std::smatch m;
    std::string lieu = r.location();
    if (!std::regex_search(lieu, m, std::regex("/mes-demandes-achat/demande/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  // A line of `quantite` × `prix` charged to the project and its budget line (when given).
  std::string ligne(Client& c, std::int64_t id, const std::string& designation, const std::string& quantite,
                    const std::string& prix, std::optional<std::int64_t> projet = std::nullopt,
                    std::optional<std::int64_t> drl_id = std::nullopt, const Champs& autres = {}) {
    Champs f{{"article_service", designation}, {"quantite", quantite}, {"prix_estime", prix}};
    if (projet) f.emplace_back("project_id", std::to_string(*projet));
    if (drl_id) f.emplace_back("budget_line_id", std::to_string(*drl_id));
    return message(c, c.post(detail(id) + "/ligne/ajouter", avec(f, autres)));
  }
  std::string part(Client& c, std::int64_t id, std::int64_t ligne_id, const std::string& pourcentage,
                   std::int64_t projet, std::int64_t drl_id) {
    return message(c, c.post(detail(id) + "/ligne/" + std::to_string(ligne_id) + "/imputation/ajouter",
                             {{"pourcentage", pourcentage},
                              {"project_id", std::to_string(projet)},
                              {"budget_line_id", std::to_string(drl_id)}}));
  }
  DemandeAchat demande(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<DemandeAchat>(id);
  }
  std::vector<DemandeAchatLigne> lignes(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<DemandeAchatLigne>().where("demande_achat_id = ?", {id}).order_by("id").all();
  }
  std::map<std::int64_t, BudgetHolderApproval> rangs(std::int64_t id) {
    return rangs_du_cycle("demande_achat", id, demande(id).workflow_cycle_actuel);
  }
  std::string statut_etape(std::int64_t id, int ordre) { return statut_etape_de("demande_achat", id, ordre); }
  // The extended status label the requester's list shows for the request.
  std::string libelle_liste(Client& c, std::int64_t id) {
    auto page = c.get("/mes-demandes-achat").body;
    std::smatch m;
    std::regex re("<tr data-id=\"" + std::to_string(id) +
                  "\">.*?<span class=\"statut[^\"]*\">([^<]*)</span>");
    return std::regex_search(page, m, re) ? m[1].str() : "";
  }
  // The counters of an activity budget line and of its budget line.
  std::pair<double, double> compteurs(const ActiviteLiee& a, std::int64_t drl_id) {
    db::Session s(serveur->base());
    return {s.find<ActiviteBudgetLigne>(a.ligne)->montant_consomme,
            s.find<TimesheetBudgetLine>(drl_id)->montant_engage};
  }

  // The activities' team, with a budget line on each project.
  struct Equipe : activites_http_test::Activites::Equipe {
    std::int64_t drl_a = 0, drl_b = 0;
  };
  Equipe equipe_achats() {
    Equipe e;
    static_cast<activites_http_test::Activites::Equipe&>(e) = equipe();
    e.drl_a = drl(e.projet_a);
    e.drl_b = drl(e.projet_b);
    return e;
  }
  // A submitted request of the team's requester: one line on project A (1 000 × 5), one on B
  // (2 500 × 2).
  std::int64_t soumise(Equipe& e) {
    Client& r = *e.responsable.client;
    auto id = creer(r);
    ligne(r, id, "Ramettes", "5", "1000", e.projet_a, e.drl_a);
    ligne(r, id, "Cartouches", "2", "2500", e.projet_b, e.drl_b);
    message(r, r.post(detail(id) + "/soumettre"));
    return id;
  }
};

}  // namespace demandes_achat_http_test
