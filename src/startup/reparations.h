// Data repairs run at every start after the default data: each finds the rows
// that still need it, changes only those, commits once when it changed anything
// and prints one "[migration] " line.
#pragma once
#include <ostream>

namespace solvenar {
namespace db {
class Session;
}

void _corriger_reference_legale_ajustement_its_existante(db::Session& s, std::ostream& out);
void _synchroniser_bailleurs_missions_depuis_timesheet(db::Session& s, std::ostream& out);
void _nettoyer_champs_none_litteral(db::Session& s, std::ostream& out);
void _backfiller_montant_exonere_its_historique(db::Session& s, std::ostream& out);
void _backfiller_type_periode_periodes_existantes(db::Session& s, std::ostream& out);
void _backfiller_montant_monnaie_locale_demande_achat(db::Session& s, std::ostream& out);
void _renommer_comptes_timesheet_legacy(db::Session& s, std::ostream& out);

}  // namespace solvenar
