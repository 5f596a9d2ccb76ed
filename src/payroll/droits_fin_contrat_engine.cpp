/*
 * Works out what an employee is owed or owes at the end of a contract, from one parameter struct
 * and without stored state. The calculation is exposed twice: once as a flat set of amounts, once
 * as labelled blocks for the receipt. Both paths go through the same helpers for the choice of the
 * seniority indemnity, leave, notice and precarity, which is what keeps their amounts equal; a
 * rule changed in only one path would make them disagree. The reason is plain text compared
 * exactly, and it decides which branches run.
 */
#include "payroll/droits_fin_contrat_engine.h"

#include <fmt/format.h>

#include "core/commun/nombres.h"

namespace solvenar {

namespace {

// Tested before indemnite_bareme_du_motif is called, since that function's fallback would give
// this reason the dismissal indemnity.
constexpr std::string_view FAUTE_LOURDE = "Licenciement Faute Lourde";

// Ties one indemnity to the result field to fill and to the key and label of its block. The views
// point at string literals, so they stay valid after the function returns.
struct IndemniteBareme {
  double DroitsFinContrat::*champ;
  std::string_view cle;
  std::string_view libelle;
};

// The seniority-scale indemnity the reason carries, if any. Gross misconduct is handled apart.
std::optional<IndemniteBareme> indemnite_bareme_du_motif(std::string_view motif, double anciennete) {
  if (motif == "Retraite")
    return IndemniteBareme{&DroitsFinContrat::indemnite_depart_retraite, "indemnite_depart_retraite",
                           "Indemnité de départ à la retraite"};
  if (motif == "Demission") {
    // The threshold is inclusive: seniority exactly equal to it earns the indemnity.
    if (anciennete >= ANCIENNETE_SERVICES_RENDUS)
      return IndemniteBareme{&DroitsFinContrat::indemnite_services_rendus, "indemnite_services_rendus",
                             "Indemnité de services rendus"};
    return std::nullopt;
  }
  // Must come before the fallback; the end of a fixed-term contract is paid through precarite
  // instead.
  if (motif == "Fin CDD") return std::nullopt;
  // "Licenciement", "Licenciement Economique" and any reason outside the list.
  return IndemniteBareme{&DroitsFinContrat::indemnite_licenciement, "indemnite_licenciement",
                         "Indemnité de licenciement"};
}

double conge_non_pris(const ParametresDroitsFinContrat& p) {
  // A negative count gives 0, not a deduction. Otherwise 10 days at 300 000 a month give 10 × 300
  // 000 / 30 = 100 000.
  if (p.jours_conge_non_pris <= 0) return 0.0;
  return r0(p.jours_conge_non_pris * p.salaire_moyen_mensuel / 30);
}

double preavis(const ParametresDroitsFinContrat& p) {
  // Only zero is cut off here: negative days go on and give a negative amount. With a base of 300
  // 000 and -15 days, 10 000 × -15 = -150 000.
  if (p.motif == FAUTE_LOURDE || p.jours_preavis == 0) return 0.0;
  const double salaire_journalier = p.base_preavis != 0 ? p.base_preavis / 30 : 0.0;
  return r0(salaire_journalier * p.jours_preavis);
}

double precarite(const ParametresDroitsFinContrat& p) {
  return indemnite_precarite(p.remuneration_totale_contrat, p.taux_precarite, p.cas_exclusion_precarite);
}

// Chooses the wording of the detail line only; the amount itself comes from precarite.
bool precarite_exclue(std::string_view cas) {
  for (const auto m : MOTIFS_SANS_PRECARITE)
    if (m == cas) return true;
  return false;
}

// Whole francs with blank-separated thousands: "1 234 567".
std::string milliers_espaces(double montant) {
  return entier_groupe(montant);
}

}  // namespace

DroitsFinContrat calcule_droits_fin_contrat(const ParametresDroitsFinContrat& p) {
  DroitsFinContrat d;
  // Computed whatever the reason, then stored only if the reason carries a scale indemnity.
  const double s =
      r0(indemnite_bareme_anciennete(p.anciennete_annees, p.salaire_moyen_mensuel, p.tranches_bareme));
  if (p.motif != FAUTE_LOURDE)
    if (const auto indemnite = indemnite_bareme_du_motif(p.motif, p.anciennete_annees))
      d.*(indemnite->champ) = s;
  // Comes on top of the dismissal indemnity, which this reason has already received through the
  // fallback.
  if (p.motif == "Licenciement Economique") d.indemnite_speciale_brute = r0(p.salaire_moyen_mensuel);
  if (p.motif == "Fin CDD") d.indemnite_precarite = precarite(p);
  d.indemnite_conge_non_pris = conge_non_pris(p);
  d.salaire_compensatoire_preavis = preavis(p);
  return d;
}

std::vector<LigneDetailDroit> _detail_bareme_tiered(double l, double o,
                                                    std::span<const TrancheFinContrat> tranches_bareme) {
  std::vector<LigneDetailDroit> lignes;
  for (const auto& part : detail_bareme_anciennete(l, o, tranches_bareme)) {
    std::string libelle;
    if (part.de == 0) {
      // With a seniority of 7, a first part ending at 5 reads "Tranche 0 à 5 ans"; with a
      // seniority of 3.5 it covers everything and reads "Ancienneté totale (3.50 an(s))".
      libelle = part.a >= l ? fmt::format("Ancienneté totale ({:.2f} an(s))", part.annees)
                            : fmt::format("Tranche 0 à {:.0f} ans d'ancienneté", part.a);
    } else {
      libelle = fmt::format("Tranche au-delà de {:.0f} ans ({:.2f} an(s))", part.de, part.annees);
    }
    lignes.push_back({std::move(libelle), r0(part.montant)});
  }
  return lignes;
}

std::vector<BlocDroitFinContrat> detail_droits_fin_contrat(const ParametresDroitsFinContrat& p) {
  std::vector<BlocDroitFinContrat> blocs;
  const bool faute_lourde = p.motif == FAUTE_LOURDE;

  if (faute_lourde) {
    blocs.push_back({"indemnite_licenciement",
                     "Indemnité de licenciement",
                     0.0,
                     {{"Non due : licenciement pour faute lourde (Art. L.53)", 0.0}}});
  } else if (const auto indemnite = indemnite_bareme_du_motif(p.motif, p.anciennete_annees)) {
    // Raw parts are added and rounded once. Parts of 100.4 and 100.4 give 201 here, while their
    // two lines show 100 each.
    double somme = 0.0;
    for (const auto& part :
         detail_bareme_anciennete(p.anciennete_annees, p.salaire_moyen_mensuel, p.tranches_bareme))
      somme += part.montant;
    blocs.push_back({std::string(indemnite->cle), std::string(indemnite->libelle), r0(somme),
                     _detail_bareme_tiered(p.anciennete_annees, p.salaire_moyen_mensuel, p.tranches_bareme)});
  }

  if (p.motif == "Licenciement Economique") {
    const double montant = r0(p.salaire_moyen_mensuel);
    blocs.push_back({"indemnite_speciale_brute",
                     "Indemnité spéciale brute",
                     montant,
                     {{"Égale à 1 mois de salaire moyen de référence", montant}}});
  }

  if (p.motif == "Fin CDD") {
    // The amount is 0 or not by precarite's own rule; the text below follows precarite_exclue. A
    // rate of 0.06 prints as "6.00%".
    const double montant = precarite(p);
    std::string ligne =
        precarite_exclue(p.cas_exclusion_precarite)
            ? std::string("Non due : cas d'exclusion prévu par l'Art. L.24")
            : fmt::format("Rémunération brute totale du contrat ({} FCFA) × {:.2f}% (Art. D.24-1)",
                          milliers_espaces(p.remuneration_totale_contrat),
                          p.taux_precarite.value_or(TAUX_PRECARITE_DEFAUT) * 100);
    blocs.push_back({"indemnite_precarite",
                     "Indemnité de précarité (fin de CDD)",
                     montant,
                     {{std::move(ligne), montant}}});
  }

  {
    // Added for every reason, gross misconduct included.
    const double montant = conge_non_pris(p);
    blocs.push_back(
        {"indemnite_conge_non_pris",
         "Indemnité de congé acquis non joui",
         montant,
         {{fmt::format("{:.1f} jour(s) de congé non pris × salaire moyen / 30", p.jours_conge_non_pris),
           montant}}});
  }

  if (faute_lourde) {
    blocs.push_back({"salaire_compensatoire_preavis",
                     "Indemnité compensatrice de préavis",
                     0.0,
                     {{"Non due : rupture sans préavis pour faute lourde (Art. L.41)", 0.0}}});
  } else {
    // The sign picks the label: a negative amount is shown as a deduction, and zero keeps the
    // indemnity label.
    const double montant = preavis(p);
    blocs.push_back(
        {"salaire_compensatoire_preavis",
         montant >= 0 ? "Indemnité compensatrice de préavis" : "Déduction pour préavis non observé",
         montant,
         {{fmt::format("Salaire brut contractuel (ou brut courant à défaut) / 30 × {:.1f} jour(s) de préavis",
                       p.jours_preavis),
           montant}}});
  }
  return blocs;
}

}  // namespace solvenar
