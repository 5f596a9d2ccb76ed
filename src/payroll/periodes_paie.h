// Pay periods and their lines: creation of a month or of a special run, one
// employee added to an open period, line edits, deletes and the recompute of a
// whole period, free and recurring payslip lines. Each operation that changes
// something writes its audit row and commits once; refusals write nothing.
// The pages (routes_payroll) turn the results into messages.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/formulaire.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/recalcul_ligne.h"

namespace solvenar {

// ---------------------------------------------------------------- order by matricule
// Matricules made only of digits first, by numeric value (compared as text of
// digits, so no length overflows), then the others in text order.
bool matricule_avant(std::string_view a, std::string_view b);

// A new list ordered by the matricule `matricule_de(item)` gives; equal keys keep
// their input order.
template <class T, class F>
std::vector<T> _trier_par_matricule(std::vector<T> lignes, F&& matricule_de) {
  std::stable_sort(lignes.begin(), lignes.end(),
                   [&](const T& a, const T& b) { return matricule_avant(matricule_de(a), matricule_de(b)); });
  return lignes;
}

// The employees having a line in the period, by id.
std::map<std::int64_t, Employee> employes_des_lignes(db::Session& s, std::int64_t period_id);

// ---------------------------------------------------------------- suggestions and adding
double _jours_conges_pris_suggeres(db::Session& s, std::int64_t employee_id, Date date_debut, Date date_fin);
double _jours_maladie_pris_suggeres(db::Session& s, std::int64_t employee_id, Date date_debut, Date date_fin);

// The employee's line of the period (untouched), a new line when the employee is
// eligible (with the paid-leave suggestion and the active recurring lines), or
// none. Adds and flushes; never recomputes, never commits. `nouvelle` tells
// whether the line was just made.
std::optional<PayrollLine> ajouter_employe_a_periode_si_eligible(db::Session& s, const Employee& employee,
                                                                 const PayrollPeriod& period,
                                                                 bool* nouvelle = nullptr);

// The monthly period with the latest start, none without one.
std::optional<PayrollPeriod> derniere_periode_mensuelle(db::Session& s);

// Takes the period row for this request's change: false when the period is
// closed (or gone), so nothing lands in a period being closed.
bool verrouiller_periode_ouverte(db::Session& s, std::int64_t period_id);

// ---------------------------------------------------------------- creations
struct ResultatCreation {
  enum Refus { aucun, periode_non_cloturee, mois_invalide, date_paiement_invalide, existe_deja, libelle_invalide,
               date_invalide, aucun_employe, date_prise };
  Refus refus = aucun;
  std::optional<PayrollPeriod> periode;  // created, or the open one that blocks
  int n = 0;
  std::vector<std::string> contrat_termine, suspendus, proteges, pas_embauches, quotite;
};

// `mois` as YYYY-MM, `date_paiement` empty or YYYY-MM-DD.
ResultatCreation creer_periode_mensuelle(db::Session& s, const std::string& mois, const std::string& date_paiement);
ResultatCreation creer_periode_speciale(db::Session& s, const std::string& libelle_special,
                                        const std::string& date_reference, const std::vector<std::string>& employee_ids);

// ---------------------------------------------------------------- line edits
// The variable inputs of a line as posted (field name -> text).
using SaisieLigne = std::map<std::string, std::string>;
struct ResultatLigne {
  enum Refus { aucun, cloturee, champ_invalide, hors_domaine };
  Refus refus = aucun;
  std::string champ;  // the unreadable field
  std::optional<RefusChamp> refus_domaine;  // hors_domaine: the field and its message
  std::string nom;
  bool quotite_depassee = false;
  double plafond = 0.0;
};
ResultatLigne maj_ligne_paie(db::Session& s, const PayrollPeriod& period, PayrollLine& line, const SaisieLigne& champs);
ResultatLigne supprimer_ligne_paie(db::Session& s, const PayrollPeriod& period, const PayrollLine& line);

struct ResultatSuppressionPeriode {
  enum Refus { aucun, pas_brouillon, referencee };
  Refus refus = aucun;
  std::vector<std::string> references;  // "bank_file_generations (2)" ...
  int n = 0;
};
ResultatSuppressionPeriode supprimer_periode(db::Session& s, const PayrollPeriod& period);

struct ResultatRecalcul {
  bool cloturee = false;
  int n = 0;
  std::vector<std::string> ajoutes, quotite;
};
ResultatRecalcul recalculer_periode(db::Session& s, const PayrollPeriod& period);

// ---------------------------------------------------------------- free and recurring lines
// The stored amount: the entry's absolute value, negated for a deduction.
double montant_signe(double saisi, std::string_view sens);

struct ResultatLigneLibre {
  enum Refus { aucun, cloturee, requis, montant_invalide };
  Refus refus = aucun;
  std::string libelle, nom;
  std::int64_t period_id = 0;
};
ResultatLigneLibre ajouter_ligne_libre(db::Session& s, const PayrollPeriod& period, PayrollLine& line,
                                       const std::string& libelle, const std::string& montant,
                                       const std::string& sens, const std::string& rubrique);
ResultatLigneLibre supprimer_ligne_libre(db::Session& s, const LigneBulletinLibre& libre);

struct ResultatRecurrente {
  enum Refus { aucun, requis, doublon, montant_invalide, verrouillee };
  Refus refus = aucun;
  std::string libelle, rubrique, nom;
  int periodes_mises_a_jour = 0;
};
struct SaisieRecurrente {
  std::string employee_id, rubrique_id, libelle, montant, sens;
  bool inclus_dans_brut_contractuel = false;
};
ResultatRecurrente creer_ligne_recurrente(db::Session& s, const SaisieRecurrente& saisie);
ResultatRecurrente modifier_ligne_recurrente(db::Session& s, LigneBulletinRecurrente& ligne,
                                             const SaisieRecurrente& saisie);
ResultatRecurrente desactiver_ligne_recurrente(db::Session& s, LigneBulletinRecurrente& ligne);
ResultatRecurrente supprimer_ligne_recurrente(db::Session& s, const LigneBulletinRecurrente& ligne);
// Recurring lines that a closed period used: they can no longer be deleted.
std::vector<std::int64_t> lignes_recurrentes_verrouillees(db::Session& s);

}  // namespace solvenar
