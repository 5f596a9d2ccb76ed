#!/usr/bin/python3
"""Loopback proxy in front of an AWS stand-in that checks what the stand-ins
themselves do not: the Signature Version 4 of every request, recomputed here
from the request as received (AWS's documented algorithm, written anew), and the
x-amz-content-sha256 header against the body. A request that fails gets 403
SignatureDoesNotMatch, as the real service would answer; others are forwarded.

Usage: aws-test-proxy.py PORT TARGET_URL SERVICE ACCESS_KEY:SECRET [ACCESS_KEY:SECRET ...]
"""
import hashlib
import hmac
import http.client
import re
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
CIBLE = urllib.parse.urlsplit(sys.argv[2])
SERVICE = sys.argv[3]
SECRETS = dict(p.split(":", 1) for p in sys.argv[4:])

RE_AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                     r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def hmac256(cle, texte):
    return hmac.new(cle, texte.encode("utf-8"), hashlib.sha256).digest()


def encoder(segment):
    return urllib.parse.quote(segment, safe="-_.~")


def verifier(methode, chemin_brut, entetes, corps):
    """None when the request is signed right, else the reason."""
    auth = entetes.get("authorization", "")
    m = RE_AUTH.match(auth)
    if not m:
        return "en-tête Authorization absent ou mal formé : " + auth
    cle, jour, region, service, signes, signature = m.groups()
    if service != SERVICE:
        return "service signé %s, attendu %s" % (service, SERVICE)
    if cle not in SECRETS:
        return "clé d'accès inconnue"
    date = entetes.get("x-amz-date", "")
    if not date.startswith(jour):
        return "x-amz-date absent ou d'un autre jour"
    empreinte = hashlib.sha256(corps).hexdigest()
    declaree = entetes.get("x-amz-content-sha256")
    if SERVICE == "s3" and declaree != empreinte:
        return "x-amz-content-sha256 ne correspond pas au corps"
    if "host" not in signes.split(";"):
        return "l'hôte n'est pas signé"
    chemin, _, requete = chemin_brut.partition("?")
    if SERVICE == "s3":
        uri = chemin  # S3 signs the path as sent, encoded once
    else:
        uri = "/".join(encoder(urllib.parse.unquote(s)) for s in chemin.split("/"))
    paires = sorted((encoder(urllib.parse.unquote_plus(k)), encoder(urllib.parse.unquote_plus(v)))
                    for k, _, v in (p.partition("=") for p in requete.split("&") if p))
    canon_requete = "&".join("%s=%s" % kv for kv in paires)
    canon_entetes = "".join("%s:%s\n" % (h, " ".join(entetes.get(h, "").split())) for h in signes.split(";"))
    canonique = "\n".join([methode, uri, canon_requete, canon_entetes, signes, declaree or empreinte])
    portee = "%s/%s/%s/aws4_request" % (jour, region, service)
    a_signer = "\n".join(["AWS4-HMAC-SHA256", date, portee, hashlib.sha256(canonique.encode()).hexdigest()])
    k = hmac256(("AWS4" + SECRETS[cle]).encode(), jour)
    for partie in (region, service, "aws4_request"):
        k = hmac256(k, partie)
    attendue = hmac.new(k, a_signer.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(attendue, signature):
        return "signature fausse (requête canonique : %r)" % canonique
    return None


class Mandataire(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def traiter(self):
        longueur = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(longueur) if longueur else b""
        entetes = {k.lower(): v for k, v in self.headers.items()}
        raison = verifier(self.command, self.path, entetes, corps)
        if raison:
            reponse = ("<Error><Code>SignatureDoesNotMatch</Code><Message>%s</Message></Error>" % raison).encode()
            self.send_response(403)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(reponse)))
            self.end_headers()
            self.wfile.write(reponse)
            return
        c = http.client.HTTPConnection(CIBLE.hostname, CIBLE.port, timeout=60)
        transmis = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
        c.request(self.command, self.path, body=corps, headers=transmis)
        r = c.getresponse()
        donnees = r.read()
        self.send_response(r.status)
        for k, v in r.getheaders():
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(donnees)))
        self.end_headers()
        self.wfile.write(donnees)
        c.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = traiter


ThreadingHTTPServer(("127.0.0.1", PORT), Mandataire).serve_forever()
