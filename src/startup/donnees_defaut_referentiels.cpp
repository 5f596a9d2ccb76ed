// Default reference lists and leave settings: the holiday funder, nationalities,
// banks, leave types and policies, public holidays; and the repairs of older
// employee rows that run with them.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/audit.h"
#include "core/db.h"
#include "core/noyau_records.h"
#include "funding/financement_records.h"
#include "hr/banques.h"
#include "hr/personnel_records.h"
#include "labour_law/chiffres_legaux.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/paie_records.h"
#include "startup/donnees_defaut.h"

namespace solvenar {
namespace {

// Written only into an empty table.
const std::vector<const char*> NATIONALITES_COURANTES = {
    "Malienne",  "Sénégalaise", "Ivoirienne", "Burkinabè",  "Guinéenne",     "Béninoise",
    "Togolaise", "Nigérienne",  "Nigériane",  "Ghanéenne",  "Mauritanienne", "Camerounaise",
    "Française", "Britannique", "Américaine", "Canadienne", "Belge",         "Autre"};

// Added whenever missing.
const std::vector<const char*> NATIONALITES_MONDE = {
    "Sud-Africaine",
    "Algérienne",
    "Angolaise",
    "Botswanaise",
    "Burundaise",
    "Cap-Verdienne",
    "Centrafricaine",
    "Comorienne",
    "Congolaise (Congo-Brazzaville)",
    "Congolaise (RDC)",
    "Djiboutienne",
    "Égyptienne",
    "Érythréenne",
    "Éthiopienne",
    "Gabonaise",
    "Gambienne",
    "Bissau-Guinéenne",
    "Équato-Guinéenne",
    "Kényane",
    "Lesothane",
    "Libérienne",
    "Libyenne",
    "Malgache",
    "Malawite",
    "Marocaine",
    "Mauricienne",
    "Mozambicaine",
    "Namibienne",
    "Ougandaise",
    "Rwandaise",
    "Santoméenne",
    "Seychelloise",
    "Sierra-Léonaise",
    "Somalienne",
    "Soudanaise",
    "Sud-Soudanaise",
    "Swazie",
    "Tanzanienne",
    "Tchadienne",
    "Tunisienne",
    "Zambienne",
    "Zimbabwéenne",
    "Afghane",
    "Saoudienne",
    "Arménienne",
    "Azerbaïdjanaise",
    "Bahreïnienne",
    "Bangladaise",
    "Bhoutanaise",
    "Birmane",
    "Brunéienne",
    "Cambodgienne",
    "Chinoise",
    "Nord-Coréenne",
    "Sud-Coréenne",
    "Émirienne",
    "Géorgienne",
    "Indienne",
    "Indonésienne",
    "Irakienne",
    "Iranienne",
    "Israélienne",
    "Japonaise",
    "Jordanienne",
    "Kazakhe",
    "Kirghize",
    "Koweïtienne",
    "Laotienne",
    "Libanaise",
    "Malaisienne",
    "Maldivienne",
    "Mongole",
    "Népalaise",
    "Omanaise",
    "Ouzbèke",
    "Pakistanaise",
    "Philippine",
    "Qatarienne",
    "Singapourienne",
    "Sri-Lankaise",
    "Syrienne",
    "Tadjike",
    "Taïwanaise",
    "Thaïlandaise",
    "Est-Timoraise",
    "Turkmène",
    "Turque",
    "Vietnamienne",
    "Yéménite",
    "Palestinienne",
    "Albanaise",
    "Allemande",
    "Andorrane",
    "Autrichienne",
    "Biélorusse",
    "Bosnienne",
    "Bulgare",
    "Chypriote",
    "Croate",
    "Danoise",
    "Espagnole",
    "Estonienne",
    "Finlandaise",
    "Grecque",
    "Hongroise",
    "Irlandaise",
    "Islandaise",
    "Italienne",
    "Lettone",
    "Liechtensteinoise",
    "Lituanienne",
    "Luxembourgeoise",
    "Macédonienne",
    "Maltaise",
    "Moldave",
    "Monégasque",
    "Monténégrine",
    "Norvégienne",
    "Néerlandaise",
    "Polonaise",
    "Portugaise",
    "Tchèque",
    "Roumaine",
    "Russe",
    "Saint-Marinaise",
    "Serbe",
    "Slovaque",
    "Slovène",
    "Suédoise",
    "Suisse",
    "Ukrainienne",
    "Vaticane",
    "Australienne",
    "Fidjienne",
    "Marshallaise",
    "Salomonaise",
    "Kiribatienne",
    "Micronésienne",
    "Nauruane",
    "Néo-Zélandaise",
    "Palaosienne",
    "Papouasienne",
    "Samoane",
    "Tongienne",
    "Tuvaluane",
    "Vanuatuane",
    "Antiguaise-et-Barbudienne",
    "Argentine",
    "Bahaméenne",
    "Barbadienne",
    "Bélizienne",
    "Bolivienne",
    "Brésilienne",
    "Chilienne",
    "Colombienne",
    "Costaricienne",
    "Cubaine",
    "Dominiquaise",
    "Dominicaine",
    "Équatorienne",
    "Grenadienne",
    "Guatémaltèque",
    "Guyanienne",
    "Haïtienne",
    "Hondurienne",
    "Jamaïcaine",
    "Mexicaine",
    "Nicaraguayenne",
    "Panaméenne",
    "Paraguayenne",
    "Péruvienne",
    "Kittitienne-et-Névicienne",
    "Saint-Vincentaise-et-Grenadine",
    "Saint-Lucienne",
    "Salvadorienne",
    "Surinamaise",
    "Trinidadienne",
    "Uruguayenne",
    "Vénézuélienne",
};

// Matched by normalised name in banques(), not letter by letter. Respelling an entry keeps the
// stored row as long as both spellings normalise to the same key; otherwise the new spelling is
// added as a further bank beside the old one.
const std::vector<const char*> BANQUES = {
    "Banque de Développement du Mali (BDM)",
    "Banque Internationale pour le Mali (BIM)",
    "Banque Nationale de Développement Agricole (BNDA)",
    "Banque Commerciale du Sahel (BCS)",
    "BANK OF AFRICA - MALI (BOA - MALI)",
    "AFG BANK MALI (AFG ML) ex BANQUE INTERNATIONALE POUR LE COMMERCE ET L'INDUSTRIE AU MALI (BICI - M)",
    "ECOBANK - MALI (ECOBANK)",
    "Banque Malienne de Solidarité (BMS)",
    "BANQUE SAHELO-SAHARIENNE POUR L'INVESTISSEMENT ET LE COMMERCE - MALI (BSIC - MALI)",
    "BANQUE ATLANTIQUE MALI (BANQUE ATLANTIQUE)",
    "BANQUE POUR LE COMMERCE ET L'INDUSTRIE DU MALI (BCI - MALI)",
    "ORABANK - COTE D'IVOIRE, SUCCURSALE DU MALI",
    "Coris Bank International - Mali",
    "UNITED BANK FOR AFRICA - MALI (UBA - MALI)"};

// One line feeds two tables: code to ordre go into LeaveType, the day figures into that type's
// LeavePolicy without category. The rows are filled by position, so a field added or moved here
// must be moved in every row below.
struct TypeConge {
  const char* code;
  const char* libelle;
  bool remunere, justificatif, acquisition;
  int ordre;
  // The default policy (category NULL); none = NULL.
  double jours_acquis_par_mois;
  // An empty value is stored as NULL, meaning no figure is set, which is not the same as a
  // duration or a ceiling of 0 days.
  std::optional<double> duree_fixe, plafond_report, plafond_exceptionnel;
};
// CP is the only row that accrues days each month and the only one with carry-over ceilings; the
// others have a rate of 0.0 and at most a fixed duration. Changing a figure here reaches only
// databases where the type or its default policy is still absent, since existing rows are not
// rewritten. An installed database needs a correction step such as correction_duree_marenf.
const std::vector<TypeConge> TYPES_CONGE = {
    {"CP", "Congé payé annuel", true, false, true, 1, CONGES_JOURS_PAR_MOIS, std::nullopt,
     CONGES_PLAFOND_LEGAL_JOURS, CONGES_PLAFOND_EXCEPTIONNEL_JOURS},
    {"MAL", "Congé maladie", true, true, false, 2, 0.0, std::nullopt, std::nullopt, std::nullopt},
    {"MAT", "Congé maternité", true, true, false, 3, 0.0, CONGE_MATERNITE_JOURS, std::nullopt, std::nullopt},
    {"PAT", "Congé paternité", true, true, false, 4, 0.0, CONGE_PATERNITE_JOURS, std::nullopt, std::nullopt},
    {"MARSAL", "Mariage du salarié", true, true, false, 5, 0.0, CONGE_MARIAGE_SALARIE_JOURS, std::nullopt,
     std::nullopt},
    {"MARENF", "Mariage d'un enfant", true, true, false, 6, 0.0, CONGE_MARIAGE_ENFANT_JOURS, std::nullopt,
     std::nullopt},
    {"DECES", "Décès (conjoint / enfant / parent)", true, true, false, 7, 0.0, CONGE_DECES_JOURS,
     std::nullopt, std::nullopt},
    {"SS", "Congé sans solde", false, false, false, 8, 0.0, std::nullopt, std::nullopt, std::nullopt},
    {"VEUVAGE", "Congé de veuvage", false, true, false, 9, 0.0, CONGE_VEUVAGE_JOURS, std::nullopt,
     std::nullopt},
    {"FORMATION", "Congé de formation", true, true, false, 10, 0.0, std::nullopt, std::nullopt, std::nullopt},
};

// Fixed dates only; holidays that move from year to year are entered by hand.
const std::vector<std::tuple<unsigned, unsigned, const char*>> FERIES = {
    {1, 1, "Jour de l'An"},
    {20, 1, "Fête de l'Armée"},
    {26, 3, "Anniversaire de la Révolution du 26 mars 1991"},
    {1, 5, "Fête du Travail"},
    {25, 5, "Fête de l'Afrique"},
    {22, 9, "Fête de l'Indépendance"},
    {25, 12, "Noël"}};
// Each year is combined with each fixed date, so 2 years and 7 dates give up to 14 rows. A year
// added here is filled in at the next run, without touching the dates already present.
const std::vector<int> ANNEES_FERIES = {2026, 2027};

// The audit row that records the one pass of the MARENF duration repair.
constexpr const char* ACTION_CORRECTION_MARENF = "correction_duree_marenf";

// Gives each suspended employee who has no open suspension row the row that the flag implies. The
// NOT EXISTS test makes it repeatable: date_fin is not set on the new row, so the next run finds
// an open suspension and passes over that employee. Closed suspensions of the past do not count as
// one.
void historique_suspensions(db::Session& s) {
  auto suspendus = s.query<Employee>()
                       .where("suspendu = ?", {true})
                       .where(
                           "NOT EXISTS (SELECT 1 FROM employee_suspensions es WHERE es.employee_id = "
                           "employees.id AND es.date_fin IS NULL)")
                       .order_by("id")
                       .all();
  for (const Employee& e : suspendus) {
    EmployeeSuspension su;
    // When the employee has no suspension time stamp, the day of the run stands in as the start
    // date, so that start may be later than the real one.
    su.employee_id = e.id;
    // The date part of the naive UTC time stamp.
    su.date_debut =
        e.suspendu_le ? Date{std::chrono::floor<std::chrono::days>(*e.suspendu_le)} : aujourdhui();
    su.motif = e.motif_suspension;
    su.protegee = false;
    s.insert(su);
  }
}

// Only the missing field is derived from the older family code: a marital status
// or a number of children entered by hand is never replaced.
void situation_familiale(db::Session& s) {
  // A row is taken when either field is NULL, so one field may already hold a value that the
  // update has to keep. Rows with both fields filled are not read at all.
  auto lignes = s.lignes(
      "SELECT id, statut_familial FROM employees WHERE situation_matrimoniale IS NULL OR "
      "nombre_enfants_a_charge "
      "IS NULL ORDER BY id");
  for (auto& l : lignes) {
    // A NULL family code is passed on as an empty optional, so lire_code also decides what such an
    // employee receives.
    std::optional<std::string> code;
    if (!l[1].est_nul()) code = l[1].en_texte();
    auto situation = FamilyReduction::lire_code(code);
    // COALESCE keeps what is stored and fills only the gap: with a NULL marital status and 3
    // children, the status comes from the code and the 3 stays, whatever number the code gives.
    s.execute(
        "UPDATE employees SET situation_matrimoniale = COALESCE(situation_matrimoniale, ?), "
        "nombre_enfants_a_charge = COALESCE(nombre_enfants_a_charge, ?) WHERE id = ?",
        {situation.situation_matrimoniale, situation.nombre_enfants, l[0].en_entier()});
  }
}

// The test is on the code alone, so a PH project that was renamed, reordered or deactivated is
// left as it is and no second one is made.
void bailleur_jours_feries(db::Session& s) {
  if (s.query<TimesheetProject>().where("code = ?", {"PH"}).count()) return;
  TimesheetProject p;
  p.code = "PH";
  p.nom = "Jours fériés (Public Holiday)";
  p.ordre = 1;
  s.insert(p);
}

// The two lists behave differently after a deletion. A name removed from the common list stays
// away while the table holds any row, but a name removed from the world list comes back at the
// next run.
void nationalites(db::Session& s) {
  auto ajouter = [&](const char* nom) {
    Nationality n;
    n.nom = nom;
    s.insert(n);
  };
  if (s.query<Nationality>().count() == 0)
    for (const char* nom : NATIONALITES_COURANTES) ajouter(nom);
  // Read after the common list has gone in, so its names count as present too. The set is not
  // extended in the loop below, so a name written twice in NATIONALITES_MONDE would be inserted
  // twice. The comparison is exact, accents and capitals included.
  std::set<std::string> presentes;
  for (auto& n : s.query<Nationality>().all()) presentes.insert(n.nom);
  for (const char* nom : NATIONALITES_MONDE)
    if (!presentes.count(nom)) ajouter(nom);
}

// Existing banks are reduced to their normalised names first, so a bank typed by hand with another
// spelling can still be recognised as one of the defaults.
void banques(db::Session& s) {
  std::set<std::string> cles;
  for (auto& b : s.query<Bank>().all()) cles.insert(_normaliser_nom_banque(b.nom));
  for (const char* nom : BANQUES) {
    // The insertion is also the test: second is false when the key was already there, either from
    // the table or from an earlier entry of BANQUES. Two defaults with the same key therefore give
    // one bank.
    if (!cles.insert(_normaliser_nom_banque(nom)).second) continue;
    Bank b;
    b.nom = nom;
    s.insert(b);
  }
}

// Types come first because a policy needs the id of its type. The second pass goes over the whole
// list again, not just the types added now, so a type that already existed without a default
// policy receives one. Policies tied to a category do not count as the default.
void types_et_politiques_conge(db::Session& s) {
  for (const TypeConge& t : TYPES_CONGE) {
    // A type is recognised by its code, so its label, order and flags can be edited without being
    // reset at the next run.
    if (s.query<LeaveType>().where("code = ?", {t.code}).count()) continue;
    LeaveType l;
    l.code = t.code;
    l.libelle = t.libelle;
    l.remunere = t.remunere;
    l.justificatif_requis = t.justificatif;
    l.genere_acquisition = t.acquisition;
    l.ordre = t.ordre;
    s.insert(l);
  }
  for (const TypeConge& t : TYPES_CONGE) {
    // Read back from the table, so that the id is found in the same way for a type just inserted
    // and for an older one.
    auto type = s.query<LeaveType>().where("code = ?", {t.code}).first();
    if (!type) continue;
    // The default policy is the one without category: "= NULL" would never match.
    if (s.query<LeavePolicy>().where("leave_type_id = ? AND categorie IS NULL", {type->id}).count()) continue;
    LeavePolicy p;
    p.leave_type_id = type->id;
    p.jours_acquis_par_mois = t.jours_acquis_par_mois;
    p.duree_fixe_jours = t.duree_fixe;
    p.plafond_report_jours = t.plafond_report;
    p.plafond_exceptionnel_jours = t.plafond_exceptionnel;
    s.insert(p);
  }
}

// An older default gave two days to a child's wedding. The correction is made
// once: a duration an administrator sets afterwards, 2 days included, stays.
void correction_duree_marenf(db::Session& s) {
  // The audit row serves as the marker that the pass has been made. Deleting it, or changing the
  // action name, would make the pass run again and turn a deliberate 2 days into 1.
  if (s.query<AuditLog>().where("action = ?", {ACTION_CORRECTION_MARENF}).count()) return;
  std::string details = "Durée fixe MARENF vérifiée, inchangée";
  std::string entite_id;
  auto type = s.query<LeaveType>().where("code = ?", {"MARENF"}).first();
  auto politique = type ? s.query<LeavePolicy>()
                              .where("leave_type_id = ? AND categorie IS NULL", {type->id})
                              .order_by("id")
                              .first()
                        : std::nullopt;
  // An empty duration does not equal 2.0, so it is left alone, as is any other figure. Only the
  // default policy is looked at, not those of particular categories.
  if (politique && politique->duree_fixe_jours == 2.0) {
    politique->duree_fixe_jours = 1.0;
    s.update(*politique);
    details = "Durée fixe MARENF : 2.0 → 1.0";
  }
  if (politique) entite_id = std::to_string(politique->id);
  // Written whether or not anything changed, even when there is no policy. If it were written only
  // after a change, a 2 entered later by an administrator would be taken for the old default.
  log_action(s, ACTION_CORRECTION_MARENF, "leave_policy", entite_id, details);
}

void jours_feries(db::Session& s) {
  for (int annee : ANNEES_FERIES) {
    for (auto& [jour, mois, libelle] : FERIES) {
      // FERIES gives the day before the month: {26, 3} with 2026 makes 26 March 2026. Swapping
      // them would make an invalid date of that entry, as there is no month 26.
      Date d{std::chrono::year{annee}, std::chrono::month{mois}, std::chrono::day{jour}};
      // The date alone decides: a holiday already entered on that day under another label keeps
      // it, and the default is not added beside it.
      if (s.query<Holiday>().where("\"date\" = ?", {d}).count()) continue;
      Holiday h;
      h.date = d;
      h.libelle = libelle;
      h.recurrent_annuel = true;
      s.insert(h);
    }
  }
}

}  // namespace

// Both repairs select only rows with something missing, so they can run at each start. They touch
// separate data and do not depend on each other's order; neither calls commit itself.
void seed_reparations_employes(db::Session& s) {
  historique_suspensions(s);
  situation_familiale(s);
}

// The MARENF correction comes after the leave types, so on a new database it finds the policy just
// created and records its id in the audit row. The other steps each fill a table of their own.
void seed_referentiels_conges(db::Session& s) {
  bailleur_jours_feries(s);
  nationalites(s);
  banques(s);
  types_et_politiques_conge(s);
  correction_duree_marenf(s);
  jours_feries(s);
}

}  // namespace solvenar
