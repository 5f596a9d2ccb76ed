// The start-up repairs on crafted older databases: each changes what still needs
// it, prints its line once, and finds nothing on the second run.
#include "startup/reparations.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "accounts/comptes_records.h"
#include "application.h"
#include "bases.h"
#include "core/db_schema.h"
#include "core/noyau_records.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/missions_records.h"
#include "payroll/paie_records.h"
#include "procurement/achats_records.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {
// Fixture run once per SQL dialect. Unlike a start in production, the test and the repairs share
// the single session s: a test inserts old-looking rows, commits, passes the repair to deux_fois()
// and reads the result back through the same session.
class Reparations : public ::testing::TestWithParam<Dialecte> {
 protected:
  void SetUp() override {
    test::cle_de_test();
    base = test::nouvelle_base(GetParam());
    // Returning here leaves s null, which is harmless because the test body is skipped too.
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    s = std::make_unique<db::Session>(*base);
    db::creer_tables_manquantes(*s, tables_du_modele());
  }
  // Runs a repair twice: the text of the first run, and nothing (printed or
  // committed) the second time.
  std::string deux_fois(void (*f)(db::Session&, std::ostream&)) {
    std::ostringstream premier, second;
    f(*s, premier);
    long long commits = s->nombre_commits();
    f(*s, second);
    EXPECT_EQ(second.str(), "") << "idempotent";
    EXPECT_EQ(s->nombre_commits(), commits) << "nothing changed, nothing committed";
    return premier.str();
  }
  // A column as an older database had it: added later, so nullable.
  void colonne_ajoutee_plus_tard(const std::string& table, const std::string& colonne,
                                 const std::string& type) {
    s->execute("ALTER TABLE " + table + " DROP COLUMN " + colonne);
    s->execute("ALTER TABLE " + table + " ADD COLUMN " + colonne + " " + type);
    s->commit();
  }
  // Inserts without committing; the caller commits once its whole data set is in place. The
  // returned copy carries the id that other records refer to.
  Employee employe(const std::string& matricule, const std::string& nom) {
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = nom;
    e.date_embauche = Date{2020y / January / 6d};
    s->insert(e);
    return e;
  }
  // Declared before s because members are destroyed in reverse order: the session must go before
  // the database it was opened on.
  std::unique_ptr<db::Base> base;
  std::unique_ptr<db::Session> s;
};
}  // namespace

TEST_P(Reparations, ReferenceLegaleDeLAjustementITS) {
  // Two versions of the same tax, inserted in this order, so the first has the lower id. If the
  // repair searched for any uncorrected version, its second run would pick up "Art. 7" and
  // deux_fois() would fail.
  for (const char* article : {"Art. 159", "Art. 7"}) {
    TaxRuleVersion v;
    v.type_taxe = "its_ajustement_daf";
    v.nom = "ancien";
    v.valeur = -0.02;
    v.statut = "en_vigueur";
    v.date_debut = Date{2008y / January / 1d};
    v.article = article;
    s->insert(v);
  }
  s->commit();
  EXPECT_EQ(deux_fois(_corriger_reference_legale_ajustement_its_existante),
            "[migration] TaxRuleVersion its_ajustement_daf : reference legale corrigee vers Art.12-A CGI\n");
  auto v = s->query<TaxRuleVersion>().order_by("id").all();
  EXPECT_EQ(v[0].article, "Art. 12-A");
  EXPECT_EQ(v[0].nom, "Ajustement taux effectif ITS -2% - Art.12-A CGI (Loi n2008-002)");
  // The correction rewrites the article and the name; the rate, status and start date must come
  // through unchanged.
  EXPECT_EQ(v[0].valeur, -0.02);
  EXPECT_EQ(v[0].statut, "en_vigueur");
  EXPECT_EQ(v[0].date_debut, (Date{2008y / January / 1d}));
  EXPECT_EQ(v[1].article, "Art. 7") << "only the first one is examined";
}

TEST_P(Reparations, BailleursDesMissions) {
  // Three situations matched by code: USAID has no funder yet and is created, UE exists under an
  // old name and is updated, and MANUEL has no project and must be left as it is.
  TimesheetProject a, b;
  a.code = "USAID";
  a.nom = "USAID Mali";
  b.code = "UE";
  b.nom = "Union européenne";
  b.actif = false;
  s->insert(a);
  s->insert(b);
  Funder ancien, manuel;
  ancien.code = "UE";
  ancien.nom = "UE (ancien nom)";
  manuel.code = "MANUEL";
  manuel.nom = "Créé à la main";
  s->insert(ancien);
  s->insert(manuel);
  s->commit();
  EXPECT_EQ(deux_fois(_synchroniser_bailleurs_missions_depuis_timesheet),
            "[migration] referentiel Funder (Missions - Bailleurs) synchronise depuis TimesheetProject\n");
  auto ue = s->query<Funder>().where("code = 'UE'").first();
  EXPECT_EQ(ue->nom, "Union européenne");
  // The inactive state is carried over along with the name.
  EXPECT_FALSE(ue->actif);
  EXPECT_EQ(s->query<Funder>().where("code = 'USAID'").first()->nom, "USAID Mali");
  EXPECT_EQ(s->query<Funder>().where("code = 'MANUEL'").first()->nom, "Créé à la main");
}

TEST_P(Reparations, ChampsValantNone) {
  Employee e = employe("M1", "Awa Traoré");
  e.email = "None";
  e.adresse = "None";
  // The comparison is exact: lower case "none" and " None" with a leading space are kept as real
  // text. That leaves email, adresse and numero_compte_bancaire, so the message counts 3 fields
  // although there is one employee.
  e.numero_inps = "none";
  e.numero_amo = " None";
  e.numero_compte_bancaire = "None";
  s->update(e);
  s->commit();
  EXPECT_EQ(deux_fois(_nettoyer_champs_none_litteral),
            "[migration] 3 champ(s) valant la chaine litterale \"None\" corrige(s)\n");
  auto lu = s->find<Employee>(e.id);
  EXPECT_FALSE(lu->email.valeur());
  EXPECT_FALSE(lu->adresse);
  EXPECT_FALSE(lu->numero_compte_bancaire.valeur());
  EXPECT_EQ(lu->numero_inps.texte(), "none");
  EXPECT_EQ(lu->numero_amo.texte(), " None");
}

// One line per case, rebuilt from its own amounts: the allowances only on a
// monthly line, the grade it was computed with, and nothing of the employee's
// current record for a closed line.
TEST_P(Reparations, MontantExonereDesAnciennesLignes) {
  Employee e = employe("M2", "Ousmane Diarra");
  e.categorie = "B2";
  e.indemnite_responsabilite = 60000.0;
  s->update(e);
  // This employee is deleted further down, to leave a pay line whose employee no longer exists.
  Employee parti = employe("M4", "Parti Entretemps");
  // The two grades have different allowances, 1000 for A1 against 5000 + 2500 for B2, so a total
  // shows which grade the repair used.
  for (auto [libelle, speciale, solidarite] : {std::tuple{"A1", 1000.0, 0.0}, {"B2", 5000.0, 2500.0}}) {
    CategoryGrade g;
    g.libelle = libelle;
    g.salaire_base_mensuel = 100000;
    g.ind_speciale_1982 = speciale;
    g.ind_solidarite_1991 = solidarite;
    s->insert(g);
  }
  // The configuration today: the exceptional bonus made tax-free, the family
  // allowance left to its default (out of the ITS base), overtime taxed.
  auto rubrique = [&](const char* cle, bool its) {
    RubriquePaieConfig r;
    r.cle = cle;
    r.libelle = cle;
    // Here true keeps the item in the taxed base and false exempts it, as the calls below use it.
    r.deductible_its = its;
    s->insert(r);
    return r.id;
  };
  rubrique("prime_exceptionnelle", false);
  rubrique("heures_supplementaires", true);
  auto exoneree = rubrique("ind_rep", false);
  auto imposable = rubrique("prime_outil_pneu", true);
  auto periode = [&](Date debut, const char* statut, const char* type) {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = debut;
    p.statut = statut;
    p.type_periode = type;
    s->insert(p);
    return p.id;
  };
  // Employee e has at most one line in each period, which is why there are two open and two closed
  // monthly ones. The keys are the names the cases use.
  std::map<std::string, std::int64_t> periodes = {
      {"ouverte", periode(Date{2026y / November / 1d}, "brouillon", "mensuelle")},
      {"close", periode(Date{2026y / October / 1d}, "cloture", "mensuelle")},
      {"speciale", periode(Date{2026y / December / 24d}, "brouillon", "speciale")},
      {"ouverte2", periode(Date{2026y / September / 1d}, "brouillon", "mensuelle")},
      {"close2", periode(Date{2026y / August / 1d}, "cloture", "mensuelle")},
  };
  // One pay line and the exempt amount expected for it. In the first case transport 30000 counts
  // up to the 20000 ceiling, then 5000 for caisse, 7500 for today's grade B2 and 60000 for
  // responsibility: 92500. The closed line with A1 gives 20000 + 5000 + 1000 = 26000, and without
  // a recorded grade nothing is added to the 20000.
  struct Cas {
    const char* nom;
    const char* periode;
    std::optional<std::string> categorie_snap;
    // On the special period transport, caisse, allocation and heures are all filled in yet must
    // not count, leaving 15000 + 7000 = 22000. The case with everything free or ending adds up to
    // 133500, where the 8000 of taxed overtime is missing on purpose.
    double transport, caisse, allocation, prime, heures, fin_de_contrat;
    bool avec_libres;
    std::optional<double> attendu;  // none: the line stays without an amount
    bool employe_supprime = false;
  };
  // Base salary 200000, seniority 0: the allowance ceiling is 20000. Free lines:
  // 7000 on a tax-free item, 3000 on a taxed one, 900 without item.
  const std::vector<Cas> cas = {
      {"ouverte : grade et responsabilité d'aujourd'hui", "ouverte", std::nullopt, 30000, 5000, 0, 0, 0, 0,
       false, 20000 + 5000 + 5000 + 2500 + 60000},
      {"close : le grade du calcul, rien d'aujourd'hui", "close", "A1", 30000, 5000, 0, 0, 0, 0, false,
       20000 + 5000 + 1000},
      {"close sans grade noté", "close2", std::nullopt, 30000, 0, 0, 0, 0, 0, false, 20000},
      {"spéciale : ni indemnités ni heures, la prime exonérée et les lignes libres", "speciale", "B2", 30000,
       5000, 20000, 15000, 8000, 0, true, 15000 + 7000},
      {"rubriques, fin de contrat et lignes libres", "ouverte2", "B2", 0, 0, 40000, 15000, 8000, 1000, true,
       40000 + 15000 + 4 * 1000 + 7000 + 5000 + 2500 + 60000},
      {"employé supprimé", "ouverte", std::nullopt, 30000, 0, 0, 0, 0, 0, false, std::nullopt, true},
  };
  // Ids in the same order as cas, so index i pairs a line with its case when reading back.
  std::vector<std::int64_t> lignes;
  for (auto& c : cas) {
    PayrollLine l;
    // at() throws on a misspelt period name, where operator[] would silently insert an id of 0.
    l.period_id = periodes.at(c.periode);
    l.employee_id = c.employe_supprime ? parti.id : e.id;
    l.sal_base_maj = 200000.0;
    l.prime_anciennete = 0.0;
    l.indemnite_transport = c.transport;
    l.indemnite_caisse = c.caisse;
    l.allocation_charge_famille = c.allocation;
    l.prime_exceptionnelle = c.prime;
    l.heures_supplementaires = c.heures;
    // Five end-of-contract amounts receive the same value but four count, hence 4 * 1000 in the
    // expected total: counting the fifth as well would give 5000.
    l.indemnite_licenciement = c.fin_de_contrat;
    l.indemnite_services_rendus = c.fin_de_contrat;
    l.indemnite_speciale_brute = c.fin_de_contrat;
    l.indemnite_precarite = c.fin_de_contrat;
    l.indemnite_depart_retraite = c.fin_de_contrat;  // not among the rebuilt indemnities
    l.categorie_snap = c.categorie_snap;
    s->insert(l);
    lignes.push_back(l.id);
    if (c.avec_libres)
      for (auto [rubrique_id, montant] : {std::pair<std::optional<std::int64_t>, double>{exoneree, 7000},
                                          {imposable, 3000},
                                          {std::nullopt, 900}}) {
        LigneBulletinLibre libre;
        libre.payroll_line_id = l.id;
        libre.rubrique_id = rubrique_id;
        libre.libelle = "libre";
        libre.montant = montant;
        // True for the taxed 3000 alone. The 7000 and the 900 both have false, yet just the 7000
        // is exempt, so this flag cannot be what decides; the item's configuration does.
        libre.inclus_dans_brut_contractuel = montant == 3000;
        s->insert(libre);
      }
  }
  s->commit();
  // An older database did not hold its lines to their employee.
  if (GetParam() == Dialecte::sqlite) {
    s->execute("PRAGMA foreign_keys=OFF");
  } else {
    // PostgreSQL has to lose the constraint itself, found by its catalogue name. It is not put
    // back, since the orphan line would violate it.
    auto fk = s->scalaire(
        "SELECT tc.constraint_name FROM information_schema.table_constraints tc "
        "JOIN information_schema.key_column_usage k ON tc.constraint_name = k.constraint_name "
        "WHERE tc.table_name = 'payroll_lines' AND k.column_name = 'employee_id' "
        "AND tc.constraint_type = 'FOREIGN KEY'");
    s->execute("ALTER TABLE payroll_lines DROP CONSTRAINT \"" + fk->en_texte() + "\"");
  }
  s->execute("DELETE FROM employees WHERE id = ?", {parti.id});
  s->commit();
  if (GetParam() == Dialecte::sqlite) s->execute("PRAGMA foreign_keys=ON");
  // Done after all lines exist, so each of them starts with NULL, the state the repair looks for.
  colonne_ajoutee_plus_tard("payroll_lines", "montant_exonere_its", "TEXT");
  // Six lines are inserted and five completed: the one of the deleted employee cannot be rebuilt
  // and stays NULL without stopping the others.
  EXPECT_EQ(deux_fois(_backfiller_montant_exonere_its_historique),
            "[migration] 5 ligne(s) de paie completee(s) avec le montant reellement exonere d'ITS "
            "(releve ITS/declaration Art.29)\n");
  for (std::size_t i = 0; i < cas.size(); ++i) {
    auto l = s->find<PayrollLine>(lignes[i]);
    // Needed beside the next check, which compares a missing amount as 0.0 and so could not tell
    // NULL from a stored zero.
    EXPECT_EQ(l->montant_exonere_its.nul(), !cas[i].attendu) << cas[i].nom;
    EXPECT_EQ(double(l->montant_exonere_its), cas[i].attendu.value_or(0.0)) << cas[i].nom;
  }
}

TEST_P(Reparations, TypeDesAnciennesPeriodes) {
  PayrollPeriod p;
  p.date_debut = Date{2025y / January / 1d};
  p.date_fin = Date{2025y / January / 31d};
  s->insert(p);
  s->commit();
  // The period was inserted through the model; this replaces whatever type it was given with NULL.
  colonne_ajoutee_plus_tard("payroll_periods", "type_periode", "VARCHAR(20)");
  EXPECT_EQ(deux_fois(_backfiller_type_periode_periodes_existantes),
            "[migration] 1 periode(s) de paie existante(s) marquee(s) explicitement \"mensuelle\"\n");
  EXPECT_EQ(s->scalaire("SELECT type_periode FROM payroll_periods")->en_texte(), "mensuelle");
}

TEST_P(Reparations, MontantEnMonnaieLocaleDesLignesDAchat) {
  Employee e = employe("M3", "Fanta Coulibaly");
  DemandeAchat d;
  d.numero = "DA-2025-0001";
  d.demandeur_id = e.id;
  s->insert(d);
  // The zero budget is the edge case. It must be copied as 0 and counted, giving 2 in the message,
  // and must not be picked again on the second run, so the repair has to go by NULL and not by
  // zero.
  for (double budget : {150000.0, 0.0}) {
    DemandeAchatLigne l;
    l.demande_achat_id = d.id;
    l.article_service = "Ramettes";
    l.budget_estime = budget;
    s->insert(l);
  }
  s->commit();
  colonne_ajoutee_plus_tard("demande_achat_lignes", "montant_monnaie_locale", "FLOAT");
  EXPECT_EQ(deux_fois(_backfiller_montant_monnaie_locale_demande_achat),
            "[migration] 2 DemandeAchatLigne backfillee(s) montant_monnaie_locale=budget_estime\n");
  auto lignes = s->query<DemandeAchatLigne>().order_by("id").all();
  EXPECT_EQ(lignes[0].montant_monnaie_locale, 150000.0);
  EXPECT_EQ(lignes[1].montant_monnaie_locale, 0.0);
}

TEST_P(Reparations, IdentifiantsDesAnciensComptesTimesheet) {
  struct Cas {
    const char* matricule;
    const char* nom;
    const char* login;
    const char* attendu;
  };
  // The old form is "emp" followed by the matricule, with or without a "-2" style suffix. The new
  // one is the first initial, a dot and the surname in lower case without accents: Issa Keïta
  // becomes i.keita.
  const Cas cas[] = {{"M10", "Awa Traoré", "empM10", "a.traore-2"},  // a.traore is taken
                     {"M11", "Issa Keïta", "empM11-2", "i.keita"},
                     {"M12", "Sali Sow", "sali.sow", "sali.sow"},    // set by hand: kept
                     {"M13", "Bintou Diallo", "EMPM13", "EMPM13"}};  // not the old form (case)
  // Takes a.traore before the repair runs, which forces the first rename to a numbered login.
  User pris;
  pris.username = "a.traore";
  pris.nom_complet = "Autre";
  pris.password_hash = "x";
  s->insert(pris);
  for (auto& c : cas) {
    Employee e = employe(c.matricule, c.nom);
    User u;
    u.username = c.login;
    u.nom_complet = c.nom;
    u.password_hash = "x";
    u.role = "employe_timesheet";
    u.employee_id = e.id;
    s->insert(u);
  }
  s->commit();
  EXPECT_EQ(deux_fois(_renommer_comptes_timesheet_legacy),
            "[migration] 2 compte(s) Timesheet renomme(s) au format initiale.nom\n");
  // Looks accounts up by full name, because the username is the value that may have changed.
  for (auto& c : cas)
    EXPECT_EQ(s->query<User>().where("nom_complet = ?", {std::string(c.nom)}).first()->username, c.attendu)
        << c.nom;
  // One audit entry per renamed account and none for the two kept. entite_id holds the new login
  // and details the old one, so a rename can be traced from either side.
  auto audit = s->query<AuditLog>().where("action = 'renommage_login_timesheet'").order_by("id").all();
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].username, "console");
  EXPECT_EQ(audit[0].entite_id, "a.traore-2");
  EXPECT_EQ(audit[0].details, "Ancien identifiant : empM10");
}

INSTANTIATE_TEST_SUITE_P(Bases, Reparations, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);
