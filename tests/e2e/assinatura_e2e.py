#!/usr/bin/env python3
"""A whole signing round with the built host over pipes, as a browser runs it: "listar", then
"assinar" and "assinar_lote" answered on the dialog with the keyboard (xdotool), a refusal with
Escape and one without any display; then another extension, started as the browser starts it for
that extension, which claims the publisher's extension origin and is refused. The certificates live in the NSS database of a throwaway HOME,
imported as a user imports them into the browser; every signature is verified with OpenSSL against the certificate the host returned.

Usage: assinatura_e2e.py HOST_COMMAND... (DISPLAY must name a running X server)
Ends with the line "N passed, N failed"."""
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import qa  # noqa: E402
from qa import Host, confere, openssl  # noqa: E402

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"  # started as a browser starts it


def criar_loja(pasta):
    """A CA of an ICP-Brasil-like hierarchy and a holder's certificate with its key, in the NSS
    database of a throwaway HOME (the CA with certutil, the holder through PKCS #12 with pk12util).
    Returns that HOME and the holder's DER bytes."""
    casa = os.path.join(pasta, "casa")
    db = os.path.join(casa, ".pki", "nssdb")
    os.makedirs(db)
    f = lambda n: os.path.join(pasta, n)  # noqa: E731
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ac.key"), "-out", f("ac.crt"),
            "-days", "3650", "-subj", "/C=BR/O=ICP-Brasil/CN=AC Teste E2E",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f("titular.key"), "-out", f("titular.csr"),
            "-subj", "/C=BR/O=ICP-Brasil/OU=AR Teste/CN=TITULAR E2E:12345678909")
    with open(f("ext.cnf"), "w") as e:
        e.write("keyUsage=critical,digitalSignature,nonRepudiation\n")
    openssl("x509", "-req", "-in", f("titular.csr"), "-CA", f("ac.crt"), "-CAkey", f("ac.key"),
            "-set_serial", "4242", "-days", "365", "-extfile", f("ext.cnf"), "-out", f("titular.crt"))
    openssl("pkcs12", "-export", "-inkey", f("titular.key"), "-in", f("titular.crt"), "-out", f("titular.p12"),
            "-passout", "pass:e2e", "-name", "titular")
    for passo in (["certutil", "-N", "-d", "sql:" + db, "--empty-password"],
                  ["certutil", "-A", "-d", "sql:" + db, "-n", "ac", "-t", ",,", "-i", f("ac.crt")],
                  ["pk12util", "-i", f("titular.p12"), "-d", "sql:" + db, "-W", "e2e"]):
        subprocess.run(passo, check=True, capture_output=True, timeout=120)
    der = openssl("x509", "-in", f("titular.crt"), "-outform", "DER")
    return casa, der


def verifica(pasta, cert_b64, documento, assinatura_b64):
    """OpenSSL's verdict on an RSASSA-PKCS1-v1_5 SHA-256 signature of the document, with the key of
    the certificate the host returned."""
    return qa.verifica_assinatura(pasta, cert_b64, documento, assinatura_b64, "resp")[0]


def pedir_com_tecla(host, pedido, tecla):
    """The request, with its question answered by one key on the display; (answer, whether the
    question was found and got the key)."""
    # Past the delay in which a question takes no answer (a key sooner would not count).
    pergunta = qa.Pergunta(tecla, espera=60, pausa=1.0)
    resposta, _ = host.pedir(pedido, mostrar=False)
    pergunta.esperar()
    return resposta, pergunta.respondida


def main():
    host_cmd = sys.argv[1:]
    pasta = tempfile.mkdtemp(prefix="qa-assinatura-e2e-")
    try:
        casa, der = criar_loja(pasta)
        env = dict(os.environ, HOME=casa)
        id_esperado = hashlib.sha1(der).hexdigest().upper()
        docs = [f"Documento número {i} — conteúdo de teste\n".encode() * (i + 1) for i in range(4)]
        resumos = [base64.b64encode(hashlib.sha256(d).digest()).decode() for d in docs]

        print("== listar")
        h = Host(host_cmd, env=env)
        r, _ = h.pedir({"acao": "listar", "origem": ORIGEM}, mostrar=False)
        certs = (r.get("dados") or {}).get("certificados", [])
        confere("listar responde ok", r.get("ok") is True, str(r)[:300])
        confere("um certificado listado", len(certs) == 1, str(len(certs)))
        item = certs[0] if certs else {}
        confere("id é o SHA-1 do certificado", item.get("id") == id_esperado, item.get("id", ""))
        confere("ICP-Brasil, A1", item.get("icp_brasil") is True and item.get("tipo") == "A1", str(item)[:200])
        confere("cadeia com a AC", len(item.get("cadeia_b64", [])) == 1)

        print("== assinar (Return aceita)")
        r, teclou = pedir_com_tecla(h, {"acao": "assinar", "origem": ORIGEM, "dados": {
            "id": id_esperado.lower(), "hash_b64": resumos[0], "documento": "contrato.pdf"}}, "Return")
        confere("diálogo respondido", teclou)
        d = r.get("dados") or {}
        confere("assinar responde ok", r.get("ok") is True, str(r)[:300])
        confere("só assinatura_b64 e certificado_b64", list(d.keys()) == ["assinatura_b64", "certificado_b64"],
                str(list(d.keys())))
        if d:
            confere("certificado devolvido é o pedido",
                    hashlib.sha1(base64.b64decode(d["certificado_b64"])).hexdigest().upper() == id_esperado)
            confere("OpenSSL verifica a assinatura", verifica(pasta, d["certificado_b64"], docs[0], d["assinatura_b64"]))

        print("== assinar_lote (Return aceita)")
        itens = [{"hash_b64": resumos[i], "documento": f"doc{i}.pdf"} for i in (1, 2, 3)]
        r, teclou = pedir_com_tecla(h, {"acao": "assinar_lote", "origem": ORIGEM,
                                        "dados": {"id": id_esperado, "itens": itens}}, "Return")
        confere("diálogo do lote respondido", teclou)
        d = r.get("dados") or {}
        confere("assinar_lote responde ok", r.get("ok") is True, str(r)[:300])
        assinaturas = d.get("assinaturas_b64", [])
        confere("três assinaturas", len(assinaturas) == 3)
        for k, a in enumerate(assinaturas):
            confere(f"OpenSSL verifica a assinatura {k + 1} do lote",
                    verifica(pasta, d["certificado_b64"], docs[k + 1], a))

        print("== assinar (Escape recusa)")
        r, teclou = pedir_com_tecla(h, {"acao": "assinar", "origem": ORIGEM, "dados": {
            "id": id_esperado, "hash_b64": resumos[0], "documento": "contrato.pdf"}}, "Escape")
        confere("diálogo fechado com Escape", teclou)
        confere("Escape dá recusado", r.get("codigo") == "recusado" and "dados" not in r, str(r))
        confere("o host termina com status 0", h.fechar() == 0)

        print("== assinar sem tela")
        sem_tela = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        h = Host(host_cmd, env=sem_tela)
        r, _ = h.pedir({"acao": "assinar", "origem": ORIGEM, "dados": {
            "id": id_esperado, "hash_b64": resumos[0], "documento": "contrato.pdf"}}, mostrar=False)
        confere("sem tela a pergunta é recusada", r == {"ok": False, "erro": "A assinatura foi cancelada.",
                                                        "codigo": "recusado"}, str(r))
        confere("o host termina com status 0", h.fechar() == 0)

        print("== outra extensão que se diz a do editor")
        # Allowed to start the host (the tests' id, added with --extensao), so it may relay the
        # publisher's pages, but the browser names it on the command line: the publisher's
        # extension origin is not its own. Without a display, a question that were asked would
        # come back "recusado" rather than "origem".
        h = Host(host_cmd, origem_extensao="chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/", env=sem_tela)
        for pedido in ({"acao": "ping", "origem": ORIGEM},
                       {"acao": "listar", "origem": ORIGEM},
                       {"acao": "assinar", "origem": ORIGEM, "dados": {
                           "id": id_esperado, "hash_b64": resumos[0], "documento": "contrato.pdf"}},
                       {"acao": "ping", "origem": "app://quillar-pdf-desktop"}):
            r, _ = h.pedir(pedido, mostrar=False)
            confere(f"{pedido['acao']} em nome de {pedido['origem']} é recusado",
                    r == {"ok": False, "erro": "Este site não está autorizado a usar o Quillar Assinador.",
                          "codigo": "origem"}, str(r)[:200])
        r, _ = h.pedir({"acao": "listar", "origem": "https://quillarpdf.com.br"}, mostrar=False)
        confere("a mesma extensão ainda lista para a página do editor",
                r.get("ok") is True and len((r.get("dados") or {}).get("certificados", [])) == 1, str(r)[:200])
        confere("o host termina com status 0", h.fechar() == 0)
    except Exception as e:
        confere("rodada de assinatura", False, repr(e))
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    return qa.fim()


if __name__ == "__main__":
    sys.exit(main())
