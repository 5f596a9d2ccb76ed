/*
 * Turns an activity whose names are already read as text into two PDFs, its terms of reference and
 * its detailed budget. Each builder fills a pdf::DocumentPlateforme, pushing sections in printing
 * order, and hands it to pdf::pdf_document_plateforme, which returns the bytes and receives the
 * caller's echelle pointer. No amount is computed here: totals and percentages arrive ready. The
 * approval chain, with the budget holders merged in, goes into the terms of reference alone.
 */
#include "missions/pdf_activite.h"

#include <fmt/format.h>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"

namespace solvenar {

namespace {

std::string ou_tiret(const std::string& v) {
  return v.empty() ? "-" : v;
}

// None, empty and blank-only values all count as unfilled. A true result also guarantees that the
// optional holds a value, which the callers rely on when they dereference it.
bool renseigne(const std::optional<std::string>& v) {
  return v && !rogner(*v).empty();
}

}  // namespace

std::vector<pdf::EtapeChaine> chaine_avec_budget_holders(
    const std::vector<pdf::EtapeChaine>& etapes, const std::vector<pdf::EtapeChaine>& budget_holders) {
  std::vector<pdf::EtapeChaine> r;
  // This return has to come before front(), which is undefined on an empty vector. Two empty lists
  // give an empty chain.
  if (etapes.empty()) return budget_holders;
  r.push_back(etapes.front());
  r.insert(r.end(), budget_holders.begin(), budget_holders.end());
  // Steps A, B, C with holders X, Y give A, X, Y, B, C. With a single step, begin() + 1 is end()
  // and nothing more is added.
  r.insert(r.end(), etapes.begin() + 1, etapes.end());
  return r;
}

std::string build_tdr_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                          const ActiviteImprimee& a, const Organisation& organisation,
                          const std::vector<pdf::EtapeChaine>& etapes,
                          const std::vector<pdf::EtapeChaine>& budget_holders_lignes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = &organisation;
  d.titre = "Termes de référence";
  d.numero = a.numero;
  d.titre_metadonnees = "TDR - " + a.numero;
  d.module = "Activités";
  d.largeurs_grille = {30, 65, 30, 55};
  d.grille = {{"Titre", a.titre},
              {"Type", a.type},
              {"Responsable", a.responsable},
              {"Département", a.departement},
              {"Lieu", ou_tiret(a.lieu)},
              {"Région / Cercle", ou_tiret(a.region) + " / " + ou_tiret(a.cercle)},
              {"Du", pdf::date_pdf(std::optional<Date>(a.date_debut))},
              {"Au", pdf::date_pdf(std::optional<Date>(a.date_fin)) + " (" +
                         std::to_string(duree_jours(a.date_debut, a.date_fin)) + " j)"},
              {"Bailleur", ou_tiret(a.bailleur)},
              {"Projet", ou_tiret(a.projet)}};
  // The pairs hold pointers, so the optionals are not copied; **texte goes through the pointer,
  // then the optional. Trimming serves the test only: the text is printed as it came.
  for (const auto& [titre, texte] :
       {std::pair{"Objectif", &a.objectif}, std::pair{"Description", &a.description}})
    if (renseigne(*texte)) {
      d.sections.push_back(pdf::TitreSection{titre});
      d.sections.push_back(pdf::TexteSection{**texte, ""});
      d.sections.push_back(pdf::EspaceSection{6});
    }
  // The needs are gathered apart first, so that the heading appears only when at least one is
  // filled. Each carries its own label, as all share that heading.
  std::vector<pdf::Section> besoins;
  for (const auto& [libelle, texte] :
       {std::pair{"Transport", &a.transport}, std::pair{"Hébergement", &a.hebergement},
        std::pair{"Restauration", &a.restauration},
        std::pair{"Autres besoins logistiques", &a.autres_besoins}})
    if (renseigne(*texte)) besoins.push_back(pdf::TexteSection{**texte, libelle});
  if (!besoins.empty()) {
    d.sections.push_back(pdf::TitreSection{"Besoins logistiques"});
    d.sections.insert(d.sections.end(), besoins.begin(), besoins.end());
    d.sections.push_back(pdf::EspaceSection{6});
  }
  if (!a.participants.empty()) {
    d.sections.push_back(pdf::TitreSection{"Participants"});
    pdf::TableLignes t{{{"Employé", 90}, {"Fonction", 90}}, {}};
    for (const auto& [nom, fonction] : a.participants)
      t.lignes.push_back({ou_tiret(nom), ou_tiret(fonction)});
    d.sections.push_back(std::move(t));
  }
  d.chaine = chaine_avec_budget_holders(etapes, budget_holders_lignes);
  return pdf::pdf_document_plateforme(d, echelle);
}

std::string build_budget_activite_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                      const ActiviteImprimee& a, const AgregatBudget& budget,
                                      const std::vector<RecapImprime>& recap_par_projet, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.titre = "Budget détaillé";
  d.numero = a.numero;
  d.titre_metadonnees = "Budget - " + a.numero;
  d.module = "Activités";
  // No identification grid in this document: the activity's title, pushed next as plain text,
  // takes its place.
  d.grille.clear();
  d.sections.push_back(pdf::TexteSection{a.titre, ""});
  d.sections.push_back(pdf::EspaceSection{6});

  // Cells are matched to columns by position, so the rows pushed below must keep this order. The
  // true flag is set on the numeric columns only.
  pdf::TableLignes lignes{{{"Nature", 20},
                           {"Description", 38},
                           {"Qté", 10, true},
                           {"Jours", 12, true},
                           {"Coût unit.", 18, true},
                           {"Montant", 18, true},
                           {"Bailleur", 20},
                           {"Projet", 22},
                           {"Montant (tenue)", 24, true}},
                          {}};
  lignes.taille_base = 7;
  lignes.entetes_alignes = false;
  lignes.centrer_verticalement = true;
  // Quantities and days keep their decimals; amounts are whole.
  for (const auto& l : a.lignes)
    lignes.lignes.push_back({ou_tiret(l.nature), l.description, nombre_decimal(l.quantite),
                             nombre_decimal(l.nb_jours), pdf::fmt(l.cout_unitaire), pdf::fmt(l.montant),
                             ou_tiret(l.bailleur), ou_tiret(l.projet), pdf::fmt(l.montant_monnaie_locale)});
  d.sections.push_back(std::move(lignes));
  d.sections.push_back(pdf::EspaceSection{2});  // with the table's own sp(8): sp(10)

  if (!recap_par_projet.empty()) {
    d.sections.push_back(pdf::TitreSection{"Récapitulatif budgétaire par projet"});
    pdf::TableLignes recap{{{"Bailleur", 22},
                            {"Projet", 30},
                            {"Montant", 25, true},
                            {"%", 15, true},
                            {"Budget Holder", 45},
                            {"Statut", 25}},
                           {}};
    recap.taille_base = 7.5;
    recap.entete_teal = true;
    // An absent project prints "Non ventilé", while a project present with an empty code prints
    // "-". The percentage must already be on a 0 to 100 scale, as it is only rounded to one
    // decimal: three shares of 33.333 print 33.3% each, so the column can add up to 99.9%.
    for (const auto& r : recap_par_projet)
      recap.lignes.push_back({ou_tiret(r.bailleur), r.projet ? ou_tiret(*r.projet) : "Non ventilé",
                              pdf::fmt(r.montant), fmt::format("{:.1f}%", r.pourcentage),
                              ou_tiret(r.budget_holder),
                              r.statut.empty() ? "-" : pdf::libelle_statut_etape(r.statut)});
    d.sections.push_back(std::move(recap));
  }
  // These four figures come from the aggregate, not from adding up the lines above, so a and
  // budget must describe the same activity.
  d.sections.push_back(pdf::TableTotaux{{{"Total budget", pdf::fmt(budget.total)},
                                         {"Approuvé", pdf::fmt(budget.approuve)},
                                         {"Consommé", pdf::fmt(budget.consomme)},
                                         {"Disponible", pdf::fmt(budget.disponible)}}});
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
