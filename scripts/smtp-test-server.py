#!/usr/bin/python3
"""SMTP server for the tests, on loopback only, with three listeners:

- "starttls": STARTTLS required before MAIL, a certificate for 127.0.0.1 and
  localhost signed by a test CA, AUTH accepted only over TLS;
- "clair": no TLS at all, AUTH accepted in clear (loopback);
- "mauvais_nom": STARTTLS with a certificate for another host name.

AUTH succeeds for the user "solvenar" with the password "mot-de-passe-smtp".
Every message received is checked with Python's own MIME parser and written to
DIR/messages/<id>.json (envelope, decoded headers, parts, defects) beside the raw
DIR/messages/<id>.eml; every AUTH attempt is appended to DIR/auth.jsonl.
DIR/pret.json holds the ports and the CA file once every listener is up.

Usage: smtp-test-server.py DIR
"""
import datetime
import email
import email.policy
import hashlib
import ipaddress
import json
import os
import signal
import socket
import ssl
import sys
import threading
import uuid

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

UTILISATEUR = b"solvenar"
MOT_DE_PASSE = b"mot-de-passe-smtp"


def ecrire_cle(cle, chemin):
    with open(chemin, "wb") as f:
        f.write(cle.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def certificats(dossier):
    maintenant = datetime.datetime.now(datetime.timezone.utc)
    cle_ca = ec.generate_private_key(ec.SECP256R1())
    nom_ca = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Solvenar test CA")])
    ca = (x509.CertificateBuilder().subject_name(nom_ca).issuer_name(nom_ca).public_key(cle_ca.public_key())
          .serial_number(x509.random_serial_number()).not_valid_before(maintenant - datetime.timedelta(days=1))
          .not_valid_after(maintenant + datetime.timedelta(days=30))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                       content_commitment=False, key_encipherment=False, data_encipherment=False,
                                       key_agreement=False, encipher_only=False, decipher_only=False), critical=True)
          .sign(cle_ca, hashes.SHA256()))
    with open(os.path.join(dossier, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))

    def serveur(nom, noms):
        cle = ec.generate_private_key(ec.SECP256R1())
        san = [x509.DNSName(n) for n in noms if not n[0].isdigit()]
        san += [x509.IPAddress(ipaddress.ip_address(n)) for n in noms if n[0].isdigit()]
        cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, noms[0])]))
                .issuer_name(nom_ca).public_key(cle.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(maintenant - datetime.timedelta(days=1))
                .not_valid_after(maintenant + datetime.timedelta(days=30))
                .add_extension(x509.SubjectAlternativeName(san), critical=False)
                .sign(cle_ca, hashes.SHA256()))
        with open(os.path.join(dossier, nom + ".pem"), "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        ecrire_cle(cle, os.path.join(dossier, nom + ".key"))
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(os.path.join(dossier, nom + ".pem"), os.path.join(dossier, nom + ".key"))
        return ctx

    return serveur("bon", ["127.0.0.1", "localhost"]), serveur("mauvais", ["autre.exemple"])


def port_libre():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


verrou = threading.Lock()


def analyser(brut):
    """What an independent MIME reader makes of the message."""
    lignes = brut.split(b"\r\n")
    msg = email.message_from_bytes(brut, policy=email.policy.default)
    parties = []
    defauts = [type(d).__name__ for d in msg.defects]
    for p in msg.walk():
        defauts += [type(d).__name__ for d in p.defects]
        if p.is_multipart():
            continue
        contenu = p.get_payload(decode=True) or b""
        entree = {
            "type": p.get_content_type(),
            "charset": p.get_content_charset(),
            "encodage": p.get("Content-Transfer-Encoding", ""),
            "disposition": p.get_content_disposition(),
            "nom_fichier": p.get_filename(),
            "taille": len(contenu),
            "sha256": hashlib.sha256(contenu).hexdigest(),
        }
        if p.get_content_maintype() == "text":
            entree["texte"] = p.get_content()
        parties.append(entree)
    return {
        "sujet": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "de": str(msg["From"]),
        "a": str(msg["To"]),
        "nombre_to": len(msg.get_all("To", [])),
        "type": msg.get_content_type(),
        "mime_version": msg["MIME-Version"],
        "date": msg["Date"] is not None,
        "message_id": msg["Message-ID"] is not None,
        "parties": parties,
        "defauts": defauts,
        "lignes_longues": sum(1 for l in lignes if len(l) > 998),
        "lf_seuls": brut.replace(b"\r\n", b"").count(b"\n"),
    }


class Reception:
    def __init__(self, dossier, nom):
        self.dossier = dossier
        self.nom = nom

    async def handle_DATA(self, server, session, envelope):
        ident = uuid.uuid4().hex
        brut = envelope.original_content or envelope.content
        try:
            analyse = analyser(brut)
        except Exception as e:  # the test sees it as a defect
            analyse = {"erreur_analyse": repr(e)}
        fiche = {
            "ecouteur": self.nom,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "authentifie": bool(session.authenticated),
            "login": getattr(session, "login_utilise", None),
            **analyse,
        }
        with open(os.path.join(self.dossier, ident + ".eml"), "wb") as f:
            f.write(brut)
        tmp = os.path.join(self.dossier, ident + ".json.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(fiche, f, ensure_ascii=False)
        os.rename(tmp, os.path.join(self.dossier, ident + ".json"))
        return "250 Message accepted"


def authentificateur(dossier, nom):
    def verifier(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == UTILISATEUR and auth_data.password == MOT_DE_PASSE
        with verrou, open(os.path.join(dossier, "auth.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"ecouteur": nom, "login": auth_data.login.decode("utf-8", "replace"),
                                "tls": session.ssl is not None, "succes": ok}) + "\n")
        if ok:
            session.login_utilise = auth_data.login.decode()
        return AuthResult(success=ok, handled=False)
    return verifier


def main():
    dossier = os.path.abspath(sys.argv[1])
    messages = os.path.join(dossier, "messages")
    os.makedirs(messages, exist_ok=True)
    bon, mauvais = certificats(dossier)
    ecouteurs = {
        "starttls": dict(tls_context=bon, require_starttls=True, auth_require_tls=True),
        "clair": dict(auth_require_tls=False),
        "mauvais_nom": dict(tls_context=mauvais, require_starttls=True, auth_require_tls=True),
    }
    ports = {}
    controleurs = []
    for nom, options in ecouteurs.items():
        port = port_libre()
        c = Controller(Reception(messages, nom), hostname="127.0.0.1", port=port,
                       authenticator=authentificateur(dossier, nom), **options)
        c.start()
        controleurs.append(c)
        ports[nom] = port
    with open(os.path.join(dossier, "pret.json.tmp"), "w") as f:
        json.dump({"ports": ports, "ca": os.path.join(dossier, "ca.pem"), "messages": messages}, f)
    os.rename(os.path.join(dossier, "pret.json.tmp"), os.path.join(dossier, "pret.json"))

    arret = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: arret.set())
    signal.signal(signal.SIGINT, lambda *_: arret.set())
    arret.wait()
    for c in controleurs:
        c.stop()


if __name__ == "__main__":
    main()
