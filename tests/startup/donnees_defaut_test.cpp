// Default data on both databases: a new database gets exactly the default rows,
// a second start adds and changes nothing, each block keeps its own trigger (a
// deleted row comes back or not), the repairs of older rows touch only what is
// missing, and a start that fails after the settings row was created resumes.
#include "startup/donnees_defaut.h"

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "approvals/workflow_records.h"
#include "core/noyau_records.h"
#include "hr/banques.h"
#include "leave/conges_timesheet_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Shared fixture for the database tests. BaseRhPaie supplies the database that `base` points to,
// and each test runs once per dialect listed at INSTANTIATE_TEST_SUITE_P. Tests open short
// sessions in their own blocks, so that a start sees only what was committed before it.
class DonneesDefaut : public test::BaseRhPaie {
 protected:
  // Plays one program start. The session lives only inside this call, so what the tests read
  // afterwards in other sessions is what the start really committed. A transaction still open at
  // the end counts as a failure, because its writes would be lost with the session.
  void semer() {
    db::Session s(*base);
    run_seed(s);
    EXPECT_FALSE(s.transaction_ouverte());
  }
};

// The value a query returns: none, a number, or a text.
using Attendu = std::variant<std::monostate, double, std::string>;

// Checks one value: the query must return exactly one row, and only its first column is read. The
// ASSERT macros leave this function but not the calling test, so a failed query does not stop the
// ones after it. `cas` only labels the failure message.
void verifier(db::Session& s, const std::string& sql, const Attendu& attendu, const std::string& cas = "") {
  auto lignes = s.lignes(sql);
  ASSERT_EQ(lignes.size(), 1u) << cas << " : " << sql;
  const db::Cellule& c = lignes[0][0];
  // An empty Attendu, written {} in the lists, means that the column must be NULL. A missing row
  // does not satisfy it, since the row count was checked first.
  if (std::holds_alternative<std::monostate>(attendu)) {
    EXPECT_TRUE(c.est_nul()) << cas << " : " << sql << " gives " << c.en_texte();
  } else if (auto* d = std::get_if<double>(&attendu)) {
    // NULL is ruled out before the conversion, so a missing value is reported as such and not
    // compared as a number.
    ASSERT_FALSE(c.est_nul()) << cas << " : " << sql;
    // The comparison allows the tiny rounding differences of doubles, which rates such as 0.0306
    // or 0.175 need because binary floating point can't hold them exactly.
    EXPECT_DOUBLE_EQ(c.en_reel(), *d) << cas << " : " << sql;
  } else {
    ASSERT_FALSE(c.est_nul()) << cas << " : " << sql;
    EXPECT_EQ(c.en_texte(), std::get<std::string>(attendu)) << cas << " : " << sql;
  }
}

// The table name is quoted, but the condition is pasted into the SQL as it stands, so callers pass
// finished SQL text. The result can be dereferenced directly because COUNT(*) without GROUP BY
// gives one row, even on an empty table.
long long compter(db::Session& s, const std::string& table, const std::string& condition = "") {
  return s
      .scalaire("SELECT COUNT(*) FROM \"" + table + "\"" + (condition.empty() ? "" : " WHERE " + condition))
      ->en_entier();
}

// Every row of every table, as text: two equal pictures mean nothing was added,
// changed or deleted.
std::map<std::string, std::vector<std::string>> photo(db::Session& s) {
  std::map<std::string, std::vector<std::string>> r;
  // The list of tables comes from the model itself, so a table added there later enters the
  // picture without a change here.
  for (const db::Table* t : tables_du_modele()) {
    // Sorting on the first column keeps the comparison from depending on the order in which the
    // database happens to return its rows.
    for (auto& l : s.lignes("SELECT * FROM \"" + t->nom + "\" ORDER BY 1")) {
      std::string ligne;
      // NULL is written as a word so that a column going from NULL to an empty text still changes
      // the picture. The bar after each cell keeps neighbours apart: "1" and "23" give "1|23|",
      // while "12" and "3" give "12|3|".
      for (auto& c : l) ligne += (c.est_nul() ? "NULL" : c.en_texte()) + "|";
      // The key is created with the first row, so an empty table has no entry at all. A table that
      // gains its first row therefore shows up as an extra key.
      r[t->nom].push_back(ligne);
    }
  }
  return r;
}

// Rows of a new database, table by table; every other table stays empty.
const std::map<std::string, long long> LIGNES_NOUVELLE_BASE = {
    {"company_config", 25},
    {"its_brackets", 7},
    {"bareme_fin_contrat_tranches", 3},
    {"tax_rule_versions", 2},
    {"family_reduction", 22},
    {"users", 2},
    {"category_grades", 18},
    {"departments", 7},
    {"rubriques_paie_config", 20},
    {"timesheet_projects", 1},
    {"nationalities", 197},
    {"banks", 14},
    {"leave_types", 10},
    {"leave_policies", 10},
    {"holidays", 14},
    {"role_module_permissions", 33},
    {"currencies", 4},
    {"organisation", 1},
    {"currency_monthly_rates", 1},
    {"natures_depense", 12},
    {"activite_types", 1},
    {"workflow_approval_rules", 11},
    {"workflow_approval_rule_steps", 20},
    {"criteres_evaluation", 5},
    {"delais_paiement", 8},
    {"approval_roles", 1},
    {"audit_log", 1},  // the one pass of the MARENF duration repair
};

// The first start runs on empty tables. Row counts are checked for every table of the model, then
// chosen cells are read back to pin down values, accents, NULLs and links between tables.
TEST_P(DonneesDefaut, NouvelleBaseRecoitExactementLesLignesParDefaut) {
  semer();
  db::Session s(*base);
  // The loop goes over the model and not over the expected counts, so a default row written into a
  // table nobody listed fails too.
  for (const db::Table* t : tables_du_modele()) {
    auto it = LIGNES_NOUVELLE_BASE.find(t->nom);
    // A table missing from the map must hold 0 rows. For a listed one the count is exact: 6 or 8
    // rows in its_brackets fail just as 0 would.
    EXPECT_EQ(compter(s, t->nom), it == LIGNES_NOUVELLE_BASE.end() ? 0 : it->second) << t->nom;
  }

  // Turns a boolean column into 1 or 0 in SQL, because SQLite and PostgreSQL don't represent
  // booleans alike and one expected number has to serve both. A NULL column falls into the ELSE
  // branch and gives 0.
  auto vrai = [](const std::string& colonne) { return "CASE WHEN " + colonne + " THEN 1 ELSE 0 END"; };
  // Several flags are checked at once by giving each a power of two. For 'prime_exceptionnelle', 1
  // + 2 + 4 = 7 means the three deductible flags are set and caractere_remboursement is not;
  // 'ind_rep' gives 8, that last flag alone; 'ind_depaysement' gives 1 + 4 = 5, so deductible_its
  // is off. The leave types work the same way: CP gives 1 + 4 = 5, paid and accruing leave without
  // a supporting document. Dates are cast to text so that both databases return the same form.
  const std::vector<std::pair<std::string, Attendu>> valeurs = {
      // rates and scales
      {"SELECT valeur FROM company_config WHERE cle = 'taux_amo_salarial'", 0.0306},
      {"SELECT valeur FROM company_config WHERE cle = 'preavis_jours_cadre'", 90.0},
      {"SELECT description FROM company_config WHERE cle = 'regularisation_its_plancher_zero'",
       std::string(
           "Régularisation ITS : plafonner à zéro plutôt que restituer un trop-perçu (1=oui/actif, 0=non)")},
      {"SELECT valeur FROM company_config WHERE cle = 'its_deduction_amo_salarial_active'", 0.0},
      {"SELECT seuil_max FROM its_brackets WHERE ordre = 4", 1789733.0},
      {"SELECT seuil_max FROM its_brackets WHERE ordre = 7", {}},
      {"SELECT taux FROM its_brackets WHERE ordre = 7", 0.37},
      {"SELECT taux FROM bareme_fin_contrat_tranches WHERE ordre = 2", 0.25},
      {"SELECT seuil_max FROM bareme_fin_contrat_tranches WHERE ordre = 3", {}},
      // governed tax rules
      {"SELECT valeur FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'", -0.02},
      {"SELECT statut FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'",
       std::string("en_vigueur")},
      {"SELECT CAST(date_debut AS TEXT) FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'",
       std::string("2008-01-01")},
      {"SELECT date_fin FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'", {}},
      {"SELECT " + vrai("base_legale_promulguee") +
           " FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'",
       1.0},
      {"SELECT valeur FROM tax_rule_versions WHERE type_taxe = 'its_deduction_amo_cgi2026'", {}},
      {"SELECT statut FROM tax_rule_versions WHERE type_taxe = 'its_deduction_amo_cgi2026'",
       std::string("propose")},
      {"SELECT " + vrai("base_legale_promulguee") +
           " FROM tax_rule_versions WHERE type_taxe = 'its_deduction_amo_cgi2026'",
       0.0},
      // family codes
      {"SELECT description FROM family_reduction WHERE code = 'C0'", std::string("Célibataire 0 Enfant")},
      {"SELECT description FROM family_reduction WHERE code = 'C01'", std::string("Célibataire 01 Enfant")},
      {"SELECT description FROM family_reduction WHERE code = 'C02'", std::string("Célibataire 02 Enfants")},
      {"SELECT description FROM family_reduction WHERE code = 'M10'", std::string("Marié 10 Enfants")},
      {"SELECT allocation_charge_famille FROM family_reduction WHERE code = 'C10'", 200000.0},
      {"SELECT taux_reduction_its FROM family_reduction WHERE code = 'C10'", 0.25},
      {"SELECT allocation_charge_famille FROM family_reduction WHERE code = 'M0'", 20000.0},
      {"SELECT taux_reduction_its FROM family_reduction WHERE code = 'M0'", 0.1},
      {"SELECT taux_reduction_its FROM family_reduction WHERE code = 'M03'", 0.175},
      {"SELECT allocation_charge_famille FROM family_reduction WHERE code = 'M10'", 220000.0},
      {"SELECT taux_reduction_its FROM family_reduction WHERE code = 'M10'", 0.35},
      // grid, pay items
      {"SELECT ordre FROM category_grades WHERE libelle = 'Cat 11'", 18.0},
      {"SELECT salaire_base_mensuel FROM category_grades WHERE libelle = 'Cat 1 Ech A'", 142774.0},
      {"SELECT ordre FROM category_grades WHERE libelle = 'Cat 7 Ech A'", 8.0},
      {"SELECT COUNT(*) FROM rubriques_paie_config WHERE " + vrai("systeme") + " = 1", 20.0},
      {"SELECT " + vrai("deductible_inps_amo") + " + 2 * " + vrai("deductible_its") + " + 4 * " +
           vrai("deductible_tl_cfe") + " + 8 * " + vrai("caractere_remboursement") +
           " FROM rubriques_paie_config WHERE cle = 'prime_exceptionnelle'",
       7.0},
      {"SELECT " + vrai("deductible_inps_amo") + " + 2 * " + vrai("deductible_its") + " + 4 * " +
           vrai("deductible_tl_cfe") + " + 8 * " + vrai("caractere_remboursement") +
           " FROM rubriques_paie_config WHERE cle = 'ind_rep'",
       8.0},
      {"SELECT " + vrai("deductible_inps_amo") + " + 2 * " + vrai("deductible_its") + " + 4 * " +
           vrai("deductible_tl_cfe") + " + 8 * " + vrai("caractere_remboursement") +
           " FROM rubriques_paie_config WHERE cle = 'ind_depaysement'",
       5.0},
      {"SELECT categorie FROM rubriques_paie_config WHERE cle = 'heures_supplementaires'", {}},
      {"SELECT limite_condition FROM rubriques_paie_config WHERE cle = 'allocation_charge_famille'", {}},
      {"SELECT categorie FROM rubriques_paie_config WHERE cle = 'ind_deplacement'",
       std::string("Remboursement de frais")},
      {"SELECT limite_condition FROM rubriques_paie_config WHERE cle = 'ind_equipement'",
       std::string(
           "À titre exceptionnel ou périodique lorsque l'équipement n'est pas fourni par l'employeur")},
      {"SELECT ordre FROM rubriques_paie_config WHERE cle = 'frais_conge_pays'", 24.0},
      // reference lists
      {"SELECT nom FROM timesheet_projects WHERE code = 'PH'", std::string("Jours fériés (Public Holiday)")},
      {"SELECT COUNT(*) FROM nationalities WHERE nom IN ('Congolaise (RDC)', 'Burkinabè', 'Vénézuélienne')",
       3.0},
      {"SELECT code FROM banks WHERE nom = 'Banque de Développement du Mali (BDM)'", {}},
      {"SELECT COUNT(*) FROM departments WHERE nom = 'Ressources Humaines'", 1.0},
      // leave
      {"SELECT libelle FROM leave_types WHERE code = 'DECES'",
       std::string("Décès (conjoint / enfant / parent)")},
      {"SELECT " + vrai("remunere") + " + 2 * " + vrai("justificatif_requis") + " + 4 * " +
           vrai("genere_acquisition") + " FROM leave_types WHERE code = 'CP'",
       5.0},
      {"SELECT " + vrai("remunere") + " + 2 * " + vrai("justificatif_requis") + " + 4 * " +
           vrai("genere_acquisition") + " FROM leave_types WHERE code = 'VEUVAGE'",
       2.0},
      {"SELECT plafond_exceptionnel_jours FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id "
       "WHERE t.code = 'CP'",
       60.0},
      {"SELECT jours_acquis_par_mois FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id "
       "WHERE t.code = 'CP'",
       2.5},
      {"SELECT duree_fixe_jours FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id "
       "WHERE t.code = 'MARENF'",
       1.0},
      {"SELECT duree_fixe_jours FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id "
       "WHERE t.code = 'MAT'",
       98.0},
      {"SELECT COUNT(*) FROM leave_policies WHERE categorie IS NULL", 10.0},
      {"SELECT libelle FROM holidays WHERE CAST(\"date\" AS TEXT) = '2027-12-25'", std::string("Noël")},
      {"SELECT COUNT(*) FROM holidays WHERE " + vrai("recurrent_annuel") + " = 1", 14.0},
      // currencies and the settings row
      {"SELECT c.code FROM organisation o JOIN currencies c ON c.id = o.devise_principale_id",
       std::string("FCFA")},
      {"SELECT libelle FROM currencies WHERE code = 'FCFA'", std::string("Franc CFA (BCEAO)")},
      {"SELECT sens_taux FROM currencies WHERE code = 'FCFA'", std::string("multiplication")},
      {"SELECT symbole FROM currencies WHERE code = 'GBP'", std::string("£")},
      {"SELECT nom FROM organisation", std::string("Mon Organisation")},
      {"SELECT r.taux FROM currency_monthly_rates r JOIN currencies c ON c.id = r.currency_id "
       "WHERE c.code = 'EUR' AND r.annee = 2000 AND r.mois = 1",
       0.0015244901723741038},
      // platform
      {"SELECT ordre FROM natures_depense WHERE libelle = 'Sécurité'", 11.0},
      {"SELECT libelle FROM activite_types WHERE code = 'GEN'", std::string("Activité générique")},
      {"SELECT poids_defaut FROM criteres_evaluation WHERE libelle = 'Références / expérience'", 1.5},
      {"SELECT jours FROM delais_paiement WHERE code = 'PERSONNALISE'", {}},
      {"SELECT ordre FROM delais_paiement WHERE code = 'PERSONNALISE'", 8.0},
      {"SELECT u.username FROM approval_roles r JOIN users u ON u.id = r.user_id WHERE r.code = "
       "'expert_technique'",
       std::string("admin")},
      {"SELECT libelle FROM workflow_approval_rules WHERE document_type = 'activite'",
       std::string("Règle par défaut (toutes activités)")},
      {"SELECT libelle FROM workflow_approval_rules WHERE document_type = 'justification_avance'",
       std::string("Règle par défaut (toutes justifications d'avances)")},
      {"SELECT COUNT(*) FROM workflow_approval_rules WHERE ordre_priorite = 0 AND " + vrai("actif") +
           " = 1 AND montant_min IS NULL AND montant_max IS NULL AND project_id IS NULL AND funder_id IS "
           "NULL AND "
           "departement IS NULL AND activite_type_id IS NULL",
       11.0},
      {"SELECT st.strategie FROM workflow_approval_rule_steps st JOIN workflow_approval_rules r ON r.id = "
       "st.rule_id "
       "WHERE r.document_type = 'inventaire'",
       std::string("admin_validateur")},
      {"SELECT st.libelle_etape FROM workflow_approval_rule_steps st JOIN workflow_approval_rules r "
       "ON r.id = st.rule_id WHERE r.document_type = 'demande_paiement' AND st.ordre = 1",
       std::string("Superviseur")},
      {"SELECT ro.code FROM workflow_approval_rule_steps st JOIN workflow_approval_rules r ON r.id = "
       "st.rule_id "
       "JOIN approval_roles ro ON ro.id = st.approval_role_id WHERE r.document_type = 'reception' AND "
       "st.ordre = 1 "
       "AND st.strategie = 'approval_role'",
       std::string("expert_technique")},
      {"SELECT COUNT(*) FROM workflow_approval_rules WHERE document_type IN ('fournisseur_compte_bancaire', "
       "'avance_pret', 'reconciliation_fiscale_periode')",
       0.0},
      // accounts and levels
      {"SELECT COUNT(*) FROM users WHERE " + vrai("doit_changer_mdp") + " = 1", 2.0},
      {"SELECT niveau FROM role_module_permissions WHERE role = 'preparateur' AND module = 'paie'",
       std::string("gestion")},
  };
  // No case name is passed here; the SQL text in the failure message is enough to tell which value
  // is wrong.
  for (auto& [sql, attendu] : valeurs) verifier(s, sql, attendu);

  // The account is loaded through the model because the password can be verified only with
  // check_password, not by comparing a column. The check expects PAYROLL_MOT_DE_PASSE_INITIAL to
  // be unset, since a start uses that variable in place of the default password.
  auto admin = s.query<User>().where("username = ?", {"admin"}).first();
  ASSERT_TRUE(admin);
  EXPECT_TRUE(admin->check_password("Tuskolev8137?Zw"));
}

// Two checks complete each other here. The commit count catches a start that rewrites rows with
// the values they already have, which the picture can't show; the picture catches any difference
// in content.
TEST_P(DonneesDefaut, SecondPassageNAjouteNiNeChangeRien) {
  semer();
  std::map<std::string, std::vector<std::string>> avant;
  {
    // The picture is taken in a session that ends before the second start, so this read can't hold
    // a transaction open beside it.
    db::Session s(*base);
    avant = photo(s);
  }
  {
    // run_seed is called directly instead of through semer() because the commit counter belongs to
    // the session that did the work, and semer() doesn't hand its session out.
    db::Session s(*base);
    run_seed(s);
    EXPECT_EQ(s.nombre_commits(), 0) << "nothing to write, nothing committed";
  }
  db::Session s(*base);
  EXPECT_EQ(photo(s), avant);
}

// What an administrator changed or deleted, and what the next start makes of it.
// Cases of one round touch different rows, so that one start shows them all.
struct CasDeclencheur {
  // Round in which the case runs. The test loops over 1 and 2 only, so a case with another number
  // would never be played.
  int tour;
  // Label shown when the check fails; it has no effect on the run.
  const char* nom;
  std::vector<std::string> avant;  // statements run after a first start
  // Query that must return one row, whose first column is compared with `attendu`. Most cases
  // count rows, because a query for a deleted row would return nothing and fail on the row count.
  std::string controle;            // after the next start
  Attendu attendu;
};

// The expected numbers show which trigger a block has. Blocks that fill only an empty table leave
// a single deletion alone: one of 7 ITS brackets deleted in round 1 leaves 6, while round 2
// empties the table and gets 7 back. Blocks that look for each row bring it back, such as a
// deleted bank. That is also why the emptied tables need a second round: both expectations can't
// hold on one table after the same start. Where other rows point to the deleted ones, the
// statements first clear or delete those references.
const std::vector<CasDeclencheur> CAS_DECLENCHEURS = {
    {1,
     "taux modifié conservé",
     {"UPDATE company_config SET valeur = 0.04 WHERE cle = 'taux_cfe'"},
     "SELECT valeur FROM company_config WHERE cle = 'taux_cfe'",
     0.04},
    {1,
     "taux supprimé revient",
     {"DELETE FROM company_config WHERE cle = 'taux_amo_patronal'"},
     "SELECT valeur FROM company_config WHERE cle = 'taux_amo_patronal'",
     0.035},
    {1,
     "tranche ITS supprimée ne revient pas",
     {"DELETE FROM its_brackets WHERE ordre = 3"},
     "SELECT COUNT(*) FROM its_brackets",
     6.0},
    {1,
     "tranche de fin de contrat supprimée ne revient pas",
     {"DELETE FROM bareme_fin_contrat_tranches WHERE ordre = 1"},
     "SELECT COUNT(*) FROM bareme_fin_contrat_tranches",
     2.0},
    {1,
     "règle fiscale supprimée revient",
     {"DELETE FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'"},
     "SELECT COUNT(*) FROM tax_rule_versions WHERE type_taxe = 'its_ajustement_daf'",
     1.0},
    {1,
     "règle fiscale modifiée conservée",
     {"UPDATE tax_rule_versions SET statut = 'valide' WHERE type_taxe = 'its_deduction_amo_cgi2026'"},
     "SELECT statut FROM tax_rule_versions WHERE type_taxe = 'its_deduction_amo_cgi2026'",
     std::string("valide")},
    {1,
     "code famille supprimé ne revient pas",
     {"DELETE FROM family_reduction WHERE code = 'C05'"},
     "SELECT COUNT(*) FROM family_reduction",
     21.0},
    {1,
     "compte admin supprimé ne revient pas",
     {"UPDATE approval_roles SET user_id = NULL", "DELETE FROM users WHERE username = 'admin'"},
     "SELECT COUNT(*) FROM users",
     1.0},
    {1,
     "grade supprimé ne revient pas",
     {"DELETE FROM category_grades WHERE libelle = 'Cat 3'"},
     "SELECT COUNT(*) FROM category_grades",
     17.0},
    {1,
     "département supprimé ne revient pas",
     {"DELETE FROM departments WHERE nom = 'Commercial'"},
     "SELECT COUNT(*) FROM departments",
     6.0},
    {1,
     "rubrique supprimée revient",
     {"DELETE FROM rubriques_paie_config WHERE cle = 'prime_boue'"},
     "SELECT libelle FROM rubriques_paie_config WHERE cle = 'prime_boue'",
     std::string("Prime de travail en milieu boueux")},
    {1,
     "rubrique renommée conservée",
     {"UPDATE rubriques_paie_config SET libelle = 'Transport' WHERE cle = 'indemnite_transport'"},
     "SELECT COUNT(*) FROM rubriques_paie_config",
     20.0},
    {1,
     "bailleur des jours fériés supprimé revient",
     {"DELETE FROM timesheet_projects WHERE code = 'PH'"},
     "SELECT COUNT(*) FROM timesheet_projects WHERE code = 'PH'",
     1.0},
    {1,
     "nationalité courante supprimée ne revient pas, nationalité du monde revient",
     {"DELETE FROM nationalities WHERE nom IN ('Malienne', 'Suisse')"},
     "SELECT COUNT(*) FROM nationalities WHERE nom IN ('Malienne', 'Suisse')",
     1.0},
    {1,
     "banque supprimée revient",
     {"DELETE FROM banks WHERE nom = 'Banque Commerciale du Sahel (BCS)'"},
     "SELECT COUNT(*) FROM banks WHERE nom = 'Banque Commerciale du Sahel (BCS)'",
     1.0},
    {1,
     "banque renommée en capitales ne ramène pas le nom accentué",
     {"UPDATE banks SET nom = 'BANQUE MALIENNE DE SOLIDARITE (BMS)' WHERE nom = 'Banque Malienne de "
      "Solidarité (BMS)'"},
     "SELECT COUNT(*) FROM banks",
     14.0},
    {1,
     "politique par défaut supprimée revient",
     {"DELETE FROM leave_policies WHERE leave_type_id = (SELECT id FROM leave_types WHERE code = 'MAT')"},
     "SELECT duree_fixe_jours FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id WHERE "
     "t.code = 'MAT'",
     98.0},
    {1,
     "type et politique supprimés reviennent",
     {"DELETE FROM leave_policies WHERE leave_type_id = (SELECT id FROM leave_types WHERE code = 'PAT')",
      "DELETE FROM leave_types WHERE code = 'PAT'"},
     "SELECT duree_fixe_jours FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id WHERE "
     "t.code = 'PAT'",
     3.0},
    {1,
     "politique d'une catégorie ne remplace pas la politique par défaut",
     {"INSERT INTO leave_policies (leave_type_id, categorie, jours_acquis_par_mois) SELECT id, 'Cadre', 3.0 "
      "FROM "
      "leave_types WHERE code = 'SS'",
      "DELETE FROM leave_policies WHERE categorie IS NULL AND leave_type_id = (SELECT id FROM leave_types "
      "WHERE code "
      "= 'SS')"},
     "SELECT COUNT(*) FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id WHERE t.code = 'SS'",
     2.0},
    {1,
     "jour férié supprimé revient",
     {"DELETE FROM holidays WHERE libelle = 'Fête du Travail'"},
     "SELECT COUNT(*) FROM holidays WHERE libelle = 'Fête du Travail'",
     2.0},
    {1,
     "niveau modifié conservé",
     {"UPDATE role_module_permissions SET niveau = 'lecture' WHERE role = 'preparateur' AND module = 'paie'"},
     "SELECT niveau FROM role_module_permissions WHERE role = 'preparateur' AND module = 'paie'",
     std::string("lecture")},
    {1,
     "niveau supprimé revient",
     {"DELETE FROM role_module_permissions WHERE role = 'assistant_rh' AND module = 'conges'"},
     "SELECT niveau FROM role_module_permissions WHERE role = 'assistant_rh' AND module = 'conges'",
     std::string("gestion")},
    {1,
     "devise supprimée revient",
     {"DELETE FROM currencies WHERE code = 'USD'"},
     "SELECT libelle FROM currencies WHERE code = 'USD'",
     std::string("Dollar US")},
    {1,
     "devise principale choisie conservée",
     {"UPDATE organisation SET devise_principale_id = (SELECT id FROM currencies WHERE code = 'GBP')"},
     "SELECT c.code FROM organisation o JOIN currencies c ON c.id = o.devise_principale_id",
     std::string("GBP")},
    {1,
     "taux de l'euro supprimé revient",
     {"DELETE FROM currency_monthly_rates"},
     "SELECT COUNT(*) FROM currency_monthly_rates WHERE annee = 2000 AND mois = 1",
     1.0},
    {1,
     "nature de dépense supprimée revient à sa place",
     {"DELETE FROM natures_depense WHERE libelle = 'Impression'"},
     "SELECT ordre FROM natures_depense WHERE libelle = 'Impression'",
     10.0},
    {1,
     "type d'activité supprimé revient",
     {"DELETE FROM activite_types WHERE code = 'GEN'"},
     "SELECT COUNT(*) FROM activite_types WHERE code = 'GEN'",
     1.0},
    {1,
     "critère supprimé revient",
     {"DELETE FROM criteres_evaluation WHERE libelle = 'Prix'"},
     "SELECT poids_defaut FROM criteres_evaluation WHERE libelle = 'Prix'",
     3.0},
    {1,
     "délai supprimé revient",
     {"DELETE FROM delais_paiement WHERE code = '45J'"},
     "SELECT jours FROM delais_paiement WHERE code = '45J'",
     45.0},
    {1,
     "règle par défaut supprimée alors qu'une autre règle du type existe : rien n'est écrit",
     {"INSERT INTO workflow_approval_rules (document_type, libelle, ordre_priorite, actif) VALUES "
      "('demande_achat', "
      "'Achats du siège', 5, " +
          std::string("FALSE") + ")",
      "DELETE FROM workflow_approval_rule_steps WHERE rule_id = (SELECT id FROM workflow_approval_rules "
      "WHERE "
      "libelle = 'Règle par défaut (toutes demandes d''achat)')",
      "DELETE FROM workflow_approval_rules WHERE libelle = 'Règle par défaut (toutes demandes d''achat)'"},
     "SELECT COUNT(*) FROM workflow_approval_rules WHERE document_type = 'demande_achat'",
     1.0},
    {1,
     "toutes les règles d'un type supprimées : la règle par défaut revient",
     {"DELETE FROM workflow_approval_rule_steps WHERE rule_id IN (SELECT id FROM workflow_approval_rules "
      "WHERE "
      "document_type = 'bon_commande')",
      "DELETE FROM workflow_approval_rules WHERE document_type = 'bon_commande'"},
     "SELECT COUNT(*) FROM workflow_approval_rule_steps st JOIN workflow_approval_rules r ON r.id = "
     "st.rule_id "
     "WHERE r.document_type = 'bon_commande'",
     2.0},
    // A second round: whole lists emptied, and rows other cases of round 1 need.
    {2, "barème ITS vidé revient", {"DELETE FROM its_brackets"}, "SELECT COUNT(*) FROM its_brackets", 7.0},
    {2,
     "départements vidés reviennent",
     {"DELETE FROM departments"},
     "SELECT COUNT(*) FROM departments",
     7.0},
    {2,
     "nationalités vidées reviennent",
     {"DELETE FROM nationalities"},
     "SELECT COUNT(*) FROM nationalities",
     197.0},
    {2,
     "taux de l'euro remplacé par un autre mois : rien n'est ajouté",
     {"UPDATE currency_monthly_rates SET annee = 2026, mois = 3, taux = 0.0016"},
     "SELECT annee FROM currency_monthly_rates",
     2026.0},
    {2,
     "rôle d'approbation supprimé revient avec son titulaire",
     {"UPDATE workflow_approval_rule_steps SET approval_role_id = NULL", "DELETE FROM approval_roles"},
     "SELECT u.username FROM approval_roles r JOIN users u ON u.id = r.user_id",
     std::string("admin")},
    {2,
     "comptes tous supprimés : les deux comptes reviennent",
     {"UPDATE approval_roles SET user_id = NULL", "DELETE FROM users"},
     "SELECT COUNT(*) FROM users WHERE username IN ('admin', 'officer')",
     2.0},
};

// Each round goes through the same steps: a first start, the changes of all its cases, a second
// start, then the checks. Since the cases share one database, a new case must not touch rows that
// another case of its round reads or counts.
TEST_P(DonneesDefaut, ChaqueBlocGardeSonDeclencheur) {
  for (int tour : {1, 2}) {
    SCOPED_TRACE("tour " + std::to_string(tour));
    // Round 2 must not inherit the rows changed in round 1, so it gets a fresh database of the
    // same dialect. The tables have to be created by hand here, because the start only fills them.
    if (tour == 2) {
      base = test::nouvelle_base(GetParam());
      db::Session s(*base);
      db::creer_tables_manquantes(s, tables_du_modele());
    }
    // This first start puts the default rows in place, so that the cases have something to change
    // or delete.
    semer();
    {
      db::Session s(*base);
      // Statements run in list order, and round 2 depends on what they add up to: the approval
      // role and all accounts are gone before the next start. The role can get admin back as its
      // holder only because that same start creates the account again.
      for (auto& c : CAS_DECLENCHEURS)
        if (c.tour == tour)
          for (auto& sql : c.avant) s.execute(sql);
      // The changes must be committed before the next start, which works in a session of its own.
      s.commit();
    }
    semer();
    db::Session s(*base);
    // Every case of the round is checked after the one start, and a failing case doesn't hide the
    // others because verifier() returns only from itself.
    for (auto& c : CAS_DECLENCHEURS)
      if (c.tour == tour) verifier(s, c.controle, c.attendu, c.nom);
  }
}

// The older family code fills only what is missing.
TEST_P(DonneesDefaut, SituationFamilialeDeduiteSeulementPourLeChampManquant) {
  // One employee: the three columns as stored before the start, then the two values expected after
  // it. The situation and the number of children are filled independently of each other.
  struct Cas {
    // An empty optional is stored as NULL, which is what the start treats as missing. A stored 0
    // children is a value and stays, as the last case shows.
    std::optional<std::string> statut_familial, situation;
    std::optional<int> enfants;
    std::string situation_attendue;
    int enfants_attendus;
  };
  // The letter of the code gives the situation and its digits the number of children: "M03" gives
  // Marié and 3. Spaces and lower case don't matter, so " m12 " gives 12. Digits are joined across
  // other characters, so "C1x2" also gives 12. A code without digits gives 0, and no code at all
  // gives Célibataire with 0. With Célibataire already stored, "M03" supplies only the 3 and
  // doesn't overrule the situation.
  const std::vector<Cas> cas = {
      {"M03", std::nullopt, std::nullopt, "Marié", 3},
      {"M03", std::nullopt, 1, "Marié", 1},  // a count entered by hand stays
      {"M03", "Célibataire", std::nullopt, "Célibataire", 3},
      {"C0", std::nullopt, std::nullopt, "Célibataire", 0},
      {std::nullopt, std::nullopt, std::nullopt, "Célibataire", 0},
      {" m12 ", std::nullopt, std::nullopt, "Marié", 12},
      {"M", std::nullopt, std::nullopt, "Marié", 0},
      {"C1x2", std::nullopt, std::nullopt, "Célibataire", 12},
      {"M02", "Célibataire", 0, "Célibataire", 0},  // complete rows are left alone
  };
  // Filled in the order of `cas`, so that index i names the same employee before and after the
  // start.
  std::vector<std::int64_t> ids;
  {
    db::Session s(*base);
    for (std::size_t i = 0; i < cas.size(); ++i) {
      Employee e = test::nouvel_employe(s, "F" + std::to_string(i));
      // Direct SQL sets all three columns, NULLs included, whatever values the helper gave the new
      // employee. The object `e` is out of date after this, so only its id is used.
      s.execute(
          "UPDATE employees SET statut_familial = ?, situation_matrimoniale = ?, nombre_enfants_a_charge = ? "
          "WHERE "
          "id = ?",
          {cas[i].statut_familial, cas[i].situation, cas[i].enfants, e.id});
      ids.push_back(e.id);
    }
    s.commit();
  }
  semer();
  db::Session s(*base);
  for (std::size_t i = 0; i < cas.size(); ++i) {
    auto e = s.find<Employee>(ids[i]);
    EXPECT_EQ(e->situation_matrimoniale, cas[i].situation_attendue) << "cas " << i;
    EXPECT_EQ(e->nombre_enfants_a_charge, cas[i].enfants_attendus) << "cas " << i;
  }
  // Looks at the whole table, so no employee may be left with either field missing, whichever case
  // it came from.
  EXPECT_EQ(compter(s, "employees", "situation_matrimoniale IS NULL OR nombre_enfants_a_charge IS NULL"), 0);
}

// A suspended employee must have one open row in the suspension history. The five employees cover
// the combinations: no date, a date, an open row already there, only a closed row, and not
// suspended at all.
TEST_P(DonneesDefaut, SuspensionsSansHistoriqueRecoiventUneLigneOuverte) {
  std::int64_t sans_date, avec_date, deja_ouverte, seulement_close, actif;
  {
    db::Session s(*base);
    // Creates the older state on purpose: the employee carries the suspension flag, the reason and
    // perhaps a date, but no EmployeeSuspension row is added.
    auto suspendu = [&](const std::string& matricule, std::optional<Horodatage> le) {
      Employee e = test::nouvel_employe(s, matricule);
      e.suspendu = true;
      e.suspendu_le = le;
      e.motif_suspension = "Absence prolongée — sans nouvelles";
      s.update(e);
      return e.id;
    };
    sans_date = suspendu("S1", std::nullopt);
    // Late in the UTC day: the date part of the stored time stamp is kept.
    avec_date = suspendu(
        "S2", std::chrono::sys_days{j(2026, 3, 4)} + std::chrono::hours(23) + std::chrono::minutes(30));
    // The date on the employee differs from the start of the open row added below, so both a
    // second row and an overwritten date would be noticed.
    deja_ouverte = suspendu("S3", maintenant_utc());
    // This employee was suspended once before, in January 2024, and is suspended again now. A
    // closed row must not count as history for the current suspension.
    seulement_close = suspendu("S4", std::chrono::sys_days{j(2026, 5, 2)});
    actif = test::nouvel_employe(s, "S5").id;
    // date_fin is left unset, which is what makes this row an open suspension.
    EmployeeSuspension ouverte;
    ouverte.employee_id = deja_ouverte;
    ouverte.date_debut = j(2025, 1, 1);
    s.insert(ouverte);
    EmployeeSuspension close;
    close.employee_id = seulement_close;
    close.date_debut = j(2024, 1, 1);
    close.date_fin = j(2024, 2, 1);
    s.insert(close);
    s.commit();
  }
  // Today's date is read before the start as well as after it, so that a run crossing midnight
  // doesn't fail.
  Date ce_jour = aujourdhui();
  semer();
  db::Session s(*base);
  // Reads the open rows afresh on each call. A closed row is filtered out, so the employee with an
  // old closed period must still show exactly one row here.
  auto ouvertes = [&](std::int64_t id) {
    return s.query<EmployeeSuspension>().where("employee_id = ? AND date_fin IS NULL", {id}).all();
  };
  // The size is asserted before the first element is read; with no row, the accesses below would
  // go past the end of the vector.
  ASSERT_EQ(ouvertes(sans_date).size(), 1u);
  // Without a stored suspension date, the open row starts on the day of the start itself. Either
  // reading of the day is accepted.
  EXPECT_TRUE(ouvertes(sans_date)[0].date_debut == ce_jour ||
              ouvertes(sans_date)[0].date_debut == aujourdhui());
  EXPECT_EQ(ouvertes(sans_date)[0].motif, "Absence prolongée — sans nouvelles");
  // The repair can't know of a protection, so the new row is an ordinary, unprotected suspension.
  EXPECT_FALSE(ouvertes(sans_date)[0].protegee);
  ASSERT_EQ(ouvertes(avec_date).size(), 1u);
  // The stored time is 23:30 UTC on 4 March. A conversion to a time zone ahead of UTC would give 5
  // March and fail here.
  EXPECT_EQ(ouvertes(avec_date)[0].date_debut, j(2026, 3, 4));
  ASSERT_EQ(ouvertes(deja_ouverte).size(), 1u);
  // The row that was already open keeps its own start date and doesn't take the later date held by
  // the employee.
  EXPECT_EQ(ouvertes(deja_ouverte)[0].date_debut, j(2025, 1, 1));
  ASSERT_EQ(ouvertes(seulement_close).size(), 1u);
  // The new row takes the employee's suspension date, 2 May 2026, and not a date from the closed
  // period of 2024.
  EXPECT_EQ(ouvertes(seulement_close)[0].date_debut, j(2026, 5, 2));
  EXPECT_TRUE(ouvertes(actif).empty());
}

// The MARENF duration repair runs once: a duration an administrator sets later
// survives every start, two days included.
TEST_P(DonneesDefaut, DureeMarenfCorrigeeUneSeuleFois) {
  // Reads the duration in a new session each time, so the value comes from the database and not
  // from an object loaded before a start. Only the default policy, the one without a category, is
  // looked at.
  auto duree = [&] {
    db::Session s(*base);
    return s
        .scalaire(
            "SELECT p.duree_fixe_jours FROM leave_policies p JOIN leave_types t ON t.id = p.leave_type_id "
            "WHERE "
            "t.code = 'MARENF' AND p.categorie IS NULL")
        ->en_reel();
  };
  // Plays the administrator: writes the duration of that same default policy and commits it, so
  // that the next start finds it.
  auto fixer = [&](double jours) {
    db::Session s(*base);
    s.execute(
        "UPDATE leave_policies SET duree_fixe_jours = ? WHERE categorie IS NULL AND leave_type_id = (SELECT "
        "id FROM "
        "leave_types WHERE code = 'MARENF')",
        {jours});
    s.commit();
  };
  // A database from before the correction: the older default of two days.
  {
    // The type and its policy exist before the first start, so the start keeps them and has an old
    // value to repair. The type is inserted first because the policy needs the id it receives.
    db::Session s(*base);
    LeaveType t;
    t.code = "MARENF";
    t.libelle = "Mariage d'un enfant";
    s.insert(t);
    LeavePolicy p;
    p.leave_type_id = t.id;
    p.duree_fixe_jours = 2.0;
    s.insert(p);
    s.commit();
  }
  semer();
  EXPECT_DOUBLE_EQ(duree(), 1.0);
  {
    db::Session s(*base);
    // The audit row is the trace by which a later start can tell that the repair has run. It
    // records the old and the new value, and there must be exactly one.
    auto marque = s.query<AuditLog>().where("action = ?", {"correction_duree_marenf"}).all();
    ASSERT_EQ(marque.size(), 1u);
    EXPECT_EQ(marque[0].username, "console");
    EXPECT_EQ(marque[0].details, "Durée fixe MARENF : 2.0 → 1.0");
  }
  // Two days is also the old wrong default, so the value alone can't tell an administrator's
  // choice from an unrepaired row. This is the case that makes the recorded pass necessary.
  fixer(2.0);
  semer();
  // One more start shows that the pass stays recorded and is not used up by the start that follows
  // it.
  semer();
  EXPECT_DOUBLE_EQ(duree(), 2.0) << "the administrator's duration stays";

  // On a new database the first start records the pass too.
  base = test::nouvelle_base(GetParam());
  {
    // The replaced database has no tables yet, and the start needs them before it can write its
    // rows.
    db::Session s(*base);
    db::creer_tables_manquantes(s, tables_du_modele());
  }
  // Here the policy is created with one day from the outset, so there is nothing to correct. The
  // pass must be recorded all the same; otherwise the two days set next would be taken for the old
  // default and changed back.
  semer();
  fixer(2.0);
  semer();
  EXPECT_DOUBLE_EQ(duree(), 2.0);
  fixer(2.5);
  semer();
  EXPECT_DOUBLE_EQ(duree(), 2.5);
}

// Existing names hold off a default bank whose normalised name is the same.
TEST_P(DonneesDefaut, BanquesParNomNormalise) {
  // The first four names each match a default bank once normalised, though some are spelled
  // differently: capitals without accents, no spaces around the hyphen, or the three bytes of
  // U+FFFD, the Unicode replacement character, where the apostrophe was. The last name matches
  // none and must simply survive.
  const std::vector<std::string> existantes = {
      "BANQUE DE DEVELOPPEMENT DU MALI (BDM)",
      "Coris Bank International-Mali",
      "AFG BANK MALI (AFG ML) ex BANQUE INTERNATIONALE POUR LE COMMERCE ET L\xEF\xBF\xBDINDUSTRIE AU MALI "
      "(BICI - M)",
      "Banque Atlantique Mali (Banque Atlantique)",
      "Ma banque locale",
  };
  {
    db::Session s(*base);
    for (auto& nom : existantes) {
      Bank b;
      b.nom = nom;
      s.insert(b);
    }
    s.commit();
  }
  semer();
  db::Session s(*base);
  EXPECT_EQ(compter(s, "banks"), 15);  // 14 defaults, 4 of them already there, and the local bank
  // Existing banks keep the spelling they were stored with; a match stops the insertion and
  // doesn't rename the row.
  for (auto& nom : existantes) EXPECT_TRUE(s.query<Bank>().where("nom = ?", {nom}).first()) << nom;
  // The default spelling must be absent, since its twin in capitals stands for it. With both
  // present, the same bank would appear twice in the list.
  EXPECT_FALSE(s.query<Bank>().where("nom = ?", {"Banque de Développement du Mali (BDM)"}).first());
  EXPECT_FALSE(s.query<Bank>().where("nom = ?", {"Coris Bank International - Mali"}).first());
  // Existing rows hold back only their own twins, so a default bank without a match is still
  // added.
  EXPECT_TRUE(s.query<Bank>().where("nom = ?", {"Banque Malienne de Solidarité (BMS)"}).first());
}

// The approval role is normally held by admin. With another account already present, admin is not
// created, and the role has to exist without a holder, because the first approval step of a
// reception refers to it.
TEST_P(DonneesDefaut, RoleExpertSansTitulaireQuandAucunCompteAdmin) {
  {
    db::Session s(*base);
    test::nouvel_utilisateur(s, "directrice");
    s.commit();
  }
  semer();
  db::Session s(*base);
  EXPECT_EQ(compter(s, "users"), 1) << "an accounts table that holds any account gets no new account";
  auto role = s.query<ApprovalRole>().where("code = ?", {"expert_technique"}).first();
  // Stops the test when the role is absent, since the lines below read through it.
  ASSERT_TRUE(role);
  EXPECT_EQ(role->libelle, "Expert technique");
  EXPECT_FALSE(role->user_id);
  // The step must point to this very role even though nobody holds it. The id is converted because
  // Attendu carries numbers as double, which is exact for whole numbers up to 2^53.
  verifier(s,
           "SELECT st.approval_role_id FROM workflow_approval_rule_steps st JOIN workflow_approval_rules r "
           "ON r.id = "
           "st.rule_id WHERE r.document_type = 'reception' AND st.ordre = 1",
           static_cast<double>(role->id));
}

TEST_P(DonneesDefaut, MotDePasseInitialPrisDansLEnvironnement) {
  // The last argument makes setenv replace a value that is already set, so the result doesn't
  // depend on the environment the tests are launched from.
  setenv("PAYROLL_MOT_DE_PASSE_INITIAL", "Autre-Mot-2026!", 1);
  semer();
  // Removed right after the start, because the environment belongs to the whole process and later
  // tests expect the default password. The checks below still pass without it, since the password
  // was stored during the start.
  unsetenv("PAYROLL_MOT_DE_PASSE_INITIAL");
  db::Session s(*base);
  for (auto& u : s.query<User>().all()) {
    EXPECT_TRUE(u.check_password("Autre-Mot-2026!")) << u.username;
    // The default password must be refused as well: the variable replaces it and doesn't add a
    // second valid one.
    EXPECT_FALSE(u.check_password("Tuskolev8137?Zw")) << u.username;
  }
}

// A start that fails after the settings row was created keeps the rows written
// before it; the next start completes the rest and ends like a clean first start.
TEST_P(DonneesDefaut, DemarrageInterrompuApresLeReglageReprisAuDemarrageSuivant) {
  {
    // Renaming the table makes the start fail at the point where it reaches the evaluation
    // criteria, after the currencies and the settings row. The structure is kept, so the failure
    // can be undone by renaming it back.
    db::Session s(*base);
    s.execute("ALTER TABLE criteres_evaluation RENAME TO criteres_evaluation_cachee");
    s.commit();
  }
  {
    // The failing start has a session of its own. What it had not committed disappears with it,
    // and the next block sees only what was kept.
    db::Session s(*base);
    EXPECT_THROW(run_seed(s), std::exception);
  }
  {
    db::Session s(*base);
    // These counts are already those of a complete first start: the blocks before the settings row
    // were committed and are not undone by the later failure.
    EXPECT_EQ(compter(s, "company_config"), 25);
    EXPECT_EQ(compter(s, "nationalities"), 197);
    EXPECT_EQ(compter(s, "role_module_permissions"), 33);
    // The settings row is present after the failure, so the next start can't treat its existence
    // as proof that everything after it was done. FCFA is there too, because the settings row
    // refers to it as the main currency.
    EXPECT_EQ(compter(s, "organisation"), 1);
    EXPECT_EQ(compter(s, "currencies", "code = 'FCFA'"), 1) << "added before the settings row";
    EXPECT_EQ(compter(s, "currencies", "code = 'EUR'"), 0) << "added after it, rolled back";
    // With the table back under its name, the next start meets the half-filled database without
    // any obstacle.
    s.execute("ALTER TABLE criteres_evaluation_cachee RENAME TO criteres_evaluation");
    s.commit();
  }
  semer();
  db::Session s(*base);
  // The counts are those of a new database, so the resumed start has added the missing rows and
  // has not doubled those that the failed one left behind.
  for (auto& [table, n] : LIGNES_NOUVELLE_BASE) EXPECT_EQ(compter(s, table), n) << table;
  verifier(s, "SELECT c.code FROM organisation o JOIN currencies c ON c.id = o.devise_principale_id",
           std::string("FCFA"));
}

// Runs each TEST_P above on SQLite and on PostgreSQL, with the dialect as part of the test name.
// The test of bank names below needs no database and runs once.
INSTANTIATE_TEST_SUITE_P(Bases, DonneesDefaut,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

// The comparison key of bank names.
TEST(NomBanqueNormalise, MemesClesEtClesDifferentes) {
  // Two names and whether their keys must be equal. Case, accents and extra spaces don't count, a
  // hyphen is worth a space, and the straight apostrophe, the curly one and U+FFFD are worth the
  // same. Tabs and non-breaking spaces count as spaces. Spaces between letters are reduced but not
  // removed, so "B N D A" stays different from "BNDA".
  const std::vector<std::tuple<std::string, std::string, bool>> cas = {
      {"Banque de Développement du Mali (BDM)", "BANQUE DE DEVELOPPEMENT DU MALI (BDM)", true},
      {"Coris Bank International - Mali", "Coris Bank International-Mali", true},
      {"Coris Bank International - Mali", "CORIS BANK INTERNATIONAL MALI", true},
      {"BANQUE POUR LE COMMERCE ET L'INDUSTRIE", "Banque pour le commerce et l\u2019industrie", true},
      {"BANQUE POUR LE COMMERCE ET L'INDUSTRIE", "BANQUE POUR LE COMMERCE ET L\xEF\xBF\xBDINDUSTRIE", true},
      {"  Orabank\tMali  ", "ORABANK MALI", true},
      {"Banque\u00A0Atlantique", "BANQUE ATLANTIQUE", true},
      {"BDM", "BMS", false},
      {"BNDA", "B N D A", false},
  };
  for (auto& [a, b, egales] : cas) {
    // Comparing the result of == with the expected flag tests both directions: a key that is too
    // coarse and merges BDM with BMS fails just like one that is too strict.
    EXPECT_EQ(_normaliser_nom_banque(a) == _normaliser_nom_banque(b), egales)
        << a << " / " << b << " : " << _normaliser_nom_banque(a) << " / " << _normaliser_nom_banque(b);
  }
  // Fixes the exact key, which the pairs above leave open: outer spaces go, the double space
  // shrinks to one, and both "-" and " - " end up as a single space.
  EXPECT_EQ(_normaliser_nom_banque(" Coris  Bank-International - Mali "), "CORIS BANK INTERNATIONAL MALI");
  // Parentheses stay in the key, so a name with its abbreviation in brackets doesn't match the
  // same name without it.
  EXPECT_EQ(_normaliser_nom_banque("Banque de Développement du Mali (BDM)"),
            "BANQUE DE DEVELOPPEMENT DU MALI (BDM)");
}

}  // namespace
