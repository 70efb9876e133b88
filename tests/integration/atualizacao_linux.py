"""The Linux host's update actions: "verificar_atualizacao" answers that nothing is offered through
the host, "atualizar" that updates come from the system's packages; both without any network use.
The real binary runs under strace, which records every socket, connect and open of the process and
its children; and once more inside a network namespace with no interface at all (unshare --net),
where it must answer the same.

    python3 tests/integration/atualizacao_linux.py HOST_BINARY
"""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import qa  # noqa: E402

host = sys.argv[1]
ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"
VERIFICAR = {"ok": True, "dados": {"nova": "", "tamanho": 0, "versao": "1.3.1"}}
ATUALIZAR = {"ok": False, "codigo": "download",
             "erro": "No Linux, o Quillar Assinador é atualizado pelos pacotes do sistema. Use o gerenciador "
                     "de pacotes do seu computador para instalar a versão nova."}


def sessao(prefixo):
    # LeakSanitizer (in a sanitized build) cannot run under ptrace; the rest of the checks stay.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    h = qa.Host(prefixo + [host], origem_extensao=ORIGEM + "/", env=env)
    r1, _ = h.pedir({"acao": "verificar_atualizacao", "origem": ORIGEM})
    r2, _ = h.pedir({"acao": "atualizar", "origem": ORIGEM})
    r3, _ = h.pedir({"acao": "ping", "origem": ORIGEM})
    return r1, r2, r3, h.fechar()


with tempfile.TemporaryDirectory() as pasta:
    registro = os.path.join(pasta, "strace.log")
    r1, r2, r3, status = sessao(["strace", "-f", "-qq", "-o", registro,
                                 "-e", "trace=socket,connect,sendto,openat,open,execve"])
    qa.confere("verificar_atualizacao: nothing offered through the host", r1 == VERIFICAR, str(r1))
    qa.confere("atualizar: the system's packages", r2 == ATUALIZAR, str(r2))
    qa.confere("the host goes on serving and ends with status 0",
               r3.get("ok") is True and status == 0, f"{r3} status {status}")
    linhas = open(registro, encoding="utf-8", errors="replace").read().splitlines()
    rede = [l for l in linhas if re.search(r"\b(socket|connect|sendto)\(", l)]
    curl = [l for l in linhas if "libcurl" in l]
    filhos = [l for l in linhas if "execve(" in l][1:]  # the first is the host itself
    qa.confere("strace saw the session", any("execve(" in l for l in linhas), qa.resumir("\n".join(linhas)))
    qa.confere("no socket, connect or send at all", not rede, qa.resumir("\n".join(rede)))
    qa.confere("libcurl is never opened", not curl, qa.resumir("\n".join(curl)))
    qa.confere("no program is started", not filhos, qa.resumir("\n".join(filhos)))

# No network at all: no interface, not even loopback.
if subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode == 0:
    r1, r2, r3, status = sessao(["unshare", "--net"])
    qa.confere("with no network interface: the same two answers", r1 == VERIFICAR and r2 == ATUALIZAR,
               f"{r1} {r2}")
else:
    qa.pula("with no network interface", "unshare --net is not allowed here")

sys.exit(qa.fim())
