#!/usr/bin/env python3
"""A whole signing round with the built host over pipes, as a browser runs it: "listar", then
"assinar" and "assinar_lote" answered on the dialog with the keyboard (xdotool), a refusal with
Escape and one without any display. The certificates live in a stand-in store in a temporary
XDG_DATA_HOME; every signature is verified with OpenSSL against the certificate the host returned.

Usage: assinatura_e2e.py HOST_COMMAND... (DISPLAY must name a running X server)
Ends with the line "N passed, N failed"."""
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from navegador import Host  # noqa: E402

ORIGEM = "app://quillar-pdf-desktop"
TITULO = "^Quillar Assinador$"  # the exact title, as a pattern for xdotool
passou = 0
falhou = 0


def confere(nome, condicao, detalhe=""):
    global passou, falhou
    if condicao:
        passou += 1
        print(f"  ok   {nome}")
    else:
        falhou += 1
        print(f"  FAIL {nome} {detalhe}")


def openssl(*args, entrada=None):
    return subprocess.run(["openssl", *args], input=entrada, capture_output=True, check=True).stdout


def criar_loja(pasta):
    """A CA of an ICP-Brasil-like hierarchy and a holder's certificate with its key, in the stand-in's
    "MY" folder: <name>.crt, <name>.key."""
    my = os.path.join(pasta, "dados", "quillar-assinador", "MY")
    os.makedirs(my)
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
    shutil.copy(f("ac.crt"), os.path.join(my, "ac.crt"))
    shutil.copy(f("titular.crt"), os.path.join(my, "titular.crt"))
    shutil.copy(f("titular.key"), os.path.join(my, "titular.key"))
    der = openssl("x509", "-in", f("titular.crt"), "-outform", "DER")
    return os.path.join(pasta, "dados"), der


def verifica(pasta, cert_b64, documento, assinatura_b64):
    """OpenSSL's verdict on an RSASSA-PKCS1-v1_5 SHA-256 signature of the document, with the key of
    the certificate the host returned."""
    crt, sig, doc = (os.path.join(pasta, n) for n in ("resp.der", "resp.sig", "resp.doc"))
    with open(crt, "wb") as a:
        a.write(base64.b64decode(cert_b64, validate=True))
    with open(sig, "wb") as a:
        a.write(base64.b64decode(assinatura_b64, validate=True))
    with open(doc, "wb") as a:
        a.write(documento)
    pub = openssl("x509", "-inform", "DER", "-in", crt, "-pubkey", "-noout")
    with open(crt + ".pub", "wb") as a:
        a.write(pub)
    r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", crt + ".pub", "-signature", sig, doc],
                       capture_output=True)
    return r.returncode == 0


def responder_dialogo(tecla, resultado):
    """Waits for the question's window, focuses it and presses a key; records whether it could."""
    try:
        achado = subprocess.run(["timeout", "60", "xdotool", "search", "--sync", "--name", TITULO],
                                capture_output=True, text=True)
        janela = achado.stdout.split()[0] if achado.stdout.split() else None
        if not janela:
            resultado.append(False)
            return
        time.sleep(0.3)  # let the dialog draw and take its default button
        subprocess.run(["xdotool", "windowfocus", "--sync", janela], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "--clearmodifiers", tecla], check=True, timeout=30)
        resultado.append(True)
    except Exception as e:  # reported by the caller as a failed check
        print(f"  xdotool: {e}")
        resultado.append(False)


def pedir_com_tecla(host, pedido, tecla):
    feito = []
    t = threading.Thread(target=responder_dialogo, args=(tecla, feito))
    t.start()
    resposta, _ = host.pedir(pedido, mostrar=False)
    t.join(timeout=90)
    return resposta, bool(feito and feito[0])


def main():
    host_cmd = sys.argv[1:]
    pasta = tempfile.mkdtemp(prefix="qa-assinatura-e2e-")
    try:
        dados, der = criar_loja(pasta)
        env = dict(os.environ, XDG_DATA_HOME=dados)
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
    except Exception as e:
        confere("rodada de assinatura", False, repr(e))
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    print(f"{passou} passed, {falhou} failed")
    return 0 if falhou == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
