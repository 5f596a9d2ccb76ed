// Default data of the payroll: rates and switches, the scales, the governed tax
// rules, the older family codes, the salary grid, departments and pay items.
#include <cmath>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "labour_law/chiffres_legaux.h"
#include "payroll/paie_records.h"
#include "startup/donnees_defaut.h"

namespace solvenar {
namespace {

// The family allowance, a fixed amount per person: also the older family codes' amounts.
constexpr double ALLOCATION_MONTANT_MARIE = 20000;
constexpr double ALLOCATION_MONTANT_PAR_ENFANT = 20000;

// One configuration row as it is first written. Rates, amounts in francs, day counts and on/off
// switches share the same double, so only the key and the description tell the unit.
struct Taux {
  const char* cle;
  double valeur;
  const char* description;
};
// The notice periods are looked up by worker class while this list is built, before a seed
// function can read it. The last two entries are switches held as 1.0 or 0.0. The AMO deduction
// starts at 0.0, in step with the rule its_deduction_amo_cgi2026, which regles_fiscales writes as
// only proposed.
const std::vector<Taux> TAUX = {
    {"taux_inps_salarial", TAUX_INPS_SALARIAL, "INPS part salariale"},
    {"taux_amo_salarial", TAUX_AMO_SALARIAL, "AMO part salariale"},
    {"taux_inps_patronal", TAUX_INPS_PATRONAL, "INPS part patronale (modifiable selon secteur d'activite)"},
    {"taux_amo_patronal", TAUX_AMO_PATRONAL, "AMO part patronale"},
    {"taux_taxe_logement", TAUX_TAXE_LOGEMENT, "Taxe de logement (TL)"},
    {"taux_cfe", TAUX_CFE, "Contribution Forfaitaire Employeur (base = Base INPS/AMO, comme la TL)"},
    {"taux_indemnite_transport", TAUX_INDEMNITE_TRANSPORT_DEFAUT,
     "Indemnite transport - 10% du (Sal Base + Prime Anciennete)"},
    {"taux_indemnite_caisse", TAUX_INDEMNITE_CAISSE_DEFAUT,
     "Indemnite de caisse - 10% du (Sal Base + Prime Anciennete)"},
    {"taux_indemnite_precarite_cdd", TAUX_PRECARITE_DEFAUT,
     "Indemnite de fin de CDD - % de la remuneration brute TOTALE du contrat (Art. D.24-1)"},
    {"preavis_jours_journalier", preavis_legal_jours("journalier").value(),
     "Preavis - personnel paye a la journee ou a la semaine (Art. L.41)"},
    {"preavis_jours_mensuel", preavis_legal_jours("mensuel").value(),
     "Preavis - travailleur paye au mois (Art. L.41)"},
    {"preavis_jours_maitrise", preavis_legal_jours("maitrise").value(),
     "Preavis - agents de maitrise et assimiles (Art. L.41)"},
    {"preavis_jours_cadre", preavis_legal_jours("cadre").value(),
     "Preavis - cadres et personnel de direction (Art. L.41)"},
    {"jours_conges_par_mois", CONGES_JOURS_PAR_MOIS,
     "Accumulation mensuelle de conges payes (jours ouvrables/mois, 30j/an)"},
    {"seuil_alerte_conges_jours", CONGES_SEUIL_ALERTE_JOURS,
     "Seuil d'alerte (jours) affiche en rouge sur le bulletin"},
    {"plafond_legal_conges_jours", CONGES_PLAFOND_LEGAL_JOURS,
     "Plafond legal de cumul de conges payes (jours calendaires)"},
    {"plafond_exceptionnel_conges_jours", CONGES_PLAFOND_EXCEPTIONNEL_JOURS,
     "Plafond exceptionnel si >= 8 jours pris la 1ere annee de report"},
    {"allocation_montant_marie", ALLOCATION_MONTANT_MARIE,
     "Allocation charge de famille - montant fixe si marie(e)"},
    {"allocation_montant_par_enfant", ALLOCATION_MONTANT_PAR_ENFANT,
     "Allocation charge de famille - montant par enfant a charge"},
    {"allocation_max_enfants", 10,
     "Allocation charge de famille - nombre maximum d'enfants pris en compte (confirme le 31/08/2026)"},
    {"its_reduction_base_marie", REDUCTION_ITS_MARIE, "Reduction ITS - taux de base si marie(e)"},
    {"its_reduction_par_enfant", REDUCTION_ITS_PAR_ENFANT,
     "Reduction ITS - taux additionnel par enfant a charge"},
    {"its_reduction_par_enfant_handicape", REDUCTION_ITS_PAR_ENFANT_HANDICAPE,
     "Reduction ITS - taux additionnel par enfant handicape a charge (cumulable)"},
    {"regularisation_its_plancher_zero", 1.0,
     "Régularisation ITS : plafonner à zéro plutôt que restituer un trop-perçu (1=oui/actif, 0=non)"},
    {"its_deduction_amo_salarial_active", 0.0,
     "Réforme CGI 2026 (projet) : déduire la part salariale AMO de la base ITS (1=actif, 0=inactif - à "
     "activer "
     "uniquement si le texte est promulgué)"},
};

// Label and monthly base salary, from the lowest to the highest. grille_salariale numbers the rows
// by position, so "Cat 1 Ech A" gets ordre 1, "Cat 7 Ech A" gets 8 and "Cat 11" gets 18. A line
// inserted in the middle shifts the numbers after it, but only in a database whose grid is still
// empty.
const std::vector<std::pair<const char*, double>> GRILLE = {
    {"Cat 1 Ech A", 142774},  {"Cat 1 Ech B", 145850}, {"Cat 2", 153750},        {"Cat 3", 159900},
    {"Cat 4", 175050},        {"Cat 5", 191400},       {"Cat 6", 204350},        {"Cat 7 Ech A", 336850},
    {"Cat 7 Ech B", 373650},  {"Cat 8 Ech A", 381250}, {"Cat 8 Ech B", 402650},  {"Cat 8 Ech C", 420200},
    {"Cat 9 Ech A", 570500},  {"Cat 9 Ech B", 624200}, {"Cat 10 Ech A", 643750}, {"Cat 10 Ech B", 707600},
    {"Cat 10 Ech C", 765600}, {"Cat 11", 1233500}};

// These rows carry a name and no order number, so the sequence here is not stored as such.
const std::vector<const char*> DEPARTEMENTS = {"Administration",     "Commercial", "Finance",
                                               "Operation",          "Programme",  "Recrutement",
                                               "Ressources Humaines"};

// The three base flags: true = the amount enters that base.
struct Rubrique {
  // Identity of the item: rubriques_paie looks for this key first. If a key is changed here while
  // the label stays, a database holding the old row finds no match by key, then meets its own
  // label and skips the item with a warning.
  const char* cle;
  const char* libelle;
  bool inps_amo, its, tl_cfe;
  // The systeme() items use 1 to 5 and the others 10 to 24, which leaves 6 to 9 free between the
  // two groups.
  int ordre;
  const char* categorie;
  // In RUBRIQUES, an item marked true here has its three base flags at false: a refund of expenses
  // enters none of the bases. No code enforces this, so a new refund must be written with both.
  bool remboursement;
  // Null when the item has no stated limit, as for those built by systeme(); the same holds for
  // the justification and the category.
  const char* limite_condition;
  const char* justification;
};
// A system item: the legal treatment, no category, not a refund.
Rubrique systeme(const char* cle, const char* libelle, int ordre) {
  // The base flags are looked up by key instead of being typed in the list, so a new row agrees
  // with bases_legales at the time it is inserted. A row that already exists keeps its own flags
  // when bases_legales changes.
  const DrapeauxBases b = bases_legales(cle);
  return {cle, libelle, b.inps_amo, b.its, b.tl_cfe, ordre, nullptr, false, nullptr, nullptr};
}
constexpr const char* EXO_CGI = "Exonération selon l'arrêté d'application des articles 7-b et 8 du CGI";
constexpr const char* SELON_CONVENTION = "Selon convention ou règlement interne";
// Two ways of building an item, one result in the database: rubriques_paie stores systeme = true
// for the entries written out in full as well as for those made by systeme(). Both the key and the
// label must differ from one entry to the next, or the later one is skipped.
const std::vector<Rubrique> RUBRIQUES = {
    systeme("indemnite_transport", "Indemnité de transport", 1),
    systeme("indemnite_caisse", "Indemnité de caisse", 2),
    systeme("allocation_charge_famille", "Allocation charge de famille", 3),
    systeme("prime_exceptionnelle", "Prime exceptionnelle", 4),
    systeme("heures_supplementaires", "Heures supplémentaires", 5),
    {"ind_rep", "Indemnité de représentation", false, false, false, 10, "Indemnité", true, EXO_CGI,
     "Remboursement partiel des frais de représentation professionnelle."},
    {"ind_resp", "Indemnité de responsabilité", true, false, true, 11, "Indemnité", false, EXO_CGI,
     "Rémunération pour responsabilités accrues, pas un remboursement de frais."},
    {"ind_gestion", "Indemnité de gestion", true, false, true, 12, "Indemnité", false,
     "Maximum 10 % du salaire de base",
     "Rémunération pour responsabilités de gestion, sans lien direct avec des frais."},
    {"prime_profondeur", "Prime de travail en profondeur", true, false, true, 13, "Prime", false,
     SELON_CONVENTION, "Rémunération pour conditions de travail difficiles, pas un remboursement."},
    {"prime_hauteur", "Prime de travail en hauteur", true, false, true, 14, "Prime", false, SELON_CONVENTION,
     "Rémunération liée à la pénibilité, pas un remboursement de frais."},
    {"prime_poussiere", "Prime de travail en milieu poussiéreux", true, false, true, 15, "Prime", false,
     SELON_CONVENTION, "Rémunération pour exposition à la poussière, non un remboursement de frais."},
    {"prime_boue", "Prime de travail en milieu boueux", true, false, true, 16, "Prime", false,
     SELON_CONVENTION, "Rémunération pour conditions pénibles, non un remboursement de frais."},
    {"prime_outil_pneu", "Prime d'utilisation d'outils pneumatiques", true, false, true, 17, "Prime", false,
     SELON_CONVENTION, "Rémunération pour usage d'outils spécifiques, non remboursement."},
    {"prime_autre_cond", "Prime de travail en conditions particulières", true, false, true, 18, "Prime",
     false, SELON_CONVENTION, "Rémunération pour conditions difficiles, pas un remboursement de frais."},
    {"ind_equipement", "Indemnité d'équipement", false, false, false, 19, "Indemnité", true,
     "À titre exceptionnel ou périodique lorsque l'équipement n'est pas fourni par l'employeur",
     "Remboursement partiel des frais d'achat d'équipement professionnel."},
    {"ind_deplacement", "Indemnité de déplacement", false, false, false, 20, "Remboursement de frais", true,
     "Déplacement réel, justifié et montant conforme aux dépenses engagées",
     "Remboursement des frais engagés lors de déplacements professionnels."},
    {"ind_monture", "Indemnité de monture personnelle", false, false, false, 21, "Indemnité", true,
     "Utilisation régulière d'un moyen de transport personnel pour le service",
     "Remboursement des frais liés à l'utilisation de la monture personnelle."},
    {"ind_demenagement", "Indemnité de déménagement", false, false, false, 22, "Remboursement de frais", true,
     "Déménagement imposé par l'employeur pour nécessité de service",
     "Remboursement des frais engagés lors d'un déménagement professionnel."},
    {"ind_depaysement", "Indemnité de dépaysement", true, false, true, 23, "Indemnité", false, EXO_CGI,
     "Rémunération compensant l'éloignement, pas un remboursement de frais."},
    {"frais_conge_pays", "Frais de voyage en congé vers le pays d'origine", false, false, false, 24,
     "Remboursement de frais", true,
     "Personnel étranger. Maximum un voyage effectif par an prévu par contrat",
     "Remboursement des frais de voyage pour congé vers le pays d'origine."},
};

// Trigger of the blocks that add a whole list. A single row, whoever wrote it, is enough to answer
// false. If an administrator deletes "Commercial" from the departments it stays deleted, but if
// the table is emptied the full list returns at the next start.
template <class T>
bool table_vide(db::Session& s) {
  return s.query<T>().count() == 0;
}

// Rates typed as decimals: 0.1 + 0.025 * 3 kept as 0.175, not 0.17500000000000002.
double arrondi_taux(double x) {
  // Four decimals means steps of a hundredth of a percent. A finer rate would lose its last
  // digits: 0.00126 becomes 12.6, rounds to 13 and returns as 0.0013.
  return std::round(x * 10000.0) / 10000.0;
}

void taux_et_interrupteurs(db::Session& s) {
  for (const Taux& t : TAUX) {
    // Each key is tested alone, so a key newly added to TAUX reaches an existing database at its
    // next start. A value already stored is kept, even when it is 0 or when the default here has
    // changed since.
    if (s.find<CompanyConfig>(std::string(t.cle))) continue;
    CompanyConfig c;
    c.cle = t.cle;
    c.valeur = t.valeur;
    c.description = t.description;
    s.insert(c);
  }
}

// Rows numbered from 1 in the order of the legal scale.
template <class T, class Tranches>
void bareme(db::Session& s, const Tranches& tranches) {
  // All or nothing, because the rows of a scale only make sense together: default rows added
  // beside edited ones could repeat or cross their thresholds. The template serves the ITS
  // brackets and the end-of-contract scale alike, as it needs only seuil_max and taux from the
  // source.
  if (!table_vide<T>(s)) return;
  int ordre = 0;
  for (const auto& t : tranches) {
    T b;
    // The source must already be in ascending order, since nothing is sorted here: the first
    // tranche gets 1, the second 2.
    b.ordre = ++ordre;
    b.seuil_max = t.seuil_max;
    b.taux = t.taux;
    s.insert(b);
  }
}

// Versions count whatever their statut or dates. A rule that has been closed or replaced by a
// newer version is therefore not written a second time.
bool regle_fiscale_existe(db::Session& s, const char* type_taxe) {
  return s.query<TaxRuleVersion>().where("type_taxe = ?", {type_taxe}).count() > 0;
}

// The two rules are tested separately, so one can be added while the other is already there with
// versions of its own.
void regles_fiscales(db::Session& s) {
  if (!regle_fiscale_existe(s, "its_ajustement_daf")) {
    TaxRuleVersion r;
    r.pays = "Mali";
    r.type_taxe = "its_ajustement_daf";
    r.nom = "Ajustement taux effectif ITS -2% - Art.12-A CGI (Loi n2008-002)";
    // The size of the reduction is also written out in nom and commentaire as plain text, which
    // does not follow this constant if it changes.
    r.valeur = AJUSTEMENT_EFFECTIF_ITS_DEFAUT;
    r.statut = "en_vigueur";
    r.date_debut = Date{std::chrono::year{2008}, std::chrono::January, std::chrono::day{1}};
    r.reference_legale = "Article 12-A du Code Général des Impôts (introduit par la Loi n°2008-002)";
    r.article = "Art. 12-A";
    r.source = "Code Général des Impôts du Mali";
    r.base_legale_promulguee = true;
    r.commentaire =
        "Base légale confirmée le 30/08/2026 : selon l'article 12-A du Code Général des Impôts (introduit "
        "par la "
        "Loi n°2008-002), « l'impôt calculé est réduit de deux points de pourcentage au profit de l'employé "
        "sous "
        "réserve qu'il porte sur un revenu afférent à une période postérieure au 31 décembre 2007. » En "
        "vigueur "
        "depuis le 01/01/2008. Cette version remplace l'attribution du 23/08/2026 à l'article 159 du projet "
        "de "
        "réforme du CGI 2026, jamais promulgué, retirée de la gouvernance le 30/08/2026.";
    s.insert(r);
  }
  if (!regle_fiscale_existe(s, "its_deduction_amo_cgi2026")) {
    TaxRuleVersion r;
    r.pays = "Mali";
    r.type_taxe = "its_deduction_amo_cgi2026";
    r.nom = "Déduction AMO salariale de la base ITS - Version projet 2026";
    // Unlike the rule above, a proposed text gets neither valeur nor date_debut, and
    // base_legale_promulguee is false. These fields go together: a rule in force has a value, a
    // start and an enacted basis.
    r.statut = "propose";
    r.reference_legale = "Article 154 du projet de réforme du CGI 2026";
    r.article = "Art. 154";
    r.source = "REFORME_CGI_2026_PROJET.md";
    r.base_legale_promulguee = false;
    r.commentaire =
        "Constat AN-17 (rapport de test du 23/08/2026) : option cochée par erreur dans l'organisation de "
        "démonstration alors que le texte n'est pas en vigueur - reste PROPOSÉE tant qu'il n'est pas "
        "promulgué.";
    s.insert(r);
  }
}

void codes_famille(db::Session& s) {
  // An existing code, even one, leaves the table as it is, so the amounts below are not recomputed
  // when the constants change.
  if (!table_vide<FamilyReduction>(s)) return;
  // Gives 22 rows: eleven C codes for a single person, then eleven M codes for a married one, each
  // from 0 to 10 children. The limit of 10 equals the default of allocation_max_enfants in TAUX
  // but is not read from it, so a change to one must be carried to the other by hand.
  for (bool marie : {false, true}) {
    for (int n = 0; n <= 10; ++n) {
      // Zero keeps a single digit while 1 to 9 are padded to two, which gives C0, C01, C09 and
      // C10. Padding zero as well would produce C00, a different code from the one stored in
      // existing databases.
      std::string nombre = n == 0 ? "0" : (n < 10 ? "0" : "") + std::to_string(n);
      FamilyReduction f;
      f.code = std::string(marie ? "M" : "C") + nombre;
      // French keeps the singular for zero and one: "Célibataire 0 Enfant", "Célibataire 01
      // Enfant", then "Célibataire 02 Enfants".
      f.description =
          std::string(marie ? "Marié" : "Célibataire") + " " + nombre + (n < 2 ? " Enfant" : " Enfants");
      // A fixed amount for the marriage plus one per child: M03 gives 20000 + 20000 * 3 = 80000,
      // C03 gives 60000 and C0 gives 0.
      f.allocation_charge_famille =
          (marie ? ALLOCATION_MONTANT_MARIE : 0.0) + ALLOCATION_MONTANT_PAR_ENFANT * n;
      // The sum is rounded, not its terms, so the small binary error of the multiplication and the
      // addition goes away in one step. C0 has a rate of 0.
      f.taux_reduction_its = arrondi_taux((marie ? REDUCTION_ITS_MARIE : 0.0) + REDUCTION_ITS_PAR_ENFANT * n);
      s.insert(f);
    }
  }
}

void grille_salariale(db::Session& s) {
  if (!table_vide<CategoryGrade>(s)) return;
  int ordre = 0;
  for (auto& [libelle, salaire] : GRILLE) {
    CategoryGrade g;
    g.libelle = libelle;
    g.salaire_base_mensuel = salaire;
    g.ordre = ++ordre;
    s.insert(g);
  }
}

void departements(db::Session& s) {
  if (!table_vide<Department>(s)) return;
  for (const char* nom : DEPARTEMENTS) {
    Department d;
    d.nom = nom;
    s.insert(d);
  }
}

void rubriques_paie(db::Session& s) {
  for (const Rubrique& r : RUBRIQUES) {
    // A row found by its key is left whole, with the label, flags and order it has. A correction
    // made in RUBRIQUES therefore reaches only databases where the key is missing.
    if (s.query<RubriquePaieConfig>().where("cle = ?", {r.cle}).count()) continue;
    // The label is unique too: an item of the administrator's own under this label
    // would make every start fail, so the default waits until the label is free.
    if (s.query<RubriquePaieConfig>().where("libelle = ?", {r.libelle}).count()) {
      // Repeated at each start while the label is taken, because the key is still missing. Once
      // the other item is renamed or removed, the next start adds the default.
      journal::app().warn("Rubrique de paie par défaut {} non ajoutée : le libellé « {} » est déjà pris",
                          r.cle, r.libelle);
      continue;
    }
    RubriquePaieConfig c;
    c.cle = r.cle;
    c.libelle = r.libelle;
    // The flags are copied unchanged, so true in these columns means that the amount enters the
    // base, whatever "deductible" suggests. For ind_resp they are true, false, true: counted for
    // INPS/AMO and for TL/CFE, left out of ITS.
    c.deductible_inps_amo = r.inps_amo;
    c.deductible_its = r.its;
    c.deductible_tl_cfe = r.tl_cfe;
    c.systeme = true;
    c.ordre = r.ordre;
    // These three pointers may be null, and building a string from a null pointer is undefined
    // behaviour. The tests leave the fields at their defaults instead.
    if (r.categorie) c.categorie = r.categorie;
    if (r.limite_condition) c.limite_condition = r.limite_condition;
    c.caractere_remboursement = r.remboursement;
    if (r.justification) c.justification_remboursement = r.justification;
    s.insert(c);
  }
}

}  // namespace

// None of these blocks reads what another one wrote, so each can be skipped or filled alone. They
// only insert; the commit is left to the later steps of run_seed.
void seed_taux_baremes_regles(db::Session& s) {
  taux_et_interrupteurs(s);
  bareme<ITSBracket>(s, BAREME_ITS_DEFAUT);
  bareme<BaremeFinContratTranche>(s, TRANCHES_FIN_CONTRAT_DEFAUT);
  regles_fiscales(s);
  codes_famille(s);
}

void seed_grille_departements_rubriques(db::Session& s) {
  grille_salariale(s);
  departements(s);
  rubriques_paie(s);
}

}  // namespace solvenar
