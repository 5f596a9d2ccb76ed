/*
 * Turns the flattened chart into a workbook and an indented PDF, and reads the JSON posted for the
 * visual PDF. Both list exports walk the same (level, node) rows in the order given and build one
 * card per row from the shared data. The rows point to nodes and the nodes to the caller's
 * employees, so both must stay alive during the call. The posted body is accepted or refused as a
 * whole: one bad box refuses it all.
 */
#include "hr/organigramme_exports.h"

#include <cmath>

#include "core/commun/nombres.h"
#include "core/dates.h"
#include "core/pdf_entete.h"
#include "core/xlsx.h"

namespace solvenar {

std::string classeur_organigramme(const DonneesOrganigramme& d, const LignesOrganigramme& lignes) {
  xlsx::Classeur c;
  auto entete = c.style(xlsx::style_entete_rh());
  auto cellule = c.style(xlsx::style_cellule_rh());
  auto& f = c.feuille("Organigramme");
  const std::vector<std::pair<const char*, double>> colonnes = {
      {"Niveau", 8},         {"Matricule", 14},  {"Nom et prénoms", 34},  {"Fonction", 26},
      {"Département", 22},   {"Manager direct", 24}, {"Statut", 12},     {"Type de contrat", 14},
      {"Date d'entrée", 13}, {"Subordonnés directs", 12}, {"Effectif encadré", 12}};
  for (int i = 0; i < static_cast<int>(colonnes.size()); ++i) {
    f.texte(0, i, colonnes[i].first, entete);
    f.largeur(i, colonnes[i].second);
  }
  f.hauteur(0, 30);
  f.figer(1, 1);
  int r = 1;
  for (auto& [niveau, n] : lignes) {
    const CarteOrganigramme carte = carte_organigramme(d, *n->employee);
    std::string retrait;
    // Four no-break spaces per level go in front of the name, so level 2 gets eight and level 0
    // none.
    for (int i = 0; i < niveau; ++i) retrait += "\u00A0\u00A0\u00A0\u00A0";
    // The cells below follow the order of `colonnes`; a column added to one must be added at the
    // same place in the other, or values land under the wrong heading.
    int col = 0;
    f.nombre(r, col++, niveau + 1, cellule);
    f.texte(r, col++, carte.matricule, cellule);
    f.texte(r, col++, retrait + n->employee->prenom_nom, cellule);
    f.texte(r, col++, carte.fonction, cellule);
    f.texte(r, col++, carte.departement, cellule);
    f.texte(r, col++, carte.superviseur_nom, cellule);
    f.texte(r, col++, carte.statut_libelle, cellule);
    f.texte(r, col++, carte.type_contrat, cellule);
    f.texte(r, col++, carte.date_embauche, cellule);
    f.nombre(r, col++, static_cast<double>(n->enfants.size()), cellule);
    f.nombre(r, col++, n->effectif_total, cellule);
    ++r;
  }
  return c.octets();
}

std::string pdf_organigramme(db::Session& s, const DonneesOrganigramme& d, const LignesOrganigramme& lignes,
                             const organigramme::Statistiques& st) {
  auto org = _org_pdf_params(s);
  std::vector<LigneOrganigrammePdf> l;
  for (auto& [niveau, n] : lignes) {
    const CarteOrganigramme c = carte_organigramme(d, *n->employee);
    // Filled by position: six neighbouring fields are strings, so two swapped values would still
    // compile.
    l.push_back({niveau, n->employee->prenom_nom, c.fonction, c.departement, c.matricule, c.superviseur_nom,
                 c.statut_libelle, static_cast<int>(n->enfants.size()), n->effectif_total, c.couleur});
  }
  // The order differs from Statistiques: here managers come before departments, and both are int.
  ResumeOrganigrammePdf r{st.effectif, st.managers, st.departements, st.profondeur, st.sans_superviseur};
  return build_organigramme_pdf(org.nom, org.logo, &org.organisation, l, r);
}

namespace {
// A fractional number such as 3.0, a boolean or null gives none. That refuses the body for an id,
// but only means colour 0 for a colour.
std::optional<std::int64_t> entier_boite(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return lire_entier(v.get<std::string>(), {.blancs = "", .plus = false});
  return std::nullopt;
}
// A missing or null key gives an empty text and a number its JSON form, so a parent posted as 12
// becomes "12" and can match a box id written as text.
std::string texte_boite(const nlohmann::json& b, const char* cle) {
  auto it = b.find(cle);
  if (it == b.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

std::optional<DemandeExportVisuel> lire_export_visuel(const std::string& corps) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(corps, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto boites = j.find("boites");
  if (boites == j.end() || !boites->is_array() || boites->empty() ||
      boites->size() > static_cast<std::size_t>(EXPORT_VISUEL_MAX_BOITES))
    return std::nullopt;
  // Accepts a number above 0 and up to the maximum included; a number sent as text is refused.
  auto dimension = [&](const char* cle) -> std::optional<double> {
    auto it = j.find(cle);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!(v > 0) || v > EXPORT_VISUEL_MAX_DIMENSION_PX) return std::nullopt;
    return v;
  };
  auto l = dimension("largeur"), h = dimension("hauteur");
  if (!l || !h) return std::nullopt;
  DemandeExportVisuel r{*l, *h, {}};
  for (auto& b : *boites) {
    if (!b.is_object()) return std::nullopt;
    // Only presence is tested here, so a null name passes and becomes empty, while a missing one
    // refuses the body.
    for (const char* cle : {"id", "x", "y", "w", "h", "nom"})
      if (!b.contains(cle)) return std::nullopt;
    auto id = entier_boite(b["id"]);
    if (!id) return std::nullopt;
    BoiteVisuelle v;
    v.id = *id;
    // Positions and sizes must be numbers: anything else would break the drawing.
    for (auto [cle, champ] : {std::pair{"x", &v.x}, {"y", &v.y}, {"w", &v.w}, {"h", &v.h}}) {
      if (!b[cle].is_number()) return std::nullopt;
      *champ = b[cle].get<double>();
      if (!std::isfinite(*champ)) return std::nullopt;
    }
    v.nom = texte_boite(b, "nom");
    v.fonction = texte_boite(b, "fonction");
    v.departement = texte_boite(b, "departement");
    if (b.contains("superviseur") && !b["superviseur"].is_null()) v.superviseur = texte_boite(b, "superviseur");
    // The remainder keeps its sign, so -1 stays -1; the colour lookup of the PDF brings it back
    // into range.
    if (auto c = b.find("couleur"); c != b.end()) v.couleur = entier_boite(*c).value_or(0) % 6;
    r.boites.push_back(std::move(v));
  }
  return r;
}

}  // namespace solvenar
