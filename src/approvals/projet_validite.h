// Whether a project may take a charge: its administrative state, entered by
// people (ACTIF, SUSPENDU, CLOTURE), and its period status, computed from its
// dates whenever it is read. Every area asks here instead of testing the
// project's `actif` flag, so a project refused in one area is refused in all.
//
// The period rule is switched on by SOLVENAR_PERIODE_VALIDITE_PROJET_ACTIVE,
// read at every call; while it is off, availability is the `actif` flag alone.
// Refusals are French texts shown as they are; nothing raises. Only
// `initialiser_etats_administratifs` commits.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "funding/financement_records.h"

namespace solvenar::projet_validite {

inline constexpr std::array<std::string_view, 3> ETATS{"ACTIF", "SUSPENDU", "CLOTURE"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> LIBELLES_ETAT{{
    {"ACTIF", "Actif"},
    {"SUSPENDU", "Suspendu"},
    {"CLOTURE", "Cloture"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LIBELLES_STATUT{{
    {"A_VENIR", "A venir"},
    {"ACTIF", "Actif"},
    {"EN_LIQUIDATION", "En liquidation"},
    {"EXPIRE", "Expire"},
    {"INDETERMINE", "Periode a documenter"},
}};

// A day given as a date or as a date-time (cut to its date: a charge entered
// on 31 December at 23:30 stays in a period ending on 31 December).
struct Jour {
  Date date;
  Jour(Date d) : date(d) {}
  Jour(Horodatage h) : date(std::chrono::floor<std::chrono::days>(h)) {}
};

bool regle_active();

std::string_view etat_administratif(const TimesheetProjectCode* projet);
// None for the date means today's local date.
std::string_view statut_periode(const TimesheetProjectCode* projet, std::optional<Jour> d = std::nullopt);
std::string_view statut_affiche(const TimesheetProjectCode* projet, std::optional<Jour> d = std::nullopt);

bool disponible_pour_nouvelle_imputation(const TimesheetProjectCode* projet,
                                         std::optional<Jour> d = std::nullopt);
// Settling a commitment made before the end: a suspended project still accepts it.
bool disponible_pour_liquidation(const TimesheetProjectCode* projet, std::optional<Jour> d = std::nullopt);
// A charge over a whole period (a timesheet month): no proration.
bool imputation_periode_autorisee(const TimesheetProjectCode* projet, std::optional<Jour> periode_debut,
                                  std::optional<Jour> periode_fin);

// All projects by `ordre` then `code`, kept when open to a new charge at the date / over the period.
std::vector<TimesheetProjectCode> projets_disponibles(db::Session& s, std::optional<Jour> d = std::nullopt);
std::vector<TimesheetProjectCode> projets_disponibles_sur_periode(db::Session& s,
                                                                  std::optional<Jour> periode_debut,
                                                                  std::optional<Jour> periode_fin);

// Why the project is not open at the date (empty when it is); does not depend on the switch.
std::string motif_indisponibilite(const TimesheetProjectCode* projet, std::optional<Jour> d = std::nullopt);

// One charge of a document: the project, the date of the chargeable event and the line's label.
struct Imputation {
  const TimesheetProjectCode* projet = nullptr;
  std::optional<Jour> date;
  std::optional<std::string> libelle;
};
// The blocking messages of a document's charges, one per (project, date) refused.
std::vector<std::string> messages_indisponibilite(const std::vector<Imputation>& imputations);

// Whether a budget line's period fits in its project's.
bool periode_incluse(std::optional<Date> enfant_debut, std::optional<Date> enfant_fin,
                     std::optional<Date> parent_debut, std::optional<Date> parent_fin);

// The project's budget lines that the new period (the current bound where a new one is missing) would leave
// out.
std::vector<TimesheetBudgetLine> drl_hors_periode(db::Session& s, const TimesheetProjectCode* projet,
                                                  std::optional<Date> nouvelle_debut,
                                                  std::optional<Date> nouvelle_fin);

struct TransactionImputee {
  std::string module;  // "Activite", "Activite (ligne)", "Demande d'achat", "Demande d'achat (ligne)"
  std::string numero;
  Date date;
};
// Existing charges dated outside the new period, by date, module and number,
// each once; at most `limite` of them (none: all).
std::vector<TransactionImputee> transactions_hors_periode(db::Session& s, const TimesheetProjectCode* projet,
                                                          std::optional<Date> nouvelle_debut,
                                                          std::optional<Date> nouvelle_fin,
                                                          std::optional<std::size_t> limite = 10);

// Refusals of a change of dates (project none: a creation, dates only).
std::vector<std::string> controler_modification_dates(
    db::Session& s, const TimesheetProjectCode* projet, std::optional<Date> nouvelle_debut,
    std::optional<Date> nouvelle_fin, std::optional<Date> nouvelle_fin_liquidation = std::nullopt);

// What prevents closing: activities and purchase requests still in the circuit.
std::vector<std::string> blocages_cloture(db::Session& s, const TimesheetProjectCode* projet);

// Changes the state (saved in the caller's transaction) and returns no
// message, or returns the one refusal and changes nothing.
std::vector<std::string> appliquer_etat(db::Session& s, TimesheetProjectCode* projet, const std::string& etat,
                                        const std::string& motif, std::optional<std::int64_t> utilisateur_id,
                                        bool verifier_cloture = true);

bool prorogation_autorisee(const TimesheetProjectCode* projet);

// Projects missing their start or end date, by code.
std::vector<TimesheetProjectCode> projets_sans_periode(db::Session& s);

// Gives a state to every project without one (ACTIF when active, SUSPENDU
// otherwise); commits only when some project changed; returns their number.
int initialiser_etats_administratifs(db::Session& s);

}  // namespace solvenar::projet_validite
