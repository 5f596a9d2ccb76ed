// Purchase requests in the approval circuit: their descriptor (the budget holders' phase over the
// per-project recap, the blocking checks of complete charges and project validity, the forceable
// availability of the linked activity budget lines, the separation of duties between steps, the
// reservation at final approval and its release at cancellation), the request read whole, its
// effective charges, recap and extended status, and the reading of a line's charge and currency.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "procurement/achats_records.h"
#include "procurement/demande_achat_engine.h"

namespace solvenar {

inline constexpr const char* TYPE_DEMANDE_ACHAT = "demande_achat";
inline constexpr const char* DOSSIER_PIECES_DEMANDES_ACHAT = "demandes_achat_pieces_jointes";
inline constexpr const char* DOSSIER_PDF_OFFICIELS_DEMANDES_ACHAT = "demandes_achat_pdf_officiels";

// Declared once by the procurement area. `archiver`, the final approval's archiving of the
// official PDF, is given by the pages (it prints).
CircuitDocument circuit_demande_achat(std::function<void(db::Session&, const DemandeAchat&)> archiver = {});

// A request with its lines (in creation order) and their shares (by line, in creation order),
// read in three statements whatever their number.
struct DemandeLue {
  DemandeAchat demande;
  std::vector<DemandeAchatLigne> lignes;
  std::map<std::int64_t, std::vector<DemandeAchatLigneImputation>> imputations;
  const std::vector<DemandeAchatLigneImputation>& imputations_de(const DemandeAchatLigne& l) const;
};
std::optional<DemandeLue> lire_demande(db::Session& s, std::int64_t id);

// The effective charges of a line: its shares alone, else the line at 100 % with the header
// standing in for an empty funder or project.
std::vector<ChargeEffective> imputations_effectives(const DemandeLue& d, const DemandeAchatLigne& l);
double total_local(const DemandeLue& d);
// The per-project recap over every effective charge, lines and shares in order.
std::vector<GroupeRecap> recap_demande(const DemandeLue& d);

// The submission's checks: the messages, French.
std::vector<std::string> controle_imputations(const DemandeLue& d);
std::vector<std::string> verifier_periode_projet_demande(db::Session& s, const DemandeLue& d);
std::vector<std::string> verifier_disponibilite_lignes(db::Session& s, const DemandeLue& d);

// The extended status label, French (the pages translate it); `etape_ordre` and the
// budget-holder counts are those of the current cycle.
std::string statut_etendu(db::Session& s, const DemandeAchat& d);
// The same for many requests in a fixed number of statements, by id.
std::map<std::int64_t, std::string> statuts_etendus(db::Session& s, const std::vector<std::int64_t>& ids);

// A charge as posted (funder, project, budget line), checked against each other; the refusal is
// its French message.
struct ChargeLue {
  std::optional<std::string> refus;
  std::optional<std::int64_t> funder_id, project_id, budget_line_id;
};
ChargeLue lire_ventilation(db::Session& s, const Formulaire& f);

// A line as posted over `l` (designation, quantity, price, activity line, charge, currency at the
// request's month, article); the refusal is its French message and leaves `l` as it was.
std::optional<std::string> lire_ligne_demande(db::Session& s, const DemandeAchat& d, const Formulaire& f,
                                              DemandeAchatLigne& l);

// The header's links as posted (funder, project, activity, mission order): each must name a
// record, the activity and the mission order an approved one; the refusal is its French message.
struct LiensEntete {
  std::optional<std::int64_t> funder_id, project_id, activite_id, mission_order_id;
};
std::optional<std::string> lire_liens_entete(db::Session& s, const Formulaire& f, LiensEntete& liens);

}  // namespace solvenar
