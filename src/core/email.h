// E-mail: whether sending is configured, and sending one plain-text message.
#pragma once
#include <string>

namespace solvenar {
struct Organisation;

// SES switched on, or an SMTP host and a sender address set.
bool _email_pret(const Organisation& org);
// Sends one message; throws when it could not be sent (callers go on).
void _envoyer_email_simple(const Organisation& org, const std::string& destinataire, const std::string& sujet,
                           const std::string& corps);

}  // namespace solvenar
