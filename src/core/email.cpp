#include "core/email.h"

#include "core/config.h"
#include "core/log.h"
#include "model/noyau.h"

namespace solvenar {

bool _email_pret(const Organisation& org) {
  if (env_non_vide("VELMAROSINE_USE_SES").value_or("") == "1") return true;
  return org.smtp_host && !org.smtp_host->empty() && org.smtp_from_email && !org.smtp_from_email->empty();
}

void _envoyer_email_simple(const Organisation&, const std::string& destinataire, const std::string& sujet,
                           const std::string& corps) {
  // No transport yet: the message goes to the log so an administrator can pass it on.
  journal::app().info("E-mail pour {} — {}\n{}", destinataire, sujet, corps);
}

}  // namespace solvenar
