#!/usr/bin/env python3
"""The signing host end to end in a real browser: Debian's Chromium, the test extension of
tests/e2e/chromium/extensao (fixed key, so a fixed id) and the test page served over HTTPS as
https://quillarpdf.com.br, on a virtual display.

  teste.py linux   HOST -               the native host and a throwaway HOME's NSS database
  teste.py windows HOST.EXE IMPORTER.EXE the Windows build under Wine (WINEPREFIX names a prefix
                                        of its own); HOST.EXE is tests/tools' quillar-assinador-wine.exe

The host registers itself with "instalar --extensao <test id> --silencioso"; for the Windows build
the manifest it wrote is copied into Chromium's folder with a launcher script as its path. Two
certificates are in the store (an ICP-Brasil style one with its chain, and one outside ICP-Brasil).
Through the page: ping; listar; assinar accepted with Return on the host's question, the
signature verified in the page with WebCrypto; assinar refused with Escape; assinar_lote of three
documents; a page of another origin refused. Screenshots of the questions and of the page go to
artifacts/ (or $QA_ARTEFATOS). Needs DISPLAY. Ends with "N passed, N failed"."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.normpath(os.path.join(AQUI, "..", "..", ".."))
sys.path.insert(0, AQUI)
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
import certificados  # noqa: E402
import devtools  # noqa: E402
import qa  # noqa: E402
import servidor  # noqa: E402
from qa import Pergunta, confere, janelas_abertas, openssl  # noqa: E402

EXTENSAO = "ckfcgjpkfnomlgkemlcmafcjncbgobia"
HOSPEDEIRO = "br.com.quillarpdf.assinador"
SITE = "https://quillarpdf.com.br"
SITE_WWW = "https://www.quillarpdf.com.br"
OUTRO_SITE = "https://site-estranho.example"

# ---------------------------------------------------------------- TLS for the page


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
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:quillarpdf.com.br,DNS:www.quillarpdf.com.br,DNS:site-estranho.example\n")
    openssl("x509", "-req", "-in", f("site.csr"), "-CA", f("ca.crt"), "-CAkey", f("ca.key"), "-CAcreateserial",
            "-days", "30", "-sha256", "-extfile", f("site.ext"), "-out", f("site.crt"))
    return f("ca.crt"), f("site.crt"), f("site.key")


def confiar_na_ac(casa, ca):
    """Chromium on Linux takes extra trust anchors from the NSS database in ~/.pki/nssdb."""
    # The Linux host's certificates may be in the same database already: it is the one both read.
    db = certificados.base_nss(casa)
    subprocess.run(["certutil", "-d", db, "-A", "-t", "C,,", "-n", "AC de teste do navegador", "-i", ca],
                   check=True, capture_output=True, timeout=60)


# ---------------------------------------------------------------- registration


def registrar_linux(host, pasta, casa):
    """Copies the host to a folder of its own (instalar writes the manifest beside the executable)
    and runs its own registration; returns the manifest that Chromium will read."""
    os.makedirs(pasta)
    copia = os.path.join(pasta, "quillar-assinador")
    shutil.copy2(host, copia)
    r = subprocess.run([copia, "instalar", "--extensao", EXTENSAO, "--silencioso"], env=dict(os.environ, HOME=casa),
                       capture_output=True, text=True, timeout=60)
    confere("instalar --extensao <id> --silencioso sai com 0", r.returncode == 0, r.stderr)
    manifesto = os.path.join(casa, ".config", "chromium", "NativeMessagingHosts", HOSPEDEIRO + ".json")
    lido = ler_json(manifesto)
    confere("manifesto na pasta do Chromium aponta para o host", lido.get("path") == copia, str(lido))
    confere("manifesto autoriza a extensão de teste",
            f"chrome-extension://{EXTENSAO}/" in lido.get("allowed_origins", []), str(lido))


def registrar_windows(exe, pasta, casa, env_wine):
    """The exe registers itself under Wine (manifest beside it, Chrome's key in Wine's registry).
    Chromium runs natively here, so the manifest that the exe wrote is placed in Chromium's folder
    with a launcher script as its path, which runs the exe under Wine."""
    os.makedirs(pasta)
    copia = os.path.join(pasta, "quillar-assinador.exe")
    shutil.copy2(exe, copia)
    caminho_windows = "Z:" + copia.replace("/", "\\")
    r = subprocess.run(["wine", caminho_windows, "instalar", "--extensao", EXTENSAO, "--silencioso"], env=env_wine,
                       capture_output=True, text=True, timeout=180)
    confere("instalar --extensao <id> --silencioso sai com 0 (Wine)", r.returncode == 0, r.stderr[-500:])
    escrito = ler_json(os.path.join(pasta, HOSPEDEIRO + ".json"))
    confere("manifesto ao lado do exe com o caminho do exe", escrito.get("path") == caminho_windows, str(escrito))
    confere("manifesto autoriza a extensão de teste",
            f"chrome-extension://{EXTENSAO}/" in escrito.get("allowed_origins", []), str(escrito))
    chave = r"HKCU\Software\Google\Chrome\NativeMessagingHosts" + "\\" + HOSPEDEIRO
    q = subprocess.run(["wine", "reg", "query", chave, "/ve"], env=env_wine, capture_output=True, text=True,
                       timeout=120)
    confere("chave do Chrome no registro aponta para o manifesto",
            caminho_windows.rsplit("\\", 1)[0] + "\\" + HOSPEDEIRO + ".json" in q.stdout, q.stdout + q.stderr)

    lancador = os.path.join(pasta, "lancador.sh")
    with open(lancador, "w") as f:
        f.write("#!/bin/sh\n# Runs the Windows host under Wine for Chromium.\n")
        for v in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"):
            if env_wine.get(v) is not None:
                f.write(f"export {v}='{env_wine[v]}'\n")
        f.write(f"exec wine '{copia}' \"$@\"\n")
    os.chmod(lancador, 0o755)
    pasta_chromium = os.path.join(casa, ".config", "chromium", "NativeMessagingHosts")
    os.makedirs(pasta_chromium, exist_ok=True)
    with open(os.path.join(pasta_chromium, HOSPEDEIRO + ".json"), "w") as f:
        json.dump(dict(escrito, path=lancador), f, indent=2)


def ler_json(caminho):
    try:
        with open(caminho, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        return {"erro ao ler": f"{caminho}: {e}"}


# ---------------------------------------------------------------- the flow


def chamar_com_pergunta(aba, expressao, tecla, foto, windows):
    n = aba.avaliar_inicio(expressao)
    pergunta = Pergunta(tecla, foto, windows, tela_inteira=True)
    try:
        valor = aba.avaliar_fim(n, 180)
    finally:
        respondida = pergunta.esperar()
    return valor, respondida, pergunta.detalhe


def js(valor):
    return json.dumps(valor, ensure_ascii=False)


def fluxo(c, alvo, certs, artefatos):
    windows = alvo == "windows"
    pagina = c.esperar_alvo(lambda a: a["type"] == "page", 30)
    if not confere("Chromium abriu uma aba", pagina is not None):
        return
    aba = devtools.Aba(c, pagina["targetId"])
    aba.abrir(SITE + "/")
    origem = aba.avaliar("location.origin")
    confere("a página é https://quillarpdf.com.br, servida com certificado confiável",
            origem == SITE and aba.avaliar("window.isSecureContext") is True, str(origem))

    # ping
    r = aba.avaliar("quillar.ping()", 120)
    confere("ping", r == {"ok": True, "dados": {"protocolo": 2, "versao": "1.3.1"}}, str(r))

    # listar
    r = aba.avaliar("quillar.listar()", 120)
    lista = (r.get("dados") or {}).get("certificados", []) if isinstance(r, dict) else []
    confere("listar responde ok com os dois certificados", r.get("ok") is True and len(lista) == 2, str(r)[:1500])
    icp = lista[0] if lista else {}
    outro = lista[1] if len(lista) > 1 else {}
    confere("primeiro o ICP-Brasil, com a cadeia (intermediária e raiz)",
            icp.get("id") == certs["titular"].id and icp.get("icp_brasil") is True
            and icp.get("cadeia_b64") == [base64.b64encode(certs["intermediaria"].der).decode(),
                                          base64.b64encode(certs["raiz"].der).decode()],
            str(icp)[:600])
    confere("depois o de fora da ICP-Brasil, sem cadeia",
            outro.get("id") == certs["empresa"].id and outro.get("icp_brasil") is False
            and outro.get("cadeia_b64") == [], str(outro)[:600])
    confere("ambos A1", icp.get("tipo") == "A1" and outro.get("tipo") == "A1",
            f"{icp.get('tipo')} {icp.get('provedor')} / {outro.get('tipo')} {outro.get('provedor')}")

    # assinar, accepted with Return
    texto = "Contrato de locação — exemplo de documento assinado no navegador.\n" * 20
    foto = os.path.join(artefatos, f"chromium-{alvo}-pergunta.png")
    if os.path.exists(foto):
        os.remove(foto)
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"quillar.assinar({js(certs['titular'].id)}, {js(texto)}, 'contrato de locação.pdf')",
        "Return", foto, windows)
    confere("pergunta do assinar aparece e Return responde", respondida, detalhe)
    confere("foto da pergunta guardada", os.path.exists(foto) and os.path.getsize(foto) > 0, foto)
    resposta = (r or {}).get("resposta", {})
    dados = resposta.get("dados") or {}
    confere("assinar responde ok só com assinatura_b64 e certificado_b64",
            resposta.get("ok") is True and list(dados) == ["assinatura_b64", "certificado_b64"], str(resposta)[:600])
    confere("certificado devolvido é o escolhido",
            dados.get("certificado_b64") == base64.b64encode(certs["titular"].der).decode())
    confere("a página verifica a assinatura com WebCrypto", (r or {}).get("verificada") is True, str(r)[:300])
    confere("e a mesma assinatura não confere com o documento alterado", (r or {}).get("alteradaRecusada") is True)
    resumo = hashlib.sha256(texto.encode()).digest()
    confere("código de conferência da página", (r or {}).get("codigo") == resumo[:2].hex().upper() + "-" +
            resumo[2:4].hex().upper(), str((r or {}).get("codigo")))

    # assinar, refused with Escape
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"quillar.assinar({js(certs['titular'].id)}, 'outro documento', 'recusado.pdf')", "Escape", None,
        windows)
    confere("pergunta do assinar aparece e Escape responde", respondida, detalhe)
    confere("Escape dá recusado, sem dados",
            (r or {}).get("resposta") == {"ok": False, "erro": "A assinatura foi cancelada.", "codigo": "recusado"},
            str(r)[:300])

    # assinar_lote of three documents with the certificate outside ICP-Brasil
    textos = [f"Documento {i} do lote.\n" * (i * 7) for i in (1, 2, 3)]
    foto = os.path.join(artefatos, f"chromium-{alvo}-pergunta-lote.png")
    r, respondida, detalhe = chamar_com_pergunta(
        aba, f"quillar.assinarLote({js(certs['empresa'].id)}, {js(textos)})", "Return", foto, windows)
    confere("pergunta do lote aparece e Return responde", respondida, detalhe)
    resposta = (r or {}).get("resposta", {})
    dados = resposta.get("dados") or {}
    confere("assinar_lote responde ok com três assinaturas",
            resposta.get("ok") is True and len(dados.get("assinaturas_b64", [])) == 3, str(resposta)[:600])
    confere("a página verifica as três com WebCrypto", (r or {}).get("verificadas") == [True, True, True],
            str((r or {}).get("verificadas")))
    confere("nenhuma pergunta ficou aberta", not janelas_abertas())
    aba.foto(os.path.join(artefatos, f"chromium-{alvo}-pagina.png"))

    # the other spelling of the publisher's site is allowed too
    aba.abrir(SITE_WWW + "/")
    r = aba.avaliar("quillar.ping()", 120)
    confere("ping de https://www.quillarpdf.com.br", (r or {}).get("ok") is True, str(r))

    # a page of another origin, even one that writes the publisher's origin into its message
    aba.abrir(OUTRO_SITE + "/")
    r = aba.avaliar(f"quillar.ping({{origem: {js(SITE)}}})", 120)
    esperado = {"ok": False, "erro": "Este site não está autorizado a usar o Quillar Assinador.", "codigo": "origem"}
    confere("página de outra origem é recusada (origem), mesmo dizendo ser o site", r == esperado, str(r))
    r = aba.avaliar("quillar.listar()", 120)
    confere("listar de outra origem também", r == esperado, str(r)[:300])
    aba.foto(os.path.join(artefatos, f"chromium-{alvo}-outra-origem.png"))


def principal():
    if len(sys.argv) != 4 or sys.argv[1] not in ("linux", "windows"):
        print(__doc__)
        qa.confere("usage", False, " ".join(sys.argv[1:]))
        return qa.fim()
    alvo, host, importador = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    artefatos = os.environ.get("QA_ARTEFATOS") or os.path.join(RAIZ, "artifacts")
    os.makedirs(artefatos, exist_ok=True)
    chromium_bin = next((p for p in ("/usr/lib/chromium/chromium", shutil.which("chromium") or "") if
                         p and os.access(p, os.X_OK)), None)
    if chromium_bin is None:
        qa.pula("Chromium round", "chromium is not installed")
        return qa.fim()
    tmp = tempfile.mkdtemp(prefix="qa-chromium-")
    casa = os.path.join(tmp, "casa")
    os.makedirs(casa)
    c = None
    srv = None
    log_chromium = open(os.path.join(tmp, "chromium.log"), "wb")
    try:
        certs = certificados.gerar(os.path.join(tmp, "loja"))
        if alvo == "linux":
            env_host = dict(os.environ, HOME=casa)
            certificados.instalar(certs, [importador], False, env_host)
            registrar_linux(host, os.path.join(tmp, "hospedeiro"), casa)
        else:
            env_wine = dict(os.environ, WINEDEBUG="-all")
            certificados.instalar(certs, ["wine", "Z:" + importador], True, env_wine)
            registrar_windows(host, os.path.join(tmp, "hospedeiro"), casa, env_wine)

        ca, crt, key = certificados_tls(os.path.join(tmp, "tls"))
        confiar_na_ac(casa, ca)
        srv = servidor.iniciar(os.path.join(AQUI, "pagina"), crt, key)
        porta = srv.server_address[1]
        extensao = os.path.join(tmp, "extensao")
        shutil.copytree(os.path.join(AQUI, "extensao"), extensao)

        regras = ", ".join(f"MAP {h} 127.0.0.1:{porta}" for h in
                           ("quillarpdf.com.br", "www.quillarpdf.com.br", "site-estranho.example"))
        argumentos = [
            "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
            "--disable-features=Translate,MediaRouter,OptimizationHints", "--password-store=basic",
            f"--user-data-dir={os.path.join(casa, '.config', 'chromium')}",
            f"--load-extension={extensao}", f"--disable-extensions-except={extensao}",
            f"--host-resolver-rules={regras}", "--window-size=1000,760", "about:blank",
        ]
        env_chromium = dict(os.environ, HOME=casa)
        env_chromium.pop("XDG_CONFIG_HOME", None)
        env_chromium.pop("XDG_DATA_HOME", None)
        c = devtools.Chromium(chromium_bin, argumentos, env_chromium, log_chromium)
        trabalhador = c.esperar_alvo(lambda a: a["url"].startswith(f"chrome-extension://{EXTENSAO}/"), 30)
        if confere("extensão de teste carregada com o id fixo", trabalhador is not None):
            fluxo(c, alvo, certs, artefatos)
    except Exception as e:
        confere("rodada no Chromium", False, repr(e))
    finally:
        if c:
            c.fechar()
        if srv:
            srv.shutdown()
        log_chromium.close()
        if qa.falhas() and os.path.exists(log_chromium.name):
            with open(log_chromium.name, errors="replace") as f:
                linhas = f.readlines()[-30:]
            print("  chromium log (last lines):\n" + "".join("    " + l for l in linhas))
        if os.environ.get("QA_MANTER"):
            print(f"  kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    return qa.fim()


if __name__ == "__main__":
    sys.exit(principal())
