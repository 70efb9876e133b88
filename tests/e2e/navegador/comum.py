"""What the Chromium and Firefox rounds share: the test site (its TLS certificates and its folder: the
test page with the page client beside it), the reference extension packaged for tests, the host's
registration, and the flow through the page, driven through an `aba` (a browser tab) that offers
abrir(url), avaliar(expression, seconds), avaliar_inicio(expression) / avaliar_fim(handle, seconds)
and foto(path)."""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.normpath(os.path.join(AQUI, "..", "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
import certificados  # noqa: E402
from qa import Pergunta, confere, janelas_abertas, openssl  # noqa: E402

HOSPEDEIRO = "br.com.quillarpdf.assinador"
EXTENSAO_CHROME = "ckfcgjpkfnomlgkemlcmafcjncbgobia"  # fixed by the key of extension/teste/manifest-teste.json
EXTENSAO_FIREFOX = "assinador@quillarpdf.com.br"
SITE = "https://quillarpdf.com.br"
SITE_WWW = "https://www.quillarpdf.com.br"
OUTRO_SITE = "https://site-estranho.example"
NOMES_DO_SITE = ("quillarpdf.com.br", "www.quillarpdf.com.br", "site-estranho.example")

# ---------------------------------------------------------------- the site


def certificados_tls(pasta):
    """A test CA and the server's certificate for the test names; returns (ca, crt, key)."""
    os.makedirs(pasta)
    f = lambda n: os.path.join(pasta, n)  # noqa: E731
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.crt"),
            "-days", "30", "-subj", "/O=Quillar teste/CN=AC de teste do navegador",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", f("site.key"), "-out", f("site.csr"),
            "-subj", "/CN=quillarpdf.com.br")
    with open(f("site.ext"), "w") as e:
        e.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=" + ",".join("DNS:" + n for n in NOMES_DO_SITE) + "\n")
    openssl("x509", "-req", "-in", f("site.csr"), "-CA", f("ca.crt"), "-CAkey", f("ca.key"), "-CAcreateserial",
            "-days", "30", "-sha256", "-extfile", f("site.ext"), "-out", f("site.crt"))
    return f("ca.crt"), f("site.crt"), f("site.key")


def confiar_na_ac(db, ca):
    """Adds the test CA as a trusted issuer of servers to an NSS database (sql:DIR)."""
    subprocess.run(["certutil", "-d", db, "-A", "-t", "C,,", "-n", "AC de teste do navegador", "-i", ca],
                   check=True, capture_output=True, timeout=60)


def pasta_do_site(destino):
    """The site's folder: the test page, and the page client as it is published (cliente/)."""
    shutil.copytree(os.path.join(AQUI, "pagina"), destino)
    shutil.copytree(os.path.join(RAIZ, "client", "src"), os.path.join(destino, "cliente"))
    return destino


def extensao_de_teste(destino):
    """The reference extension packaged with the test key: {"xpi", "zip", "pasta"}."""
    r = subprocess.run([sys.executable, os.path.join(RAIZ, "extension", "empacotar.py"), "--teste", "--saida", destino],
                       capture_output=True, text=True, timeout=60, check=True)
    caminhos = r.stdout.split()
    return {"zip": caminhos[0], "xpi": caminhos[1], "pasta": caminhos[2]}


def ler_json(caminho):
    try:
        with open(caminho, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        return {"erro ao ler": f"{caminho}: {e}"}


# ---------------------------------------------------------------- the flow


def js(valor):
    return json.dumps(valor, ensure_ascii=False)


def erro(r):
    return (r or {}).get("erro") if isinstance(r, dict) else None


def confere_erro(nome, r, codigo, do_hospedeiro=False):
    e = erro(r) or {}
    return confere(nome, e.get("codigo") == codigo and e.get("doHospedeiro") is do_hospedeiro
                   and bool(e.get("mensagem")), str(r)[:400])


def chamar_com_pergunta(aba, expressao, tecla, foto, windows):
    n = aba.avaliar_inicio(expressao)
    pergunta = Pergunta(tecla, foto, windows, tela_inteira=True)
    try:
        valor = aba.avaliar_fim(n, 180)
    finally:
        respondida = pergunta.esperar()
    return valor, respondida, pergunta.detalhe


def codigo_de(texto):
    resumo = hashlib.sha256(texto.encode()).digest()
    return resumo[:2].hex().upper() + "-" + resumo[2:4].hex().upper()


def encerrar_hospedeiro(executavel):
    """Ends (SIGTERM) the processes running this executable: the test's own copy of the host, which
    only its browser started. Returns their ids."""
    ids = []
    for d in os.listdir("/proc"):
        try:
            if d.isdigit() and os.readlink(f"/proc/{d}/exe") == executavel:
                os.kill(int(d), signal.SIGTERM)
                ids.append(int(d))
        except OSError:
            pass
    return ids


def fluxo(aba, prefixo, certs, artefatos, windows, hospedeiro=None):
    """The site's page through the client: connect, list, sign one (accepted, then refused), a batch,
    the host ended under the page (when `hospedeiro`, the path of the running host, is given), the
    www site, and a page of another origin. Pictures artifacts/<prefixo>-*.png."""
    aba.abrir(SITE + "/")
    origem = aba.avaliar("location.origin")
    confere("a página é https://quillarpdf.com.br, servida com certificado confiável",
            origem == SITE and aba.avaliar("window.isSecureContext") is True, str(origem))

    r = aba.avaliar("teste.conectar()", 120)
    confere("conectar: a extensão responde e o host dá protocolo 2 e versão 1.3.1",
            r == {"hospedeiro": {"protocolo": 2, "versao": "1.3.1"}, "extensao": "1.0.0"}, str(r))

    r = aba.avaliar("teste.listar()", 120)
    lista = (r or {}).get("certificados", [])
    confere("listar dá os dois certificados", len(lista) == 2, str(r)[:1500])
    icp = lista[0] if lista else {}
    outro = lista[1] if len(lista) > 1 else {}
    confere("primeiro o ICP-Brasil, com a cadeia (intermediária e raiz)",
            icp.get("id") == certs["titular"].id and icp.get("icp_brasil") is True
            and icp.get("cadeia_b64") == [base64.b64encode(certs["intermediaria"].der).decode(),
                                          base64.b64encode(certs["raiz"].der).decode()], str(icp)[:600])
    confere("depois o de fora da ICP-Brasil, sem cadeia",
            outro.get("id") == certs["empresa"].id and outro.get("icp_brasil") is False
            and outro.get("cadeia_b64") == [], str(outro)[:600])

    # One document, accepted with Return.
    texto = "Contrato de locação — exemplo de documento assinado no navegador.\n" * 20
    foto = os.path.join(artefatos, f"{prefixo}-pergunta.png")
    if os.path.exists(foto):
        os.remove(foto)
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"teste.assinar({js(certs['titular'].id)}, {js(texto)}, 'contrato de locação.pdf')", "Return", foto,
        windows)
    confere("pergunta do assinar aparece e Return responde", respondida, detalhe)
    confere("foto da pergunta guardada", os.path.exists(foto) and os.path.getsize(foto) > 0, foto)
    r = r or {}
    confere("assinar: certificado devolvido é o escolhido",
            r.get("certificadoB64") == base64.b64encode(certs["titular"].der).decode(), str(r)[:400])
    confere("a página verifica a assinatura com WebCrypto, e não sobre o documento alterado",
            r.get("verificada") is True and r.get("alteradaRecusada") is True, str(r)[:400])
    confere("código de conferência do cliente é o do host, antes e depois de assinar",
            r.get("codigo") == codigo_de(texto) and r.get("codigoPrevio") == r.get("codigo"), str(r)[:400])

    # The same document in the "cms" format: OpenSSL verifies the container over the document.
    politica = {"oid": "2.16.76.1.7.1.1.2.3", "hash_b64": base64.b64encode(bytes(32)).decode(),
                "uri": "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der"}
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"teste.assinarCms({js(certs['titular'].id)}, {js(texto)}, 'contrato.pdf', {json.dumps(politica)})",
        "Return", None, windows)
    confere("pergunta do assinar em cms aparece e Return responde", respondida, detalhe)
    r = r or {}
    confere("cms: o código de conferência é o do documento",
            r.get("codigo") == codigo_de(texto) and r.get("codigoPrevio") == r.get("codigo"), str(r)[:400])
    with tempfile.TemporaryDirectory(prefix="qa-cms-navegador-") as t:
        sig, doc = os.path.join(t, "a.p7s"), os.path.join(t, "a.txt")
        with open(sig, "wb") as f:
            f.write(base64.b64decode(r.get("cmsB64") or ""))
        with open(doc, "wb") as f:
            f.write(texto.encode())
        v = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", doc,
                            "-CAfile", certs["raiz"].crt, "-out", os.devnull], capture_output=True, text=True, timeout=60)
        confere("cms: openssl cms -verify aceita o CMS que a página recebeu",
                v.returncode == 0 and "Verification successful" in v.stderr, (v.stdout + v.stderr)[-400:])

    # A batch of three with the certificate outside ICP-Brasil.
    textos = [f"Documento {i} do lote.\n" * (i * 7) for i in (1, 2, 3)]
    foto = os.path.join(artefatos, f"{prefixo}-pergunta-lote.png")
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"teste.assinarLote({js(certs['empresa'].id)}, {js(textos)})", "Return", foto, windows)
    confere("pergunta do lote aparece e Return responde", respondida, detalhe)
    confere("lote: a página verifica as três com WebCrypto", (r or {}).get("verificadas") == [True, True, True],
            str(r)[:400])
    confere("lote: códigos de conferência do cliente são os do host",
            (r or {}).get("codigos") == [codigo_de(t) for t in textos], str(r)[:400])

    # Refused with Escape: the host's code and message reach the page as the host's. Last of the
    # signing requests, since a refusal pauses this host's signing for 5 s.
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"teste.assinar({js(certs['titular'].id)}, 'outro documento', 'recusado.pdf')", "Escape", None, windows)
    confere("pergunta do assinar aparece e Escape responde", respondida, detalhe)
    confere_erro("Escape: erro recusado, do host", r, "recusado", True)
    confere("mensagem do host chega à página", (erro(r) or {}).get("mensagem") == "A assinatura foi cancelada.", str(r))
    confere("nenhuma pergunta ficou aberta", not janelas_abertas())
    aba.foto(os.path.join(artefatos, f"{prefixo}-pagina.png"))

    if hospedeiro:
        # The tab's host ends; the next request starts another.
        ids = encerrar_hospedeiro(hospedeiro)
        confere("o host da aba está rodando e é encerrado", len(ids) == 1, str(ids))
        ate_sair = time.monotonic() + 30
        while any(os.path.exists(f"/proc/{i}") for i in ids) and time.monotonic() < ate_sair:
            time.sleep(0.1)
        r = aba.avaliar("teste.listar()", 120)
        confere("depois que o host sai, o próximo pedido inicia outro",
                len((r or {}).get("certificados", [])) == 2, str(r)[:400])

    aba.abrir(SITE_WWW + "/")
    r = aba.avaliar("teste.conectar()", 120)
    confere("conectar de https://www.quillarpdf.com.br", (r or {}).get("hospedeiro", {}).get("versao") == "1.3.1",
            str(r))

    # A frame of the site inside the site's page: the extension serves top frames only.
    r = aba.avaliar("new Promise((pronto) => { const q = document.createElement('iframe'); q.src = '/?quadro';"
                    " q.onload = () => pronto(q.contentWindow.teste.conectar()); document.body.appendChild(q); })", 120)
    confere_erro("quadro interno da página do site não recebe nada: extensao_ausente", r, "extensao_ausente")

    # Another origin: the extension does not serve it, so the page finds no extension at all.
    aba.abrir(OUTRO_SITE + "/")
    r = aba.avaliar("teste.listar()", 120)
    confere_erro("página de outra origem não recebe nada: extensao_ausente", r, "extensao_ausente")
    aba.foto(os.path.join(artefatos, f"{prefixo}-outra-origem.png"))


def sem_hospedeiro(aba):
    """A fresh tab of the site after the host's registration was removed."""
    aba.abrir(SITE + "/")
    r = aba.avaliar("teste.conectar()", 120)
    confere_erro("host sem registro: o cliente diz hospedeiro_ausente", r, "hospedeiro_ausente")


def sem_extensao(aba):
    aba.abrir(SITE + "/")
    r = aba.avaliar("teste.conectar()", 120)
    confere_erro("navegador sem a extensão: o cliente diz extensao_ausente", r, "extensao_ausente")
