// The figures of the administrative dashboards, read from the stored records at each call: counts,
// sums and balances are aggregated by the database, so that the number of statements does not grow
// with the data. Nothing is written.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/db.h"

namespace solvenar {

// The moment the figures are computed for: the local day (today, the current year) and the UTC time
// the windows count back from, since time stamps are stored in UTC.
struct InstantTableau {
  Date aujourdhui;
  Horodatage maintenant;
  static InstantTableau present();
};

// Status value -> number of records; a status without records is absent.
using ComptesParStatut = std::map<std::string, long long>;

// The records of one declared table counted per stored status value.
ComptesParStatut _compte_par_statut(db::Session& s, const db::Table& table);

struct MissionAVenir {
  std::int64_t id = 0;
  std::string employe, destination;
  Date date_debut, date_fin;
};

struct TableauActivitesMissions {
  ComptesParStatut activites_par_statut, missions_par_statut;
  double budget_total = 0, budget_engage = 0, budget_disponible = 0;
  std::vector<MissionAVenir> missions_a_venir;  // earliest start first, at most 10
};

struct TableauAchats {
  ComptesParStatut demandes_par_statut, bc_par_statut;
  double montant_engage_annee = 0;
  long long en_attente_demandes = 0, en_attente_bc = 0;
};

struct ArticleSousSeuil {
  std::int64_t article_id = 0, magasin_id = 0;
  std::string article, magasin;
  double solde = 0, seuil = 0;
};

struct TableauStocks {
  long long nb_articles = 0, nb_magasins = 0;
  std::vector<ArticleSousSeuil> articles_sous_seuil;  // by article then warehouse name
  long long mouvements_recents = 0;
};

struct TableauPaiements {
  long long nb_factures_non_couvertes = 0;
  double montant_restant_a_demander = 0;
  long long en_attente_paiement = 0;
  double total_paye_annee = 0;
};

struct Contournement {
  Horodatage horodatage;
  std::string username, action, entite, entite_id, details;
};

struct TableauAuditConformite {
  std::vector<Contournement> contournements;  // newest first, at most 20
  long long nb_contournements_90j = 0, nb_rejets_30j = 0;
};

inline constexpr int MAX_MISSIONS_A_VENIR = 10;
inline constexpr int MAX_CONTOURNEMENTS_LISTES = 20;
inline constexpr int JOURS_CONTOURNEMENTS = 90;
inline constexpr int JOURS_REJETS = 30;
inline constexpr int JOURS_MOUVEMENTS_RECENTS = 30;

TableauActivitesMissions _dashboard_activites_missions(db::Session& s, const InstantTableau& t);
TableauAchats _dashboard_achats(db::Session& s, const InstantTableau& t);
TableauStocks _dashboard_stocks(db::Session& s, const InstantTableau& t);
TableauPaiements _dashboard_paiements(db::Session& s, const InstantTableau& t);
TableauAuditConformite _dashboard_audit_conformite(db::Session& s, const InstantTableau& t);

}  // namespace solvenar
