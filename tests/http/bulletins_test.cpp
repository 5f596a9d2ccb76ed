// Payslips leaving the system, end to end on SQLite and PostgreSQL: the staff download and its
// file name, the period ZIP in matricule order, the archive search, the mailing to the SMTP
// stand-in, and the employee's own payslips through two linked self-service accounts.
#include <gtest/gtest.h>
#include <zip.h>

#include "employes_test.h"
#include "jours.h"
#include "outils_pdf.h"
#include "payroll/paie_records.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;

namespace bulletins_http_test {

// The entries of a ZIP in archive order: (name, bytes).
std::vector<std::pair<std::string, std::string>> entrees_zip(const std::string& octets) {
  std::vector<std::pair<std::string, std::string>> r;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, so octets stays the caller's and has to outlive
  // every read below.
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!z) {
    // zip_open_from_source takes over the source when it succeeds. After a failed open it still
    // belongs to this function and has to be freed here.
    if (src) zip_source_free(src);
    // The failure is recorded without stopping the test, and the empty list then goes to the
    // caller. A test that expects no entries therefore still fails on a body that is not a ZIP.
    ADD_FAILURE() << "not a ZIP";
    return r;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // Checked on each entry while reading, so a payslip stored without compression fails every
    // test that opens an archive.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    // st.size is the uncompressed size, so one read fills the string exactly and the bytes can be
    // compared with a single download.
    std::string contenu(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, contenu.data(), st.size);
    zip_fclose(f);
    r.emplace_back(st.name, std::move(contenu));
  }
  // Closes the archive without writing anything back, and releases the source with it.
  zip_discard(z);
  return r;
}

// Fixture for both databases. Its periode and ligne hide the base functions of the same name,
// which is why they call them with the ServeurParBase:: prefix; each fills in the payroll values
// these tests share and leaves the insertion to the base.
class Bulletins : public ServeurParBase<Bulletins> {
 protected:
  std::int64_t periode(Date debut, Date fin, const std::string& statut = "brouillon",
                       std::optional<Horodatage> cloture = std::nullopt, const std::string& type = "mensuelle") {
    return ServeurParBase::periode(debut, fin, [&](PayrollPeriod& p) {
      p.statut = statut;
      p.valide_validateur_le = cloture;
      p.type_periode = type;
      if (type == "speciale") p.libelle_special = "bonus";
    });
  }
  // Inserts a line with fixed base, gross and tax amounts and the given net. regler runs last, so
  // it can replace any of them. The returned line id is what the export audits carry as entite_id.
  std::int64_t ligne(std::int64_t period_id, std::int64_t employee_id, double net = 250000.0,
                     const std::function<void(PayrollLine&)>& regler = {}) {
    return ServeurParBase::ligne(period_id, employee_id, [&](PayrollLine& l) {
      l.sal_base_maj = 280000.0;
      l.brut_periode = 300000.0;
      l.its_net = 20000.0;
      l.net_a_payer = net;
      if (regler) regler(l);
    });
  }
  // Counts audit rows for an action. An empty entite_id or details means no filter on that column,
  // so nb_audits(action) counts every row of that action in the database, including those left by
  // earlier exports.
  long long nb_audits(const std::string& action, const std::string& entite_id = "", const std::string& details = "") {
    db::Session s(serveur->base());
    auto q = s.query<AuditLog>().where("action = ?", {action});
    if (!entite_id.empty()) q.where("entite_id = ?", {entite_id});
    if (!details.empty()) q.where("details = ?", {details});
    return q.count();
  }
  Client self_service(std::int64_t employee_id) {
    // Static, so login names keep rising across tests and across both databases: moi-1, moi-2 and
    // so on.
    static int n = 0;
    std::string u = "moi-" + std::to_string(++n);
    // Detaches the employee from any account already linked to it, so the new account is the only
    // one tied to this file.
    executer("UPDATE users SET employee_id = NULL WHERE employee_id = ?", {employee_id});
    serveur->creer_compte(u, "employe_timesheet", "motdepasse-test-2026", false, employee_id);
    Client c(*serveur);
    // A successful login answers with a redirect. EXPECT is used because ASSERT cannot return from
    // a function that has to give back a client.
    EXPECT_EQ(c.connecter(u, "motdepasse-test-2026").status, 302);
    return c;
  }
  // The actions report their outcome on the page that follows the redirect, so the check follows
  // it with the same client, whose session holds the message.
  std::string messages_apres(Client& c, const Reponse& r) {
    EXPECT_EQ(r.status, 302) << r.body.substr(0, 300);
    return c.suivre(r).body;
  }
  // Used both as the address to request and as the text to look for in pages that link a payslip.
  static std::string url_bulletin(std::int64_t p, std::int64_t e) {
    return "/periodes/" + std::to_string(p) + "/bulletin/" + std::to_string(e) + ".pdf";
  }
};

TEST_P(Bulletins, TelechargementParLaPaieEtNomDeFichier) {
  auto id = creer(unique("Awa Bulletin"));
  // A matricule typed with characters a file name cannot hold.
  const std::string matricule = "RH/" + std::to_string(id) + ":x";
  modifier(id, [&](Employee& e) { e.matricule = matricule; });
  auto p = periode(j(2031, 8, 1), j(2031, 8, 31));
  // The line id is kept because the audit of a single download is recorded against the line, not
  // the period or the employee.
  auto l = ligne(p, id, 275663.0);
  auto r = admin->get(url_bulletin(p, id));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  // The slash and the colon each become an underscore: for id 12, the matricule RH/12:x gives
  // Bulletin_RH_12_x_08-2031.pdf.
  const std::string nom = "Bulletin_RH_" + std::to_string(id) + "_x_08-2031.pdf";
  EXPECT_NE(r.header("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_NE(r.header("Content-Disposition").find(nom), std::string::npos) << r.header("Content-Disposition");
  PdfLu lu(r.body, "telecharge");
  EXPECT_TRUE(lu.rendu_sans_erreur("bulletin_telecharge_" + nom_base(GetParam())));
  EXPECT_EQ(lu.pages(), 1);
  auto t = PdfLu(r.body).texte_aplati();
  // The period is still a draft, hence PROVISOIRE. The net of 275663.0 is printed without decimals
  // and with its thousands spaced.
  for (const char* attendu : {"PROVISOIRE", "275 663 FCFA", "MOIS D'AOÛT 2031", "CUMULS ANNUELS 2031"})
    EXPECT_NE(t.find(attendu), std::string::npos) << attendu << "\n" << t;
  EXPECT_EQ(nb_audits("export_bulletin_pdf", std::to_string(l)), 1);
  // The employee's file links the payslip of each of its lines.
  EXPECT_NE(admin->get("/employes/" + std::to_string(id) + "/modifier").body.find(url_bulletin(p, id)),
            std::string::npos);

  // Missing period, employee or line: 404, nothing audited.
  auto autre = creer(unique("Ba Sans Ligne"));
  // Three different misses: an unknown period, an unknown employee, and a real employee who has no
  // line in this period.
  for (auto chemin : {url_bulletin(987654, id), url_bulletin(p, 987654), url_bulletin(p, autre)})
    EXPECT_EQ(admin->get(chemin).status, 404) << chemin;
  // This count has no entity filter, so it also needs that no single payslip was exported earlier
  // in the same database.
  EXPECT_EQ(nb_audits("export_bulletin_pdf"), 1);
}

TEST_P(Bulletins, ZipDeLaPeriodeDevisesEtCumuls) {
  // Matricules 2, 10 and A7 come out in that order.
  std::vector<std::int64_t> ids;
  // Created in the reverse of the expected order, so sorting by id would fail. Plain text sorting
  // would fail too, as it puts 10 before 2. ids[2] is therefore the employee with matricule 2,
  // whose PDF comes first in the archive.
  for (const char* m : {"A7", "10", "2"}) {
    auto id = creer(unique(std::string("Zip ") + m));
    modifier(id, [&](Employee& e) { e.matricule = m; });
    ids.push_back(id);
  }
  // The year so far: an earlier closed month and a special run of the same year count.
  auto juillet = periode(j(2032, 7, 1), j(2032, 7, 31), "cloture");
  ligne(juillet, ids[2], 200000.0);
  auto prime = periode(j(2032, 6, 1), j(2032, 6, 30), "brouillon", std::nullopt, "speciale");
  ligne(prime, ids[2], 50000.0);
  auto annee_passee = periode(j(2031, 12, 1), j(2031, 12, 31), "cloture");
  // A large amount that would show at once if it were counted: the yearly net would read 1 499 999
  // instead of 500 000.
  ligne(annee_passee, ids[2], 999999.0);
  auto p = periode(j(2032, 8, 1), j(2032, 8, 31));
  for (auto id : ids) ligne(p, id);
  auto septembre = periode(j(2032, 9, 1), j(2032, 9, 30));
  ligne(septembre, ids[2], 777777.0);

  // Main currency EUR with its symbol; one conversion at a rate two years old, one whose only
  // rate is later than the period (left out).
  {
    db::Session s(serveur->base());
    // Reuses the currency with this code or inserts it, then sets symbol and rate direction in
    // both cases, so the test does not depend on what the database already holds.
    auto devise = [&](const std::string& code, const std::string& symbole, const std::string& sens) {
      auto c = s.query<Currency>().where("code = ?", {code}).first();
      if (!c) {
        c = Currency{};
        c->code = code;
        c->libelle = code;
        s.insert(*c);
      }
      c->symbole = symbole;
      c->sens_taux = sens;
      s.update(*c);
      return c->id;
    };
    auto taux = [&](std::int64_t cur, int annee, int mois, double t) {
      // Clears the same currency and month first, so the rate inserted next is the only one for
      // that month. Rates of other months stay as they are.
      s.execute("DELETE FROM currency_monthly_rates WHERE currency_id = ? AND annee = ? AND mois = ?",
                {cur, annee, mois});
      CurrencyMonthlyRate r;
      r.currency_id = cur;
      r.annee = annee;
      r.mois = mois;
      r.taux = t;
      s.insert(r);
    };
    auto eur = devise("EUR", "€", "multiplication");
    auto usd = devise("USD", "$", "division");
    auto gbp = devise("GBP", "£", "division");
    // With division, the gross of 300 000 at 500 gives 600 USD and the net of 250 000 gives 500
    // USD. The rate of May 2030 still serves for August 2032 because no later one precedes the
    // period.
    taux(usd, 2030, 5, 500.0);
    // September comes after the August period, so GBP has no usable rate. An earlier GBP rate
    // already in the database would break this case.
    taux(gbp, 2032, 9, 700.0);
    auto org = Organisation::get(s);
    // The main currency only changes the symbol printed: 250 000 stays 250 000, followed by the
    // euro sign.
    org.devise_principale_id = eur;
    org.devise_conversion_1_id = gbp;
    org.devise_conversion_2_id = usd;
    s.update(org);
    // Committed before the request, since the server reads through its own session.
    s.commit();
  }
  auto r = admin->get("/periodes/" + std::to_string(p) + "/bulletins.zip");
  {
    db::Session s(serveur->base());
    auto org = Organisation::get(s);
    // The currencies are cleared before the first ASSERT, which would leave the test on failure
    // and keep EUR as the main currency for later tests on this database.
    org.devise_principale_id.reset();
    org.devise_conversion_1_id.reset();
    org.devise_conversion_2_id.reset();
    s.update(org);
    s.commit();
  }
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.header("Content-Type"), "application/zip");
  EXPECT_NE(r.header("Content-Disposition").find("Bulletins_08-2032.zip"), std::string::npos);
  auto entrees = entrees_zip(r.body);
  // ASSERT, because the entries are indexed just below.
  ASSERT_EQ(entrees.size(), 3u);
  EXPECT_EQ(entrees[0].first, "Bulletin_2_08-2032.pdf");
  EXPECT_EQ(entrees[1].first, "Bulletin_10_08-2032.pdf");
  EXPECT_EQ(entrees[2].first, "Bulletin_A7_08-2032.pdf");
  auto t = PdfLu(entrees[0].second).texte_aplati();
  // 200 000 + 50 000 + 250 000: the later month and the previous year left out.
  for (const char* attendu : {"500 000", "250 000 €", "USD — Salaire brut : 600 USD · Net à payer : 500 USD"})
    EXPECT_NE(t.find(attendu), std::string::npos) << attendu << "\n" << t;
  EXPECT_EQ(t.find("GBP"), std::string::npos) << "a rate of a later month is never used";
  EXPECT_EQ(t.find("FCFA"), std::string::npos);
  EXPECT_EQ(nb_audits("export_bulletins_groupe", std::to_string(p), "3 bulletins"), 1);

  // A period without lines: an empty archive.
  auto vide = periode(j(2032, 10, 1), j(2032, 10, 31));
  auto rv = admin->get("/periodes/" + std::to_string(vide) + "/bulletins.zip");
  ASSERT_EQ(rv.status, 200);
  // entrees_zip reports a body it cannot open, so an empty result here means a valid archive with
  // no entries.
  EXPECT_TRUE(entrees_zip(rv.body).empty());
  EXPECT_EQ(admin->get("/periodes/987654/bulletins.zip").status, 404);

  // The period page links every payslip, the ZIP and the mailing.
  auto page = admin->get("/periodes/" + std::to_string(p));
  EXPECT_NE(page.body.find(url_bulletin(p, ids[0])), std::string::npos);
  EXPECT_NE(page.body.find("/periodes/" + std::to_string(p) + "/bulletins.zip"), std::string::npos);
  EXPECT_NE(page.body.find("/periodes/" + std::to_string(p) + "/envoyer-bulletins-email"), std::string::npos);
}

TEST_P(Bulletins, ArchiveDesPeriodesCloturees) {
  auto id = creer(unique("Archive Une"));
  auto id2 = creer(unique("Archive Deux"));
  auto mat = employe(id)->matricule;
  // Builds a closed month from its first to its last day, closed on the 3rd of the next month:
  // clos(2) covers 1 to 28 February 2033, closed on 3 March. mois has to stay below 12, as mois +
  // 1 is used as a month of the same year.
  auto clos = [&](int mois) {
    return periode(j(2033, mois, 1), std::chrono::year{2033} / std::chrono::month(mois) / std::chrono::last,
                   "cloture", std::chrono::sys_days(j(2033, mois + 1, 3)));
  };
  // March is inserted before February, so the archive can only come out in month order by sorting
  // on dates, not on ids.
  auto mars = clos(3), fevrier = clos(2);
  auto avril_ouverte = periode(j(2033, 4, 1), j(2033, 4, 30));
  ligne(mars, id);
  ligne(fevrier, id);
  ligne(fevrier, id2);
  ligne(avril_ouverte, id);
  // A special run ending the same month as March's: a second name.
  auto speciale = periode(j(2033, 3, 15), j(2033, 3, 31), "cloture", std::chrono::sys_days(j(2033, 4, 2)), "speciale");
  ligne(speciale, id);

  auto page = admin->get("/bulletins-archives");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(html(employe(id)->prenom_nom)), std::string::npos);
  EXPECT_NE(page.body.find("data-id=\"" + std::to_string(fevrier) + "\""), std::string::npos);
  EXPECT_EQ(page.body.find("data-id=\"" + std::to_string(avril_ouverte) + "\""), std::string::npos);

  // Posts the search and returns the entry names in archive order.
  auto zip = [&](const Champs& c) {
    auto r = admin->post("/bulletins-archives", c);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(r.header("Content-Type"), "application/zip");
    std::vector<std::string> noms;
    for (auto& [n, contenu] : entrees_zip(r.body)) noms.push_back(n);
    // Opens the form again so that the next post comes from a fresh one, since a form posted twice
    // can be taken for a repeat.
    admin->get("/bulletins-archives");
    return noms;
  };
  auto e = std::to_string(id);
  // April falls inside the range but is still open, so it is left out. February comes before March
  // although it was inserted later.
  EXPECT_EQ(zip({{"employee_id", e}, {"debut", "2033-01-01"}, {"fin", "2033-12-31"}}),
            (std::vector<std::string>{"Bulletin_" + mat + "_02-2033.pdf", "Bulletin_" + mat + "_03-2033.pdf",
                                      "Bulletin_" + mat + "_03-2033_2.pdf"}));
  // Without a start date the search is open on that side, and the end date is included: February
  // ends on the 28th itself.
  EXPECT_EQ(zip({{"employee_id", e}, {"fin", "2033-02-28"}}),
            (std::vector<std::string>{"Bulletin_" + mat + "_02-2033.pdf"}));
  // An empty employee means all of them, so February gives one payslip for each of the two.
  EXPECT_EQ(zip({{"employee_id", ""}, {"debut", "2033-02-01"}, {"fin", "2033-02-28"}}).size(), 2u);
  // Of the three searches above, just the first returned three payslips, so the details text
  // singles out its audit.
  EXPECT_EQ(nb_audits("export_bulletins_archives", "", "3 bulletins"), 1);

  struct Cas {
    Champs champs;
    std::string categorie, message;
  };
  // A number with trailing letters, a date in another format and a well-formed date that does not
  // exist are each refused with the name of their field. The last case is valid but matches
  // nothing, and gives a warning where an empty period gives an empty ZIP.
  const Cas refus[] = {
      {{{"employee_id", "12a"}}, "danger", "Employé : valeur non reconnue."},
      {{{"debut", "01/02/2033"}}, "danger", "Du : valeur non reconnue."},
      {{{"fin", "2033-02-30"}}, "danger", "Au : valeur non reconnue."},
      {{{"employee_id", e}, {"debut", "2040-01-01"}}, "warning", "Aucun bulletin archivé trouvé pour ces critères."},
  };
  for (const auto& c : refus) {
    auto r = admin->post("/bulletins-archives", c.champs);
    ASSERT_EQ(r.status, 302) << c.message << ": " << r.body.substr(0, 200);
    EXPECT_EQ(r.location(), "/bulletins-archives");
    // Following the redirect also opens the form again for the next case.
    auto suite = admin->suivre(r).body;
    EXPECT_NE(suite.find(html(c.message)), std::string::npos) << c.message;
  }
}

// The archives are built many payslips at a time: each entry, in its place, holds the very file
// the single download gives for its line (free lines and year-to-date totals included), for more
// payslips than are built ahead of the writing.
TEST_P(Bulletins, ArchivesPayslipParPayslipCommeLeTelechargementSeul) {
  // Has to stay above the number of payslips built ahead of the writing, or the test no longer
  // covers the wait between the two.
  constexpr int N = 45;
  std::vector<RangPaie> rangs;
  for (int i = 0; i < N; ++i)
    rangs.push_back({[i](Employee& e) {
                       // P1000 to P1044: always five characters, which the cut in comparer relies
                       // on, and text order is then also numeric order.
                       e.matricule = "P" + std::to_string(1000 + i);
                       e.prenom_nom = "Parallèle " + std::to_string(i);
                       e.categorie = i % 2 ? "B1" : "C3";
                     },
                     [i](PayrollLine& l) {
                       l.jours_travailles = 30 - i % 4;
                       l.sal_base_maj = 150000.0 + 1000.0 * i;
                       // Amounts differ from one employee to the next, so a payslip placed under
                       // another's name cannot pass the comparison.
                       l.brut_periode = 180000.0 + 1373.0 * i;
                       l.its_net = 9000.0 + 11.0 * i;
                       l.net_a_payer = 160000.0 + 977.0 * i;
                     }});
  const auto juin = mois_de_paie(2034, 6, rangs);
  // A sorted map: walking it gives the matricule order expected inside the archives.
  std::map<std::string, std::int64_t> par_matricule;  // matricule -> employee
  {
    db::Session s(serveur->base());
    for (auto& l : s.query<PayrollLine>().where("period_id = ?", {juin}).order_by("id").all()) {
      auto e = s.find<Employee>(l.employee_id);
      par_matricule[e->matricule] = e->id;
      // About one employee in three gets a free line, with a label and an amount of its own, so
      // mixed-up free lines would show as well.
      if (e->id % 3 == 0) {
        LigneBulletinLibre f;
        f.payroll_line_id = l.id;
        f.libelle = "Prime " + e->matricule;
        f.montant = 5000.0 + e->id;
        s.insert(f);
      }
    }
    s.commit();
  }
  // An earlier closed month of the year for one in two: its amounts enter June's totals.
  const auto mai = periode(j(2034, 5, 1), j(2034, 5, 31), "cloture", std::chrono::sys_days(j(2034, 6, 2)));
  for (auto& [m, id] : par_matricule)
    if (id % 2 == 0) ligne(mai, id, 150000.0 + id);
  // June is closed only once its free lines are in. The archive of closed months needs it closed,
  // and both the archives and the single downloads are made after this point, so they see the same
  // status.
  executer("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {juin});

  // A file without its creation date, the one part that changes from one rendering to the next.
  auto sans_date = [](std::string pdf) {
    auto p = pdf.find("/CreationDate");
    if (p != std::string::npos) pdf.erase(p, pdf.find(')', p) - p);
    return pdf;
  };
  // Each entry against its line's single download; the names in the order expected.
  auto comparer = [&](const Reponse& r, const std::vector<std::string>& attendus) {
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    auto entrees = entrees_zip(r.body);
    std::vector<std::string> noms;
    for (const auto& [nom, contenu] : entrees) {
      noms.push_back(nom);
      // "Bulletin_<matricule>_<mm-aaaa>.pdf"
      const std::string matricule = nom.substr(9, 5);
      const auto periode_id = nom.find("_05-2034") != std::string::npos ? mai : juin;
      // at() throws for a matricule that is not among the employees of June, instead of quietly
      // adding an entry with id 0.
      auto seul = admin->get(url_bulletin(periode_id, par_matricule.at(matricule)));
      ASSERT_EQ(seul.status, 200) << nom;
      EXPECT_EQ(sans_date(contenu), sans_date(seul.body)) << nom;
    }
    EXPECT_EQ(noms, attendus);
  };
  // May has a payslip just for the even ids that were given a line; June has one for everybody.
  std::vector<std::string> de_mai, de_juin;
  for (auto& [m, id] : par_matricule) {
    if (id % 2 == 0) de_mai.push_back("Bulletin_" + m + "_05-2034.pdf");
    de_juin.push_back("Bulletin_" + m + "_06-2034.pdf");
  }
  {
    SCOPED_TRACE("the month's archive");
    comparer(admin->get("/periodes/" + std::to_string(juin) + "/bulletins.zip"), de_juin);
  }
  {
    SCOPED_TRACE("the archive of the closed months");
    admin->get("/bulletins-archives");
    // All of May, then all of June, each in matricule order. Another closed period within these
    // two months in the same database would add entries and break the exact match.
    auto tous = de_mai;
    tous.insert(tous.end(), de_juin.begin(), de_juin.end());
    comparer(admin->post("/bulletins-archives",
                         {{"employee_id", ""}, {"debut", "2034-05-01"}, {"fin", "2034-06-30"}}),
             tous);
  }
}

TEST_P(Bulletins, EnvoiParEmail) {
  auto p = periode(j(2034, 5, 1), j(2034, 5, 31));
  auto url = "/periodes/" + std::to_string(p) + "/envoyer-bulletins-email";
  // Opens the period page before posting, so each call sends a new form.
  auto envoyer = [&] {
    admin->get("/periodes/" + std::to_string(p));
    return admin->post(url);
  };
  {
    db::Session s(serveur->base());
    Organisation::get(s);
    s.execute("UPDATE organisation SET smtp_host = NULL, smtp_from_email = NULL");
    s.commit();
  }
  auto sans_config = envoyer();
  EXPECT_NE(messages_apres(*admin, sans_config)
                .find(html("Configuration email (SMTP) incomplète : renseignez-la dans Paramètres avant d'envoyer "
                           "les bulletins.")),
            std::string::npos);
  // A mailing refused for want of settings leaves no audit, unlike a period with no lines below,
  // which is audited with zeros.
  EXPECT_EQ(nb_audits("envoi_bulletins_email", std::to_string(p)), 0);

  EXIGER_STAND_INS();
  // Gives the organisation SMTP settings again, after they were set to NULL above.
  serveur->smtp_vers_stand_in();
  auto sans_lignes = periode(j(2034, 4, 1), j(2034, 4, 30));
  admin->get("/periodes/" + std::to_string(sans_lignes));
  auto vide = admin->post("/periodes/" + std::to_string(sans_lignes) + "/envoyer-bulletins-email");
  EXPECT_NE(messages_apres(*admin, vide).find(html("Aucun bulletin à envoyer pour cette période.")), std::string::npos);
  EXPECT_EQ(nb_audits("envoi_bulletins_email", std::to_string(sans_lignes), "0 envoye(s), 0 echec(s), 0 sans email"),
            1);

  // Makes the addresses unique to this run, so messages left by earlier runs cannot be mistaken
  // for these.
  const std::string tag = test::unique("b");
  const std::string adresse = tag + "@exemple.ml";
  auto recu = creer(unique("Kadi Recoit"));
  auto sans = creer(unique("Lala Sans"));
  auto echoue = creer(unique("Modibo Echoue"));
  auto double1 = creer(unique("Nana Partage"));
  auto double2 = creer(unique("Oumar Partage"));
  auto invalide = creer(unique("Penda Invalide"));
  // The surrounding spaces have to be trimmed before sending, as the message is looked up under
  // the bare address.
  modifier(recu, [&](Employee& e) { e.email = "  " + adresse + " "; });
  // A name the message header cannot carry: the transport refuses it.
  modifier(echoue, [&](Employee& e) {
    e.email = "echec-" + adresse;
    // The subject line includes the employee's name, so this line break would start a second
    // header in the message.
    e.prenom_nom += "\r\nBcc: x@exemple.ml";
  });
  modifier(double1, [&](Employee& e) { e.email = "partage-" + adresse; });
  // Differs from the previous address in case alone and still counts as shared. Both employees are
  // refused, not just the second.
  modifier(double2, [&](Employee& e) { e.email = "PARTAGE-" + adresse; });
  // Two addresses in one field are refused as a whole, rather than mailed to the first or to both.
  modifier(invalide, [&](Employee& e) { e.email = "a@b.ml, autre@exemple.ml"; });
  for (auto id : {recu, sans, echoue, double1, double2, invalide}) ligne(p, id);

  admin->get("/periodes/" + std::to_string(p));
  // Kept so that exactly the same form can be posted a second time at the end.
  const std::string jeton = admin->jeton();
  auto r = admin->post(url, {{"csrf_token", jeton}});
  auto page = messages_apres(*admin, r);
  const auto nom = [&](std::int64_t id) { return html(employe(id)->prenom_nom); };
  EXPECT_NE(page.find(html("1 bulletin(s) envoyé(s) par email : ")), std::string::npos) << page.substr(0, 2000);
  EXPECT_NE(page.find(html("1 employé(s) sans adresse email, non envoyé(s) : ")), std::string::npos);
  EXPECT_NE(page.find(html("Échec d'envoi pour : ")), std::string::npos);
  EXPECT_NE(page.find(nom(sans)), std::string::npos);
  EXPECT_NE(page.find(nom(double1) + " (" + html("adresse e-mail partagée avec un autre employé") + ")"),
            std::string::npos);
  EXPECT_NE(page.find(nom(invalide) + " (adresse e-mail invalide)"), std::string::npos);
  // Six lines in all: one sent, one without an address, and four failures, namely the refused
  // name, the two sharing an address and the invalid one.
  EXPECT_EQ(nb_audits("envoi_bulletins_email", std::to_string(p), "1 envoye(s), 4 echec(s), 1 sans email"), 1);

  auto message = message_smtp(adresse);
  ASSERT_TRUE(message) << serveur->journal();
  const std::string mois = "05-2034", n = employe(recu)->prenom_nom;
  EXPECT_EQ((*message)["sujet"], "Bulletin de paie " + mois + " - " + n);
  std::string corps = (*message)["parties"][0]["texte"];
  std::erase(corps, '\r');  // the message travels with CRLF line ends
  EXPECT_NE(corps.find("Bonjour " + n + ",\n\nVeuillez trouver ci-joint votre bulletin de paie pour la période " +
                       mois + ".\n\nCordialement,\n"),
            std::string::npos)
      << corps;
  EXPECT_NE((*message)["eml"].get<std::string>().find("Bulletin_" + employe(recu)->matricule + "_05-2034.pdf"),
            std::string::npos);
  // The shared address is tried in both spellings, and the last one is the address placed in the
  // employee's name.
  for (const auto& a : {"partage-" + adresse, "PARTAGE-" + adresse, "echec-" + adresse, std::string("x@exemple.ml")})
    EXPECT_FALSE(message_smtp(a, 0)) << a << " received a payslip";

  // The same form posted again at once (a double click) mails nobody twice.
  auto encore = admin->post(url, {{"csrf_token", jeton}});
  EXPECT_NE(messages_apres(*admin, encore).find(html("Cette opération vient déjà d'être enregistrée.")),
            std::string::npos);
  // No filter on the details, so a second mailing would be counted whatever its tallies.
  EXPECT_EQ(nb_audits("envoi_bulletins_email", std::to_string(p)), 1);
}

TEST_P(Bulletins, LibreServiceDeuxComptesLies) {
  auto moi = creer(unique("Rokia Moi"));
  auto autre = creer(unique("Sekou Autre"));
  auto brouillon = periode(j(2035, 1, 1), j(2035, 1, 31));
  auto clos = periode(j(2034, 12, 1), j(2034, 12, 31), "cloture", std::chrono::sys_days(j(2035, 1, 4)));
  auto sans_moi = periode(j(2035, 2, 1), j(2035, 2, 28));
  // Each line has a net of its own, so the amount found on a page or in a PDF tells whose payslip
  // it is and for which period.
  auto l_moi = ligne(brouillon, moi, 111111.0);
  ligne(clos, moi, 123456.0);
  ligne(brouillon, autre, 222222.0);
  ligne(sans_moi, autre, 333333.0);

  auto c_moi = self_service(moi);
  auto c_autre = self_service(autre);
  auto liste = c_moi.get("/mes-bulletins");
  ASSERT_EQ(liste.status, 200) << liste.body.substr(0, 300);
  EXPECT_NE(liste.body.find("111 111"), std::string::npos);
  EXPECT_NE(liste.body.find("123 456"), std::string::npos);
  EXPECT_EQ(liste.body.find("222 222"), std::string::npos);
  // Compares positions in the page: January 2035 has to come before December 2034. Both amounts
  // were found above, so neither position is npos.
  EXPECT_LT(liste.body.find("111 111"), liste.body.find("123 456")) << "newest first";

  // The address names only the period; the employee comes from the account that is logged in.
  auto r = c_moi.get("/mes-bulletins/" + std::to_string(brouillon) + ".pdf");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  auto t = PdfLu(r.body).texte_aplati();
  EXPECT_NE(t.find("111 111"), std::string::npos);
  EXPECT_NE(t.find("PROVISOIRE"), std::string::npos);
  EXPECT_NE(r.header("Content-Disposition").find("Bulletin_" + employe(moi)->matricule + "_01-2035.pdf"),
            std::string::npos);
  // Self-service downloads have an action of their own, so they do not mix with the staff exports.
  EXPECT_EQ(nb_audits("export_bulletin_pdf_self_service", std::to_string(l_moi)), 1);
  // The other account gets its own line of the same period, whatever the address says.
  EXPECT_NE(PdfLu(c_autre.get("/mes-bulletins/" + std::to_string(brouillon) + ".pdf?employee_id=" +
                             std::to_string(moi))
                      .body)
                .texte_aplati()
                .find("222 222"),
            std::string::npos);
  // A period that exists but holds no line for this employee answers just like an unknown one.
  EXPECT_EQ(c_moi.get("/mes-bulletins/" + std::to_string(sans_moi) + ".pdf").status, 404);
  EXPECT_EQ(c_moi.get("/mes-bulletins/987654.pdf").status, 404);

  // Every staff address is refused to a self-service account.
  for (const auto& chemin : {url_bulletin(brouillon, moi), url_bulletin(brouillon, autre),
                             "/periodes/" + std::to_string(brouillon) + "/bulletins.zip",
                             std::string("/bulletins-archives")}) {
    auto x = c_moi.get(chemin);
    // The refusal may be an error or a redirect. What matters is checked next: the answer is
    // neither a PDF nor a ZIP.
    EXPECT_TRUE(x.status == 403 || x.status == 404 || x.status == 302) << chemin << " " << x.status;
    EXPECT_EQ(x.header("Content-Type").find("application/"), std::string::npos) << chemin;
  }
  // Opens a page this account may see before posting, so that the refusal does not merely come
  // from a missing form.
  c_moi.get("/mes-bulletins");
  auto post = c_moi.post("/periodes/" + std::to_string(brouillon) + "/envoyer-bulletins-email");
  EXPECT_NE(post.status, 200);
  // The status alone would not show whether the mailing ran; the absence of an audit does.
  EXPECT_EQ(nb_audits("envoi_bulletins_email", std::to_string(brouillon)), 0);

  // An account without an employee file: the message and the dashboard.
  auto rh = connecte("preparateur");
  for (const char* chemin : {"/mes-bulletins", "/mes-bulletins/1.pdf"}) {
    auto x = rh.get(chemin);
    EXPECT_EQ(x.status, 302) << chemin;
    EXPECT_NE(rh.suivre(x).body.find(html("Ce compte n'est relié à aucune fiche employé.")), std::string::npos);
  }
}

// Runs every test above once on each database, with the database name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Bases, Bulletins, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace bulletins_http_test
