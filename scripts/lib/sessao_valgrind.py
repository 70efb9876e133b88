#!/usr/bin/env python3
"""Usage: scripts/lib/sessao_valgrind.py HOST [IGNORED]
       scripts/lib/sessao_valgrind.py --help

A scripted session of every action against one host process under valgrind: an NSS database
with one certificate and its key (the Linux host's source), then ping, listar, assinar (refused: no
display), assinar_lote, bad requests, and the two update actions (no network: a proxy on a closed
local port). Fails on any memory error or leak.

Options:
  HOST         the Linux host executable (built without sanitizers)
  IGNORED      a second argument, once the store importer, is accepted and not used
  -h, --help   this text

Outputs: one line per check and "N passed, N failed"; valgrind's report on a failure. Exit status
1 on any failure."""
import base64, hashlib, os, subprocess, sys, tempfile
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
import qa
from qa import Host

if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
    print(__doc__)
    sys.exit(0 if len(sys.argv) >= 2 else 2)
host = sys.argv[1]
with tempfile.TemporaryDirectory() as d:
    qa.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/k.pem",
               "-out", f"{d}/c.pem", "-days", "30", "-subj", "/CN=Valgrind da Silva/O=ICP-Brasil/C=BR",
               "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "keyUsage=critical,digitalSignature")
    env = dict(os.environ, HOME=d, https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
    env.pop("DISPLAY", None)
    qa.openssl("pkcs12", "-export", "-inkey", f"{d}/k.pem", "-in", f"{d}/c.pem", "-out", f"{d}/c.p12",
               "-passout", "pass:v", "-name", "valgrind")
    os.makedirs(f"{d}/.pki/nssdb")
    for passo in (["certutil", "-N", "-d", f"sql:{d}/.pki/nssdb", "--empty-password"],
                  ["pk12util", "-i", f"{d}/c.p12", "-d", f"sql:{d}/.pki/nssdb", "-W", "v"]):
        subprocess.run(passo, check=True, capture_output=True, timeout=120)
    log = f"{d}/valgrind.log"
    h = Host(["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite,indirect",
              "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=9", f"--log-file={log}",
              "--suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind-nss.supp"), host],
             env=env)
    o = "https://quillarpdf.com.br"
    r, _ = h.pedir({"acao": "ping", "origem": o})
    r, _ = h.pedir({"acao": "listar", "origem": o})
    ident = r["dados"]["certificados"][0]["id"]
    resumo = base64.b64encode(hashlib.sha256(b"doc").digest()).decode()
    h.pedir({"acao": "assinar", "origem": o, "dados": {"id": ident, "hash_b64": resumo, "documento": "a.pdf"}})
    h.pedir({"acao": "assinar_lote", "origem": o, "dados": {"id": ident.lower(), "itens": [{"hash_b64": resumo}] * 3}})
    h.pedir({"acao": "assinar", "origem": o, "dados": {"id": ident, "hash_b64": "curto"}})
    h.pedir({"acao": "assinar_lote", "origem": o, "dados": {"id": ident, "itens": [{"hash_b64": resumo}] * 51}})
    h.pedir({"acao": "verificar_atualizacao", "origem": o})
    h.pedir({"acao": "atualizar", "origem": o})
    h.pedir({"acao": "nada", "origem": o})
    h.pedir({"acao": "ping", "origem": "https://outro.example"})
    status = h.fechar()
    relato = open(log).read()
    print(relato if relato.strip() else "valgrind: no errors, no leaks")
    qa.confere("valgrind session: status 0, no memory error, no leak", status == 0 and not relato.strip(),
               f"status {status}")
sys.exit(qa.fim())
