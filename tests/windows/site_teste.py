#!/usr/bin/env python3
"""The publisher's site for the update round under Wine (tests/windows/atualizacao_run.sh).

  site_teste.py PASTA CERT.pem KEY.pem [--porta 443] [--vida 900]

Serves the files of PASTA over HTTPS on 127.0.0.1 (the test runs it in a network namespace of its
own, where the site's name resolves to that address): GET /downloads/NAME answers the file
PASTA/NAME, read anew at every request, anything else 404. Prints "pronto" once it listens and one
line "GET path status" per request, and ends by itself after --vida seconds."""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import threading


class Tratador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    pasta = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        caminho = self.path.split("?")[0]
        nome = caminho[len("/downloads/"):] if caminho.startswith("/downloads/") else ""
        arquivo = os.path.join(self.pasta, nome)
        if not nome or "/" in nome or not os.path.isfile(arquivo):
            status, corpo = 404, b""
        else:
            with open(arquivo, "rb") as f:
                status, corpo = 200, f.read()
        print("GET %s %d" % (caminho, status), flush=True)
        self.send_response(status)
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)


class Servidor(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up early is not the site's failure


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pasta")
    p.add_argument("cert")
    p.add_argument("chave")
    p.add_argument("--porta", type=int, default=443)
    p.add_argument("--vida", type=int, default=900)
    a = p.parse_args()
    Tratador.pasta = a.pasta
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(a.cert, a.chave)
    servidor = Servidor(("127.0.0.1", a.porta), Tratador)
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    relogio = threading.Timer(a.vida, lambda: os._exit(0))
    relogio.daemon = True
    relogio.start()
    print("pronto", flush=True)
    try:
        servidor.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
