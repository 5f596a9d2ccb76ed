// Every form of every menu page, walked for each role on SQLite and PostgreSQL:
// each field in turn receives the values people and scripts send at the edges
// (empty, very long, negative, huge, not a number, dates of year 1 and 9999, an
// id of no record). No answer is a server error, the server stays up, and no
// stored value leaves its column's domain. The forms are found in the rendered
// pages by their standard HTML only, so forms added later are walked as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "accounts/auth.h"
#include "application.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/formulaire.h"
#include "hr/personnel_records.h"
#include "serveur.h"

namespace solvenar::test::parcours_formulaires {

// ---------------------------------------------------------------- reading the pages
using Attributs = std::map<std::string, std::string>;

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string sans_entites(std::string t) {
  for (auto [e, c] : {std::pair{"&#39;", "'"},
                      {"&#x27;", "'"},
                      {"&apos;", "'"},
                      {"&quot;", "\""},
                      {"&gt;", ">"},
                      {"&lt;", "<"},
                      {"&amp;", "&"}})
    for (auto p = t.find(e); p != std::string::npos; p = t.find(e, p + 1))
      t.replace(p, std::string(e).size(), c);
  return t;
}

// The attributes of the tag opening at `debut` ("<input ..."), and where it ends.
Attributs attributs(const std::string& h, std::size_t debut, std::size_t& fin) {
  Attributs a;
  std::size_t i = debut + 1;
  while (i < h.size() && !std::isspace(static_cast<unsigned char>(h[i])) && h[i] != '>') ++i;
  while (i < h.size() && h[i] != '>') {
    while (i < h.size() && (std::isspace(static_cast<unsigned char>(h[i])) || h[i] == '/')) ++i;
    std::size_t n = i;
    while (i < h.size() && h[i] != '=' && h[i] != '>' && !std::isspace(static_cast<unsigned char>(h[i]))) ++i;
    std::string nom = minuscules(h.substr(n, i - n));
    std::string valeur;
    if (i < h.size() && h[i] == '=') {
      ++i;
      if (i < h.size() && (h[i] == '"' || h[i] == '\'')) {
        char q = h[i++];
        std::size_t v = i;
        while (i < h.size() && h[i] != q) ++i;
        valeur = h.substr(v, i - v);
        if (i < h.size()) ++i;
      } else {
        std::size_t v = i;
        while (i < h.size() && !std::isspace(static_cast<unsigned char>(h[i])) && h[i] != '>') ++i;
        valeur = h.substr(v, i - v);
      }
    }
    if (!nom.empty()) a[nom] = sans_entites(valeur);
  }
  fin = i;
  return a;
}

// The start of the next tag `nom` from `depuis` (case as the templates write it).
std::size_t balise(const std::string& h, const std::string& nom, std::size_t depuis) {
  for (auto p = h.find("<" + nom, depuis); p != std::string::npos; p = h.find("<" + nom, p + 1)) {
    char c = p + nom.size() + 1 < h.size() ? h[p + nom.size() + 1] : '>';
    if (std::isspace(static_cast<unsigned char>(c)) || c == '>' || c == '/') return p;
  }
  return std::string::npos;
}

struct Champ {
  std::string nom, valeur, genre;  // genre: the input's type, "select" or "textarea"
};
struct FormulaireLu {
  std::string methode, action;
  std::vector<Champ> champs;
  // One signature per form, whatever page shows it.
  std::string signature() const {
    std::string s = methode + " " + action;
    for (auto& c : champs) s += " " + c.nom;
    return s;
  }
};

std::vector<FormulaireLu> formulaires(const std::string& h, const std::string& page) {
  std::vector<FormulaireLu> r;
  for (auto p = balise(h, "form", 0); p != std::string::npos; p = balise(h, "form", p + 1)) {
    std::size_t fin_balise = 0;
    auto a = attributs(h, p, fin_balise);
    auto fin = h.find("</form>", fin_balise);
    if (fin == std::string::npos) fin = h.size();
    const std::string corps = h.substr(fin_balise, fin - fin_balise);
    FormulaireLu f;
    f.methode = minuscules(a.count("method") ? a["method"] : "get");
    f.action = a.count("action") && !a["action"].empty() ? a["action"] : page;
    bool bouton = false;
    for (const std::string nom : {"input", "select", "textarea", "button"}) {
      for (auto q = balise(corps, nom, 0); q != std::string::npos; q = balise(corps, nom, q + 1)) {
        std::size_t f_q = 0;
        auto c = attributs(corps, q, f_q);
        if (!c.count("name") || c["name"].empty() || c.count("disabled")) continue;
        Champ champ{c["name"], c.count("value") ? c["value"] : "",
                    nom == "input" ? minuscules(c["type"]) : nom};
        if (nom == "input") {
          if (champ.genre == "file" || champ.genre == "submit" || champ.genre == "image" ||
              champ.genre == "reset")
            continue;
          if ((champ.genre == "checkbox" || champ.genre == "radio") && !c.count("checked")) continue;
          if (champ.genre == "checkbox" && !c.count("value")) champ.valeur = "on";
        } else if (nom == "button") {
          if (bouton || (c.count("type") && minuscules(c["type"]) != "submit")) continue;
          bouton = true;
        } else if (nom == "textarea") {
          auto fin_t = corps.find("</textarea>", f_q);
          champ.valeur =
              sans_entites(corps.substr(f_q + 1, fin_t == std::string::npos ? 0 : fin_t - f_q - 1));
        } else {
          // The selected option, else the first that chooses something, as a person would.
          auto fin_s = corps.find("</select>", f_q);
          const std::string options = corps.substr(f_q, fin_s == std::string::npos ? 0 : fin_s - f_q);
          bool choisie = false;
          for (auto o = balise(options, "option", 0); o != std::string::npos;
               o = balise(options, "option", o + 1)) {
            std::size_t f_o = 0;
            auto oa = attributs(options, o, f_o);
            std::string v = oa.count("value") ? oa["value"] : "";
            if (oa.count("selected")) {
              champ.valeur = v;
              break;
            }
            if (!choisie && !v.empty()) {
              champ.valeur = v;
              choisie = true;
            }
          }
        }
        f.champs.push_back(champ);
      }
    }
    r.push_back(std::move(f));
  }
  return r;
}

// The links of the page's first navigation block: the menu.
std::vector<std::string> menu(const std::string& h) {
  std::vector<std::string> r;
  auto debut = balise(h, "nav", 0);
  if (debut == std::string::npos) return r;
  auto fin = h.find("</nav>", debut);
  const std::string nav = h.substr(debut, fin - debut);
  for (auto p = balise(nav, "a", 0); p != std::string::npos; p = balise(nav, "a", p + 1)) {
    std::size_t f = 0;
    auto a = attributs(nav, p, f);
    const std::string href = a["href"];
    if (!href.empty() && href[0] == '/' && std::find(r.begin(), r.end(), href) == r.end()) r.push_back(href);
  }
  return r;
}

// The pages a menu page links to (a record's detail, a creation form...), one per shape of path:
// /employes/3 and /employes/4 are the same page with other data.
std::string forme(const std::string& chemin) {
  std::string r;
  for (std::size_t i = 0; i < chemin.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(chemin[i]))) {
      r += '#';
      while (i + 1 < chemin.size() && std::isdigit(static_cast<unsigned char>(chemin[i + 1]))) ++i;
    } else if (chemin[i] == '?') {
      break;
    } else {
      r += chemin[i];
    }
  }
  return r;
}

std::vector<std::string> liens_du_contenu(const std::string& h) {
  std::vector<std::string> r;
  auto fin_menu = h.find("</nav>");
  for (auto p = balise(h, "a", fin_menu == std::string::npos ? 0 : fin_menu); p != std::string::npos;
       p = balise(h, "a", p + 1)) {
    std::size_t f = 0;
    auto a = attributs(h, p, f);
    const std::string href = a["href"];
    if (href.size() > 1 && href[0] == '/' && href[1] != '/' && !a.count("download")) r.push_back(href);
  }
  return r;
}

// ---------------------------------------------------------------- the walk
// The values posted into each field in turn.
const std::vector<std::string>& valeurs_limites() {
  static const std::vector<std::string> v = {
      "", std::string(10000, 'x'), "-1", "0", "1e19", "nan", "inf", "0001-01-01", "9999-12-31", "987654321"};
  return v;
}

// Forms left out of the walk, with the reason.
bool hors_parcours(const FormulaireLu& f) {
  static const char* const exclues[] = {
      "/logout",                // ends the session the walk runs in
      "/deconnexion",           // the same
      "/sauvegardes",           // a restore replaces the database under the walk; a backup copies it whole
      "/changer-mot-de-passe",  // a new password would end the walk's own sign-in
  };
  for (auto e : exclues)
    if (f.action.find(e) != std::string::npos) return true;
  return false;
}

// The danger messages a page shows.
std::vector<std::string> messages_danger(const std::string& h) {
  std::vector<std::string> r;
  const std::string marque = "class=\"message message-danger\"";
  for (auto p = h.find(marque); p != std::string::npos; p = h.find(marque, p + 1)) {
    auto debut = h.find('>', p);
    auto fin = h.find("</div>", debut);
    if (debut != std::string::npos && fin != std::string::npos)
      r.push_back(sans_entites(h.substr(debut + 1, fin - debut - 1)));
  }
  return r;
}

// Words of a library or a database, never of this application's messages ("stoi" alone, not
// inside "histoire"; "soci::", not "sociale").
bool texte_interne(const std::string& m) {
  static const char* const marques[] = {
      "invalid_argument", "out_of_range", "basic_string", "what()", "SQLITE", "sqlite3",
      "ERROR:",           "violates",     "syntax error", "soci::", "std::",  "constraint failed"};
  for (auto mq : marques)
    if (m.find(mq) != std::string::npos) return true;
  static const char* const mots[] = {"stod", "stoi", "stol", "stoll", "stoul"};
  for (auto mot : mots) {
    const std::string w = mot;
    for (auto p = m.find(w); p != std::string::npos; p = m.find(w, p + 1)) {
      const bool avant = p == 0 || !std::isalpha(static_cast<unsigned char>(m[p - 1]));
      const bool apres =
          p + w.size() >= m.size() || !std::isalpha(static_cast<unsigned char>(m[p + w.size()]));
      if (avant && apres) return true;
    }
  }
  return false;
}

std::string encoder(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// ---------------------------------------------------------------- stored values in their domain
// Columns that hold what the walk sent, legitimately: none so far.
const std::set<std::string>& hors_domaine_admis() {
  static const std::set<std::string> s = {};
  return s;
}

std::vector<std::string> valeurs_hors_domaine(db::Base& base) {
  std::vector<std::string> r;
  db::Session s(base);
  auto existantes = db::tables_existantes(s);
  for (const db::Table* t : tables_du_modele()) {
    if (std::find(existantes.begin(), existantes.end(), t->nom) == existantes.end()) continue;
    for (const auto& c : t->colonnes) {
      const std::string cle = t->nom + "." + c.nom;
      if (hors_domaine_admis().count(cle)) continue;
      const auto g = c.decl.genre;
      const bool texte_borne = (g == db::Genre::texte) && c.decl.longueur > 0;
      if (!(g == db::Genre::date || g == db::Genre::flottant || g == db::Genre::montant || texte_borne))
        continue;
      for (auto& ligne : s.lignes("SELECT \"" + std::string(c.nom) + "\" FROM \"" + t->nom + "\" WHERE \"" +
                                  std::string(c.nom) + "\" IS NOT NULL")) {
        const std::string v = ligne[0].en_texte();
        bool bon = true;
        if (g == db::Genre::date) {
          int annee = 0;
          std::from_chars(v.data(), v.data() + std::min<std::size_t>(v.size(), 4), annee);
          bon = v.size() >= 10 && annee >= ANNEE_MIN_SAISIE && annee <= ANNEE_MAX_SAISIE;
        } else if (g == db::Genre::flottant) {
          const double x = ligne[0].en_reel();
          bon = std::isfinite(x) && std::fabs(x) <= MONTANT_MAX_SAISIE;
        } else if (g == db::Genre::montant) {
          char* fin = nullptr;
          const double x = std::strtod(v.c_str(), &fin);
          bon = std::isfinite(x) && std::fabs(x) <= MONTANT_MAX_SAISIE;
        } else {
          bon = nombre_caracteres(v) <= static_cast<std::size_t>(c.decl.longueur);
        }
        if (!bon) r.push_back(cle + " = " + v.substr(0, 40));
      }
    }
  }
  return r;
}

// ---------------------------------------------------------------- one server per role
class ParcoursFormulaires : public ::testing::TestWithParam<std::tuple<Base, std::string>> {};

TEST_P(ParcoursFormulaires, ChaqueChampAuxLimitesSansErreurNiValeurHorsDomaine) {
  const auto [base, role] = GetParam();
  if (base == Base::postgres && !postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
  Serveur serveur(OptionsServeur{.base = base});
  serveur.charger_cle();
  std::int64_t employe = 0;
  {
    db::Session s(serveur.base());
    Employee e;
    e.matricule = "PARCOURS-1";
    e.prenom_nom = "Parcours Formulaires";
    e.date_embauche = Date{std::chrono::year{2020}, std::chrono::month{1}, std::chrono::day{1}};
    s.insert(e);
    s.commit();
    employe = e.id;
  }
  serveur.creer_compte("parcours", role, "motdepasse-parcours-2026", false, employe);
  Client client(serveur);
  ASSERT_EQ(client.connecter("parcours", "motdepasse-parcours-2026").status, 302);
  auto accueil = client.suivre(client.get("/"));
  ASSERT_EQ(accueil.status, 200);
  const auto pages = menu(accueil.body);
  ASSERT_FALSE(pages.empty()) << "the menu of " << role;

  std::set<std::string> vus;
  std::vector<std::string> erreurs;
  int envois = 0;
  // The menu's pages, then the pages they link to, each shape of path once.
  std::vector<std::string> a_voir = pages;
  std::set<std::string> formes;
  for (auto& p : pages) formes.insert(forme(p));
  for (std::size_t i = 0; i < a_voir.size(); ++i) {
    const std::string page = a_voir[i];
    if (hors_parcours(FormulaireLu{"get", page, {}})) continue;
    auto r = client.get(page);
    if (r.status >= 500) erreurs.push_back("GET " + page + " -> " + std::to_string(r.status));
    if (r.status != 200 || r.header("Content-Type").find("text/html") == std::string::npos) continue;
    if (i < pages.size())
      for (auto& l : liens_du_contenu(r.body))
        if (formes.insert(forme(l)).second) a_voir.push_back(l);
    for (const auto& f : formulaires(r.body, page)) {
      if (hors_parcours(f) || !vus.insert(f.signature()).second) continue;
      for (std::size_t k = 0; k < f.champs.size(); ++k) {
        if (f.champs[k].nom == "csrf_token") continue;
        for (const auto& v : valeurs_limites()) {
          std::vector<std::pair<std::string, std::string>> champs;
          for (std::size_t j = 0; j < f.champs.size(); ++j)
            champs.emplace_back(f.champs[j].nom, j == k ? v : f.champs[j].valeur);
          Reponse rep;
          if (f.methode == "post") {
            rep = client.post(f.action, champs);
          } else {
            std::string q;
            for (auto& [n, x] : champs)
              if (n != "csrf_token") q += (q.empty() ? "" : "&") + encoder(n) + "=" + encoder(x);
            rep = client.get(f.action + (f.action.find('?') == std::string::npos ? "?" : "&") + q);
          }
          ++envois;
          // A refusal speaks to the person: no library or database text leaks into its message.
          const auto montree = rep.status == 302 && !rep.location().empty() && rep.location()[0] == '/'
                                   ? client.get(rep.location())
                                   : rep;
          for (const auto& m : messages_danger(montree.body))
            if (texte_interne(m))
              erreurs.push_back(f.methode + " " + f.action + " " + f.champs[k].nom + "=" + v.substr(0, 12) +
                                " says \"" + m.substr(0, 120) + "\"");
          if (rep.status >= 500 || rep.status == 0)
            erreurs.push_back(f.methode + " " + f.action + " " + f.champs[k].nom + "=" + v.substr(0, 12) +
                              " -> " + std::to_string(rep.status));
        }
      }
      // Still up, and still signed in for the next form.
      ASSERT_EQ(client.get(page).status, 200) << "after " << f.signature();
    }
  }
  EXPECT_TRUE(erreurs.empty()) << role << ":\n" << joindre(erreurs, "\n");
  auto hors = valeurs_hors_domaine(serveur.base());
  EXPECT_TRUE(hors.empty()) << role << ", values outside their column's domain:\n" << joindre(hors, "\n");
  std::cout << role << ": " << a_voir.size() << " page(s), " << vus.size() << " form(s), " << envois
            << " request(s)\n";
}

std::vector<std::string> roles() {
  return ROLES();
}

INSTANTIATE_TEST_SUITE_P(Roles, ParcoursFormulaires,
                         ::testing::Combine(::testing::Values(Base::sqlite, Base::postgres),
                                            ::testing::ValuesIn(roles())),
                         [](const auto& i) {
                           return nom_base(std::get<0>(i.param)) + "_" + std::get<1>(i.param);
                         });

}  // namespace solvenar::test::parcours_formulaires
