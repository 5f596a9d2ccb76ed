// The reference lists end to end, on SQLite and PostgreSQL: the ribbon and its
// sections, each creation kind with its refusals, the changes, the shared
// delete rule and its guards, and the funding hierarchy with its period trace.
#include <gtest/gtest.h>

#include "approvals/workflow_records.h"
#include "core/audit.h"
#include "employes_test.h"
#include "funding/financement_records.h"
#include "labour_law/chiffres_legaux.h"
#include "leave/conges_timesheet_records.h"
#include "missions/missions_records.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Looks for a literal fragment in the raw body, so the quotes and spacing of an attribute in the
// argument must match the markup exactly.
bool balise_liste(const Reponse& r, const std::string& texte) {
  return r.body.find(texte) != std::string::npos;
}
// The message that follows an accepted creation. Refusals also check that it is absent, since a
// refused form redirects to the same section and the redirect alone would not tell the two apart.
const std::string SUCCES = "Liste mise à jour.";

// Drives the pages through the administrator's HTTP client and looks at the tables through short
// sessions on the same base, so a check compares what the page says with what the server has
// committed. Names and codes are made distinct with u() or the process id, because most checks
// find their row by name or code.
class Listes : public ServeurParBase<Listes> {
 protected:
  // Posts a creation form; returns the section page it leads to.
  Reponse creer(const Champs& champs, int section) {
    admin->get("/listes");
    auto r = admin->post("/listes", champs);
    // Holds for refusals too: they come back to their section like a success. The failure text
    // prints the value of the first field, so champs must not be empty and the kind must come
    // first in it.
    EXPECT_EQ(r.location(), "/listes?section=" + std::to_string(section)) << champs.front().second;
    // The outcome message is read from the page after the redirect, not from the response to the
    // POST.
    return admin->get(r.location());
  }
  // Posts a change or delete entry; returns the page after the redirect.
  Reponse action(const std::string& chemin, const Champs& champs = {}) {
    admin->get("/listes");
    auto r = admin->post(chemin, champs);
    // Changes and deletions return to the bare list with no section, refused or not. A request
    // expected to end in 404 does not redirect, so the tests send it with admin->post directly.
    EXPECT_EQ(r.location(), "/listes") << chemin;
    return admin->get("/listes");
  }
  // Opens a new session for each read, so the row reflects the request just made and not an object
  // loaded earlier. No order is given to first(), so the condition should single out one row. An
  // empty result means no match; a caller that dereferences the result at once needs the row to
  // exist.
  template <class T>
  std::optional<T> ligne(const std::string& where, std::vector<db::Param> p) {
    db::Session s(serveur->base());
    return s.query<T>().where(where, p).first();
  }
  // Counts the matching rows. It is used to show that a refusal wrote nothing, or that a repeated
  // entry did not add a second row.
  template <class T>
  long long compter(const std::string& where, std::vector<db::Param> p) {
    db::Session s(serveur->base());
    return s.query<T>().where(where, p).count();
  }
  // The second argument depends on the action: the name for a department, the code for a funder,
  // the ISO date for a holiday, the row id for a changed rate. It must be the stored form of the
  // value, after trimming or upper-casing.
  long long audits(const std::string& action, const std::string& entite_id) {
    return compter<AuditLog>("action = ? AND entite_id = ?", {action, entite_id});
  }
  // Inserts an employee straight into the table, without going through a page. The staff number is
  // the first 20 bytes of the name, so two names must differ within those bytes to give different
  // numbers.
  std::int64_t employe(const std::string& nom, std::function<void(Employee&)> f) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = nom.substr(0, 20);
    e.prenom_nom = nom;
    e.date_embauche = Date{std::chrono::year(2024) / 1 / 1};
    // Runs after the defaults and before the insert, so the caller can replace any of them.
    f(e);
    s.insert(e);
    // Without the commit the server, which works in its own sessions, would not see the employee.
    s.commit();
    return e.id;
  }
  std::string u(const std::string& base) { return unique(base); }
};

// A missing, out-of-range or non-numeric section is not an error: the page answers 200 with the
// ribbon and no section open. The entry for 14 shows that the ribbon still runs up to its last
// section.
TEST_P(Listes, RubanEtSections) {
  for (const char* q : {"", "?section=0", "?section=15", "?section=abc", "?section=-1"}) {
    auto r = admin->get(std::string("/listes") + q);
    ASSERT_EQ(r.status, 200) << q;
    // The fragment stops before the number, so it would match the container of whichever section
    // was open.
    EXPECT_FALSE(balise_liste(r, "id=\"section-")) << q << ": the ribbon alone";
    EXPECT_TRUE(balise_liste(r, "data-section=\"14\"")) << q;
  }
  for (int n = 1; n <= 14; ++n) {
    auto r = admin->get("/listes?section=" + std::to_string(n));
    ASSERT_EQ(r.status, 200) << n;
    // The closing quote is part of the search: without it, section 1 would also be found in the
    // markup of sections 10 to 14.
    EXPECT_TRUE(balise_liste(r, "id=\"section-" + std::to_string(n) + "\"")) << n;
    // Checks the next section, wrapping at the end: 13 gives 14, and 14 gives 14 % 14 + 1 = 1.
    EXPECT_FALSE(balise_liste(r, "id=\"section-" + std::to_string(n % 14 + 1) + "\""))
        << n << ": one section only";
  }
  // These two keys must not be offered in the pay item section.
  auto r10 = admin->get("/listes?section=10");
  EXPECT_FALSE(balise_liste(r10, "data-rubrique=\"indemnite_transport\""));
  EXPECT_FALSE(balise_liste(r10, "data-rubrique=\"indemnite_caisse\""));
  Client lecteur = connecte("lecture_seule");
  // The read-only role is sent back to the home page and gets no list at all, not even the ribbon.
  EXPECT_EQ(lecteur.get("/listes").location(), "/");
}

TEST_P(Listes, CreationsParNomEtMessages) {
  std::string nom = u("Logistique");
  auto page = creer({{"kind", "departement"}, {"nom", "  " + nom + "  "}}, 1);
  EXPECT_TRUE(contient(page, SUCCES));
  // The name was posted with two spaces on either side; finding the audit row under the bare name
  // shows that it is trimmed before being recorded.
  EXPECT_EQ(audits("creation_departement", nom), 1);
  // An exact duplicate or a blank name writes nothing and says why, without the success.
  page = creer({{"kind", "departement"}, {"nom", nom}}, 1);
  EXPECT_TRUE(contient(page, "« " + nom + " » existe déjà dans la liste : rien n'a été ajouté."));
  EXPECT_FALSE(contient(page, SUCCES));
  page = creer({{"kind", "centre_cout"}, {"nom", "  "}}, 4);
  EXPECT_TRUE(contient(page, "Champ obligatoire non renseigné : Nom. Rien n'a été ajouté."));
  EXPECT_FALSE(contient(page, SUCCES));
  // Departments compare by exact name, unlike banks below, where the same change of case is
  // refused.
  page = creer({{"kind", "departement"}, {"nom", majuscules(nom)}}, 1);
  EXPECT_TRUE(contient(page, SUCCES)) << "a name differing in case is added";
  // One character over the limit of 60.
  page = creer({{"kind", "nationalite"}, {"nom", std::string(61, 'x')}}, 5);
  EXPECT_TRUE(contient(page, "Nom : 60 caractères au plus."));
  EXPECT_FALSE(contient(page, SUCCES));
  // Posted directly because an unknown kind has no section to return to, while creer expects one
  // in the redirect.
  auto r = admin->post("/listes", {{"kind", "inconnu"}});
  EXPECT_EQ(r.location(), "/listes");

  // Banks compare by normalised name: case, accents, hyphens.
  std::string banque = u("Banque Sahélienne");
  creer({{"kind", "banque"}, {"nom", banque}}, 2);
  // Recovers what u() appended, by cutting off the known prefix. size() and substr both count
  // bytes, so the accented letter in the prefix does not shift the cut.
  const std::string suffixe = banque.substr(std::string("Banque Sahélienne").size());
  // The first variant changes the case alone; the second drops the accent and puts a hyphen in
  // place of the space. Both keep the suffix, so they can only collide with the bank just created.
  for (const std::string& variante : {majuscules(banque), "Banque-Sahelienne" + suffixe}) {
    page = creer({{"kind", "banque"}, {"nom", variante}}, 2);
    // The refusal quotes the name as typed and then the stored one, so the user can see which
    // entry it collided with.
    EXPECT_TRUE(contient(page, "« " + variante + " » correspond déjà à la banque « " + banque +
                                   " » (casse/accents différents) — non ajoutée en double."))
        << variante;
    EXPECT_FALSE(contient(page, SUCCES)) << "a refusal shows its own message alone";
    EXPECT_FALSE(ligne<Bank>("nom = ?", {variante}));
  }

  // Holidays, leave types, mission funders, currencies.
  page = creer({{"kind", "jour_ferie"}, {"libelle", "Fête"}, {"date", "25/12/2031"}}, 12);
  // The day-first form is refused; the entries below use the ISO form.
  EXPECT_TRUE(contient(page, "Date de jour férié invalide."));
  // A date cannot carry a unique suffix as a name does, so each database run takes its own day.
  std::string jour = GetParam() == Base::sqlite ? "2031-07-14" : "2031-07-15";
  creer({{"kind", "jour_ferie"}, {"libelle", "Fête"}, {"date", jour}, {"recurrent_annuel", "1"}}, 12);
  page = creer({{"kind", "jour_ferie"}, {"libelle", "Autre"}, {"date", jour}}, 12);
  // The second entry has another label and is not recurring, yet it is refused: the date alone
  // decides. The audit count of 1 below confirms that it left no trace.
  EXPECT_TRUE(contient(page, "Un jour férié existe déjà à cette date."));
  EXPECT_EQ(audits("creation_jour_ferie", jour), 1);
  // At most five characters: a process id of 123456 gives T3456.
  std::string code = "T" + std::to_string(::getpid() % 10000);
  creer({{"kind", "type_conge"},
         {"code", " " + minuscules(code) + " "},
         {"libelle", "Test"},
         {"remunere", "1"}},
        11);
  auto type = ligne<LeaveType>("code = ?", {code});
  ASSERT_TRUE(type) << "code upper-cased";
  EXPECT_TRUE(type->remunere);
  // The policy with no category is the default one, created together with the leave type.
  EXPECT_EQ(compter<LeavePolicy>("leave_type_id = ? AND categorie IS NULL", {type->id}), 1)
      << "with its default policy";
  page = creer({{"kind", "type_conge"}, {"code", code}, {"libelle", "Encore"}}, 11);
  EXPECT_TRUE(contient(page, "Un type de congé porte déjà ce code."));
  // The same code serves again for a funder and a currency, because each kind checks for
  // duplicates in its own table. The blank name is stored as null, not as an empty string.
  creer({{"kind", "funder"}, {"code", minuscules(code)}, {"nom", ""}}, 13);
  auto f = ligne<Funder>("code = ?", {code});
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->nom);
  page = creer({{"kind", "funder"}, {"code", code}}, 13);
  EXPECT_TRUE(contient(page, "Un bailleur porte déjà ce code."));
  creer({{"kind", "devise"},
         {"code", minuscules(code)},
         {"libelle", "Test"},
         {"symbole", ""},
         {"sens_taux", "autre"}},
        14);
  auto c = ligne<Currency>("code = ?", {code});
  ASSERT_TRUE(c);
  // A blank symbol falls back to the code, in its upper-cased form.
  EXPECT_EQ(c->symbole, code);
  // The form sent "autre", which is not a known direction; it falls back to multiplication instead
  // of being refused.
  EXPECT_EQ(c->sens_taux, "multiplication");
  // Changing the direction of an existing currency goes through the creation form under its own
  // kind, not through a /modifier address.
  creer({{"kind", "devise_sens_taux"}, {"currency_id", std::to_string(c->id)}, {"sens_taux", "division"}},
        14);
  EXPECT_EQ(ligne<Currency>("id = ?", {c->id})->sens_taux, "division");
}

TEST_P(Listes, TauxMensuelsControles) {
  std::string code = "R" + std::to_string(::getpid() % 10000);
  creer({{"kind", "devise"}, {"code", code}, {"libelle", "Devise de taux"}, {"sens_taux", "division"}}, 14);
  std::string id = std::to_string(ligne<Currency>("code = ?", {code})->id);
  struct Cas {
    std::string devise, annee, mois, taux;
  };
  // Each row spoils one field: months just outside 1 to 12, a zero, negative or non-numeric rate,
  // a year in letters, an unknown currency and a non-numeric currency id. All of them get the same
  // message, so the failure text prints the month, rate and currency to identify the row.
  for (auto& k : std::vector<Cas>{{id, "2026", "13", "655"},
                                  {id, "2026", "0", "655"},
                                  {id, "2026", "5", "0"},
                                  {id, "2026", "5", "-1"},
                                  {id, "2026", "5", "abc"},
                                  {id, "deux", "5", "655"},
                                  {"999999", "2026", "5", "655"},
                                  {"x", "2026", "5", "655"}}) {
    auto page = creer({{"kind", "taux_devise"},
                       {"currency_id", k.devise},
                       {"annee", k.annee},
                       {"mois", k.mois},
                       {"taux", k.taux}},
                      14);
    EXPECT_TRUE(contient(page, "Année, mois ou taux invalide."))
        << k.mois << " " << k.taux << " " << k.devise;
    EXPECT_FALSE(contient(page, SUCCES));
  }
  // Counted after the whole loop: none of the refused entries that named the real currency left a
  // rate behind.
  EXPECT_EQ(compter<CurrencyMonthlyRate>("currency_id = ?", {std::stoll(id)}), 0);
  creer({{"kind", "taux_devise"}, {"currency_id", id}, {"annee", "2026"}, {"mois", "5"}, {"taux", "655.957"}},
        14);
  // Same currency, year and month as the entry above, so it updates that row. The count of 1 below
  // excludes a second row hidden behind the one read.
  creer({{"kind", "taux_devise"}, {"currency_id", id}, {"annee", "2026"}, {"mois", "5"}, {"taux", "656"}},
        14);
  auto t = ligne<CurrencyMonthlyRate>("currency_id = ?", {std::stoll(id)});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->taux, 656.0) << "a second rate of the month replaces the first";
  EXPECT_EQ(compter<CurrencyMonthlyRate>("currency_id = ?", {std::stoll(id)}), 1);
  // The creation is traced under currency, year and month, with the month unpadded (for currency
  // 12: 12-2026-5). The replacement is traced under the id of the rate row.
  EXPECT_EQ(audits("creation_taux_devise", id + "-2026-5"), 1);
  EXPECT_EQ(audits("maj_taux_devise", std::to_string(t->id)), 1);
  // The monthly rate holds its currency.
  auto page = action("/listes/devise/" + id + "/supprimer");
  EXPECT_TRUE(contient(
      page, "Impossible de supprimer « " + code + " » : encore référencé par des taux mensuels de devise."));
  EXPECT_TRUE(ligne<Currency>("code = ?", {code}));
}

TEST_P(Listes, GrilleSalarialeToutOuRien) {
  std::string a = u("Cat A"), b = u("Cat B");
  creer({{"kind", "categorie"}, {"libelle", a}, {"salaire_base_mensuel", "100000"}}, 9);
  creer({{"kind", "categorie"},
         {"libelle", b},
         {"salaire_base_mensuel", "200000"},
         {"ind_speciale_1982", "1500,5"}},
        9);
  // Both rows are read once, here. Later checks use their ids, because the labels are about to be
  // exchanged.
  auto ga = *ligne<CategoryGrade>("libelle = ?", {a});
  auto gb = *ligne<CategoryGrade>("libelle = ?", {b});
  // Typed with a decimal comma, 1500,5, and stored as the number 1500.5.
  EXPECT_EQ(gb.ind_speciale_1982, 1500.5);
  // A new category goes to the end of the grid, one place after the last. This holds as long as
  // nothing else creates a category between the two entries.
  EXPECT_EQ(gb.ordre, ga.ordre + 1);
  auto page =
      creer({{"kind", "categorie"}, {"libelle", u("Cat C")}, {"salaire_base_mensuel", "beaucoup"}}, 9);
  EXPECT_TRUE(contient(page, "Salaire de base mensuel : un nombre est attendu."));

  // The final letter is lower case because the suffix is also used in the expected key, which is
  // lower-cased.
  std::string suffixe = std::to_string(::getpid() % 10000) + (GetParam() == Base::sqlite ? "l" : "p");
  creer({{"kind", "grade_colonne"}, {"libelle_colonne", "Prime de risque " + suffixe}}, 9);
  // The key is derived from the label by lower-casing it and turning spaces into underscores:
  // "Prime de risque 42l" gives prime_de_risque_42l.
  std::string cle = "prime_de_risque_" + suffixe;
  EXPECT_TRUE(ligne<GradeCustomColumn>("cle = ?", {cle}));
  // Hyphens and capitals reduce to the same key, so the label differs but the column is refused.
  page = creer({{"kind", "grade_colonne"}, {"libelle_colonne", "prime-de-RISQUE " + suffixe}}, 9);
  EXPECT_TRUE(contient(page, "Une colonne avec un nom équivalent existe déjà."));

  // Builds the form for the entire grid, with one set of fields for each category in the table.
  // The map names just the fields a case wants to change, keyed by field name and row id. The
  // others are filled so that they change nothing: the current label, a blank salary, and the
  // current value of the extra column.
  auto grille = [&](std::map<std::string, std::string> champs) {
    Champs c;
    db::Session s(serveur->base());
    for (auto& g : s.query<CategoryGrade>().all()) {
      std::string id = std::to_string(g.id);
      c.emplace_back("libelle_" + id, champs.count("libelle_" + id) ? champs["libelle_" + id] : g.libelle);
      c.emplace_back("salaire_base_mensuel_" + id,
                     champs.count("salaire_base_mensuel_" + id) ? champs["salaire_base_mensuel_" + id] : "");
      c.emplace_back("col_" + cle + "_" + id, champs.count("col_" + cle + "_" + id)
                                                  ? champs["col_" + cle + "_" + id]
                                                  : g.valeur_colonne(cle).value_or(""));
    }
    return action("/listes/categories/enregistrer-tout", c);
  };
  std::string ia = std::to_string(ga.id), ib = std::to_string(gb.id);
  // Two labels exchanged, an extra value set, a blank label and a blank amount kept.
  page = grille({{"libelle_" + ia, b},
                 {"libelle_" + ib, a},
                 {"col_" + cle + "_" + ia, " 5 000 "},
                 {"salaire_base_mensuel_" + ia, "110000"}});
  EXPECT_TRUE(contient(page, "Grille de salaire enregistrée ("));
  // The exchange is accepted although each new label is still held by the other row when the form
  // arrives, so uniqueness has to be judged on the grid as submitted, not row by row against the
  // table.
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {ga.id})->libelle, b);
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {gb.id})->libelle, a);
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {ga.id})->salaire_base_mensuel, 110000.0);
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {gb.id})->salaire_base_mensuel, 200000.0) << "blank keeps";
  // The extra column holds text: the outer spaces are trimmed, but the inner one stays and the
  // value is not turned into a number.
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {ga.id})->valeur_colonne(cle), "5 000");
  grille({{"libelle_" + ia, ""}, {"col_" + cle + "_" + ia, ""}});
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {ga.id})->libelle, b) << "a blank label keeps the label";
  EXPECT_FALSE(ligne<CategoryGrade>("id = ?", {ga.id})->valeur_colonne(cle))
      << "an emptied value leaves the object";
  // Searches the stored text itself: the key must be gone, not merely left there with an empty
  // value.
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {ga.id})->colonnes_supplementaires.find(cle), std::string::npos);

  // After the exchange the first row holds b and the second holds a, so giving a to the first
  // makes a duplicate. The amount of 999 sent for the second row is valid in itself and must be
  // dropped along with the rest; the last check of this test covers it.
  page = grille({{"libelle_" + ia, a}, {"salaire_base_mensuel_" + ib, "999"}});
  EXPECT_TRUE(contient(page, "Libellé en double dans la grille : « " + a +
                                 " ». Chaque catégorie doit avoir un libellé unique."));
  page = grille({{"salaire_base_mensuel_" + ia, "12a"}, {"libelle_" + ib, u("Nouveau")}});
  // The message names the category by the label it holds now, which is b since the exchange.
  EXPECT_TRUE(contient(page, "Montant invalide pour la catégorie « " + b + " »."));
  // The new label for the second row was valid, but the bad amount on the first refuses the whole
  // form.
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {gb.id})->libelle, a) << "nothing stored";
  EXPECT_EQ(ligne<CategoryGrade>("id = ?", {gb.id})->salaire_base_mensuel, 200000.0);
}

TEST_P(Listes, RenommageDeDepartement) {
  std::string ancien = u("Finances"), nouveau = u("Finance et comptabilité");
  creer({{"kind", "departement"}, {"nom", ancien}}, 1);
  auto d = *ligne<Department>("nom = ?", {ancien});
  std::string url = "/listes/departement/" + std::to_string(d.id) + "/modifier";
  // Employees hold the department by its name, not by an id, so a rename has to rewrite their rows
  // too. One active and one inactive employee show that both are covered.
  auto actif = employe(u("Actif"), [&](Employee& e) { e.departement = ancien; });
  auto inactif = employe(u("Parti"), [&](Employee& e) {
    e.departement = ancien;
    e.actif = false;
  });
  auto page = action(url, {{"nom", ancien}});
  EXPECT_FALSE(balise_liste(page, "message-")) << "the same name: no message";
  page = action(url, {{"nom", " "}});
  EXPECT_TRUE(contient(page, "Le nom du département ne peut pas être vide."));
  page = action(url, {{"nom", nouveau}});
  EXPECT_TRUE(contient(page, "Département renommé : « " + ancien + " » → « " + nouveau + " »."));
  EXPECT_EQ(ligne<Employee>("id = ?", {actif})->departement, nouveau);
  EXPECT_EQ(ligne<Employee>("id = ?", {inactif})->departement, nouveau) << "inactive employees follow";
  // The trace joins the old and new names with an arrow and is cut at 40 characters, not bytes,
  // which matters with accented names.
  EXPECT_EQ(audits("renommage_departement", tronquer_caracteres(ancien + " -> " + nouveau, 40)), 1)
      << "the entity id, cut to its column";
  EXPECT_EQ(admin->post("/listes/departement/99999999/modifier", {{"nom", "x"}}).status, 404);

  // A closed payslip of a current member blocks the rename.
  {
    db::Session s(serveur->base());
    PayrollPeriod p;
    p.date_debut = Date{std::chrono::year(2019) / 1 / 1};
    p.date_fin = Date{std::chrono::year(2019) / 1 / 31};
    p.statut = "cloture";
    // The insert comes first because it fills in p.id, which the payslip line needs.
    s.insert(p);
    PayrollLine l;
    l.period_id = p.id;
    // The block goes by who is in the department now. This employee was hired in 2024 and was
    // moved to the new name by the rename above, yet a closed payslip from 2019 is enough.
    l.employee_id = actif;
    s.insert(l);
    s.commit();
  }
  page = action(url, {{"nom", ancien}});
  EXPECT_TRUE(
      contient(page, "Impossible de renommer « " + nouveau +
                         " » : des bulletins déjà clôturés référencent ce "
                         "département. Le renommage est bloqué pour préserver l'historique archivé."));
  EXPECT_EQ(ligne<Department>("id = ?", {d.id})->nom, nouveau);
}

TEST_P(Listes, CodesBanque) {
  std::string nom = u("Banque des codes");
  creer({{"kind", "banque"}, {"nom", nom}}, 2);
  auto b = *ligne<Bank>("nom = ?", {nom});
  std::string url = "/listes/banque/" + std::to_string(b.id) + "/modifier";
  struct Cas {
    std::string saisi;
    std::optional<std::string> stocke;  // none: refused, the previous code kept
  };
  // The accepted shapes are five digits, or a letter, four digits and a letter, with single spaces
  // allowed between the parts. Input is trimmed and upper-cased first, so " d 0045 c " is stored
  // as "D 0045 C". Refused are four or six digits, two leading letters and a double space.
  for (auto& k : std::vector<Cas>{{"01601", "01601"},
                                  {"D0045C", "D0045C"},
                                  {"D 0045 C", "D 0045 C"},
                                  {" d 0045 c ", "D 0045 C"},
                                  {"0160", {}},
                                  {"016011", {}},
                                  {"DD0045C", {}},
                                  {"D  0045 C", {}}}) {
    // Read before the request, so that a refusal can be shown to leave the code as it was. For the
    // refused rows, which come last, that is "D 0045 C".
    auto avant = ligne<Bank>("id = ?", {b.id})->code;
    auto page = action(url, {{"code", k.saisi}});
    if (k.stocke) {
      EXPECT_EQ(ligne<Bank>("id = ?", {b.id})->code, k.stocke) << k.saisi;
      EXPECT_TRUE(contient(page, "Code banque de « " + nom + " » mis à jour.")) << k.saisi;
    } else {
      EXPECT_EQ(ligne<Bank>("id = ?", {b.id})->code, avant) << k.saisi;
      EXPECT_TRUE(contient(page, "Code banque invalide pour « " + nom + " »")) << k.saisi;
    }
  }
  action(url, {{"code", ""}});
  EXPECT_FALSE(ligne<Bank>("id = ?", {b.id})->code) << "empty clears";
  // Four accepted codes plus the clearing. The fourth code stores the same value as the third and
  // is still traced; the four refusals are not.
  EXPECT_EQ(audits("modification_banque", nom), 5);
}

TEST_P(Listes, SuppressionsEtLeursGardes) {
  // Names held by employees with stray spaces or another case still block.
  std::string banque = u("Banque gardée"), operateur = u("Opérateur gardé"), centre = u("Centre gardé"),
              nation = u("Nation gardée");
  creer({{"kind", "banque"}, {"nom", banque}}, 2);
  creer({{"kind", "operateur_mobile_money"}, {"nom", operateur}}, 3);
  creer({{"kind", "centre_cout"}, {"nom", centre}}, 4);
  creer({{"kind", "nationalite"}, {"nom", nation}}, 5);
  // One employee holds all four names, each altered differently: upper case with trailing spaces,
  // one trailing space, a leading space, and a tab. The guards must therefore normalise the text
  // before comparing.
  std::int64_t e = employe(u("Gardien"), [&](Employee& x) {
    x.nom_banque = majuscules(banque) + "  ";
    x.operateur_mobile_money = operateur + " ";
    x.centre_cout = " " + centre;
    x.nationalite = nation + "\t";
  });
  struct Cas {
    std::string url;
    std::string nom;
  };
  // The addresses are built while all the rows exist. The first is used again later, once to
  // delete the bank and once after it has gone.
  const std::vector<Cas> cas = {
      {"/listes/banque/" + std::to_string(ligne<Bank>("nom = ?", {banque})->id) + "/supprimer", banque},
      {"/listes/operateur-mobile-money/" +
           std::to_string(ligne<MobileMoneyOperator>("nom = ?", {operateur})->id) + "/supprimer",
       operateur},
      {"/listes/centre-cout/" + std::to_string(ligne<CostCenter>("nom = ?", {centre})->id) + "/supprimer",
       centre},
      {"/listes/nationalite/" + std::to_string(ligne<Nationality>("nom = ?", {nation})->id) + "/supprimer",
       nation},
  };
  for (auto& k : cas) {
    auto page = action(k.url);
    EXPECT_TRUE(
        contient(page, "Impossible de supprimer « " + k.nom + " » : au moins un employé y est rattaché."))
        << k.url;
  }
  EXPECT_TRUE(ligne<Bank>("nom = ?", {banque}));
  {
    db::Session s(serveur->base());
    // Removing the employee lifts the guard, so the same bank address that was refused above now
    // succeeds.
    s.execute("DELETE FROM employees WHERE id = ?", {e});
    s.commit();
  }
  auto page = action(cas[0].url);
  EXPECT_TRUE(contient(page, "Banque « " + banque + " » supprimé(e)."));
  EXPECT_FALSE(ligne<Bank>("nom = ?", {banque}));
  EXPECT_EQ(audits("suppression_banque", banque), 1);
  // The row no longer exists, so the answer is 404 with no redirect, and action cannot be used.
  EXPECT_EQ(admin->post(cas[0].url).status, 404);

  // An engine pay item never goes; a free one held by a recurring line stays too.
  auto moteur = ligne<RubriquePaieConfig>("cle = ?", {std::string(RUBRIQUES_SYSTEME_DEFAUT[0].cle)});
  // Needs the default engine items to be present in the database; their first key stands for the
  // rest.
  ASSERT_TRUE(moteur);
  page = action("/listes/rubrique/" + std::to_string(moteur->id) + "/supprimer");
  EXPECT_TRUE(contient(
      page, "« " + moteur->libelle +
                " » est une rubrique structurelle du moteur de calcul : elle ne peut pas être supprimée."));
  std::string libelle = u("Prime de test");
  creer({{"kind", "rubrique_ajout"},
         {"libelle_rubrique", libelle},
         {"deductible_its", "oui"},
         {"caractere_remboursement_rubrique", "non"}},
        10);
  auto r = *ligne<RubriquePaieConfig>("libelle = ?", {libelle});
  EXPECT_TRUE(r.deductible_its);
  // The field was not sent at all, which counts as no.
  EXPECT_FALSE(r.deductible_inps_amo);
  EXPECT_FALSE(r.caractere_remboursement);
  EXPECT_FALSE(r.systeme);
  // An identical label and one differing in case are both refused, but with different messages:
  // the first says the label is taken, the second that an equivalent item exists.
  page = creer({{"kind", "rubrique_ajout"}, {"libelle_rubrique", libelle}}, 10);
  EXPECT_TRUE(contient(page, "Une rubrique porte déjà ce libellé."));
  page = creer({{"kind", "rubrique_ajout"}, {"libelle_rubrique", majuscules(libelle)}}, 10);
  EXPECT_TRUE(contient(page, "Une rubrique équivalente existe déjà."));
  // Swaps the two flags, so the check would fail if either field were ignored or read in place of
  // the other.
  page = action("/listes/rubrique/" + std::to_string(r.id) + "/modifier",
                {{"deductible_inps_amo", "oui"}, {"deductible_its", "non"}});
  EXPECT_TRUE(contient(page, "Déductibilité de « " + libelle + " » mise à jour."));
  EXPECT_TRUE(ligne<RubriquePaieConfig>("id = ?", {r.id})->deductible_inps_amo);
  EXPECT_FALSE(ligne<RubriquePaieConfig>("id = ?", {r.id})->deductible_its);
  std::int64_t porteur = employe(u("Porteur"), [](Employee&) {});
  {
    db::Session s(serveur->base());
    // The recurring line refers to the item by id, which is what blocks its deletion; the label is
    // a copy.
    LigneBulletinRecurrente l;
    l.employee_id = porteur;
    l.rubrique_id = r.id;
    l.libelle = libelle;
    l.montant = 1000.0;
    s.insert(l);
    s.commit();
  }
  page = action("/listes/rubrique/" + std::to_string(r.id) + "/supprimer");
  EXPECT_TRUE(contient(page, "Impossible de supprimer « " + libelle +
                                 " » : encore référencé par des lignes récurrentes de bulletin."));
  EXPECT_TRUE(ligne<RubriquePaieConfig>("id = ?", {r.id}));

  // A leave type goes with its default policy, not while a leave request uses it.
  std::string code = "S" + std::to_string(::getpid() % 10000);
  // The S prefix keeps this code apart from the T code that another test builds from the same
  // process id.
  creer({{"kind", "type_conge"}, {"code", code}, {"libelle", "A supprimer"}}, 11);
  auto type = *ligne<LeaveType>("code = ?", {code});
  // The monthly accrual 2,5 is valid, but the cap is not a number, so the form is refused with a
  // message naming the faulty field.
  page = action(
      "/listes/type-conge/" + std::to_string(type.id) + "/modifier",
      {{"libelle", ""}, {"actif", "1"}, {"jours_acquis_par_mois", "2,5"}, {"plafond_report_jours", "x"}});
  EXPECT_TRUE(contient(page, "Plafond de report (jours) : un nombre est attendu."));
  page =
      action("/listes/type-conge/" + std::to_string(type.id) + "/modifier",
             {{"libelle", ""}, {"actif", "1"}, {"jours_acquis_par_mois", "2,5"}, {"duree_fixe_jours", "3"}});
  // The label was sent blank, and the message still shows the old one: blank keeps it.
  EXPECT_TRUE(contient(page, "Type de congé « A supprimer » mis à jour."));
  auto pol = ligne<LeavePolicy>("leave_type_id = ? AND categorie IS NULL", {type.id});
  EXPECT_EQ(pol->jours_acquis_par_mois, 2.5);
  EXPECT_EQ(pol->duree_fixe_jours, 3.0);
  // The cap was left out of the accepted form and stays null, which also shows that the earlier
  // "x" left nothing behind.
  EXPECT_FALSE(pol->plafond_report_jours);
  page = action("/listes/type-conge/" + std::to_string(type.id) + "/supprimer");
  EXPECT_TRUE(contient(page, "Type de congé « A supprimer » supprimé(e)."));
  // Counts the policies of every category, not just the default one, so no row may stay attached
  // to the deleted type.
  EXPECT_EQ(compter<LeavePolicy>("leave_type_id = ?", {type.id}), 0);

  // A holiday always goes; the organisation's currency never.
  std::string jour = GetParam() == Base::sqlite ? "2032-01-02" : "2032-01-03";
  creer({{"kind", "jour_ferie"}, {"libelle", "Pont"}, {"date", jour}}, 12);
  // The tick box was not sent, so the holiday is stored as not recurring; the condition relies on
  // that.
  auto h = *ligne<Holiday>("libelle = ? AND recurrent_annuel = ?", {std::string("Pont"), false});
  page = action("/listes/jour-ferie/" + std::to_string(h.id) + "/supprimer");
  EXPECT_TRUE(contient(page, "Jour férié « Pont » supprimé(e)."));
  auto fcfa = *ligne<Currency>("code = ?", {std::string("FCFA")});
  {
    db::Session s(serveur->base());
    Organisation o = Organisation::get(s);
    // One reference from the organisation is enough to hold the currency. Here it is the second
    // conversion currency, and the message covers the payroll currency as well.
    o.devise_conversion_2_id = fcfa.id;
    s.update(o);
    s.commit();
  }
  page = action("/listes/devise/" + std::to_string(fcfa.id) + "/supprimer");
  EXPECT_TRUE(contient(page,
                       "Impossible de supprimer « FCFA » : utilisée comme devise de tenue de la paie ou de "
                       "conversion de l'organisation."));
}

// The type names sit one level off the screen: TimesheetProject is the funder (section 6),
// TimesheetProjectCode the project (section 7) and TimesheetBudgetLine the budget line, shown as
// DRL (section 8). The test builds the chain from the top, then takes it apart from the bottom,
// because each level is held by the one below.
TEST_P(Listes, HierarchieDeFinancement) {
  // The final letter is upper case because codes are stored upper-cased and the rows are looked up
  // by this exact text.
  std::string s6 = "F" + std::to_string(::getpid() % 10000) + (GetParam() == Base::sqlite ? "L" : "P");
  auto page = creer({{"kind", "projet_code_timesheet"}, {"funder_id", ""}, {"code", ""}, {"nom", ""}}, 7);
  EXPECT_TRUE(contient(page, "Sélectionnez le bailleur auquel rattacher ce projet."));
  creer({{"kind", "projet_timesheet"}, {"code", minuscules(s6)}, {"nom", "Bailleur test"}}, 6);
  auto f = *ligne<TimesheetProject>("code = ?", {s6});
  EXPECT_EQ(audits("creation_projet_timesheet", s6), 1);
  std::string fid = std::to_string(f.id);
  // An inactive funder takes no new project.
  action("/listes/projet-timesheet/" + fid + "/modifier", {{"code", s6}, {"nom", ""}});
  // The form above left out the tick box, and a missing box means inactive. A change that should
  // keep the funder active has to send actif again.
  EXPECT_FALSE(ligne<TimesheetProject>("id = ?", {f.id})->actif);
  page = creer(
      {{"kind", "projet_code_timesheet"}, {"funder_id", fid}, {"code", s6 + "-P"}, {"nom", "Projet"}}, 7);
  EXPECT_TRUE(contient(page, "Ce bailleur est désactivé — impossible d'y rattacher un nouveau projet."));
  action("/listes/projet-timesheet/" + fid + "/modifier", {{"code", s6}, {"nom", ""}, {"actif", "1"}});

  page = creer({{"kind", "projet_code_timesheet"},
                {"funder_id", fid},
                {"code", s6 + "-P"},
                {"nom", "Projet"},
                {"date_debut", "2026-01-01"},
                {"date_fin", "31/12/2027"}},
               7);
  EXPECT_TRUE(contient(page, "Date de fin : format de date attendu AAAA-MM-JJ."));
  // One badly written date refuses the project as a whole, so the same code is free for the entry
  // that follows.
  EXPECT_FALSE(ligne<TimesheetProjectCode>("code = ?", {s6 + "-P"}));
  creer({{"kind", "projet_code_timesheet"},
         {"funder_id", fid},
         {"code", s6 + "-P"},
         {"nom", "Projet"},
         {"date_debut", "2026-01-01"},
         {"date_fin", "2027-12-31"}},
        7);
  auto p = *ligne<TimesheetProjectCode>("code = ?", {s6 + "-P"});
  EXPECT_EQ(p.etat_administratif, "ACTIF");
  // A project is traced at creation under the funder's code and its own, joined by a slash; its
  // later traces use its own code alone.
  EXPECT_EQ(audits("creation_projet_code_timesheet", s6 + "/" + s6 + "-P"), 1);
  std::string pid = std::to_string(p.id);
  std::string url = "/listes/projet-code-timesheet/" + pid + "/modifier";
  // The fields common to the changes below; avec lays the case's own fields over them. The dates
  // and the tick box repeat the stored state because the server compares them with it: a different
  // date is a change of period, and an empty box a suspension. The blank code keeps the present
  // one.
  Champs base = {{"funder_id", fid},
                 {"code", ""},
                 {"date_debut", "2026-01-01"},
                 {"date_fin", "2027-12-31"},
                 {"actif", "1"}};
  // Only the name: no reason needed, no period trace.
  action(url, avec(base, {{"nom", "Projet renommé"}}));
  EXPECT_EQ(ligne<TimesheetProjectCode>("id = ?", {p.id})->nom, "Projet renommé");
  EXPECT_EQ(audits("maj_periode_projet", s6 + "-P"), 0);
  // A new period without a reason is refused whole, the name typed with it too.
  page = action(url, avec(base, {{"nom", "Jamais"}, {"date_fin", "2028-06-30"}}));
  EXPECT_TRUE(contient(page, "Indiquez le motif de la modification de la période du projet."));
  EXPECT_EQ(ligne<TimesheetProjectCode>("id = ?", {p.id})->nom, "Projet renommé");
  // The same new end date as in the refused form, now with its reason and the reference of the
  // amendment.
  page = action(
      url,
      avec(base, {{"date_fin", "2028-06-30"}, {"motif_etat", "Avenant 2"}, {"reference_avenant", "AV-2"}}));
  EXPECT_TRUE(contient(page, "Projet « " + s6 + "-P » mis à jour."));
  auto q = *ligne<TimesheetProjectCode>("id = ?", {p.id});
  EXPECT_EQ(date_iso(*q.date_fin), "2028-06-30");
  EXPECT_EQ(q.reference_avenant, "AV-2");
  auto trace =
      ligne<AuditLog>("action = ? AND entite_id = ?", {std::string("maj_periode_projet"), s6 + "-P"});
  ASSERT_TRUE(trace);
  // rfind with position 0 tests for a prefix. The trace must open with the end date, so the
  // unchanged start date is not listed ahead of it.
  EXPECT_EQ(trace->details.value_or("").rfind("date_fin : 2027-12-31 -> 2028-06-30 | statut : ", 0), 0u)
      << *trace->details;
  EXPECT_NE(trace->details->find("| motif : Avenant 2"), std::string::npos);
  // Emptying both bounds keeps the dates, silently.
  action(url, avec(base, {{"date_debut", ""}, {"date_fin", ""}}));
  // No reason was sent with the blank dates, so they do not count as a change of period, and the
  // end date set by the amendment remains.
  EXPECT_EQ(date_iso(*ligne<TimesheetProjectCode>("id = ?", {p.id})->date_fin), "2028-06-30");
  // Unticking suspends with the default reason.
  action(url, avec(base, {{"date_fin", "2028-06-30"}, {"actif", ""}}));
  // The form had to restate 2028-06-30: the common fields still carry 2027-12-31, which would have
  // been a change of period.
  q = *ligne<TimesheetProjectCode>("id = ?", {p.id});
  EXPECT_EQ(q.etat_administratif, "SUSPENDU");
  EXPECT_FALSE(q.actif);
  EXPECT_EQ(q.motif_etat, "Modification depuis l'écran Listes");

  // State entry: a reason is required; closing then reopening.
  std::string etat = "/listes/projet-code-timesheet/" + pid + "/etat";
  page = action(etat, {{"etat", "cloture"}, {"motif_etat", ""}});
  EXPECT_EQ(ligne<TimesheetProjectCode>("id = ?", {p.id})->etat_administratif, "SUSPENDU");
  // The state is accepted in lower case and stored in capitals. The project goes from suspended to
  // closed without being active in between.
  page = action(etat, {{"etat", "cloture"}, {"motif_etat", "Fin du financement"}});
  EXPECT_EQ(ligne<TimesheetProjectCode>("id = ?", {p.id})->etat_administratif, "CLOTURE");
  // Ticking the box on the general form does not reopen a closed project, whereas the state entry
  // below does.
  action(url, avec(base, {{"date_fin", "2028-06-30"}, {"actif", "1"}}));
  EXPECT_EQ(ligne<TimesheetProjectCode>("id = ?", {p.id})->etat_administratif, "CLOTURE")
      << "closed stays closed";
  action(etat, {{"etat", "ACTIF"}, {"motif_etat", "Réouverture"}});
  EXPECT_EQ(ligne<TimesheetProjectCode>("id = ?", {p.id})->etat_administratif, "ACTIF");

  // Budget lines: created without ceiling; the project and funder cannot go while they hold.
  page = creer({{"kind", "ligne_budgetaire_timesheet"}, {"project_id", ""}}, 8);
  EXPECT_TRUE(contient(page, "Sélectionnez le projet auquel rattacher cette DRL."));
  creer({{"kind", "ligne_budgetaire_timesheet"}, {"project_id", pid}, {"code", s6 + "-D"}, {"nom", "DRL"}},
        8);
  auto l = *ligne<TimesheetBudgetLine>("code = ?", {s6 + "-D"});
  // No ceiling was sent, and it is stored as null, which keeps "no ceiling" distinct from a
  // ceiling of zero.
  EXPECT_FALSE(l.plafond_annuel);
  // The guards are tried from the top: the project holds the funder, and the budget line holds the
  // project. Once the line is gone, the approval rule is the one thing left holding the project.
  page = action("/listes/projet-timesheet/" + fid + "/supprimer");
  EXPECT_TRUE(contient(
      page, "Impossible de supprimer « " + s6 + " » : des projets y sont rattachés. Supprimez-les d'abord."));
  page = action("/listes/projet-code-timesheet/" + pid + "/supprimer");
  EXPECT_TRUE(contient(
      page, "Impossible de supprimer « " + s6 + "-P » : des DRL y sont rattachées. Supprimez-les d'abord."));
  page = action("/listes/ligne-budgetaire/" + std::to_string(l.id) + "/supprimer");
  EXPECT_TRUE(contient(page, "DRL « " + s6 + "-D » supprimé(e)."));
  // An approval rule naming the project holds it too (PostgreSQL would refuse the row's removal).
  std::int64_t regle = 0;
  {
    db::Session s(serveur->base());
    WorkflowApprovalRule r;
    r.document_type = "activite";
    r.project_id = p.id;
    s.insert(r);
    s.commit();
    // Kept outside the block so that the rule can be removed by id once the refusal has been
    // checked.
    regle = r.id;
  }
  page = action("/listes/projet-code-timesheet/" + pid + "/supprimer");
  EXPECT_TRUE(contient(
      page, "Impossible de supprimer « " + s6 + "-P » : encore référencé par des règles d'approbation."));
  EXPECT_TRUE(ligne<TimesheetProjectCode>("id = ?", {p.id}));
  {
    db::Session s(serveur->base());
    s.execute("DELETE FROM workflow_approval_rules WHERE id = ?", {regle});
    s.commit();
  }
  page = action("/listes/projet-code-timesheet/" + pid + "/supprimer");
  EXPECT_TRUE(contient(page, "Projet « " + s6 + "-P » supprimé(e)."));
  EXPECT_EQ(audits("suppression_projet_code_timesheet", s6 + "-P"), 1);
  // The state entry also answers 404 for a deleted project, so it is posted directly.
  EXPECT_EQ(admin->post("/listes/projet-code-timesheet/" + pid + "/etat", {{"etat", "ACTIF"}}).status, 404);
}

// Runs every test of the suite once on each database, with the database name as the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Bases, Listes, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
