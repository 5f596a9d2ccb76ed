/*
 * Computes the organisation chart from a plain list of employees, without touching the database.
 * indexer_par_superviseur groups people under the supervisors present in the list,
 * construire_arbre expands those groups from the roots down, and the flattening, loop, depth and
 * statistics functions read the resulting tree. Nodes point into the employee vector, so that
 * vector must outlive the tree and not be resized meanwhile. Departments are compared by the key
 * from normaliser_departement, so spellings that differ in case, accents or spacing count as one.
 */
#include "hr/organigramme_engine.h"

#include <openssl/evp.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "core/commun/texte.h"

namespace solvenar::organigramme {

namespace {

// ---------------------------------------------------------------- text
std::vector<ucs4_t> decoder(std::string_view s) {
  std::vector<ucs4_t> r;
  auto p = reinterpret_cast<const uint8_t*>(s.data());
  auto fin = p + s.size();
  while (p < fin) {
    ucs4_t c;
    int l = u8_mbtouc(&c, p, static_cast<std::size_t>(fin - p));  // a stray byte reads as U+FFFD
    r.push_back(c);
    // Moving on by at least one byte guarantees that the loop ends.
    p += l > 0 ? l : 1;
  }
  return r;
}

std::string encoder(const std::vector<ucs4_t>& texte) {
  std::size_t n = 0;
  // Given no buffer, the library allocates one, which is copied and then freed here. A failed
  // conversion gives an empty string.
  uint8_t* u = u32_to_u8(texte.data(), texte.size(), nullptr, &n);
  if (!u) return "";
  std::string r(reinterpret_cast<char*>(u), n);
  std::free(u);
  return r;
}

std::vector<std::vector<ucs4_t>> mots(const std::vector<ucs4_t>& texte) {
  std::vector<std::vector<ucs4_t>> r;
  std::vector<ucs4_t> mot;
  for (ucs4_t c : texte) {
    if (est_espace_unicode(c)) {
      if (!mot.empty()) r.push_back(std::move(mot));
      // A vector that was moved from has no guaranteed content, so it is cleared before the next
      // word. Consecutive spaces find it empty and add no word.
      mot.clear();
    } else {
      mot.push_back(c);
    }
  }
  if (!mot.empty()) r.push_back(std::move(mot));
  return r;
}

// Blank means an empty key, so a label made only of spaces counts as no department.
bool vide_ou_blanc(const std::optional<std::string>& s) {
  return !s || normaliser_departement(*s).empty();
}

// The MD5 digest in lower-case hexadecimal: the colour rule's hash.
std::string md5_hex(std::string_view octets) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(octets.data(), octets.size(), d, &n, EVP_md5(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string r;
  for (unsigned int i = 0; i < n; ++i) {
    // Two digits per byte, high half first: 0x3A gives "3a". The 16 bytes of the digest make 32
    // characters.
    r.push_back(hex[d[i] >> 4]);
    r.push_back(hex[d[i] & 0xF]);
  }
  return r;
}

}  // namespace

// The keys are the values statut_employe returns. A status added there needs a label here, since
// carte_organigramme looks it up with at(), which throws on a missing key.
const std::map<std::string, std::string>& LIBELLES_STATUT() {
  static const std::map<std::string, std::string> l = {
      {STATUT_ACTIF, "Actif"}, {STATUT_CONGE, "En congé"}, {STATUT_SUSPENDU, "Suspendu"}};
  return l;
}

// ---------------------------------------------------------------- departments
std::string normaliser_departement(std::string_view libelle) {
  if (libelle.empty()) return "";
  std::size_t n = 0;
  // NFKD splits an accented letter into its base letter and separate marks, which the loop below
  // can then drop.
  uint8_t* nfkd = u8_normalize(UNINORM_NFKD, reinterpret_cast<const uint8_t*>(libelle.data()), libelle.size(),
                               nullptr, &n);
  if (!nfkd) return "";
  std::string decompose(reinterpret_cast<char*>(nfkd), n);
  std::free(nfkd);
  std::vector<ucs4_t> sans_accents;
  for (ucs4_t c : decoder(decompose))
    if (uc_combining_class(c) == 0) sans_accents.push_back(c);
  std::string r;
  // Splitting into words and joining them with one space trims the ends and collapses inner gaps:
  // "  Comptabilité   GÉNÉRALE " becomes "comptabilite generale". Hyphens stay, so
  // "sous-direction" and "sous direction" remain two keys.
  for (auto& mot : mots(decoder(minuscules(encoder(sans_accents))))) {
    if (!r.empty()) r.push_back(' ');
    r += encoder(mot);
  }
  return r;
}

int indice_couleur_departement(std::string_view libelle) {
  std::string cle = normaliser_departement(libelle);
  if (cle.empty()) return 0;
  // Eight hexadecimal digits are 32 bits, so the value fits: "0000001f" reads as 31, and the
  // remainder by the number of colours is the index. As only the key is hashed, a department gets
  // the same preferred colour on every run and in each of its spellings.
  std::uint32_t v = static_cast<std::uint32_t>(std::stoul(md5_hex(cle).substr(0, 8), nullptr, 16));
  return static_cast<int>(v % NB_COULEURS_DEPARTEMENT);
}

namespace {
// The key of each department as written, worked out once for thousands of employees.
class ClesDepartements {
 public:
  // The reference stays valid as more labels are added: an unordered_map does not move its
  // elements when it grows.
  const std::string& cle(const std::string& libelle) {
    auto it = cles_.find(libelle);
    if (it == cles_.end()) it = cles_.emplace(libelle, normaliser_departement(libelle)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> cles_;
};
}  // namespace

std::map<std::string, int> couleurs_departements(const std::vector<EmployeOrganigramme>& employes) {
  // Going through sorted keys makes the outcome independent of the order of the employees: when
  // two departments prefer the same colour, the smaller key is served first.
  std::set<std::string> cles;  // code-point order: UTF-8 bytes compare the same way
  ClesDepartements normalisees;
  for (auto& e : employes)
    if (e.departement)
      if (const std::string& cle = normalisees.cle(*e.departement); !cle.empty()) cles.insert(cle);
  std::map<std::string, int> r;
  std::set<int> pris;
  for (auto& cle : cles) {
    // Once every colour is used, a new round starts. With three departments more than there are
    // colours, three colours serve twice.
    if (static_cast<int>(pris.size()) == NB_COULEURS_DEPARTEMENT) pris.clear();
    int prefere = indice_couleur_departement(cle);
    int choisi = prefere;
    // Tries the preferred colour, then the following ones, wrapping to 0 after the last: if 2 is
    // preferred and 2 and 3 are taken, 4 is chosen. The reset above leaves at least one free.
    for (int k = 0; k < NB_COULEURS_DEPARTEMENT; ++k) {
      int i = (prefere + k) % NB_COULEURS_DEPARTEMENT;
      if (!pris.count(i)) {
        choisi = i;
        break;
      }
    }
    pris.insert(choisi);
    r[cle] = choisi;
  }
  return r;
}

std::vector<VarianteDepartement> variantes_departements(const std::vector<EmployeOrganigramme>& employes) {
  std::vector<VarianteDepartement> groupes;
  std::map<std::string, std::size_t> position;
  for (auto& e : employes) {
    if (vide_ou_blanc(e.departement)) continue;
    // The label keeps its case and accents, so that the variants can be told apart: "Paie", "PAIE"
    // and "paie " form one group of three people with three labels.
    std::string libelle = rogner_unicode(*e.departement);
    std::string cle = normaliser_departement(libelle);
    // The size before the push is the index a new group will take. For a known key emplace changes
    // nothing and `it` leads to the existing group.
    auto [it, nouveau] = position.emplace(cle, groupes.size());
    if (nouveau) groupes.push_back({cle, {}, 0});
    auto& g = groupes[it->second];
    ++g.effectif;
    auto l = std::find_if(g.libelles.begin(), g.libelles.end(), [&](auto& p) { return p.first == libelle; });
    if (l == g.libelles.end())
      g.libelles.emplace_back(libelle, 1);
    else
      ++l->second;
  }
  // Largest groups first; the stable sort keeps groups of equal size in the order they were first
  // met.
  std::stable_sort(
      groupes.begin(), groupes.end(),
      [](const VarianteDepartement& a, const VarianteDepartement& b) { return a.effectif > b.effectif; });
  return groupes;
}

// ---------------------------------------------------------------- cards
std::string initiales(std::string_view nom_complet) {
  // One pass over the letters, for a chart of thousands of cards: the first two
  // of a single word, else the first of the first word and of the last one.
  ucs4_t premiere = 0, deuxieme = 0, derniere = 0;
  bool a_deuxieme = false;
  int nb_mots = 0;
  std::size_t dans_mot = 0;  // letters read in the current word
  auto p = reinterpret_cast<const uint8_t*>(nom_complet.data());
  auto fin = p + nom_complet.size();
  while (p < fin) {
    ucs4_t c;
    int l = u8_mbtouc(&c, p, static_cast<std::size_t>(fin - p));  // a stray byte reads as U+FFFD
    p += l > 0 ? l : 1;
    if (est_espace_unicode(c)) {
      dans_mot = 0;
      continue;
    }
    if (dans_mot == 0) {
      // `derniere` is overwritten at the start of each word, so it ends as the first letter of the
      // last one. "ab cd ef" gives "AE", "abc" gives "AB" and "a" gives "A".
      ++nb_mots;
      if (nb_mots == 1) premiere = c;
      derniere = c;
    } else if (dans_mot == 1 && nb_mots == 1) {
      deuxieme = c;
      a_deuxieme = true;
    }
    ++dans_mot;
  }
  if (nb_mots == 0) return "?";
  std::vector<ucs4_t> lettres{premiere};
  if (nb_mots > 1)
    lettres.push_back(derniere);
  else if (a_deuxieme)
    lettres.push_back(deuxieme);
  // Plain ASCII letters are raised by arithmetic, which spares most of the work; one letter beyond
  // ASCII sends both through majuscules.
  if (std::all_of(lettres.begin(), lettres.end(), [](ucs4_t c) { return c < 0x80; })) {
    std::string r;
    for (ucs4_t c : lettres) r.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return r;
  }
  return majuscules(encoder(lettres));
}

std::string statut_employe(const EmployeOrganigramme& e, const std::set<std::int64_t>& ids_en_conge) {
  // Suspension is tested first, so a suspended employee who is also on leave shows as suspended.
  if (e.suspendu) return STATUT_SUSPENDU;
  if (ids_en_conge.count(e.id)) return STATUT_CONGE;
  return STATUT_ACTIF;
}

// ---------------------------------------------------------------- tree
std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>> indexer_par_superviseur(
    const std::vector<EmployeOrganigramme>& employes) {
  // The ids are collected first, because a supervisor may come later in the list than the people
  // supervised. Someone whose supervisor is not in the list is filed under the empty key and
  // becomes a root.
  std::set<std::int64_t> presents;
  for (auto& e : employes) presents.insert(e.id);
  std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>> index;
  for (auto& e : employes) {
    std::optional<std::int64_t> cle;
    if (e.superviseur_id && presents.count(*e.superviseur_id)) cle = e.superviseur_id;
    index[cle].push_back(&e);
  }
  for (auto& [cle, liste] : index) {
    // Each name is lowered once here rather than at every comparison of the sort; people with
    // equal names keep their order in the list.
    std::vector<std::pair<std::string, const EmployeOrganigramme*>> tri;
    for (auto* e : liste) tri.emplace_back(minuscules(e->prenom_nom), e);
    std::stable_sort(tri.begin(), tri.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < tri.size(); ++i) liste[i] = tri[i].second;
  }
  return index;
}

namespace {
// `chemin` holds the ids from the root down to this node, not everyone met so far.
Noeud construire_noeud(
    const EmployeOrganigramme* e,
    const std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>>& index,
    std::set<std::int64_t>& chemin, const Decorer& decorer) {
  Noeud n;
  n.employee = e;
  if (decorer) {
    nlohmann::json d = decorer(*e);
    // A decoration that is not a JSON object is dropped.
    if (d.is_object()) n.decorations = std::move(d);
  }
  if (chemin.count(e->id)) return n;  // met already on this branch: not expanded again
  chemin.insert(e->id);
  if (auto it = index.find(e->id); it != index.end()) {
    for (auto* s : it->second) {
      Noeud enfant = construire_noeud(s, index, chemin, decorer);
      // Each child adds itself and its own total, the node not counting itself: with two reports,
      // one of whom leads three people, (1 + 3) + (1 + 0) = 5.
      n.effectif_total += 1 + enfant.effectif_total;
      n.enfants.push_back(std::move(enfant));
    }
  }
  // Removed on the way back up, so that sibling branches do not see this one as an ancestor.
  chemin.erase(e->id);
  return n;
}

// A node comes before its children, which gives the reading order of an indented list. The
// pointers lead into the tree, so it must stay alive and unchanged while the list is used.
void parcourir(const Noeud& n, int niveau, std::vector<std::pair<int, const Noeud*>>& r) {
  r.emplace_back(niveau, &n);
  for (auto& e : n.enfants) parcourir(e, niveau + 1, r);
}
}  // namespace

Arbre construire_arbre(const std::vector<EmployeOrganigramme>& employes, const Decorer& decorer) {
  auto index = indexer_par_superviseur(employes);
  Arbre arbre;
  std::set<std::int64_t> chemin;
  // Only people without a supervisor in the list start a branch. In a loop everyone has one, so no
  // root leads there and its members stay out of the tree.
  if (auto it = index.find(std::nullopt); it != index.end())
    for (auto* e : it->second) arbre.push_back(construire_noeud(e, index, chemin, decorer));
  return arbre;
}

std::vector<std::pair<int, const Noeud*>> aplatir(const Arbre& arbre, int niveau) {
  std::vector<std::pair<int, const Noeud*>> r;
  for (auto& n : arbre) parcourir(n, niveau, r);
  return r;
}

std::vector<std::int64_t> employes_dans_une_boucle(const std::vector<EmployeOrganigramme>& employes) {
  return employes_dans_une_boucle(employes, construire_arbre(employes));
}

// Returns, by ascending id, whoever the tree does not reach. This takes in the people below a loop
// as well as those in it: if 1 and 2 supervise each other and 3 reports to 2, the result is 1, 2,
// 3. `arbre` must be built from the same employees.
std::vector<std::int64_t> employes_dans_une_boucle(const std::vector<EmployeOrganigramme>& employes,
                                                   const Arbre& arbre) {
  std::set<std::int64_t> vus;
  for (auto& [niveau, n] : aplatir(arbre)) vus.insert(n->employee->id);
  std::set<std::int64_t> absents;
  for (auto& e : employes)
    if (!vus.count(e.id)) absents.insert(e.id);
  return {absents.begin(), absents.end()};
}

// Climbs from the proposed supervisor and answers true on meeting the employee. If 5 reports to 3
// and 3 to 1, putting 1 under 5 climbs 5, 3, 1 and is a loop. An id missing from the map ends the
// climb, as does someone with no supervisor.
bool cree_une_boucle(
    std::int64_t employe_id, std::optional<std::int64_t> nouveau_superviseur_id,
    const std::unordered_map<std::int64_t, std::optional<std::int64_t>>& superviseur_par_id) {
  if (!nouveau_superviseur_id) return false;
  if (*nouveau_superviseur_id == employe_id) return true;
  std::set<std::int64_t> visites;
  std::optional<std::int64_t> courant = nouveau_superviseur_id;
  while (courant) {
    if (*courant == employe_id) return true;
    if (!visites.insert(*courant).second) return false;  // a loop already there, without this employee
    auto it = superviseur_par_id.find(*courant);
    if (it == superviseur_par_id.end()) return false;
    courant = it->second;
  }
  return false;
}

// Counts levels: 0 for an empty tree, 1 for roots alone, 2 once a root has a report.
int profondeur_max(const Arbre& arbre) {
  int p = 0;
  for (auto& n : arbre) p = std::max(p, profondeur_max(n.enfants));
  return arbre.empty() ? 0 : 1 + p;
}

Statistiques statistiques(const std::vector<EmployeOrganigramme>& employes, const Arbre& arbre,
                          const std::set<std::int64_t>& ids_en_conge) {
  Statistiques s;
  s.effectif = static_cast<int>(employes.size());
  std::set<std::string> cles;
  std::set<std::int64_t> ids, superviseurs;
  for (auto& e : employes) ids.insert(e.id);
  ClesDepartements normalisees;
  for (auto& e : employes) {
    // A blank label has an empty key, so it counts as no department, just like an unset one.
    if (const std::string* cle = e.departement ? &normalisees.cle(*e.departement) : nullptr;
        cle && !cle->empty())
      cles.insert(*cle);
    else
      ++s.sans_departement;
    // Collected in a set, so a manager counts once however many people report to them, and only if
    // in the list.
    if (e.superviseur_id && ids.count(*e.superviseur_id)) superviseurs.insert(*e.superviseur_id);
    // Not the same as `racines`: someone whose supervisor is absent from the list is a root but is
    // not counted here, and the head of the organisation is a root who is left out on purpose.
    if (!e.superviseur_id && !e.premier_responsable_organisation) ++s.sans_superviseur;
    if (ids_en_conge.count(e.id)) ++s.en_conge;
    if (e.suspendu) ++s.suspendus;
  }
  s.departements = static_cast<int>(cles.size());
  s.managers = static_cast<int>(superviseurs.size());
  s.racines = static_cast<int>(arbre.size());
  s.profondeur = profondeur_max(arbre);
  return s;
}

}  // namespace solvenar::organigramme
