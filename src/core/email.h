// E-mail: whether sending is configured, building a MIME message, and sending it
// through Amazon SES (VELMAROSINE_USE_SES = "1") or the organisation's SMTP server.
#pragma once
#include <optional>
#include <string>

namespace solvenar {
struct Organisation;

// smtp_from_email, else VELMAROSINE_SES_FROM_EMAIL, else smtp_user, else "".
std::string _expediteur_email(const Organisation& org);
// SES switched on, or an SMTP host and a sender address set.
bool _email_pret(const Organisation& org);

struct PieceJointePdf {
  std::string contenu;
  std::string nom_fichier;
};

// A serialised message (CRLF line ends) with its envelope.
struct MessageEmail {
  std::string expediteur;
  std::string destinataire;
  std::string brut;
};

// multipart/mixed: a text/plain part, then the PDF in base64 when given. Throws
// std::invalid_argument for a sender or recipient that is not one plain address,
// or a subject holding CR or LF.
MessageEmail construire_message_email(const std::string& expediteur, const std::string& destinataire,
                                      const std::string& sujet, const std::string& corps,
                                      const std::optional<PieceJointePdf>& piece = std::nullopt);

// The sending operations throw on any failure; callers decide whether it matters.
void _envoyer_message_email(const Organisation& org, const std::string& destinataire, const MessageEmail& msg);
void _envoyer_email_simple(const Organisation& org, const std::string& destinataire, const std::string& sujet,
                           const std::string& corps);
void _envoyer_bulletin_email(const Organisation& org, const std::string& destinataire, const std::string& sujet,
                             const std::string& corps, const std::string& pdf_bytes, const std::string& pdf_filename);

// Whether a host name designates this machine (localhost, 127.0.0.0/8, ::1).
bool hote_local(const std::string& hote);

}  // namespace solvenar
