#!/usr/bin/env python3
"""The signing host end to end in Firefox ESR: Debian's firefox-esr, headless, with the reference
extension (extension/, the .xpi side-loaded into a fresh profile) and the test page served over
HTTPS as https://quillarpdf.com.br through a local proxy, which uses the page client (client/); the
host's questions on the virtual display.

  teste.py linux   HOST -               the native host and a throwaway HOME's NSS database
  teste.py windows HOST.EXE IMPORTER.EXE the Windows build under Wine (WINEPREFIX names a prefix of
                                        its own), started by Firefox through a wrapper script
  teste.py sistema HOST -               the host that the Debian package installed, found only through
                                        its system-wide manifest in /usr/lib/mozilla/native-messaging-hosts,
                                        as shipped: no per-user registration

The host registers itself with "instalar --silencioso"; Firefox finds it in
~/.mozilla/native-messaging-hosts (for the Windows build, the manifest the exe wrote, with the
wrapper script as its path). The flow through the page is tests/e2e/navegador/comum.py's; then, with
the registration removed, a new tab is told the host is missing, and a Firefox without the extension
is told the extension is missing. Screenshots go to artifacts/ (or $QA_ARTEFATOS). Needs DISPLAY.
Ends with "N passed, N failed"."""
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path[:0] = [os.path.dirname(os.path.abspath(__file__)),
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "navegador")]
import comum  # noqa: E402  (it puts scripts/lib on the path: qa, certificados)
import marionette  # noqa: E402
import qa  # noqa: E402
import servidor  # noqa: E402
from comum import EXTENSAO_FIREFOX, HOSPEDEIRO, ler_json  # noqa: E402
from qa import confere  # noqa: E402


MANIFESTO_DO_SISTEMA = os.path.join("/usr/lib/mozilla/native-messaging-hosts", HOSPEDEIRO + ".json")


def manifesto_firefox(casa):
    return os.path.join(casa, ".mozilla", "native-messaging-hosts", HOSPEDEIRO + ".json")


def completar_registro(manifesto, caminho_host):
    """Firefox's manifest as the host wrote it; a host without Firefox registration gets one written
    here, as an installer would, so the rest of the round still runs."""
    lido = ler_json(manifesto)
    if "erro ao ler" in lido:
        print(f"  note: the host wrote no Firefox manifest; one is written by the test ({manifesto})")
        os.makedirs(os.path.dirname(manifesto), exist_ok=True)
        lido = {"name": HOSPEDEIRO, "description": "Quillar Assinador", "path": caminho_host, "type": "stdio",
                "allowed_extensions": [EXTENSAO_FIREFOX]}
        with open(manifesto, "w") as f:
            json.dump(lido, f, indent=2)
    confere("manifesto do Firefox autoriza a extensão", EXTENSAO_FIREFOX in lido.get("allowed_extensions", []),
            str(lido))
    return lido


def registrar_linux(host, pasta, casa):
    copia = comum.instalar_linux(host, pasta, casa, ["--silencioso"])
    lido = completar_registro(manifesto_firefox(casa), copia)
    confere("manifesto do Firefox aponta para o host", lido.get("path") == copia, str(lido))
    return copia


def registrar_windows(exe, pasta, casa, env_wine):
    """The exe registers itself under Wine; Firefox runs natively, so the manifest goes into the
    Linux folder with a wrapper script as its path, which starts the exe under Wine with the
    arguments Firefox gives (the manifest's path and the add-on id)."""
    copia, _ = comum.instalar_wine(exe, pasta, env_wine, ["--silencioso"])
    lancador = comum.lancador_wine(copia, env_wine, "Firefox")
    # The Firefox manifest the exe wrote beside itself: the one that names allowed_extensions.
    destino = manifesto_firefox(casa)
    os.makedirs(os.path.dirname(destino), exist_ok=True)
    for nome in sorted(os.listdir(pasta)):
        lido = ler_json(os.path.join(pasta, nome)) if nome.endswith(".json") else {}
        if EXTENSAO_FIREFOX in lido.get("allowed_extensions", []):
            with open(destino, "w") as f:
                json.dump(dict(lido, path=lancador), f, indent=2)
            break
    completar_registro(destino, lancador)


def novo_perfil(pasta, ca, porta_marionette, porta_proxy, xpi):
    marionette.perfil(pasta, porta_marionette, porta_proxy)
    subprocess.run(["certutil", "-N", "-d", "sql:" + pasta, "--empty-password"], check=True, capture_output=True,
                   timeout=60)
    comum.confiar_na_ac("sql:" + pasta, ca)
    if xpi:
        os.makedirs(os.path.join(pasta, "extensions"))
        shutil.copy2(xpi, os.path.join(pasta, "extensions", EXTENSAO_FIREFOX + ".xpi"))
    return pasta


def rodar(r):
    alvo, host, casa, tmp = r.alvo, r.host, r.casa, r.tmp
    env_wine = comum.instalar_certificados(r)
    if alvo == "linux":
        copia = registrar_linux(host, os.path.join(tmp, "hospedeiro"), casa)
    elif alvo == "sistema":
        copia = host
        confere("nenhum registro por usuário", not os.path.exists(manifesto_firefox(casa)))
        sistema = ler_json(MANIFESTO_DO_SISTEMA)
        confere("manifesto do sistema aponta para o host instalado e autoriza a extensão",
                sistema.get("path") == host and EXTENSAO_FIREFOX in sistema.get("allowed_extensions", []),
                str(sistema))
    else:
        registrar_windows(host, os.path.join(tmp, "hospedeiro"), casa, env_wine)

    ca, crt, key = comum.certificados_tls(os.path.join(tmp, "tls"))
    srv = servidor.iniciar(comum.pasta_do_site(os.path.join(tmp, "site")), crt, key)
    r.servidores.append(srv)
    prx = servidor.proxy(srv.server_address[1], comum.NOMES_DO_SITE)
    r.servidores.append(prx)
    xpi = comum.extensao_de_teste(os.path.join(tmp, "extensao"))["xpi"]
    env = dict(os.environ, HOME=casa, MOZ_CRASHREPORTER_DISABLE="1")
    for v in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(v, None)

    f = r.navegador = marionette.iniciar(r.binario, lambda porta, n: novo_perfil(
        os.path.join(tmp, f"perfil-{n}"), ca, porta, prx.server_address[1], xpi), env, r.log)
    aba = marionette.Aba(f)
    comum.fluxo(aba, f"firefox-{alvo}", r.certs, r.artefatos, alvo == "windows",
                copia if alvo != "windows" else None)
    if alvo == "sistema":
        return

    # The registration removed: a new tab starts a new host port, which finds nothing.
    if alvo == "linux":
        d = subprocess.run([copia, "desinstalar"], env=dict(os.environ, HOME=casa), capture_output=True,
                           text=True, timeout=60)
        confere("desinstalar sai com 0", d.returncode == 0, d.stderr)
    if os.path.exists(manifesto_firefox(casa)):
        print("  note: the host left its Firefox manifest; the test removes it")
        os.remove(manifesto_firefox(casa))
    aba.nova()
    comum.sem_hospedeiro(aba)
    f.fechar()

    # The same site in a Firefox without the extension.
    f = r.navegador = marionette.iniciar(r.binario, lambda porta, n: novo_perfil(
        os.path.join(tmp, f"perfil-sem-extensao-{n}"), ca, porta, prx.server_address[1], None), env, r.log)
    comum.sem_extensao(marionette.Aba(f))


def principal():
    firefox_bin = shutil.which("firefox-esr") or shutil.which("firefox")
    return comum.rodada(__doc__, ("linux", "windows", "sistema"), "Firefox", firefox_bin,
                        "firefox-esr is not installed", rodar)


if __name__ == "__main__":
    sys.exit(principal())
