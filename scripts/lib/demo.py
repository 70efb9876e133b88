#!/usr/bin/env python3
"""Usage:
  demo.py linux   HOST - ARTIFACTS
  demo.py firefox HOST - ARTIFACTS
  demo.py windows HOST.EXE IMPORTER.EXE ARTIFACTS   (WINEPREFIX names the prefix)
  demo.py --help

The demo's session, run by scripts/demo once the host is built and a display is there:

1. a demo certificate store: an ICP-Brasil style chain and a company certificate, made with
   OpenSSL and put where the build reads them (Linux: the NSS database of a demo HOME, as a user
   imports them into the browser; Windows: the "MY" store of the throwaway Wine prefix);
2. the host registers itself ("instalar --silencioso") and the manifest it wrote is shown;
3. a browser session over pipes, as Chrome runs it: ping, listar (with the ICP-Brasil holder data
   of the certificate that carries it, then filtered by that holder's CPF), assinar (the question is
   photographed, then accepted with Return), assinar_lote of three documents, assinar refused
   with Escape, and a request from a site that is not allowed. Every request and answer is
   printed, and every signature is verified with OpenSSL against the certificate the host returned;
4. Linux only: a token (SoftHSM2) with a PIN whose module is registered only in a Firefox profile
   of the demo HOME, as token makers' instructions have people do (profiles.ini, modutil on the
   profile; p11-kit's own registration of SoftHSM2 is hidden from the host by a private mount):
   listed as "A3", and a signature whose PIN is typed into the host's PIN dialog, photographed.

With "firefox" (the Linux build) steps 3 and 4 are a Firefox ESR session instead: the reference
extension (extension/) in a fresh profile, and the test page of a local HTTPS site answering as
https://quillarpdf.com.br, which uses the page client (client/) to connect, list, sign one document
and a batch (the questions photographed and accepted on the display) and verify the signatures
itself with WebCrypto; then a page of another origin, which gets nothing.

Options:
  linux, firefox, windows   which session (see above)
  HOST, HOST.EXE            the host executable; IMPORTER.EXE the Windows store importer ("-": none)
  ARTIFACTS                 the folder for pictures and the summary
  -h, --help                this text

Outputs: the session on standard output; in ARTIFACTS demo-pergunta.png, demo-pin.png (Linux) or
demo-firefox-*.png (Firefox) and demo-resumo.txt; exits non-zero if anything failed."""
import base64
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certificados  # noqa: E402
import qa  # noqa: E402
from qa import Host, Pergunta  # noqa: E402

EXTENSAO = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"
SITE = "https://quillarpdf.com.br"
HOSPEDEIRO = "br.com.quillarpdf.assinador"
ESPERA = 120  # seconds for any one answer of the host

resumo = []


def passo(nome, ok, detalhe=""):
    ok = qa.confere(nome, ok, detalhe)
    resumo.append(qa.linhas[-1])
    return ok


def titulo(texto):
    print(f"\n== {texto}", flush=True)


def verificar(pasta, certificado_b64, documento, assinatura_b64, nome):
    """OpenSSL's verdict on the signature of the document with the key of the returned certificate."""
    ok, texto = qa.verifica_assinatura(pasta, certificado_b64, documento, assinatura_b64, nome)
    print(f"      openssl dgst -sha256 -verify ... {os.path.basename(documento)}: {texto}")
    return ok


def pedir(host, pedido):
    """One request with a bounded wait: a host that does not answer in time is ended."""
    return host.pedir(pedido, espera=ESPERA)[0]


def com_pergunta(host, pedido, tecla, foto, windows):
    print(f"      (the question appears; {'a picture is taken and ' if foto else ''}{tecla} is pressed)")
    pergunta = Pergunta(tecla, foto, windows, espera=ESPERA)
    resposta = pedir(host, pedido)
    respondida = pergunta.esperar()
    return resposta, respondida, pergunta.detalhe


def registrar(alvo, comando, pasta_programa, env):
    titulo("Registration: quillar-assinador instalar --silencioso")
    r = subprocess.run([*comando, "instalar", "--silencioso"], env=env, capture_output=True, text=True, timeout=180)
    passo("instalar --silencioso ends with status 0", r.returncode == 0, r.stderr.strip()[-300:])
    manifesto = os.path.join(pasta_programa, HOSPEDEIRO + ".json")
    try:
        with open(manifesto, encoding="utf-8") as f:
            texto = f.read()
        print(f"   the manifest beside the executable, {manifesto}:")
        print("\n".join("      " + l for l in texto.splitlines()))
        ok = json.loads(texto).get("name") == HOSPEDEIRO
    except (OSError, ValueError) as e:
        print(f"   {e}")
        ok = False
    passo("host manifest written", ok)
    if alvo == "linux":
        casa = env["HOME"]
        copias = [os.path.join(casa, p, HOSPEDEIRO + ".json") for p in
                  (".config/google-chrome/NativeMessagingHosts", ".config/chromium/NativeMessagingHosts",
                   ".config/microsoft-edge/NativeMessagingHosts")]
        for c in copias:
            print(f"   {'found' if os.path.exists(c) else 'MISSING'}: {c.replace(casa, '~')}")
        passo("manifest placed where Chrome, Chromium and Edge look", all(os.path.exists(c) for c in copias))
    else:
        todas = True
        for navegador in (r"Google\Chrome", r"Microsoft\Edge"):
            chave = rf"HKCU\Software\{navegador}\NativeMessagingHosts" + "\\" + HOSPEDEIRO
            q = subprocess.run(["wine", "reg", "query", chave, "/ve"], env=env, capture_output=True, text=True,
                               timeout=120)
            valor = next((l.strip() for l in q.stdout.splitlines() if "REG_SZ" in l), "")
            print(f"   {chave}\n      {valor or 'MISSING'}")
            todas = todas and valor.endswith(HOSPEDEIRO + ".json")
        passo("registry keys of Chrome and Edge point to the manifest", todas)


def sessao(alvo, comando, env, certs, pasta, artefatos):
    windows = alvo == "windows"
    titulo(f"A browser session: the host started as Chrome starts it ({EXTENSAO}/ --parent-window=0)")
    host = Host(comando, origem_extensao=EXTENSAO + "/", env=env)
    try:
        print("\n   -- ping")
        r = pedir(host, {"acao": "ping", "origem": EXTENSAO})
        passo("ping", r == {"ok": True, "dados": {"protocolo": 2, "versao": "1.3.1"}})

        print("\n   -- listar: the certificates that can sign")
        r = pedir(host, {"acao": "listar", "origem": EXTENSAO})
        lista = (r.get("dados") or {}).get("certificados", [])
        for c in lista:
            print(f"      {c['nome']}: tipo {c['tipo']}, {'ICP-Brasil' if c['icp_brasil'] else 'fora da ICP-Brasil'}, "
                  f"cadeia de {len(c['cadeia_b64'])}, válido até {c['valido_ate']}, id {c['id']}")
            if "icp" in c:
                print(f"         icp: {json.dumps(c['icp'], ensure_ascii=False)}")
        passo("listar: two certificates, the ICP-Brasil one first with its chain of two",
              [c.get("id") for c in lista] == [certs["titular"].id, certs["empresa"].id]
              and len(lista[0]["cadeia_b64"]) == 2, f"{len(lista)} listed")
        icp = {"cpf": "12345678909", "nascimento": "1980-05-17", "tipo": "A1"}
        passo("listar: the holder data of the ICP-Brasil certificate in \"icp\", none for the other",
              len(lista) == 2 and lista[0].get("icp") == icp and "icp" not in lista[1], str(lista[:1])[-200:])

        print('\n   -- listar with "dados": {"cpf": "123.456.789-09"}: only that holder\'s certificates')
        r = pedir(host, {"acao": "listar", "origem": EXTENSAO, "dados": {"cpf": "123.456.789-09"}})
        filtrada = (r.get("dados") or {}).get("certificados", [])
        for c in filtrada:
            print(f"      {c['nome']}: icp {json.dumps(c.get('icp'), ensure_ascii=False)}")
        passo("listar by CPF: only MARIA DA SILVA's certificate",
              [c.get("id") for c in filtrada] == [certs["titular"].id], str(r)[:200])
        for c in lista:
            resumo.append(f"     {c['nome']}: {c['tipo']}, {'ICP-Brasil' if c['icp_brasil'] else 'outside ICP-Brasil'},"
                          f" chain of {len(c['cadeia_b64'])}, id {c['id']}")

        print("\n   -- assinar: one document, with the ICP-Brasil certificate")
        contrato = os.path.join(pasta, "contrato-de-locacao.pdf")
        with open(contrato, "wb") as f:
            f.write(b"%PDF-1.4\n% documento de demonstracao\n" + "Contrato de locação residencial.\n".encode() * 50)
        digest = hashlib.sha256(open(contrato, "rb").read()).digest()
        print(f"      SHA-256 of {os.path.basename(contrato)}: {digest.hex()} (check code "
              f"{digest[:2].hex().upper()}-{digest[2:4].hex().upper()})")
        foto = os.path.join(artefatos, "demo-pergunta.png")
        if os.path.exists(foto):
            os.remove(foto)
        r, respondida, detalhe = com_pergunta(host, {"acao": "assinar", "origem": EXTENSAO, "dados": {
            "id": certs["titular"].id, "hash_b64": base64.b64encode(digest).decode(),
            "documento": "contrato de locação.pdf"}}, "Return", foto, windows)
        passo("question shown, pictured and accepted with Return", respondida and os.path.exists(foto), detalhe)
        dados = r.get("dados") or {}
        passo("assinar answers with the signature and the certificate", r.get("ok") is True, str(r)[:200])
        passo("OpenSSL verifies the signature of contrato-de-locacao.pdf",
              bool(dados) and verificar(pasta, dados["certificado_b64"], contrato, dados["assinatura_b64"], "assinar"))

        print("\n   -- assinar_lote: three documents, with the company certificate, from the web site")
        documentos = []
        for i in (1, 2, 3):
            d = os.path.join(pasta, f"nota-fiscal-{i}.pdf")
            with open(d, "wb") as f:
                f.write(b"%PDF-1.4\n" + f"Nota fiscal {i}\n".encode() * (10 * i))
            documentos.append(d)
        itens = [{"hash_b64": base64.b64encode(hashlib.sha256(open(d, "rb").read()).digest()).decode(),
                  "documento": os.path.basename(d)} for d in documentos]
        r, respondida, detalhe = com_pergunta(host, {"acao": "assinar_lote", "origem": SITE, "dados": {
            "id": certs["empresa"].id, "itens": itens}}, "Return", os.path.join(artefatos, "demo-pergunta-lote.png"),
            windows)
        passo("batch question shown and accepted with Return", respondida, detalhe)
        dados = r.get("dados") or {}
        assinaturas = dados.get("assinaturas_b64", [])
        passo("assinar_lote answers with three signatures", r.get("ok") is True and len(assinaturas) == 3,
              str(r)[:200])
        passo("OpenSSL verifies all three",
              len(assinaturas) == 3 and all(verificar(pasta, dados["certificado_b64"], d, a, f"lote{i}")
                                            for i, (d, a) in enumerate(zip(documentos, assinaturas))))

        print("\n   -- assinar again, and the user refuses (Escape)")
        r, respondida, detalhe = com_pergunta(host, {"acao": "assinar", "origem": EXTENSAO, "dados": {
            "id": certs["titular"].id, "hash_b64": itens[0]["hash_b64"], "documento": "nao-assinar.pdf"}},
            "Escape", None, windows)
        passo("refused with Escape: recusado, nothing signed",
              respondida and r == {"ok": False, "erro": "A assinatura foi cancelada.", "codigo": "recusado"}, detalhe)

        print("\n   -- a site that is not allowed")
        r = pedir(host, {"acao": "listar", "origem": "https://site-estranho.example"})
        passo("another origin is refused: origem", r.get("codigo") == "origem")
    except Exception as e:
        passo("browser session", False, repr(e))
    finally:
        try:
            status = host.fechar()
        except Exception:
            host.p.kill()
            status = None
        passo("host ends with status 0 when the browser closes the pipe", status == 0, f"status {status}")


TOKEN = "Token de Demonstração"
PIN = "2468"


def perfil_firefox(casa, env):
    """A Firefox profile in the demo HOME, named the default in profiles.ini, with SoftHSM2
    registered in it by modutil: the only place that names the token's module."""
    pasta = os.path.join(casa, ".mozilla", "firefox")
    perfil = os.path.join(pasta, "demo.default-esr")
    os.makedirs(perfil, exist_ok=True)
    with open(os.path.join(pasta, "profiles.ini"), "w") as f:
        f.write("[Profile0]\nName=default-esr\nIsRelative=1\nPath=demo.default-esr\nDefault=1\n\n"
                "[General]\nStartWithLastProfile=1\nVersion=2\n")
    for args in (["certutil", "-N", "-d", "sql:" + perfil, "--empty-password"],
                 ["modutil", "-force", "-dbdir", "sql:" + perfil, "-add", "SoftHSM2", "-libfile", certificados.SOFTHSM]):
        r = subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"{args[0]}: {r.stderr.strip() or r.stdout.strip() or r.returncode}")
    return perfil


def sem_p11kit(comando, pasta):
    """The host's command in a private mount where p11-kit's module folder is empty, so that only
    the Firefox profile names the token's module; as root, or in a user namespace otherwise. None
    when neither can be made here."""
    vazia = os.path.join(pasta, "sem-modulos-p11kit")
    os.makedirs(vazia, exist_ok=True)
    for unshare in (["unshare", "--mount"], ["unshare", "-rm"]):
        teste = subprocess.run(unshare + ["sh", "-c", f'mount --bind "{vazia}" /usr/share/p11-kit/modules'],
                               capture_output=True, timeout=30)
        if teste.returncode == 0:
            return unshare + ["sh", "-c", 'mount --bind "$1" /usr/share/p11-kit/modules && shift && exec "$@"', "sh",
                              vazia] + comando
    return None


def sessao_token(comando, env, certs, pasta, artefatos):
    """A holder's certificate on a token with a PIN, reached only through the module registered in a
    Firefox profile: listed as A3, and a signature whose PIN is typed into the host's dialog."""
    titulo(f"A token: SoftHSM2 \"{TOKEN}\" with PIN {PIN}, registered only in a Firefox profile")
    jose = certificados.emitir_titular(os.path.join(pasta, "certificados"), "token",
                                       "JOSE DE SOUZA:98765432100", certs["intermediaria"],
                                       certificados.dados_titular("02031970", "98765432100", "2.16.76.1.2.3.99"))
    env = dict(env, **{"SOFTHSM2_CONF": certificados.token_softhsm(pasta, jose, TOKEN, PIN)["SOFTHSM2_CONF"]})
    perfil = perfil_firefox(env["HOME"], env)
    print(f"   modutil -add SoftHSM2 -libfile {certificados.SOFTHSM} into {perfil.replace(env['HOME'], '~')}")
    isolado = sem_p11kit(comando, pasta)
    passo("p11-kit's registration of SoftHSM2 hidden from the host (private mount)", isolado is not None,
          "unshare could not make a private mount here")
    host = Host(isolado or comando, origem_extensao=EXTENSAO + "/", env=env)
    try:
        r = pedir(host, {"acao": "listar", "origem": EXTENSAO})
        lista = (r.get("dados") or {}).get("certificados", [])
        no_token = [c for c in lista if c.get("id") == jose.id]
        for c in no_token:
            print(f"      {c['nome']}: tipo {c['tipo']}, provedor {c.get('provedor')}, "
                  f"icp {json.dumps(c.get('icp'), ensure_ascii=False)}")
        passo("listar: the token's certificate, A3, the token's name as provider",
              len(no_token) == 1 and no_token[0].get("tipo") == "A3" and no_token[0].get("provedor") == TOKEN,
              str(no_token)[:200])

        print("\n   -- assinar with the token: the question, then the PIN dialog")
        doc = os.path.join(pasta, "procuracao.pdf")
        with open(doc, "wb") as f:
            f.write(b"%PDF-1.4\n" + "Procuração assinada no token.\n".encode() * 20)
        digest = hashlib.sha256(open(doc, "rb").read()).digest()
        foto = os.path.join(artefatos, "demo-pin.png")
        if os.path.exists(foto):
            os.remove(foto)
        print(f"      (Return on the question; the PIN is typed, a picture is taken, then Return)")
        pergunta = Pergunta("Return", espera=ESPERA)
        dialogo = qa.DialogoPin(PIN, foto, espera=ESPERA)
        r = pedir(host, {"acao": "assinar", "origem": EXTENSAO, "dados": {
            "id": jose.id, "hash_b64": base64.b64encode(digest).decode(), "documento": "procuração.pdf"}})
        passo("question accepted, PIN typed into the dialog and pictured",
              pergunta.esperar() and dialogo.esperar() and os.path.exists(foto), pergunta.detalhe or dialogo.detalhe)
        dados = r.get("dados") or {}
        passo("assinar with the token answers with the signature", r.get("ok") is True, str(r)[:200])
        passo("OpenSSL verifies the signature of procuracao.pdf",
              bool(dados) and verificar(pasta, dados["certificado_b64"], doc, dados["assinatura_b64"], "token"))
    except Exception as e:
        passo("token session", False, repr(e))
    finally:
        try:
            status = host.fechar()
        except Exception:
            host.p.kill()
            status = None
        passo("host ends with status 0", status == 0, f"status {status}")


def sessao_firefox(copia, env, certs, pasta, artefatos):
    """The Firefox session, with the browser test's site, profile and flow (tests/e2e)."""
    import importlib.util

    e2e = os.path.join(qa.RAIZ, "tests", "e2e")
    sys.path.insert(0, os.path.join(e2e, "navegador"))
    sys.path.insert(0, os.path.join(e2e, "firefox"))
    import comum
    import marionette
    import servidor
    spec = importlib.util.spec_from_file_location("teste_firefox", os.path.join(e2e, "firefox", "teste.py"))
    teste_firefox = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(teste_firefox)

    antes = len(qa.linhas)
    titulo("Firefox's registration: ~/.mozilla/native-messaging-hosts")
    manifesto = teste_firefox.manifesto_firefox(env["HOME"])
    teste_firefox.completar_registro(manifesto, copia)
    with open(manifesto, encoding="utf-8") as f:
        print("\n".join("      " + l for l in f.read().splitlines()))

    firefox_bin = shutil.which("firefox-esr") or shutil.which("firefox")
    titulo(f"A Firefox ESR session ({firefox_bin}), headless, the questions on the display {os.environ.get('DISPLAY')}")
    ca, crt, key = comum.certificados_tls(os.path.join(pasta, "tls"))
    srv = servidor.iniciar(comum.pasta_do_site(os.path.join(pasta, "site")), crt, key)
    prx = servidor.proxy(srv.server_address[1], comum.NOMES_DO_SITE)
    pacotes = comum.extensao_de_teste(os.path.join(pasta, "extensao"))
    print(f"   the reference extension, packaged: {os.path.basename(pacotes['xpi'])} (id {comum.EXTENSAO_FIREFOX})")
    print(f"   the site: https://quillarpdf.com.br served from 127.0.0.1:{srv.server_address[1]} (a test CA), through a"
          f" local proxy")
    log = open(os.path.join(pasta, "firefox.log"), "wb")
    f = None
    try:
        f = marionette.iniciar(firefox_bin, lambda porta, n: teste_firefox.novo_perfil(
            os.path.join(pasta, f"perfil-{n}"), ca, porta, prx.server_address[1], pacotes["xpi"]),
            dict(env, MOZ_CRASHREPORTER_DISABLE="1"), log)
        print("   the page calls, through the client: conectar, listar, assinarDocumento (Return), assinarDocumento\n"
              "   (Escape), assinarLote of three (Return); each signature verified in the page with WebCrypto")
        comum.fluxo(marionette.Aba(f), "demo-firefox", certs, artefatos, False)
    finally:
        if f:
            f.fechar()
        srv.shutdown()
        prx.shutdown()
        log.close()
    resumo.extend(qa.linhas[antes:])


def principal():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    if len(sys.argv) != 5 or sys.argv[1] not in ("linux", "windows", "firefox"):
        print(__doc__)
        return 2
    alvo, host, importador, artefatos = sys.argv[1], *(os.path.abspath(a) for a in sys.argv[2:])
    os.makedirs(artefatos, exist_ok=True)
    pasta = tempfile.mkdtemp(prefix="quillar-demo-")
    try:
        # The host runs from a folder of its own: "instalar" writes the manifest beside it.
        programa = os.path.join(pasta, "programa")
        os.makedirs(programa)
        if alvo in ("linux", "firefox"):
            copia = os.path.join(programa, "quillar-assinador")
            shutil.copy2(host, copia)
            casa = os.path.join(pasta, "casa")
            os.makedirs(casa)
            env = dict(os.environ, HOME=casa)
            env.pop("XDG_DATA_HOME", None)
            env.pop("XDG_CONFIG_HOME", None)
            comando = [copia]
            importar = [importador]
            onde = "the NSS database of a demo HOME (~/.pki/nssdb), with pk12util and certutil"
        else:
            copia = os.path.join(programa, "quillar-assinador.exe")
            shutil.copy2(host, copia)
            env = dict(os.environ, WINEDEBUG="-all")
            comando = ["wine", copia]
            importar = ["wine", "Z:" + importador]
            onde = "the current user's MY store of the Wine prefix " + env.get("WINEPREFIX", "")

        titulo(f"The host: {' '.join(comando)} --version")
        if alvo == "windows":
            print("   (Wine 8 leaves CertFindChainInStore a stub, so the exe as shipped lists no certificate under\n"
                  "   Wine: this is the same host built with that one call emulated, tests/tools/hospedeiro_wine.cpp)")
        r = subprocess.run([*comando, "--version"], env=env, capture_output=True, text=True, timeout=120)
        print("   " + r.stdout.strip())
        passo("--version prints 1.3.1", r.stdout == "1.3.1\n", repr(r.stdout))

        titulo("A demo certificate store, made with OpenSSL")
        certs = certificados.gerar(os.path.join(pasta, "certificados"))
        for c in certs.values():
            s = qa.openssl("x509", "-in", c.crt, "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb").decode().strip()
            print(f"   {c.nome:14} {s}{'   (with its private key)' if c.nome in ('titular', 'empresa') else ''}")
        certificados.instalar(certs, importar, alvo == "windows", env)
        print(f"   installed into {onde}")

        registrar("linux" if alvo == "firefox" else alvo, comando, programa, env)
        if alvo == "firefox":
            sessao_firefox(copia, env, certs, pasta, artefatos)
        else:
            sessao(alvo, comando, env, certs, pasta, artefatos)
        if alvo == "linux":
            sessao_token(comando, env, certs, pasta, artefatos)
    except Exception as e:
        passo("demo", False, repr(e))
    finally:
        shutil.rmtree(pasta, ignore_errors=True)

    agora = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    total = sum(1 for l in resumo if l.startswith(("ok", "FAIL")))
    figura = "demo-firefox-pergunta.png" if alvo == "firefox" else "demo-pergunta.png"
    texto = [f"Quillar Assinador demo, {alvo} build, {agora}", ""] + resumo + [
        "", f"question picture: {os.path.join(artefatos, figura)}"] + (
        [f"PIN dialog picture: {os.path.join(artefatos, 'demo-pin.png')}"] if alvo == "linux" else []) + [
        f"result: {total - qa.falhas()} of {total} steps ok" + ("" if qa.falhas() == 0 else f", {qa.falhas()} FAILED")]
    with open(os.path.join(artefatos, "demo-resumo.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(texto) + "\n")
    titulo("Summary (artifacts/demo-resumo.txt)")
    print("\n".join("   " + l for l in texto))
    return qa.fim()


if __name__ == "__main__":
    sys.exit(principal())
