/*
 * Lays a purchase order out as sections of the document frame and renders it through
 * pdf_document_plateforme. The builder gathers optional values into lists of lines with si_present
 * and joindre_lignes, then appends delivery, ordered lines, conditions and reminder in print
 * order, leaving out a section with nothing to show. Blocks whose sizes follow the scale are
 * callbacks taking Mesures, and they hold their own copies of the order's values. The QR code is
 * drawn in memory with libqrencode and stb, and its failure does not stop the document.
 */
#include "procurement/pdf_bon_commande.h"

#include <qrencode.h>

#include <memory>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "pdf/une_page.h"
#include "procurement/bon_commande_engine.h"

namespace solvenar {

namespace {

// The newline goes in only once the result holds text, so "a" and "b" come out on two lines, and
// an empty list gives an empty string that ou_tiret can turn into a dash.
std::string joindre_lignes(const std::vector<std::string>& lignes) {
  std::string r;
  for (const auto& l : lignes) r += (r.empty() ? "" : "\n") + l;
  return r;
}

void si_present(std::vector<std::string>& lignes, const std::string& prefixe,
                const std::optional<std::string>& valeur) {
  if (valeur && !valeur->empty()) lignes.push_back(prefixe + *valeur);
}

}  // namespace

std::string libelle_statut_bc(const std::string& statut) {
  if (statut == "brouillon") return "Brouillon";
  if (statut == "soumis") return "En attente d'approbation";
  if (statut == "approuve") return "Approuvé";
  if (statut == "rejete") return "Rejeté";
  if (statut == "annule") return "Annulé";
  return statut;
}

// An empty destination comes back empty, so its table cell stays blank instead of showing a dash.
std::string libelle_destination_bc(const std::string& destination) {
  if (destination == "magasin") return "Magasin";
  if (destination == "livraison_directe") return "Livraison directe";
  return destination;
}

std::optional<std::string> qr_code_png(const std::string& texte) {
  if (texte.empty()) return std::nullopt;
  // Version 0 lets libqrencode pick the smallest symbol that fits at error correction level M, and
  // the last argument keeps upper and lower case distinct. The unique_ptr frees the symbol through
  // QRcode_free on every return path.
  std::unique_ptr<QRcode, void (*)(QRcode*)> qr(
      QRcode_encodeString(texte.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (!qr) return std::nullopt;
  const int modules = qr->width + 2;  // one module of quiet zone on each side
  // The smallest symbol, 21 modules wide, gives 23 with its border, so 23 × 8 = 184 pixels a side.
  // The buffer starts white and the loops paint only the dark modules.
  const int cote = modules * PIXELS_PAR_MODULE_QR;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(cote) * cote, 255);
  for (int y = 0; y < qr->width; ++y)
    for (int x = 0; x < qr->width; ++x) {
      // Only the lowest bit of a libqrencode byte tells dark from light; the others describe the
      // module's role.
      if (!(qr->data[y * qr->width + x] & 1)) continue;
      // The + 1 in the index skips the quiet zone: module (0, 0) fills rows and columns 8 to 15.
      for (int dy = 0; dy < PIXELS_PAR_MODULE_QR; ++dy)
        for (int dx = 0; dx < PIXELS_PAR_MODULE_QR; ++dx)
          pixels[static_cast<std::size_t>(((y + 1) * PIXELS_PAR_MODULE_QR + dy) * cote +
                                          (x + 1) * PIXELS_PAR_MODULE_QR + dx)] = 0;
    }
  std::string png;
  // A lambda without captures converts to the plain function pointer stb expects, so the output
  // string travels through the context argument.
  auto ecrire = [](void* contexte, void* donnees, int taille) {
    static_cast<std::string*>(contexte)->append(static_cast<const char*>(donnees),
                                                static_cast<std::size_t>(taille));
  };
  if (!stbi_write_png_to_func(ecrire, &png, cote, cote, 1, pixels.data(), cote) || png.empty())
    return std::nullopt;
  return png;
}

std::string build_bon_commande_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                   const BonCommandeImprime& bc, const Organisation* organisation,
                                   const std::vector<pdf::EtapeChaine>& etapes,
                                   const std::string& adresse_verification, double* echelle) {
  using namespace pdf;
  DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = organisation;
  d.titre = "Bon de commande / Purchase order";
  // Title lines carry markup, so the number and the status are escaped while the bold tags are
  // not.
  d.lignes_titre = {"<b>" + echapper(bc.numero) + "</b> — " + echapper(libelle_statut_bc(bc.statut))};
  d.titre_metadonnees = "Bon de commande - " + bc.numero;
  d.module = "Achats";
  d.largeurs_entete = {28, 122, 30};
  d.cote_logo_mm = 22;
  d.espace_apres_entete = 5;
  d.espace_apres_grille_mm = 6;
  if (!adresse_verification.empty())
    d.troisieme_cellule_a_l_echelle = [adresse_verification](const Mesures& m) -> std::optional<Cellule> {
      // Made again at each scale; a failure leaves the cell empty.
      auto png = qr_code_png(adresse_verification);
      if (!png) return std::nullopt;
      Cellule c;
      c.contenu = Image{*png, m.mm(20)};
      return c;
    };

  // A name "Alpha" with code "F01" prints "Alpha (F01)"; without a name the code is left out, but
  // the details still show.
  std::vector<std::string> fournisseur;
  if (!bc.fournisseur_nom.empty())
    fournisseur.push_back(bc.fournisseur_nom +
                          (bc.fournisseur_code.empty() ? "" : " (" + bc.fournisseur_code + ")"));
  fournisseur.insert(fournisseur.end(), bc.fournisseur_details.begin(), bc.fournisseur_details.end());
  d.largeurs_grille = {38, 57, 38, 47};
  d.grille = {{"Fournisseur", ou_tiret(joindre_lignes(fournisseur))},
              {"Date de commande", date_pdf(bc.date_commande)},
              {"Pays / Devise", bc.pays + " / " + bc.devise},
              {"Références amont", ou_tiret(joindre_lignes(bc.references))},
              {"Demandeur", ou_tiret(bc.demandeur)},
              {"Département", ou_tiret(bc.departement)}};

  std::vector<std::string> livraison;
  si_present(livraison, "Lieu : ", bc.lieu_livraison);
  si_present(livraison, "", bc.adresse_livraison);
  if (bc.date_livraison_attendue)
    livraison.push_back("Date attendue : " + date_pdf(bc.date_livraison_attendue));
  si_present(livraison, "Responsable réception : ", bc.responsable_reception);
  // Decided before the phone is added: a phone number alone does not open the section.
  // Instructions are tested apart because they are added after the phone, to print last.
  bool section_livraison =
      !livraison.empty() || (bc.instructions_livraison && !bc.instructions_livraison->empty());
  si_present(livraison, "Tél : ", bc.telephone_reception);
  si_present(livraison, "Instructions : ", bc.instructions_livraison);
  if (section_livraison) {
    d.sections.push_back(TitreSection{"Livraison"});
    d.sections.push_back(TexteSection{joindre_lignes(livraison), ""});
    d.sections.push_back(EspaceSection{6});
  }

  if (!bc.lignes.empty()) {
    std::vector<double> montants;
    TableLignes t;
    t.colonnes = {{"Article / service", 60},
                  {"Qté", 18, true},
                  {"Prix unitaire", 32, true},
                  {"Montant", 32, true},
                  {"Destination", 38}};
    for (const auto& l : bc.lignes) {
      t.lignes.push_back({l.article_service, quantite_pdf(l.quantite), fmt(l.prix_unitaire), fmt(l.montant),
                          libelle_destination_bc(l.destination)});
      montants.push_back(l.montant);
    }
    // total_montant takes optional amounts, hence the copy. It receives each line's own montant;
    // quantity × price is not worked out again here.
    std::vector<std::optional<double>> m(montants.begin(), montants.end());
    double total = total_montant(m);
    t.lignes.push_back({"TOTAL", "", "", fmt(total), ""});
    t.derniere_ligne_total = true;
    d.sections.push_back(TitreSection{"Articles / services commandés"});
    d.sections.push_back(t);
    const std::string devise = bc.devise;
    // total and devise are captured by value because both end with this block, before the document
    // is rendered.
    d.sections.push_back(BlocsSection{[total, devise](const Mesures& m) {
      StyleParagraphe total_style{m.fs(12), m.fs(14), NAVY, Alignement::gauche, true};
      auto st = styles_une_page(m);
      return std::vector<Bloc>{
          Paragraphe{echapper("TOTAL : " + fmt(total) + " " + devise), total_style},
          Paragraphe{
              "<i>" + echapper("Arrêté à la somme de : " + montant_en_lettres(total, devise) + ".") + "</i>",
              st.normal},
          Espace{m.sp(8)}};
    }});
  }

  bool generales = organisation && organisation->conditions_generales_achat &&
                   !organisation->conditions_generales_achat->empty();
  bool livraison_cond = bc.conditions_livraison && !bc.conditions_livraison->empty();
  bool paiement_cond = bc.conditions_paiement && !bc.conditions_paiement->empty();
  if (livraison_cond || paiement_cond || generales) {
    d.sections.push_back(TitreSection{"Conditions commerciales"});
    if (livraison_cond) d.sections.push_back(TexteSection{"Livraison : " + *bc.conditions_livraison, ""});
    if (paiement_cond) d.sections.push_back(TexteSection{"Paiement : " + *bc.conditions_paiement, ""});
    if (generales) d.sections.push_back(TexteSection{*organisation->conditions_generales_achat, ""});
    d.sections.push_back(EspaceSection{4});
  }
  // Stands outside the conditions above, so the reminder prints even on an order without lines or
  // terms.
  d.sections.push_back(BlocsSection{[](const Mesures& m) {
    return std::vector<Bloc>{
        Paragraphe{"<i>" + echapper(MENTION_RAPPEL_NUMERO_BC) + "</i>", styles_une_page(m).petit},
        Espace{m.sp(6)}};
  }});
  d.chaine = etapes;
  if (!adresse_verification.empty()) d.ligne_avant_pied = "Vérification en ligne : " + adresse_verification;
  return pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
