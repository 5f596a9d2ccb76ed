#include "hr/organigramme_engine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace solvenar::organigramme {

namespace {

// ---------------------------------------------------------------- text
// The engine links nothing but the JSON and format libraries, so the Unicode it
// needs is spelled out here: the Latin, Greek and Cyrillic letters department
// and person names are written with.

std::vector<char32_t> decoder_utf8(std::string_view s) {
  std::vector<char32_t> r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {  // a stray byte stands for itself
      r.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      v = (v << 6) | (d & 0x3F);
    }
    if (!ok) {
      r.push_back(0xFFFD);
      ++i;
      continue;
    }
    r.push_back(v);
    i += static_cast<std::size_t>(n);
  }
  return r;
}

void encoder_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool est_marque_combinante(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool est_espace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Base letter of each accented letter from U+00C0 to U+017F ('.' keeps the letter).
constexpr std::string_view BASES_LATINES =
    "AAAAAA.CEEEEIIII.NOOOOO..UUUUY.."   // C0-DF
    "aaaaaa.ceeeeiiii.nooooo..uuuuy.y"   // E0-FF
    "AaAaAaCcCcCcCcDd..EeEeEeEeEeGgGg"   // 100-11F
    "GgGgHh..IiIiIiIiI...JjKk.LlLlLl."   // 120-13F
    "...NnNnNn...OoOoOo..RrRrRrSsSsSs"   // 140-15F
    "SsTtTt..UuUuUuUuUuUuWwYyYZzZzZzs";  // 160-17F
static_assert(BASES_LATINES.size() == 0x180 - 0xC0);

// Compatibility decomposition with the accents dropped, as far as names need it.
void decomposer(char32_t c, std::u32string& out) {
  if (est_marque_combinante(c)) return;
  if (c >= 0xC0 && c <= 0x17F) {
    switch (c) {
      case 0x132: out += U"IJ"; return;
      case 0x133: out += U"ij"; return;
      case 0x13F: out += U"L\u00B7"; return;
      case 0x140: out += U"l\u00B7"; return;
      case 0x149: out += U"\u02BCn"; return;
      default: break;
    }
    char b = BASES_LATINES[c - 0xC0];
    out.push_back(b == '.' ? c : static_cast<char32_t>(b));
    return;
  }
  switch (c) {
    case 0xA0: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x202F: case 0x205F:
    case 0x3000: out.push_back(' '); return;
    case 0xAA: out.push_back('a'); return;
    case 0xBA: out.push_back('o'); return;
    case 0xB2: out.push_back('2'); return;
    case 0xB3: out.push_back('3'); return;
    case 0xB9: out.push_back('1'); return;
    case 0xFB00: out += U"ff"; return;
    case 0xFB01: out += U"fi"; return;
    case 0xFB02: out += U"fl"; return;
    case 0xFB03: out += U"ffi"; return;
    case 0xFB04: out += U"ffl"; return;
    case 0xFB05: case 0xFB06: out += U"st"; return;
    default: break;
  }
  if (c >= 0xFF01 && c <= 0xFF5E) {  // full-width forms
    out.push_back(c - 0xFF01 + 0x21);
    return;
  }
  out.push_back(c);
}

char32_t minuscule(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return c + 32;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

void majuscule(char32_t c, std::string& out) {
  char32_t m = c;
  if (c >= 'a' && c <= 'z') m = c - 32;
  else if (c == 0xDF) { out += "SS"; return; }
  else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) m = c - 32;
  else if (c == 0xFF) m = 0x178;
  else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) m = (c % 2 == 1) ? c - 1 : c;
  else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) m = (c % 2 == 0) ? c - 1 : c;
  else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) m = c - 32;
  else if (c >= 0x430 && c <= 0x44F) m = c - 32;
  else if (c >= 0x450 && c <= 0x45F) m = c - 80;
  encoder_utf8(m, out);
}

std::string en_minuscules(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : decoder_utf8(s)) encoder_utf8(minuscule(c), r);
  return r;
}

std::vector<std::u32string> mots(const std::vector<char32_t>& texte) {
  std::vector<std::u32string> r;
  std::u32string mot;
  for (char32_t c : texte) {
    if (est_espace(c)) {
      if (!mot.empty()) r.push_back(std::move(mot));
      mot.clear();
    } else {
      mot.push_back(c);
    }
  }
  if (!mot.empty()) r.push_back(std::move(mot));
  return r;
}

bool vide_ou_blanc(const std::optional<std::string>& s) {
  if (!s) return true;
  return std::all_of(s->begin(), s->end(), [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }) ||
         normaliser_departement(*s).empty();
}

std::string rogner(const std::string& s) {
  auto texte = decoder_utf8(s);
  std::size_t d = 0, f = texte.size();
  while (d < f && est_espace(texte[d])) ++d;
  while (f > d && est_espace(texte[f - 1])) --f;
  std::string r;
  for (std::size_t i = d; i < f; ++i) encoder_utf8(texte[i], r);
  return r;
}

// ---------------------------------------------------------------- MD5 (RFC 1321)
struct Md5 {
  std::array<std::uint32_t, 4> h{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

  static std::uint32_t rot(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

  void bloc(const unsigned char* p) {
    static constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static const std::array<std::uint32_t, 64> K = [] {
      std::array<std::uint32_t, 64> k{};
      // floor(abs(sin(i + 1)) * 2^32), tabulated to stay independent of libm
      const std::uint32_t v[64] = {
          0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
          0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
          0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
          0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
          0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
          0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
          0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
          0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
      for (int i = 0; i < 64; ++i) k[i] = v[i];
      return k;
    }();
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = std::uint32_t(p[i * 4]) | (std::uint32_t(p[i * 4 + 1]) << 8) | (std::uint32_t(p[i * 4 + 2]) << 16) |
             (std::uint32_t(p[i * 4 + 3]) << 24);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      std::uint32_t t = d;
      d = c;
      c = b;
      b = b + rot(a + f + K[i] + m[g], S[i]);
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
};

}  // namespace

std::string md5_hex(std::string_view octets) {
  Md5 md;
  std::string message(octets);
  std::uint64_t bits = static_cast<std::uint64_t>(octets.size()) * 8;
  message.push_back(static_cast<char>(0x80));
  while (message.size() % 64 != 56) message.push_back('\0');
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  for (std::size_t i = 0; i < message.size(); i += 64) md.bloc(reinterpret_cast<const unsigned char*>(message.data() + i));
  static constexpr char hex[] = "0123456789abcdef";
  std::string r;
  for (std::uint32_t v : md.h)
    for (int i = 0; i < 4; ++i) {
      auto o = static_cast<unsigned>((v >> (8 * i)) & 0xFF);
      r.push_back(hex[o >> 4]);
      r.push_back(hex[o & 0xF]);
    }
  return r;
}

const std::map<std::string, std::string>& LIBELLES_STATUT() {
  static const std::map<std::string, std::string> l = {
      {STATUT_ACTIF, "Actif"}, {STATUT_CONGE, "En congé"}, {STATUT_SUSPENDU, "Suspendu"}};
  return l;
}

// ---------------------------------------------------------------- departments
std::string normaliser_departement(std::string_view libelle) {
  if (libelle.empty()) return "";
  std::u32string decompose;
  for (char32_t c : decoder_utf8(libelle)) decomposer(c, decompose);
  std::vector<char32_t> texte;
  for (char32_t c : decompose) texte.push_back(minuscule(c));
  std::string r;
  for (auto& mot : mots(texte)) {
    if (!r.empty()) r.push_back(' ');
    for (char32_t c : mot) encoder_utf8(c, r);
  }
  return r;
}

int indice_couleur_departement(std::string_view libelle) {
  std::string cle = normaliser_departement(libelle);
  if (cle.empty()) return 0;
  std::uint32_t v = static_cast<std::uint32_t>(std::stoul(md5_hex(cle).substr(0, 8), nullptr, 16));
  return static_cast<int>(v % NB_COULEURS_DEPARTEMENT);
}

std::map<std::string, int> couleurs_departements(const std::vector<EmployeOrganigramme>& employes) {
  std::set<std::string> cles;  // code-point order: UTF-8 bytes compare the same way
  for (auto& e : employes)
    if (!vide_ou_blanc(e.departement)) cles.insert(normaliser_departement(*e.departement));
  std::map<std::string, int> r;
  std::set<int> pris;
  for (auto& cle : cles) {
    if (static_cast<int>(pris.size()) == NB_COULEURS_DEPARTEMENT) pris.clear();
    int prefere = indice_couleur_departement(cle);
    int choisi = prefere;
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
    std::string libelle = rogner(*e.departement);
    std::string cle = normaliser_departement(libelle);
    auto [it, nouveau] = position.emplace(cle, groupes.size());
    if (nouveau) groupes.push_back({cle, {}, 0});
    auto& g = groupes[it->second];
    ++g.effectif;
    auto l = std::find_if(g.libelles.begin(), g.libelles.end(), [&](auto& p) { return p.first == libelle; });
    if (l == g.libelles.end()) g.libelles.emplace_back(libelle, 1);
    else ++l->second;
  }
  std::stable_sort(groupes.begin(), groupes.end(),
                   [](const VarianteDepartement& a, const VarianteDepartement& b) { return a.effectif > b.effectif; });
  return groupes;
}

// ---------------------------------------------------------------- cards
std::string initiales(std::string_view nom_complet) {
  auto m = mots(decoder_utf8(nom_complet));
  if (m.empty()) return "?";
  std::string r;
  if (m.size() == 1) {
    for (std::size_t i = 0; i < m[0].size() && i < 2; ++i) majuscule(m[0][i], r);
  } else {
    majuscule(m.front()[0], r);
    majuscule(m.back()[0], r);
  }
  return r;
}

std::string statut_employe(const EmployeOrganigramme& e, const std::set<std::int64_t>& ids_en_conge) {
  if (e.suspendu) return STATUT_SUSPENDU;
  if (ids_en_conge.count(e.id)) return STATUT_CONGE;
  return STATUT_ACTIF;
}

// ---------------------------------------------------------------- tree
std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>> indexer_par_superviseur(
    const std::vector<EmployeOrganigramme>& employes) {
  std::set<std::int64_t> presents;
  for (auto& e : employes) presents.insert(e.id);
  std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>> index;
  for (auto& e : employes) {
    std::optional<std::int64_t> cle;
    if (e.superviseur_id && presents.count(*e.superviseur_id)) cle = e.superviseur_id;
    index[cle].push_back(&e);
  }
  for (auto& [cle, liste] : index) {
    std::vector<std::pair<std::string, const EmployeOrganigramme*>> tri;
    for (auto* e : liste) tri.emplace_back(en_minuscules(e->prenom_nom), e);
    std::stable_sort(tri.begin(), tri.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < tri.size(); ++i) liste[i] = tri[i].second;
  }
  return index;
}

namespace {
Noeud construire_noeud(const EmployeOrganigramme* e,
                       const std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>>& index,
                       std::set<std::int64_t>& chemin, const Decorer& decorer) {
  Noeud n;
  n.employee = e;
  if (decorer) {
    nlohmann::json d = decorer(*e);
    if (d.is_object()) n.decorations = std::move(d);
  }
  if (chemin.count(e->id)) return n;  // met already on this branch: not expanded again
  chemin.insert(e->id);
  if (auto it = index.find(e->id); it != index.end()) {
    for (auto* s : it->second) {
      Noeud enfant = construire_noeud(s, index, chemin, decorer);
      n.effectif_total += 1 + enfant.effectif_total;
      n.enfants.push_back(std::move(enfant));
    }
  }
  chemin.erase(e->id);
  return n;
}

void parcourir(const Noeud& n, int niveau, std::vector<std::pair<int, const Noeud*>>& r) {
  r.emplace_back(niveau, &n);
  for (auto& e : n.enfants) parcourir(e, niveau + 1, r);
}
}  // namespace

Arbre construire_arbre(const std::vector<EmployeOrganigramme>& employes, const Decorer& decorer) {
  auto index = indexer_par_superviseur(employes);
  Arbre arbre;
  std::set<std::int64_t> chemin;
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
  Arbre arbre = construire_arbre(employes);
  std::set<std::int64_t> vus;
  for (auto& [niveau, n] : aplatir(arbre)) vus.insert(n->employee->id);
  std::set<std::int64_t> absents;
  for (auto& e : employes)
    if (!vus.count(e.id)) absents.insert(e.id);
  return {absents.begin(), absents.end()};
}

bool cree_une_boucle(std::int64_t employe_id, std::optional<std::int64_t> nouveau_superviseur_id,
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
  for (auto& e : employes) {
    if (vide_ou_blanc(e.departement)) ++s.sans_departement;
    else cles.insert(normaliser_departement(*e.departement));
    if (e.superviseur_id && ids.count(*e.superviseur_id)) superviseurs.insert(*e.superviseur_id);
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
