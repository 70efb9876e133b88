#!/usr/bin/env python3
"""A local RFC 3161 time-stamp authority for the release test (tests/windows/atualizacao_run.sh).

  tsa_teste.py PASTA [--vida 900]

Makes in PASTA a throwaway CA (ca.pem) and a time-stamping certificate it issues, then answers on
127.0.0.1 (a free port) every POST of an application/timestamp-query with the reply of
`openssl ts -reply`. Prints "pronto PORT" once it listens and "POST status" per request; ends by
itself after --vida seconds."""
import argparse
import http.server
import os
import socketserver
import subprocess
import sys
import tempfile
import threading

CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {pasta}/serial
crypto_device = builtin
signer_cert = {pasta}/tsa.pem
certs = {pasta}/ca.pem
signer_key = {pasta}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def preparar(pasta):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{pasta}/ca.key", "-out", f"{pasta}/ca.pem",
            "-days", "3", "-subj", "/CN=Quillar Teste AC do Carimbo",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{pasta}/tsa.key", "-out", f"{pasta}/tsa.csr",
            "-subj", "/CN=Quillar Teste Carimbo do Tempo")
    with open(f"{pasta}/tsa.ext", "w") as f:
        f.write("extendedKeyUsage=critical,timeStamping\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", f"{pasta}/tsa.csr", "-CA", f"{pasta}/ca.pem", "-CAkey", f"{pasta}/ca.key",
            "-set_serial", "7", "-days", "3", "-extfile", f"{pasta}/tsa.ext", "-out", f"{pasta}/tsa.pem")
    with open(f"{pasta}/serial", "w") as f:
        f.write("01\n")
    with open(f"{pasta}/tsa.cnf", "w") as f:
        f.write(CONFIG.format(pasta=pasta))


class Tratador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    pasta = "."
    trava = threading.Lock()

    def log_message(self, *args):
        pass

    def do_POST(self):
        corpo = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        status, resposta = 400, b""
        with self.trava, tempfile.TemporaryDirectory() as t:
            with open(f"{t}/pedido.tsq", "wb") as f:
                f.write(corpo)
            r = subprocess.run(["openssl", "ts", "-reply", "-config", f"{self.pasta}/tsa.cnf", "-queryfile",
                                f"{t}/pedido.tsq", "-out", f"{t}/resposta.tsr"], capture_output=True)
            if r.returncode == 0:
                status = 200
                with open(f"{t}/resposta.tsr", "rb") as f:
                    resposta = f.read()
        print("POST %d" % status, flush=True)
        self.send_response(status)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(resposta)))
        self.end_headers()
        self.wfile.write(resposta)


class Servidor(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pasta")
    p.add_argument("--vida", type=int, default=900)
    a = p.parse_args()
    pasta = os.path.abspath(a.pasta)
    os.makedirs(pasta, exist_ok=True)
    preparar(pasta)
    Tratador.pasta = pasta
    servidor = Servidor(("127.0.0.1", 0), Tratador)
    threading.Timer(a.vida, servidor.shutdown).start()
    print("pronto %d" % servidor.server_address[1], flush=True)
    servidor.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
