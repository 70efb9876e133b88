#!/usr/bin/env python3
"""The signing host end to end in a real browser: Debian's Chromium with the reference extension
(extension/, packaged with the test key, so a fixed id) and the test page served over HTTPS as
https://quillarpdf.com.br, which uses the page client (client/), on a virtual display.

  teste.py linux   HOST -               the native host and a throwaway HOME's NSS database
  teste.py windows HOST.EXE IMPORTER.EXE the Windows build under Wine (WINEPREFIX names a prefix
                                        of its own); HOST.EXE is tests/tools' quillar-assinador-wine.exe
  teste.py sistema HOST -               the host that the Debian package installed, found only through
                                        the system-wide manifest /etc/chromium/native-messaging-hosts
                                        (which must allow the test id): no per-user registration;
                                        then a user's own copy registered with "instalar" wins over
                                        it, and after "desinstalar" the system-wide one serves again
  teste.py politica HOST -              the same system-wide manifest, under the managed policy
                                        NativeMessagingUserLevelHosts false (tests/e2e/politica_run.sh
                                        puts both in a private /etc/chromium): the round works; a
                                        user's own registration is not used, and with it alone the
                                        page is told the host is missing

The host registers itself with "instalar --extensao <test id> --silencioso"; for the Windows build
the manifest it wrote is copied into Chromium's folder with a launcher script as its path. Two
certificates are in the store (an ICP-Brasil style one with its chain, and one outside ICP-Brasil).
Through the page and the client (tests/e2e/navegador/comum.py tells the flow): connect, list, sign
accepted with Return on the host's question and verified in the page with WebCrypto, a batch of
three, sign refused with Escape (last: a refusal pauses signing); the www site; a page of another origin gets nothing; then, with the
host's registration removed, a new tab is told the host is missing; and a Chromium without the
extension is told the extension is missing. Screenshots go to artifacts/ (or $QA_ARTEFATOS). Needs
DISPLAY. Ends with "N passed, N failed"."""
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
sys.path.insert(0, os.path.join(AQUI, "..", "navegador"))
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
import certificados  # noqa: E402
import comum  # noqa: E402
import devtools  # noqa: E402
import qa  # noqa: E402
import servidor  # noqa: E402
from comum import EXTENSAO_CHROME as EXTENSAO, HOSPEDEIRO, ler_json  # noqa: E402
from qa import confere  # noqa: E402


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


# ---------------------------------------------------------------- the flow


def manifesto_chromium(casa):
    return os.path.join(casa, ".config", "chromium", "NativeMessagingHosts", HOSPEDEIRO + ".json")


MANIFESTO_DO_SISTEMA = os.path.join("/etc/chromium/native-messaging-hosts", HOSPEDEIRO + ".json")


def processos(executavel):
    """Ids of the processes running this executable."""
    ids = []
    for d in os.listdir("/proc"):
        try:
            if d.isdigit() and os.readlink(f"/proc/{d}/exe") == executavel:
                ids.append(int(d))
        except OSError:
            pass
    return ids


def conectar_numa_aba_nova(c, aba_antiga, executaveis):
    """Closes the tab, waits until the hosts it started (any of these executables) have ended, and
    connects from a fresh tab of the site."""
    c.chamar("Target.closeTarget", {"targetId": aba_antiga})
    confere("os hosts da aba fechada terminam", qa.ate(lambda: not any(processos(e) for e in executaveis), 30))
    nova = c.chamar("Target.createTarget", {"url": "about:blank"})["targetId"]
    aba = devtools.Aba(c, nova)
    aba.abrir(comum.SITE + "/")
    return nova, aba.avaliar("teste.conectar()", 120)


def sistema_e_usuario(c, aba_id, host, casa, pasta_host):
    """A user's own registration wins over the system-wide one; without it the system-wide one
    serves again."""
    env = dict(os.environ, HOME=casa)
    os.makedirs(pasta_host)
    copia = os.path.join(pasta_host, "quillar-assinador")
    shutil.copy2(host, copia)
    r = subprocess.run([copia, "instalar", "--extensao", EXTENSAO, "--silencioso"], env=env, capture_output=True,
                       text=True, timeout=60)
    confere("instalar da cópia do usuário sai com 0", r.returncode == 0, r.stderr)
    confere("manifesto do usuário aponta para a cópia", ler_json(manifesto_chromium(casa)).get("path") == copia,
            str(ler_json(manifesto_chromium(casa))))
    aba_id, r = conectar_numa_aba_nova(c, aba_id, (host, copia))
    confere("com registro do usuário: conectar responde", (r or {}).get("hospedeiro", {}).get("versao") == "1.3.1",
            str(r))
    confere("o Chromium iniciou a cópia do usuário, não a do sistema",
            len(processos(copia)) == 1 and not processos(host), f"{processos(copia)} {processos(host)}")

    r = subprocess.run([copia, "desinstalar"], env=env, capture_output=True, text=True, timeout=60)
    confere("desinstalar do usuário sai com 0 e tira o manifesto dele",
            r.returncode == 0 and not os.path.exists(manifesto_chromium(casa)), r.stderr)
    confere("desinstalar do usuário não toca o manifesto do sistema", os.path.exists(MANIFESTO_DO_SISTEMA))
    aba_id, r = conectar_numa_aba_nova(c, aba_id, (host, copia))
    confere("sem registro do usuário: o do sistema volta a servir",
            (r or {}).get("hospedeiro", {}).get("versao") == "1.3.1" and len(processos(host)) == 1
            and not processos(copia), f"{r} {processos(host)} {processos(copia)}")


def politica_sem_usuario(c, aba_id, host, casa, pasta_host):
    """Under NativeMessagingUserLevelHosts false, a user's own registration is never used: while the
    system-wide manifest is there Chromium starts the system's host, and with the user's alone the
    page is told the host is missing."""
    env = dict(os.environ, HOME=casa)
    os.makedirs(pasta_host)
    copia = os.path.join(pasta_host, "quillar-assinador")
    shutil.copy2(host, copia)
    r = subprocess.run([copia, "instalar", "--extensao", EXTENSAO, "--silencioso"], env=env, capture_output=True,
                       text=True, timeout=60)
    confere("instalar da cópia do usuário sai com 0", r.returncode == 0, r.stderr)
    aba_id, r = conectar_numa_aba_nova(c, aba_id, (host, copia))
    confere("com a política, o Chromium inicia o host do sistema, não o do usuário",
            (r or {}).get("hospedeiro", {}).get("versao") == "1.3.1" and len(processos(host)) == 1
            and not processos(copia), f"{r} {processos(host)} {processos(copia)}")
    os.remove(MANIFESTO_DO_SISTEMA)
    c.chamar("Target.closeTarget", {"targetId": aba_id})
    confere("os hosts da aba fechada terminam", qa.ate(lambda: not processos(host) and not processos(copia), 30))
    nova = c.chamar("Target.createTarget", {"url": "about:blank"})["targetId"]
    comum.sem_hospedeiro(devtools.Aba(c, nova))
    confere("só com o registro do usuário, nenhum host foi iniciado", not processos(copia), str(processos(copia)))


def fluxo(c, alvo, certs, artefatos, casa, pasta_host, host):
    pagina = c.esperar_alvo(lambda a: a["type"] == "page", 30)
    if not confere("Chromium abriu uma aba", pagina is not None):
        return
    hospedeiro = {"linux": os.path.join(pasta_host, "quillar-assinador"), "sistema": host, "politica": host}.get(alvo)
    comum.fluxo(devtools.Aba(c, pagina["targetId"]), f"chromium-{alvo}", certs, artefatos, alvo == "windows",
                hospedeiro)
    if alvo == "sistema":
        sistema_e_usuario(c, pagina["targetId"], host, casa, pasta_host)
        return
    if alvo == "politica":
        politica_sem_usuario(c, pagina["targetId"], host, casa, pasta_host)
        return

    # The host's registration removed: a new tab starts a new host port, which finds nothing.
    if alvo == "linux":
        r = subprocess.run([os.path.join(pasta_host, "quillar-assinador"), "desinstalar"],
                           env=dict(os.environ, HOME=casa), capture_output=True, text=True, timeout=60)
        confere("desinstalar sai com 0", r.returncode == 0, r.stderr)
    else:
        os.remove(manifesto_chromium(casa))
    confere("manifesto fora da pasta do Chromium", not os.path.exists(manifesto_chromium(casa)))
    c.chamar("Target.closeTarget", {"targetId": pagina["targetId"]})
    nova = c.chamar("Target.createTarget", {"url": "about:blank"})["targetId"]
    comum.sem_hospedeiro(devtools.Aba(c, nova))


def iniciar_chromium(chromium_bin, casa, perfil, extensao, porta, log):
    regras = ", ".join(f"MAP {h} 127.0.0.1:{porta}" for h in comum.NOMES_DO_SITE)
    argumentos = [
        "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
        "--disable-features=Translate,MediaRouter,OptimizationHints", "--password-store=basic",
        f"--user-data-dir={perfil}", f"--host-resolver-rules={regras}", "--window-size=1000,760",
    ]
    if extensao:
        argumentos += [f"--load-extension={extensao}", f"--disable-extensions-except={extensao}"]
    env = dict(os.environ, HOME=casa)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_DATA_HOME", None)
    return devtools.Chromium(chromium_bin, argumentos + ["about:blank"], env, log)


def principal():
    if len(sys.argv) != 4 or sys.argv[1] not in ("linux", "windows", "sistema", "politica"):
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
    pasta_host = os.path.join(tmp, "hospedeiro")
    c = None
    srv = None
    log_chromium = open(os.path.join(tmp, "chromium.log"), "wb")
    try:
        certs = certificados.gerar(os.path.join(tmp, "loja"))
        if alvo in ("linux", "sistema", "politica"):
            env_host = dict(os.environ, HOME=casa)
            certificados.instalar(certs, [importador], False, env_host)
        if alvo == "linux":
            registrar_linux(host, pasta_host, casa)
        elif alvo in ("sistema", "politica"):
            confere("nenhum registro por usuário", not os.path.exists(manifesto_chromium(casa)))
            sistema = ler_json(MANIFESTO_DO_SISTEMA)
            confere("manifesto do sistema aponta para o host instalado e autoriza a extensão de teste",
                    sistema.get("path") == host and f"chrome-extension://{EXTENSAO}/" in
                    sistema.get("allowed_origins", []), str(sistema))
        else:
            env_wine = dict(os.environ, WINEDEBUG="-all")
            certificados.instalar(certs, ["wine", "Z:" + importador], True, env_wine)
            registrar_windows(host, pasta_host, casa, env_wine)

        ca, crt, key = comum.certificados_tls(os.path.join(tmp, "tls"))
        # Chromium on Linux takes extra trust anchors from ~/.pki/nssdb, the Linux host's database too.
        comum.confiar_na_ac(certificados.base_nss(casa), ca)
        srv = servidor.iniciar(comum.pasta_do_site(os.path.join(tmp, "site")), crt, key)
        porta = srv.server_address[1]
        extensao = comum.extensao_de_teste(os.path.join(tmp, "extensao"))["pasta"]

        c = iniciar_chromium(chromium_bin, casa, os.path.join(casa, ".config", "chromium"), extensao, porta,
                             log_chromium)
        trabalhador = c.esperar_alvo(lambda a: a["url"].startswith(f"chrome-extension://{EXTENSAO}/"), 30)
        if confere("extensão de referência carregada com o id fixo", trabalhador is not None):
            fluxo(c, alvo, certs, artefatos, casa, pasta_host, host)
        c.fechar()

        # The same site in a Chromium without the extension.
        c = iniciar_chromium(chromium_bin, casa, os.path.join(tmp, "perfil-sem-extensao"), None, porta,
                             log_chromium)
        pagina = c.esperar_alvo(lambda a: a["type"] == "page", 30)
        if confere("Chromium sem extensão abriu uma aba", pagina is not None):
            comum.sem_extensao(devtools.Aba(c, pagina["targetId"]))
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
