// The form toolkit's rules for values no column declaration bounds: quantities
// with a fraction between two bounds, a floor under its ceiling, a long text
// bounded by the field. Same conventions as core/formulaire.h: each check reads
// a field's trimmed text, an empty one is no refusal, messages name the field
// by `libelle`, already in the page's language.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/formulaire.h"

namespace solvenar {

// The same refusal for a text the column does not bound (a long text) but the
// field does: `max` characters.
inline constexpr std::size_t TEXTE_LONG_MAX_SAISIE = 2000;
std::optional<RefusChamp> refus_longueur_max(const std::string& champ, std::string_view valeur,
                                             std::size_t max, const std::string& libelle);

// A quantity that may hold a fraction (days, hours, rates) as typed in French,
// finite and between `min` and `max`: "{champ} : nombre entre {min} et {max} attendu."
std::optional<RefusChamp> refus_nombre(const std::string& champ, std::string_view texte,
                                       const std::string& libelle, std::optional<double>& lu, double min,
                                       double max);
// The same bounds on a number already read (a workbook's cell): NaN and infinities refused.
std::optional<RefusChamp> refus_nombre_lu(const std::string& champ, double valeur, const std::string& libelle,
                                          double min, double max);

// A number read that must be above zero (a rate, a ratio), NaN refused:
// "{champ} : nombre supérieur à 0 attendu."
std::optional<RefusChamp> refus_strictement_positif(const std::string& champ, double valeur,
                                                    const std::string& libelle);

// A ceiling below its floor: "{champ} : ne peut pas être inférieur à « {plancher} ».",
// the refusal naming the ceiling's field.
std::optional<RefusChamp> refus_ordre_nombres(const std::string& champ_plafond,
                                              const std::optional<double>& plancher,
                                              const std::optional<double>& plafond,
                                              const std::string& libelle_plafond,
                                              const std::string& libelle_plancher);

}  // namespace solvenar
