/*
 * Lays out a loan's terms, its instalments and a sentence of totals, then renders them as one PDF
 * string. A shared skeleton supplies the heading, and blocks are appended in reading order, so the
 * order of the calls is the order on paper. Each instalment's status is first turned into a label,
 * a detail and a look, which the plan table applies to the whole row. The totals are computed from
 * the same loan and instalments as the rows. Tables are moved into the document once filled and
 * must not be touched afterwards.
 */
#include "payroll/pdf_echeancier_pret.h"

#include <array>

#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using namespace pdf;

const Couleur GRIS_FOND = Couleur::hex("#eef0f2");
const Couleur VERT = Couleur::hex("#e6f5ea");
const Couleur AMBRE = Couleur::hex("#fdf1da");
const Couleur BLEU = Couleur::hex("#dceefb");

constexpr std::array<const char*, 12> MOIS{"Janvier",   "Février", "Mars",     "Avril",
                                           "Mai",       "Juin",    "Juillet",  "Août",
                                           "Septembre", "Octobre", "Novembre", "Décembre"};

// How one instalment appears in the plan: without fond the row has no background, while gras and
// texte apply to all its cells. The defaults let rendu leave out the trailing fields for a plain
// row.
struct Rendu {
  const char* libelle;
  std::string detail;
  std::optional<Couleur> fond;
  bool gras = false;
  Couleur texte = NOIR;
};

// Maps the status to its look by exact comparison, so a new status needs a branch here to be told
// apart.
Rendu rendu(const EcheancePret& e) {
  if (e.statut == "preleve")
    return {"Prélevée", e.date_prelevement ? "Prélevée le " + date_fr(*e.date_prelevement) : "Prélevée",
            VERT};
  if (e.statut == "en_attente") return {"En attente", "Échue, pas encore prélevée sur bulletin", AMBRE};
  // A non-empty note replaces the standard sentence as the detail; an empty one counts as no note.
  if (e.statut == "paiement_anticipe")
    return {"Paiement anticipé",
            e.note && !e.note->empty() ? *e.note
                                       : "Paiement anticipé enregistré le " +
                                             (e.date_prelevement ? date_fr(*e.date_prelevement) : ""),
            BLEU, true};
  if (e.statut == "annule_anticipe")
    return {"Annulée (soldée par anticipation)", "Prêt soldé par anticipation — échéance annulée", GRIS_FOND,
            false, GRIS};
  // Reached by whatever matched no branch above, so an unknown status is also shown as still to
  // come.
  return {"À venir", "—", std::nullopt};
}
}  // namespace

std::string build_echeancier_pret_pdf(const std::string& organisation_nom,
                                      const std::variant<std::string, std::filesystem::path>& logo_path,
                                      const Employee& emp, const Loan& loan,
                                      const std::vector<EcheancePret>& echeances,
                                      const Organisation* organisation) {
  // The scale stays at 1.0 because the schedule may run over several pages and has no need to
  // shrink.
  Mesures m{1.0};
  EnteteUnePage e;
  e.organisation_nom = organisation_nom;
  e.logo = logo_path;
  e.organisation = organisation;
  e.titre_metadonnees = "Echeancier " + loan.type_pret + " - " + emp.prenom_nom;
  e.titre_document = "ÉCHÉANCIER DE " + loan.type_pret;
  e.style_titre = StyleParagraphe{14, 17, NAVY, Alignement::centre, false};
  Document d = squelette_une_page(m, e);
  // Set after the skeleton is built so as to replace its margins: 12 mm a side leaves 186 of A4's
  // 210 mm, enough for the 180 mm of the widest tables here.
  d.marge_gauche_mm = d.marge_droite_mm = 12;
  d.ajouter(Espace{6});

  // Cell text is markup, so it goes through echapper first; a name holding "&" or "<" would
  // otherwise be read as part of a tag.
  auto etiquette = [&](const std::string& t, Couleur fond) {
    auto c = cellule(echapper(t), style_cellule(8));
    c.fond = fond;
    return c;
  };
  auto valeur = [&](const std::string& t) { return cellule(echapper(t), style_cellule(8)); };
  auto tableau = [](std::vector<double> largeurs) {
    Tableau t;
    t.largeurs_mm = std::move(largeurs);
    t.grille = true;
    t.marge_haut_pt = t.marge_bas_pt = 3;
    return t;
  };

  Tableau identite = tableau({35, 65, 35, 45});
  identite.lignes = {
      {{etiquette("Matricule", LIGHTGREY), valeur(emp.matricule), etiquette("Fonction", LIGHTGREY),
        valeur(ou_tiret(emp.fonction))}},
      {{etiquette("Nom et prénoms", LIGHTGREY), valeur(emp.prenom_nom), etiquette("Département", LIGHTGREY),
        valeur(ou_tiret(emp.departement))}},
  };
  d.ajouter(std::move(identite));
  d.ajouter(Espace{4});

  Tableau pret = tableau({45, 55, 35, 45});
  pret.lignes = {
      {{etiquette("Type", GRIS_FOND), valeur(loan.type_pret), etiquette("Statut", GRIS_FOND),
        valeur(loan.statut)}},
      {{etiquette("Montant accordé (FCFA)", GRIS_FOND), valeur(fmt(static_cast<double>(loan.montant))),
        etiquette("Mensualité (FCFA)", GRIS_FOND), valeur(fmt(static_cast<double>(loan.mensualite)))}},
      {{etiquette("Date d'octroi", GRIS_FOND), valeur(date_fr(loan.date_octroi)),
        etiquette("Durée", GRIS_FOND), valeur(std::to_string(loan.duree_mois) + " mois")}},
      {{etiquette("1ère échéance", GRIS_FOND), valeur(date_fr(loan.date_premiere_echeance)),
        etiquette("Dernière échéance", GRIS_FOND), valeur(date_fr(loan.date_fin()))}},
  };
  d.ajouter(std::move(pret));
  d.ajouter(Espace{8});

  Tableau plan = tableau({12, 32, 35, 28, 63});
  // The header count goes with the row pushed just below, which must remain the first one.
  plan.lignes_entete = 1;
  {
    LigneTableau entete;
    for (const char* t : {"N°", "Mois", "Montant prévu (FCFA)", "Statut", "Détail"})
      entete.cellules.push_back(cellule(echapper(t), style_cellule(8, Alignement::gauche, true, BLANC)));
    entete.fond = TEAL;
    plan.lignes.push_back(std::move(entete));
  }
  for (auto& x : echeances) {
    Rendu r = rendu(x);
    LigneTableau l;
    // Captures this instalment's r, so that bold and text colour are the same in its five cells
    // and only the alignment varies.
    auto style = [&](Alignement a) { return style_cellule(8, a, r.gras, r.texte); };
    // The month indexes MOIS from zero and has to lie between 1 and 12: 1 gives "Janvier", 12
    // "Décembre". An instalment without a number shows a dash.
    l.cellules = {
        cellule(x.numero ? std::to_string(*x.numero) : "—", style(Alignement::centre)),
        cellule(std::string(MOIS[x.mois - 1]) + " " + std::to_string(x.annee), style(Alignement::gauche)),
        cellule(fmt(x.montant_prevu), style(Alignement::droite)),
        cellule(echapper(r.libelle), style(Alignement::gauche)),
        cellule(echapper(r.detail), style(Alignement::gauche))};
    l.fond = r.fond;
    plan.lignes.push_back(std::move(l));
  }
  d.ajouter(std::move(plan));

  auto t = totaux_echeancier(loan, echeances);
  // The sentence carries its own bold tags, so only the loan type, which comes from data, is
  // escaped; escaping the whole would print the tags.
  std::string phrase = "<b>Total prévu sur la durée du " + echapper(minuscules(loan.type_pret)) + " :</b> " +
                       fmt(t.prevu) + " FCFA — <b>Total déjà remboursé :</b> " + fmt(t.rembourse) + " FCFA";
  // Early payments are a part of the repaid amount just printed, hence the brackets, and are
  // mentioned only when there are some.
  if (t.anticipe > 0) phrase += " (dont " + fmt(t.anticipe) + " FCFA en paiement(s) anticipé(s))";
  phrase += " — <b>Solde restant dû :</b> " + fmt(t.solde) + " FCFA.";
  d.ajouter(Espace{4});
  d.ajouter(Paragraphe{phrase, {9, 12}});
  d.ajouter(Espace{10});
  d.ajouter(
      Paragraphe{"Je soussigné(e) reconnais avoir pris connaissance du présent échéancier de remboursement, "
                 "établi sur la base du montant accordé et des modalités convenues avec mon employeur.",
                 {9, 12}});
  d.ajouter(Espace{10});

  Tableau signatures;
  signatures.largeurs_mm = {90, 90};
  signatures.marge_gauche_pt = signatures.marge_droite_pt = 0;
  auto c9 = [](const std::string& t) { return cellule(echapper(t), style_cellule(9)); };
  LigneTableau vide{{Cellule{}, Cellule{}}};
  // The empty row's top padding is the space left for signing by hand.
  vide.marge_haut_pt = 20;
  auto signature = [&](const char* t) {
    auto c = c9(t);
    // The line above the caption is the one to sign on.
    c.ligne_dessus = GRIS;
    return c;
  };
  // The printed date is the day the loan was granted, not the day of generation, so a later
  // reprint bears the same date.
  signatures.lignes = {
      {{c9("Fait à __________________, le " + date_fr(loan.date_octroi)), Cellule{}}},
      vide,
      {{signature("Signature de l'employé"), signature("Signature et cachet de l'employeur")}}};
  d.ajouter(std::move(signatures));
  d.ajouter(Espace{8});
  d.ajouter(
      Paragraphe{"Document généré automatiquement à partir de l'historique réel des retenues sur bulletin de "
                 "paie, des paiements anticipés enregistrés et des modalités enregistrées du prêt/avance.",
                 {8, 9.5, GRIS}});
  return rendre(d);
}

}  // namespace solvenar
