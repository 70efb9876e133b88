#!/usr/bin/env python3
"""A local HTTPS server for the download tests.

Makes a throw-away CA (ca.pem) and a server certificate for "localhost" and 127.0.0.1 in the folder
given, listens on 127.0.0.1 at two free ports with it and at a third with a certificate from a
second CA that no test trusts, prints "porta N", "porta2 N" and "estranha N", and serves until it
is ended or its life (--vida seconds) runs out. Paths:

  /ok                     200, a short body
  /status/N               status N (no body for 204 and 304)
  /redir/N                N redirects in a row, then 200 "fim"
  /outro                  redirect from one name to the other ("localhost" <-> "127.0.0.1")
  /outra-porta            redirect to the same server's second port
  /relativo               redirect to the relative address "ok"
  /http                   redirect to http://
  /tamanho/N              200 with N bytes, byte i being i % 251
  /gzip/N                 the same bytes, gzip-compressed when the client offers gzip
  /cabecalhos             200, the request's header lines as the body
  /mudo                   never answers
  /parado                 headers of a 1000-byte body, then nothing
  /gotejando              one byte every 100 ms, endlessly
"""
import argparse
import gzip
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from qa import openssl  # noqa: E402


def gerar_certificados(pasta, nome):
    ca_key, ca = os.path.join(pasta, nome + ".key"), os.path.join(pasta, nome + ".pem")
    srv_key, srv_csr, srv = (os.path.join(pasta, nome + n) for n in ("-srv.key", "-srv.csr", "-srv.pem"))
    ext = os.path.join(pasta, nome + "-srv.ext")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
            "-out", ca, "-days", "2", "-subj", "/CN=Quillar Teste " + nome,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", srv_key,
            "-out", srv_csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", srv_csr, "-CA", ca, "-CAkey", ca_key,
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-out", srv,
            "-days", "2", "-extfile", ext)
    return srv, srv_key


def padrao(n):
    return (bytes(range(251)) * (n // 251 + 1))[:n]


class Tratador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    vida = 300

    def log_message(self, *args):
        pass

    def corpo(self, status, dados, cabecalhos=()):
        self.send_response(status)
        for k, v in cabecalhos:
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(dados)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(dados)

    def redirecionar(self, destino):
        self.corpo(302, b"", [("Location", destino)])

    def do_GET(self):
        porta = self.server.server_address[1]
        partes = self.path.split("?")[0].strip("/").split("/")
        nome, arg = partes[0], (partes[1] if len(partes) > 1 else "")
        if nome == "ok":
            self.corpo(200, "conteúdo de teste\n".encode())
        elif nome == "status":
            self.corpo(int(arg), b"corpo de erro")
        elif nome == "redir":
            n = int(arg)
            if n > 0:
                self.redirecionar("/redir/%d" % (n - 1))
            else:
                self.corpo(200, b"fim")
        elif nome == "outro":
            host = self.headers.get("Host", "").split(":")[0]
            outro = "127.0.0.1" if host == "localhost" else "localhost"
            self.redirecionar("https://%s:%d/cabecalhos" % (outro, porta))
        elif nome == "outra-porta":
            self.redirecionar("https://localhost:%d/cabecalhos" % self.server.porta2)
        elif nome == "relativo":
            self.redirecionar("ok")
        elif nome == "http":
            self.redirecionar("http://127.0.0.1:%d/ok" % porta)
        elif nome == "tamanho":
            self.corpo(200, padrao(int(arg)))
        elif nome == "gzip":
            dados = padrao(int(arg))
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                self.corpo(200, gzip.compress(dados), [("Content-Encoding", "gzip")])
            else:
                self.corpo(200, dados)
        elif nome == "cabecalhos":
            self.corpo(200, str(self.headers).encode())
        elif nome == "mudo":
            time.sleep(self.vida)
        elif nome == "parado":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(self.vida)
        elif nome == "gotejando":
            self.send_response(200)
            self.send_header("Content-Length", "100000000")
            self.end_headers()
            fim = time.monotonic() + self.vida
            while time.monotonic() < fim:
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.1)
        else:
            self.corpo(404, b"")


class Servidor(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, endereco, contexto):
        super().__init__(endereco, Tratador)
        self.contexto = contexto
        self.porta2 = 0

    def get_request(self):
        # The handshake happens in the request's own thread, so a stalled client holds up no one.
        sock, endereco = self.socket.accept()
        return self.contexto.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), endereco

    def handle_error(self, request, client_address):
        pass  # clients that give up early are expected here


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pasta")
    p.add_argument("--vida", type=int, default=300, help="seconds until the server ends itself")
    a = p.parse_args()
    Tratador.vida = a.vida
    contextos = {}
    for nome in ("ca", "estranha"):
        contextos[nome] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contextos[nome].load_cert_chain(*gerar_certificados(a.pasta, nome))
    servidor = Servidor(("127.0.0.1", 0), contextos["ca"])
    segundo = Servidor(("127.0.0.1", 0), contextos["ca"])
    estranho = Servidor(("127.0.0.1", 0), contextos["estranha"])
    for s in (servidor, segundo, estranho):
        s.porta2 = segundo.server_address[1]
    for s in (segundo, estranho):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    relogio = threading.Timer(a.vida, lambda: os._exit(0))
    relogio.daemon = True
    relogio.start()
    print("porta %d\nporta2 %d\nestranha %d" % (servidor.server_address[1], segundo.server_address[1],
                                                 estranho.server_address[1]), flush=True)
    try:
        servidor.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
