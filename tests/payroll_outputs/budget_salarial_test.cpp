// The salary budget's services on both databases: duplication and history,
// positions from staff, the projections and everything built on them (grid,
// synthesis, dashboard, alerts, export), and the import and template workbooks.
#include "payroll_outputs/budget_salarial.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "funding/financement_records.h"
#include "lecture_xlsx.h"
#include "payroll/entrees_paie.h"
#include "rh_paie_base.h"

using namespace solvenar;
using namespace solvenar::test;

namespace budget_salarial_test {

// Returns the source text unchanged, so the tests can compare messages with the French wording
// written in the services.
const Traduire francais = [](std::string_view t) { return std::string(t); };

// The helpers insert through the caller's session and never commit; each test decides when its
// data is committed. Every TEST_P below runs once per database dialect.
class BudgetSalarial : public BaseRhPaie {
 protected:
  // The insert fills in the id on the object, which is why the returned copy can be used at once
  // as the parent of positions and hypotheses.
  BudgetSalarialVersion version(db::Session& s, const std::string& nom, Date debut = j(2027, 1, 1),
                                int duree = 2) {
    BudgetSalarialVersion v;
    v.nom = nom;
    v.date_debut = debut;
    v.duree_annees = duree;
    v.cree_le = maintenant_utc();
    s.insert(v);
    return v;
  }
  // The position is vacant with a planned hiring date equal to its start, so it raises no alert
  // about a missing date. Tests that need something else change the returned object and call
  // update.
  BudgetPosteLigne poste(db::Session& s, const BudgetSalarialVersion& v, const std::string& titre,
                         double base, Date debut = j(2027, 1, 1)) {
    BudgetPosteLigne p;
    p.version_id = v.id;
    p.intitule_poste = titre;
    p.salaire_base_mensuel = base;
    p.date_debut_ligne = debut;
    p.statut_poste = "vacant";
    p.date_recrutement_prevue = debut;
    s.insert(p);
    return p;
  }
  // Nothing here checks that a year adds up to 100 %, which lets the alert tests store incomplete
  // splits on purpose.
  BudgetAllocationLigne allocation(db::Session& s, const BudgetPosteLigne& p, int annee, double pct,
                                   std::optional<std::int64_t> bailleur = {},
                                   std::optional<std::int64_t> projet = {}) {
    BudgetAllocationLigne a;
    a.poste_ligne_id = p.id;
    a.annee_index = annee;
    a.pourcentage = pct;
    a.funder_id = bailleur;
    a.project_id = projet;
    s.insert(a);
    return a;
  }
  // Funders are TimesheetProject rows and projects are TimesheetProjectCode rows. An allocation
  // takes the first id as funder_id and the second as project_id, so the two helpers must not be
  // swapped.
  std::int64_t bailleur(db::Session& s, const std::string& code) {
    TimesheetProject f;
    f.code = code;
    f.nom = "Bailleur " + code;
    s.insert(f);
    return f.id;
  }
  std::int64_t projet(db::Session& s, const std::string& code, std::optional<Date> fin = {}) {
    TimesheetProjectCode p;
    p.code = code;
    p.nom = "Projet " + code;
    p.date_fin = fin;
    s.insert(p);
    return p.id;
  }
  // Deletes each key before inserting it, so a test can call this again to change the rates
  // without leaving two rows for one key.
  void taux(db::Session& s, double inps, double amo, double tl, double cfe) {
    for (auto [cle, valeur] : {std::pair{"taux_inps_patronal", inps}, std::pair{"taux_amo_patronal", amo},
                               std::pair{"taux_taxe_logement", tl}, std::pair{"taux_cfe", cfe}}) {
      s.execute("DELETE FROM company_config WHERE cle = ?", {cle});
      CompanyConfig c;
      c.cle = cle;
      c.valeur = valeur;
      s.insert(c);
    }
  }
  // Keeps order and repeats, because the alert test checks both the sequence and the two identical
  // inflation alerts.
  static std::vector<std::string> types(const std::vector<AlerteBudget>& a) {
    std::vector<std::string> r;
    for (auto& x : a) r.push_back(x.type);
    return r;
  }
};

TEST_P(BudgetSalarial, DuplicationProfondeSourceIntacteEtHistorique) {
  db::Session s(*base);
  // The source is archived, so the test can tell a copied status from a fresh one: the duplicate
  // has to come out as a draft while the source stays archived.
  auto source = version(s, "Budget 2027");
  source.statut = "archive";
  s.update(source);
  auto a = poste(s, source, "Comptable", 300000);
  auto b = poste(s, source, "Chauffeur", 100000);
  allocation(s, a, 1, 60);
  allocation(s, a, 1, 40);
  allocation(s, b, 2, 100);
  HypotheseAugmentation h;
  h.version_id = source.id;
  h.annee_index = 1;
  h.taux = 0.05;
  s.insert(h);

  // The empty type becomes "Draft" and the missing start date is taken from the source. The copy
  // points back to its source through version_precedente_id, the link that the history follows.
  auto copie = dupliquer_version(s, source, "Budget 2027 V2", "", std::string("gel"), std::nullopt);
  s.commit();
  EXPECT_EQ(copie.statut, "brouillon");
  EXPECT_EQ(copie.type_version, "Draft");
  EXPECT_EQ(copie.version_precedente_id, source.id);
  EXPECT_EQ(copie.date_debut, source.date_debut);
  auto postes = s.query<BudgetPosteLigne>().where("version_id = ?", {copie.id}).order_by("id").all();
  ASSERT_EQ(postes.size(), 2u);
  EXPECT_EQ(postes[0].intitule_poste, "Comptable");
  // Allocations hang on positions, not on the version, so the copy has to attach them to the new
  // position ids. The counts of 2 and 1 show that each group followed its own position.
  EXPECT_EQ(s.query<BudgetAllocationLigne>().where("poste_ligne_id = ?", {postes[0].id}).count(), 2);
  EXPECT_EQ(s.query<BudgetAllocationLigne>().where("poste_ligne_id = ?", {postes[1].id}).count(), 1);
  EXPECT_EQ(s.query<HypotheseAugmentation>().where("version_id = ?", {copie.id}).count(), 1);
  // Changing the copy leaves the source alone.
  s.execute("DELETE FROM budget_allocation_lignes WHERE poste_ligne_id = ?", {postes[0].id});
  s.commit();
  EXPECT_EQ(s.query<BudgetAllocationLigne>().where("poste_ligne_id = ?", {a.id}).count(), 2);
  EXPECT_EQ(s.find<BudgetSalarialVersion>(source.id)->statut, "archive");

  auto petite = dupliquer_version(s, copie, "V3", "Forecast", std::nullopt, std::nullopt);
  auto soeur = dupliquer_version(s, copie, "V2 bis", "", std::nullopt, std::nullopt);
  s.commit();
  // The history goes from the oldest version to the one asked for. The sister version shares the
  // same parent but is not an ancestor of petite, so the chain is source, copie, petite.
  auto chaine = chaine_versions(s, petite);
  ASSERT_EQ(chaine.size(), 3u);
  EXPECT_EQ(chaine.front().id, source.id);
  EXPECT_EQ(chaine.back().id, petite.id);
  EXPECT_EQ(s.query<BudgetSalarialVersion>().where("version_precedente_id = ?", {copie.id}).count(), 2);
  (void)soeur;

  // A missing origin ends the walk; a loop does not hang it.
  s.execute("UPDATE budget_salarial_versions SET version_precedente_id = NULL WHERE id = ?", {source.id});
  s.execute("UPDATE budget_salarial_versions SET version_precedente_id = ? WHERE id = ?",
            {petite.id, source.id});
  s.commit();
  // The links now run petite, copie, source and back to petite. The walk has to stop when it meets
  // a version it has already seen, which leaves three entries.
  EXPECT_EQ(chaine_versions(s, *s.find<BudgetSalarialVersion>(petite.id)).size(), 3u);
}

TEST_P(BudgetSalarial, GenerationDepuisLesEmployesActifs) {
  db::Session s(*base);
  auto v = version(s, "Génération", j(2027, 1, 1), 1);
  auto ancien = nouvel_employe(s, "G-1", j(2020, 3, 1));
  ancien.fonction = "Comptable";
  ancien.departement = "Finance";
  ancien.salaire_base_mensuel = 300000.0;
  ancien.type_contrat = "CDD";
  s.update(ancien);
  auto recent = nouvel_employe(s, "G-2", j(2027, 4, 15));
  recent.salaire_base_mensuel = 200000.0;
  s.update(recent);
  auto parti = nouvel_employe(s, "G-3", j(2019, 1, 1));
  parti.date_fin_contrat = j(2026, 6, 30);
  s.update(parti);
  auto suspendu = nouvel_employe(s, "G-4");
  suspendu.suspendu = true;
  s.update(suspendu);
  auto inactif = nouvel_employe(s, "G-5");
  inactif.actif = false;
  s.update(inactif);
  s.commit();

  // The count is G-1, G-2 and G-3. The suspended and the inactive employee are left out, but G-3
  // still gets a position although the contract ended in 2026: activity is judged by the flags,
  // not by the contract dates.
  EXPECT_EQ(generer_postes_depuis_paie(s, v), 3);
  s.commit();
  auto postes = s.query<BudgetPosteLigne>().where("version_id = ?", {v.id}).order_by("id").all();
  ASSERT_EQ(postes.size(), 3u);
  // Looking positions up by employee keeps the checks independent of the order in which the
  // service created them.
  std::map<std::int64_t, BudgetPosteLigne> par_employe;
  for (auto& p : postes) par_employe[*p.employee_id] = p;
  EXPECT_EQ(par_employe[ancien.id].intitule_poste, "Comptable");
  // The line starts at the later of the budget start and the hiring date: 1 January 2027 for
  // someone hired in 2020, and 15 April 2027 for G-2, hired during the budget year.
  EXPECT_EQ(par_employe[ancien.id].date_debut_ligne, j(2027, 1, 1));
  EXPECT_EQ(par_employe[ancien.id].type_contrat, "CDD");
  EXPECT_DOUBLE_EQ(par_employe[ancien.id].salaire_base_mensuel, 300000);
  EXPECT_EQ(par_employe[recent.id].intitule_poste, "Employé G-2");  // no function: the name
  EXPECT_EQ(par_employe[recent.id].date_debut_ligne, j(2027, 4, 15));
  EXPECT_EQ(par_employe[parti.id].statut_poste, "occupe");

  // The contract that ended before the budget costs nothing.
  auto p = _projections_tous_postes(s, v);
  for (auto& pp : p.postes)
    if (pp.poste.employee_id == parti.id) { EXPECT_DOUBLE_EQ(pp.total, 0.0); }

  // Running the generation again adds nothing, because employees who already have a position in
  // this version are skipped. After G-6 is hired, a further run creates that single position.
  EXPECT_EQ(generer_postes_depuis_paie(s, v), 0);
  nouvel_employe(s, "G-6");
  s.commit();
  EXPECT_EQ(generer_postes_depuis_paie(s, v), 1);
}

// The grid, the synthesis, the dashboard and the export all come from one
// projection and agree on every total; the funder split follows the allocations.
TEST_P(BudgetSalarial, GrilleSyntheseTableauDeBordEtExportConcordent) {
  db::Session s(*base);
  taux(s, 0.164, 0.035, 0.01, 0.02);
  // Year 1 is July 2027 to June 2028, so dates in the first half of a civil year belong to the
  // budget year opened the summer before.
  auto v = version(s, "Concordance", j(2027, 7, 1), 3);
  auto e = nouvel_employe(s, "C-1", j(2018, 2, 1));
  e.solde_conges_jours = 12;
  s.update(e);
  auto a = poste(s, v, "Analyste", 400000);
  a.employee_id = e.id;
  a.statut_poste = "occupe";
  a.departement = "Finance";
  a.echelon = "B2";
  s.update(a);
  // The driver's contract runs from 16 March 2028 to 15 March 2029, so it touches years 1 and 2,
  // has a partial month at each end and costs no salary in year 3. With neither department nor
  // echelon, it fills the groups without a key.
  auto b = poste(s, v, "Chauffeur", 150000, j(2028, 3, 16));
  b.type_contrat = "CDD";
  b.date_fin_ligne = j(2029, 3, 15);
  s.update(b);
  // This title looks like a spreadsheet formula. It also sorts before the letters, so this
  // position comes first in the projection and in the export rows.
  auto c = poste(s, v, "=HYPERLINK(\"x\")", 200000);
  c.departement = "Finance";
  c.echelon = "B2";
  s.update(c);
  const auto fa = bailleur(s, "FA"), fb = bailleur(s, "FB");
  const auto pa = projet(s, "PA");
  // The analyst is split 60/40 in year 1 and paid wholly by FB in year 2. Year 3 has no allocation
  // on purpose, and neither do the other two positions.
  allocation(s, a, 1, 60, fa, pa);
  allocation(s, a, 1, 40, fb);
  allocation(s, a, 2, 100, fb);
  HypotheseAugmentation h;
  h.version_id = v.id;
  h.annee_index = 2;
  // The hypothesis dimension is called grade, while the position stores the value in echelon. The
  // 4 % therefore reaches the analyst and the first position, both B2.
  h.dimension = "grade";
  h.valeur_dimension = "B2";
  h.taux = 0.04;
  s.insert(h);
  s.commit();

  auto p = _projections_tous_postes(s, v);
  ASSERT_EQ(p.postes.size(), 3u);
  EXPECT_EQ(p.postes[0].poste.intitule_poste, "=HYPERLINK(\"x\")");  // by title
  double total_general = 0;
  std::vector<double> par_annee(3, 0.0);
  for (auto& pp : p.postes) {
    double mois = 0;
    for (auto& m : pp.mensuel) mois += m.cout_total;
    // Monthly costs are whole amounts, so adding them up is exact and the comparison can be
    // strict. The funder shares further down are percentages of totals and need a small tolerance
    // instead.
    EXPECT_DOUBLE_EQ(mois, pp.total) << pp.poste.intitule_poste;
    for (int i = 0; i < 3; ++i) par_annee[i] += pp.par_annee[i].total;
    total_general += pp.total;
  }
  const auto& analyste = p.postes[1];
  EXPECT_EQ(analyste.poste.intitule_poste, "Analyste");
  // Index 12 is July 2028, the first month of year 2. Year 1 has no hypothesis, so the raise
  // starts from the base salary and gives 416 000.
  EXPECT_DOUBLE_EQ(analyste.mensuel[12].salaire, r0(400000 * 1.04));       // year 2 by echelon
  // Leave alone is 12 x 400 000 / 30 = 160 000. The position itself began on 1 January 2027, less
  // than a year before July, so going above that amount needs the seniority and the leave balance
  // of the linked employee.
  EXPECT_GT(analyste.mensuel[0].provision_mouvement, 12 * 400000 / 30.0);  // retirement stock + leave

  auto d = tableau_de_bord(s, v, p, j(2027, 1, 1), francais);
  EXPECT_EQ(d.nb_postes, 3);
  // One position has an employee attached; the other two count as positions but not as staff.
  EXPECT_EQ(d.nb_salaries, 1);
  EXPECT_DOUBLE_EQ(d.cout_total, total_general);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(d.totaux_par_annee[i].total, par_annee[i]);
  std::map<std::optional<std::string>, double> bailleurs(d.cout_par_bailleur.begin(),
                                                         d.cout_par_bailleur.end());
  // Shares apply year by year, each percentage to the cost of its own year. The null project holds
  // just FB's parts, 0.4 of year 1 and all of year 2: costs with no allocation, such as year 3 or
  // the other two positions, enter neither split.
  const double y1 = analyste.par_annee[0].total, y2 = analyste.par_annee[1].total;
  EXPECT_NEAR(bailleurs["FA"], 0.6 * y1, 1e-6);
  EXPECT_NEAR(bailleurs["FB"], 0.4 * y1 + y2, 1e-6);
  std::map<std::optional<std::string>, double> projets(d.cout_par_projet.begin(), d.cout_par_projet.end());
  EXPECT_NEAR(projets["PA"], 0.6 * y1, 1e-6);
  EXPECT_NEAR(projets[std::nullopt], 0.4 * y1 + y2, 1e-6);
  std::map<std::optional<std::string>, double> deps(d.cout_par_departement.begin(),
                                                    d.cout_par_departement.end());
  // The driver has no department, so its cost sits under the null key. Leaving that group out
  // would make the split fall short of the general total.
  EXPECT_DOUBLE_EQ(deps["Finance"] + deps[std::nullopt], total_general);

  // Synthesis by echelon: the two B2 together, the position without one in its own group.
  auto syn = synthese_par_annee(p, 3, "grade");
  ASSERT_EQ(syn.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    double somme = 0;
    for (auto& [cle, x] : syn[i]) somme += x;
    EXPECT_DOUBLE_EQ(somme, par_annee[i]);
  }
  // B2 comes first because the positions are read in title order and the first two have that
  // echelon. The driver already costs something in year 1, from March 2028, which adds the group
  // without a key.
  ASSERT_EQ(syn[0].size(), 2u);
  EXPECT_EQ(syn[0][0].first, "B2");
  EXPECT_EQ(syn[0][1].first, std::nullopt);
  // An unknown dimension name falls back to the department instead of failing, while a supported
  // name is returned as it is.
  EXPECT_EQ(dimension_synthese("salaire"), "departement");
  EXPECT_EQ(dimension_synthese("localisation"), "localisation");

  // The export: four sheets, 8 + 15 + 1 columns, user text as text, the same totals.
  const auto octets = classeur_export_budget(s, v, p);
  auto f1 = lire_xlsx(octets, 1);
  EXPECT_EQ(f1.titre_feuille, "Projection pluriannuelle");
  EXPECT_EQ(f1.volet_fige, "A2");
  // There are 8 descriptive columns, then 5 for each of the 3 years, then the total: 24 columns,
  // so X is the last and Y must be empty. The blocks start at I, N and S, which is why year 2's
  // inflation is read in N.
  EXPECT_EQ(*f1.valeur("X1"), "Total 3 an(s)");
  EXPECT_FALSE(f1.valeur("Y1"));
  EXPECT_EQ(*f1.valeur("I1"), "Inflation Y1");
  // The title must be stored as a text cell with no formula, otherwise a spreadsheet program would
  // evaluate it when the file is opened.
  EXPECT_TRUE(f1.cellules["C2"].texte);
  EXPECT_FALSE(f1.cellules["C2"].formule);
  EXPECT_EQ(*f1.valeur("C2"), "=HYPERLINK(\"x\")");
  // Rows keep the projection order, so the analyst is on row 3, after the title that starts with
  // an equals sign.
  EXPECT_EQ(*f1.valeur("A3"), "C-1");
  EXPECT_EQ(*f1.valeur("E3"), "FA");  // year 1's largest share
  EXPECT_EQ(*f1.valeur("F3"), "PA");
  EXPECT_EQ(*f1.valeur("N3"), "0.04");  // inflation of year 2 for the B2 analyst
  double total_export = 0;
  // One row per position follows the header, so rows 2 to 4 hold the three totals, and their sum
  // must match the projection to the unit.
  for (int r = 2; r <= 4; ++r) total_export += std::stod(*f1.valeur("X" + std::to_string(r)));
  EXPECT_DOUBLE_EQ(total_export, total_general);
  auto f2 = lire_xlsx(octets, 2);
  EXPECT_EQ(f2.titre_feuille, "Allocations");
  EXPECT_EQ(*f2.valeur("F2"), "60");
  auto f3 = lire_xlsx(octets, 3);
  EXPECT_EQ(f3.titre_feuille, "Détail mensuel");
  EXPECT_EQ(*f3.valeur("C2"), "07/2027");
  double mensuel = 0;
  // Each position has a row for each of its 36 months, idle ones included: 108 rows after the
  // header, so the last is row 109.
  for (int r = 2; r <= 1 + 3 * 36; ++r) mensuel += std::stod(*f3.valeur("H" + std::to_string(r)));
  EXPECT_DOUBLE_EQ(mensuel, total_general);
  auto f4 = lire_xlsx(octets, 4);
  EXPECT_EQ(f4.titre_feuille, "Hypothèses");
  EXPECT_EQ(*f4.valeur("B2"), "Par grade (échelon)");
  // This sheet shows the rate as a percentage, 4, whereas the first sheet keeps the fraction 0.04
  // for the same hypothesis.
  EXPECT_EQ(*f4.valeur("D2"), "4");
}

TEST_P(BudgetSalarial, AlertesDansLeurOrdre) {
  db::Session s(*base);
  const Date aujourdhui = j(2027, 3, 1);
  // The last rate is stored as 0, which the alerts treat as not configured: a row that exists with
  // a zero value still leads to the missing charge alert.
  taux(s, 0.164, 0.035, 0.01, 0.0);
  auto vide = version(s, "Vide", j(2027, 1, 1), 2);
  s.commit();
  auto p0 = _projections_tous_postes(s, vide);
  auto d0 = tableau_de_bord(s, vide, p0, aujourdhui, francais);
  EXPECT_EQ(d0.cout_total, 0.0);
  ASSERT_EQ(d0.totaux_par_annee.size(), 2u);
  // An empty version still has its two budget years, so there is one inflation alert per year,
  // followed by a single alert naming the missing rates.
  EXPECT_EQ(types(d0.alertes),
            (std::vector<std::string>{"inflation_manquante", "inflation_manquante", "charge_manquante"}));
  EXPECT_EQ(d0.alertes[2].message, "Taux de charges patronales non paramétré(s) dans Paramètres : taux_cfe.");
  EXPECT_EQ(d0.alertes[0].message,
            "Aucune hypothèse d'augmentation définie pour l'année 1 (taux 0% appliqué par défaut).");

  taux(s, 0.164, 0.035, 0.01, 0.02);
  auto v = version(s, "Alertes", j(2027, 1, 1), 1);
  HypotheseAugmentation h;
  h.version_id = v.id;
  // Just the year is set. A hypothesis left at its default rate is enough to silence the inflation
  // alert, because the check is about its presence.
  h.annee_index = 1;
  s.insert(h);
  struct Cas {
    const char* titre;
    std::optional<Date> fin;
    std::vector<double> allocations;
    bool expire;
  };
  // From 1 March 2027, 30 May is 90 days away and triggers the expiry alert; 31 May is 91 days
  // away and does not. A contract that ended the day before raises nothing. 99.995 is within the
  // tolerance, 60 + 39.9 is not, and a position with no allocation at all gets no allocation
  // alert.
  const Cas cas[] = {
      {"Dans 90 jours", j(2027, 5, 30), {99.995}, false},
      {"Dans 91 jours", j(2027, 5, 31), {60, 39.9}, false},
      {"Hier", j(2027, 2, 28), {}, false},
      {"Projet fini", std::nullopt, {100}, true},
  };
  // This project ended a month before the reference date, and only the "Projet fini" case uses it.
  // Its allocation is a full 100 %, so the expiry is the one thing to report.
  const auto projet_fini = projet(s, "PF", j(2027, 2, 1));
  for (auto& c : cas) {
    auto p = poste(s, v, c.titre, 100000);
    p.date_fin_ligne = c.fin;
    s.update(p);
    for (double pct : c.allocations)
      allocation(s, p, 1, pct, std::nullopt, c.expire ? std::optional(projet_fini) : std::nullopt);
  }
  // The zero salary and the missing hiring date each raise their own alert, so this position
  // accounts for the last two messages.
  auto vacant = poste(s, v, "Vacant sans date", 0);
  vacant.date_recrutement_prevue.reset();
  s.update(vacant);
  s.commit();

  auto alertes = _calculer_alertes(s, v, get_config_rates(s), aujourdhui, francais);
  std::vector<std::string> textes;
  for (auto& a : alertes) textes.push_back(a.message);
  // Comparing the whole list checks wording, order and the absence of extra alerts in one go. All
  // four rates are configured now, so no charge alert appears.
  EXPECT_EQ(textes,
            (std::vector<std::string>{
                "Le contrat de « Dans 90 jours » arrive à expiration le 30/05/2027.",
                "Allocation de « Dans 91 jours » (année 1) = 99.9% (doit être 100%).",
                "Le projet « PF » alloué à « Projet fini » (année 1) est expiré depuis le 01/02/2027.",
                "Poste vacant « Vacant sans date » sans date de recrutement prévue.",
                "Salaire manquant pour « Vacant sans date ».",
            }));
  EXPECT_EQ(alertes[1].poste, "Dans 91 jours");
}

TEST_P(BudgetSalarial, ImportDesPostes) {
  db::Session s(*base);
  auto v = version(s, "Import", j(2027, 1, 1), 1);
  // This employee is inactive, and the import must still be able to link a position to the
  // matricule. The employee "123" below serves the row whose matricule is typed as a number.
  auto ancien = nouvel_employe(s, "I-OLD");
  ancien.actif = false;
  s.update(ancien);
  nouvel_employe(s, "123");
  s.commit();

  // The untouched template imports nothing.
  auto r0_ =
      _importer_postes_budget_depuis_excel(s, _construire_modele_import_postes_budget_xlsx(), v, francais);
  // The template carries an example row whose title begins with EXEMPLE. It has to be passed over
  // silently, neither created nor reported. The lower case variant on row 13 below gets the same
  // treatment.
  EXPECT_TRUE(r0_.crees.empty());
  EXPECT_TRUE(r0_.erreurs.empty());

  xlsx::Classeur c;
  xlsx::DescriptionStyle date;
  date.format_nombre = "dd/mm/yyyy";
  const auto st_date = c.style(date);
  auto& f = c.feuille("Postes");
  // The trailing numbers are sheet rows, the ones the messages quote. "500 000" with a blank and
  // "nan" both count as a missing salary, and a date written with points is refused, while
  // dd/mm/yyyy and ISO dates are read.
  const std::vector<std::vector<std::string>> lignes{
      {"", "", "Finance"},                                                          // 2: no title
      {"", "Date impossible", "", "", "", "", "", "", "31/02/2027", "", "100000"},  // 3
      {"", "Valide", "Finance", "CC1", "Cadre", "B2", "Bamako", "CDD", "15/01/2027", "31/12/2027", "250000.5",
       "300000", "10000", "5000", "charge_totale_annee_sortie"},                                         // 4
      {"", "ISO", "", "", "", "", "", "cdd", "2027-01-15", "n'importe", "100000", "", "", "", "autre"},  // 5
      {"", "Points", "", "", "", "", "", "", "15.01.2027", "", "100000"},                                // 6
      {"I-OLD", "Ancien", "", "", "", "", "", "", "01/02/2027", "", "100000"},                           // 7
      {"I-???", "Inconnu", "", "", "", "", "", "", "01/02/2027", "", "100000"},                          // 8
      {"", "Blanc", "", "", "", "", "", "", "01/02/2027", "", "500 000"},                                // 9
      {"", "Pas un nombre", "", "", "", "", "", "", "01/02/2027", "", "nan"},                            // 10
      {"", "Trop long", std::string(81, 'D'), "", "", "", "", "", "01/02/2027", "", "100000"},           // 11
      {},  // 12: empty, skipped
      {"", "exemple en minuscules", "", "", "", "", "", "", "01/02/2027", "", "100000"},  // 13
  };
  // Rows and columns are counted from 0 when writing, so entry 0 lands on sheet row 2, under the
  // header row. Empty strings are not written, which leaves those cells truly absent.
  for (std::size_t i = 0; i < lignes.size(); ++i)
    for (std::size_t k = 0; k < lignes[i].size(); ++k)
      if (!lignes[i][k].empty()) f.texte(static_cast<int>(i) + 1, static_cast<int>(k), lignes[i][k]);
  // 14: a date cell, a numeric matricule and a numeric salary.
  f.nombre(13, 0, 123);
  f.texte(13, 1, "Cellules typées");
  // Spreadsheet dates are stored as day counts: 46388 is 1 January 2027, and 14 more days give
  // 46402. The date style is what marks the number as a date.
  f.nombre(13, 8, 46402, st_date);  // 15/01/2027
  f.nombre(13, 10, 180000);
  // 15-18: the position form's domain, each row skipped with its reason.
  const std::vector<std::vector<std::string>> hors_domaine{
      {"", "Salaire énorme", "", "", "", "", "", "", "01/02/2027", "", "1e308"},
      {"", "Fin avant début", "", "", "", "", "", "", "01/02/2027", "31/01/2027", "100000"},
      {"", "An 9999", "", "", "", "", "", "", "9999-01-01", "", "100000"},
      {"", "Avantage négatif", "", "", "", "", "", "", "01/02/2027", "", "100000", "", "-5"},
  };
  // These entries go on from sheet row 15. Their cells can all be read; it is the value that falls
  // outside the accepted range, so the messages give the rule instead of calling the value
  // missing.
  for (std::size_t i = 0; i < hors_domaine.size(); ++i)
    for (std::size_t k = 0; k < hors_domaine[i].size(); ++k)
      if (!hors_domaine[i][k].empty()) f.texte(static_cast<int>(i) + 14, static_cast<int>(k), hors_domaine[i][k]);
  auto r = _importer_postes_budget_depuis_excel(s, c.octets(), v, francais);
  // Bad rows do not stop the import: the four good ones are created in sheet order, and the others
  // are listed with their reasons.
  EXPECT_EQ(r.crees, (std::vector<std::string>{"Valide", "ISO", "Ancien", "Cellules typées"}));
  // Only the contract type leads to a warning: "cdd" in lower case is not recognised and becomes
  // CDI. The unreadable end date and the unknown provision method on the same row are replaced by
  // their defaults without a message.
  EXPECT_EQ(r.avertissements,
            (std::vector<std::string>{
                "Ligne 5 (ISO) : type de contrat « cdd » non reconnu - CDI appliqué par défaut."}));
  EXPECT_EQ(r.erreurs, (std::vector<std::string>{
                           "Ligne 2 : intitulé du poste manquant - ligne ignorée.",
                           "Ligne 3 (Date impossible) : date de début manquante ou invalide - ligne ignorée.",
                           "Ligne 6 (Points) : date de début manquante ou invalide - ligne ignorée.",
                           "Ligne 8 (Inconnu) : matricule « I-??? » introuvable - ligne ignorée.",
                           "Ligne 9 (Blanc) : salaire de base manquant - ligne ignorée.",
                           "Ligne 10 (Pas un nombre) : salaire de base manquant - ligne ignorée.",
                           "Ligne 11 (Trop long) : Département : 80 caractères au plus. - ligne ignorée.",
                           "Ligne 15 (Salaire énorme) : Salaire de base mensuel : nombre entre 0 et "
                           "1000000000000000 attendu. - ligne ignorée.",
                           "Ligne 16 (Fin avant début) : Date de fin : la date ne peut pas précéder « Date "
                           "de début ». - ligne ignorée.",
                           "Ligne 17 (An 9999) : Date de début : date invalide (AAAA-MM-JJ, années 1900 à "
                           "2100). - ligne ignorée.",
                           "Ligne 18 (Avantage négatif) : Avantage en nature mensuel : nombre entre 0 et "
                           "1000000000000000 attendu. - ligne ignorée.",
                       }));
  s.commit();
  auto postes = s.query<BudgetPosteLigne>().where("version_id = ?", {v.id}).order_by("id").all();
  ASSERT_EQ(postes.size(), 4u);
  EXPECT_EQ(postes[0].type_contrat, "CDD");
  EXPECT_EQ(postes[0].date_fin_ligne, j(2027, 12, 31));
  // The half unit survives, so the import does not round salaries; rounding belongs to the
  // projection.
  EXPECT_DOUBLE_EQ(postes[0].salaire_base_mensuel, 250000.5);
  EXPECT_DOUBLE_EQ(postes[0].indemnite_responsabilite, 5000);
  EXPECT_EQ(postes[0].methode_provision, "charge_totale_annee_sortie");
  EXPECT_EQ(postes[0].localisation, "Bamako");
  // Without a matricule the position is vacant. With one it is occupied, as for I-OLD below, even
  // though that employee is inactive.
  EXPECT_EQ(postes[0].statut_poste, "vacant");
  EXPECT_EQ(postes[1].type_contrat, "CDI");
  EXPECT_EQ(postes[1].date_debut_ligne, j(2027, 1, 15));
  // The unreadable end date leaves the line open-ended rather than rejecting the row, unlike a bad
  // start date, which is mandatory.
  EXPECT_FALSE(postes[1].date_fin_ligne);
  EXPECT_EQ(postes[1].methode_provision, "progressive");
  EXPECT_EQ(postes[2].employee_id, ancien.id);
  EXPECT_EQ(postes[2].statut_poste, "occupe");
  EXPECT_TRUE(postes[3].employee_id.has_value());
  EXPECT_EQ(postes[3].date_debut_ligne, j(2027, 1, 15));

  // A file that is not a workbook throws, whereas a bad row is only reported. The second sample
  // begins with the zip signature, so it passes for an archive until its contents are read.
  for (const std::string& illisible : {std::string("pas un classeur"), std::string("PK\x03\x04 tronqué")})
    EXPECT_THROW(_importer_postes_budget_depuis_excel(s, illisible, v, francais), xlsx::ClasseurIllisible);
}

// Runs each fixture test on both databases, with the dialect used in the test name so that a
// failure shows which one is concerned.
INSTANTIATE_TEST_SUITE_P(Bases, BudgetSalarial,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

// Needs no database, hence a plain TEST outside the fixture. The template is written and then read
// back, so what is checked is the file a user would open.
TEST(BudgetSalarialClasseurs, ModeleRelu) {
  const auto octets = _construire_modele_import_postes_budget_xlsx();
  auto f = lire_xlsx(octets, 1);
  EXPECT_EQ(f.titre_feuille, "Postes budgétaires");
  EXPECT_FALSE(f.cachee);
  EXPECT_EQ(*f.valeur("A1"), "Matricule (optionnel — employé existant)");
  EXPECT_EQ(*f.valeur("O1"), "Méthode de provision (progressive/charge_totale_annee_sortie)");
  EXPECT_EQ(f.volet_fige, "A2");
  EXPECT_DOUBLE_EQ(f.hauteurs[1], 42);
  // The style comes back as one piece of text, so the checks look for the colours, the bold mark
  // and the wrapping in it without depending on their order.
  const auto entete = f.description_style(f.cellules["A1"].style);
  for (const char* attendu : {"1A2B4C", "FFFFFF", "<b/>", "C8CDD6", "wrapText=\"1\"", "center"})
    EXPECT_NE(entete.find(attendu), std::string::npos) << attendu << " in " << entete;
  const auto exemple = f.description_style(f.cellules["B2"].style);
  for (const char* attendu : {"FFF6DE", "8A6D00", "<i/>", "sz val=\"9\""})
    EXPECT_NE(exemple.find(attendu), std::string::npos) << attendu << " in " << exemple;
  EXPECT_EQ(*f.valeur("B2"), "EXEMPLE Chargé de programme (à supprimer)");
  // The example salary is stored as text, not as a number.
  EXPECT_TRUE(f.cellules["K2"].texte);
  EXPECT_EQ(*f.valeur("K2"), "500000");
  EXPECT_EQ(*f.valeur("I2"), "01/01/2027");
  const double largeurs[] = {22, 32, 18, 18, 16, 12, 18, 14, 16, 16, 18, 20, 20, 20, 26};
  // The stored width is the requested one plus 0.71, hence the offset. The widths read back are
  // numbered from 1 and the table from 0.
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(f.largeurs[i + 1], largeurs[i] + 0.71, 0.01) << i;
  ASSERT_EQ(f.validations.size(), 2u);
  // The drop-down lists start at row 3, below the example on row 2, and stop at row 1000. Blanks
  // are allowed, so these columns can be left empty.
  EXPECT_EQ(f.validations[0].cellules, "H3:H1000");
  EXPECT_EQ(f.validations[0].type, "list");
  EXPECT_TRUE(f.validations[0].vides_admis);
  // The choices live on a separate sheet and are referenced with absolute addresses, so each cell
  // in the range points to the same list. Renaming or reordering that sheet means updating these
  // references too.
  EXPECT_EQ(f.validations[0].source, "Listes!$A$2:$A$3");
  EXPECT_EQ(f.validations[1].cellules, "O3:O1000");
  EXPECT_EQ(f.validations[1].source, "Listes!$B$2:$B$3");

  auto listes = lire_xlsx(octets, 2);
  EXPECT_EQ(listes.titre_feuille, "Listes");
  EXPECT_TRUE(listes.cachee);
  EXPECT_EQ(*listes.valeur("A3"), "CDD");
  EXPECT_EQ(*listes.valeur("B3"), "charge_totale_annee_sortie");
  // The active sheet must be the positions and not the hidden list, since a reader that opens the
  // active sheet would otherwise find no positions.
  EXPECT_EQ(xlsx::lire_feuille_active(octets).titre, "Postes budgétaires");
}

TEST(BudgetSalarialClasseurs, NomDeFichierSur) {
  // A run of forbidden characters becomes a single underscore, while inner blanks are kept, as in
  // "A_B_ C". Outer blanks are trimmed, and a name with nothing left becomes "Budget" so that the
  // file name is never empty.
  const std::pair<const char*, const char*> cas[] = {
      {"A/B: C", "A_B_ C"}, {"Budget 2027 \"V2\"", "Budget 2027 _V2_"},
      {"/\\:*?\"<>|", "_"}, {"  ", "Budget"},
      {" x|y ", "x_y"},
  };
  for (auto& [nom, attendu] : cas) EXPECT_EQ(nom_sur_budget(nom), attendu) << nom;
}

}  // namespace budget_salarial_test
