/*
 * Builds the PDF header values from the organisation's settings row, keeping the configured name
 * and logo unless the row has a name and a readable uploaded logo.
 */
#include "core/pdf_entete.h"

#include "core/config.h"
#include "core/stockage.h"

namespace solvenar {

ParametresPdf _org_pdf_params(db::Session& s) {
  Organisation org = Organisation::get(s);
  ParametresPdf p;
  p.nom = !org.nom.empty() ? org.nom : config().org_nom;
  p.logo = config().org_logo;
  if (org.logo_filename && !org.logo_filename->empty() && nom_de_stockage_valide(*org.logo_filename))
    if (auto octets = lire_upload("uploads", *org.logo_filename)) p.logo = std::move(*octets);
  p.organisation = std::move(org);
  return p;
}

}  // namespace solvenar
