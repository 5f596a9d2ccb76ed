// Shared set-up of the employee pages' tests: one server per database for each
// suite, an administrator signed in, the employee form's fields, and readers
// of the rows the pages wrote.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/http.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "serveur.h"

namespace solvenar::test {

using Champs = std::vector<std::pair<std::string, std::string>>;

// What the templates write for a text: & < > " ' escaped.
inline std::string html(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      case '\'':
        r += "&apos;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// A page's text with the escapes of the templates put back, to look for a message
// as a reader sees it; &amp; last, so that an escaped entity stays as written.
inline std::string lisible(std::string t) {
  for (auto [e, c] : {std::pair{"&#39;", "'"},
                      {"&#x27;", "'"},
                      {"&apos;", "'"},
                      {"&quot;", "\""},
                      {"&gt;", ">"},
                      {"&lt;", "<"},
                      {"&amp;", "&"}})
    for (auto p = t.find(e); p != std::string::npos; p = t.find(e)) t.replace(p, std::string(e).size(), c);
  return t;
}

inline bool contient(const Reponse& r, const std::string& texte) {
  return r.body.find(html(texte)) != std::string::npos;
}

// `base` with the fields of `autres` in place of its own of the same name, the others added.
inline Champs avec(Champs base, const Champs& autres) {
  for (auto& [k, v] : autres) {
    auto it = std::find_if(base.begin(), base.end(), [&](auto& champ) { return champ.first == k; });
    if (it != base.end())
      it->second = v;
    else
      base.emplace_back(k, v);
  }
  return base;
}

// A valid form for a new active employee, overridden field by field.
inline Champs formulaire(const std::string& nom, const Champs& autres = {}) {
  std::map<std::string, std::string> f = {{"prenom_nom", nom},
                                          {"date_embauche", "2024-01-15"},
                                          {"type_contrat", "CDI"},
                                          {"categorie", "Cat 2"},
                                          {"actif", "1"},
                                          {"situation_matrimoniale", "Célibataire"},
                                          {"methode_paiement", "Virement bancaire"},
                                          {"type_emploi", "Local"}};
  Champs lignes;
  for (auto& [k, v] : autres) {
    if (k.rfind("ligne_", 0) == 0)
      lignes.emplace_back(k, v);
    else
      f[k] = v;
  }
  Champs r(f.begin(), f.end());
  r.insert(r.end(), lignes.begin(), lignes.end());
  return r;
}

// Every row of each table, to see that a request left the database as it was.
// The settings row aside: the bank list refresh started at sign-in writes its
// status there whenever its download ends.
using ContenuBase = std::map<std::string, std::string>;
inline ContenuBase contenu_base(db::Base& base) {
  db::Session s(base);
  ContenuBase r;
  for (auto& table : db::tables_existantes(s)) {
    if (table == "organisation") continue;
    std::string& lignes = r[table];
    for (auto& ligne : s.lignes("SELECT * FROM \"" + table + "\" ORDER BY 1"))
      for (auto& c : ligne) lignes += (c.est_nul() ? std::string("NULL") : "'" + c.en_texte() + "'") + ",";
  }
  return r;
}
// The tables whose rows are not those of `avant` any more.
inline std::vector<std::string> tables_changees(db::Base& base, const ContenuBase& avant) {
  std::vector<std::string> r;
  for (auto& [table, lignes] : contenu_base(base))
    if (auto it = avant.find(table); it == avant.end() || it->second != lignes) r.push_back(table);
  return r;
}

template <class Suite>
class ServeurParBase : public ::testing::TestWithParam<Base> {
 protected:
  static std::map<Base, std::unique_ptr<Serveur>>& serveurs() {
    static std::map<Base, std::unique_ptr<Serveur>> s;
    return s;
  }
  static void TearDownTestSuite() { serveurs().clear(); }
  // A suite that needs its own environment hides this one.
  static OptionsServeur options_serveur(Base b) { return {.base = b}; }
  void SetUp() override {
    if (GetParam() == Base::postgres && !postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
    auto& s = serveurs()[GetParam()];
    if (!s) {
      s = std::make_unique<Serveur>(Suite::options_serveur(GetParam()));
      s->creer_compte("rh", "admin_validateur", "motdepasse-rh-2026");
    }
    serveur = s.get();
    serveur->charger_cle();
    admin = std::make_unique<Client>(*serveur);
    ASSERT_EQ(admin->connecter("rh", "motdepasse-rh-2026").status, 302);
    admin->get("/employes");  // a page, for its form token
  }
  // A fresh name for each test, so that tests share one server.
  static std::string unique(const std::string& base) {
    static int n = 0;
    return base + " " + std::to_string(++n) + "x" + std::to_string(::getpid() % 1000);
  }
  Client connecte(const std::string& role) {
    static int n = 0;
    std::string u = role.substr(0, 8) + "-" + std::to_string(++n);
    serveur->creer_compte(u, role, "motdepasse-test-2026");
    Client c(*serveur);
    c.connecter(u, "motdepasse-test-2026");
    c.get("/");
    return c;
  }
  // An employee hired on 1 January 2020 (`regler` sets the rest) with an account of `role`
  // tied to him, signed in on a client of his own that has shown `page`.
  struct Personne {
    std::int64_t employe = 0;
    std::int64_t compte = 0;
    std::string nom;
    std::string matricule;
    std::unique_ptr<Client> client;
  };
  Personne personne_connectee(const std::string& prefixe, const std::function<void(Employee&)>& regler = {},
                              const std::string& role = "employe_timesheet", const std::string& page = "/") {
    static int n = 0;
    const std::string suffixe = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    Personne p;
    p.nom = unique(prefixe);
    p.matricule = "P" + suffixe;
    {
      db::Session s(serveur->base());
      Employee e;
      e.matricule = p.matricule;
      e.prenom_nom = p.nom;
      e.date_embauche = Date{std::chrono::year{2020}, std::chrono::month{1}, std::chrono::day{1}};
      if (regler) regler(e);
      s.insert(e);
      s.commit();
      p.employe = e.id;
    }
    const std::string login = "p" + suffixe;
    p.compte = serveur->creer_compte(login, role, "motdepasse-test-2026", false, p.employe);
    p.client = std::make_unique<Client>(*serveur);
    EXPECT_EQ(p.client->connecter(login, "motdepasse-test-2026").status, 302);
    p.client->get(page);
    return p;
  }
  // The flash messages of the page `r` leads `c` to, one "category: text" a line.
  static std::string message(Client& c, const Reponse& r) {
    auto page = c.get(r.location());
    std::regex re("class=\"message message-([a-z]+)\" role=\"status\">([^<]*)<");
    std::string tous;
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), re), fin; it != fin; ++it)
      tous += (*it)[1].str() + ": " + (*it)[2].str() + "\n";
    return tous;
  }
  // "danger: text" as message() gives it, the text HTML-escaped.
  static std::string attendu(const std::string& categorie, const std::string& texte) {
    return categorie + ": " + html(texte) + "\n";
  }
  // A post the page refuses: back with its danger message, nothing written
  // (no row, no number drawn). `page` is opened first, as a user would.
  struct PostRefuse {
    std::string nom;
    Client* client;
    std::string chemin;
    Champs champs;
    std::string message;
  };
  void refuse_sans_rien_ecrire(const PostRefuse& c, const std::string& page) {
    c.client->get(page);
    auto avant = contenu_base(serveur->base());
    auto r = c.client->post(c.chemin, c.champs);
    ASSERT_EQ(r.status, 302) << c.nom;
    EXPECT_EQ(message(*c.client, r), attendu("danger", c.message)) << c.nom;
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{})
        << c.nom << ": nothing written, no number drawn";
  }

  // Creates through the form; returns the new employee's id (0 when refused).
  std::int64_t creer(const std::string& nom, const Champs& autres = {}) {
    auto r = admin->post("/employes/nouveau", formulaire(nom, autres));
    EXPECT_EQ(r.status, 302) << "refused: " << r.body.substr(0, 200);
    auto e = employe_nomme(nom);
    admin->get("/employes");
    return e ? e->id : 0;
  }
  std::optional<Employee> employe_nomme(const std::string& nom) {
    db::Session s(serveur->base());
    return s.query<Employee>().where("prenom_nom = ?", {nom}).first();
  }
  std::optional<Employee> employe(std::int64_t id) {
    db::Session s(serveur->base());
    return s.find<Employee>(id);
  }
  void executer(const std::string& sql, const std::vector<db::Param>& p = {}) {
    db::Session s(serveur->base());
    s.execute(sql, p);
    s.commit();
  }
  std::vector<AuditLog> audits(const std::string& matricule, const std::string& action) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("entite = 'employee' AND entite_id = ? AND action = ?", {matricule, action})
        .order_by("id")
        .all();
  }
  void modifier(std::int64_t id, const std::function<void(Employee&)>& f) {
    db::Session s(serveur->base());
    auto e = s.find<Employee>(id);
    f(*e);
    s.update(*e);
    s.commit();
  }
  // A stored pay period, set up by `regler` before it is written.
  std::int64_t periode(Date debut, Date fin, const std::function<void(PayrollPeriod&)>& regler = {}) {
    db::Session s(serveur->base());
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    if (regler) regler(p);
    s.insert(p);
    s.commit();
    return p.id;
  }
  // A stored line of 30 days worked, set up by `regler` before it is written.
  std::int64_t ligne(std::int64_t period_id, std::int64_t employee_id,
                     const std::function<void(PayrollLine&)>& regler = {}) {
    db::Session s(serveur->base());
    PayrollLine l;
    l.period_id = period_id;
    l.employee_id = employee_id;
    l.jours_travailles = 30;
    if (regler) regler(l);
    s.insert(l);
    s.commit();
    return l.id;
  }
  // A period of the month with, for each row, one employee hired on 1 January 2020 and
  // his line, each set up by the row; the lines carry only what the rows give them.
  struct RangPaie {
    std::function<void(Employee&)> employe;
    std::function<void(PayrollLine&)> ligne;
  };
  std::int64_t mois_de_paie(int annee, unsigned mois, const std::vector<RangPaie>& rangs) {
    db::Session s(serveur->base());
    PayrollPeriod p;
    p.date_debut = std::chrono::year{annee} / std::chrono::month(mois) / 1;
    p.date_fin =
        std::chrono::year_month_day{std::chrono::year{annee} / std::chrono::month(mois) / std::chrono::last};
    s.insert(p);
    for (auto& r : rangs) {
      Employee e;
      e.date_embauche = std::chrono::year{2020} / 1 / 1;
      r.employe(e);
      s.insert(e);
      PayrollLine pl;
      pl.period_id = p.id;
      pl.employee_id = e.id;
      r.ligne(pl);
      s.insert(pl);
    }
    s.commit();
    return p.id;
  }
  // Follows the administrator's redirects as a browser does: the anchor stays in the browser.
  Reponse suivre(Reponse r, int max = 5) { return suivre(*admin, std::move(r), max); }
  static Reponse suivre(Client& c, Reponse r, int max = 5) {
    while (max-- > 0 && (r.status == 301 || r.status == 302 || r.status == 303)) {
      std::string loc = r.location();
      if (loc.rfind("http", 0) == 0) loc = loc.substr(loc.find('/', 8));
      if (auto diese = loc.find('#'); diese != std::string::npos) loc.erase(diese);
      r = c.get(loc);
    }
    return r;
  }
  // Posts a form from the page `depuis` (for its form token; none when empty) and returns
  // the readable text of the page the redirect leads to.
  std::string apres_post(Client& c, const std::string& depuis, const std::string& chemin,
                         const Champs& champs) {
    if (!depuis.empty()) c.get(depuis);
    auto r = c.post(chemin, champs);
    EXPECT_EQ(r.status, 302) << chemin << ": " << r.body.substr(0, 300);
    return lisible(suivre(c, r).body);
  }
  static std::string fiche(std::int64_t id) { return "/employes/" + std::to_string(id) + "/modifier"; }

  Serveur* serveur = nullptr;
  std::unique_ptr<Client> admin;
};

}  // namespace solvenar::test
