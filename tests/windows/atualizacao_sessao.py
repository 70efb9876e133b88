#!/usr/bin/env python3
"""One browser session with an installed host under Wine, for the update round
(tests/windows/atualizacao_run.sh):

  atualizacao_sessao.py EXE ACTION...

Starts EXE as Chrome starts a native-messaging host, sends one request per ACTION in order and
prints each answer's JSON on a line of its own. ACTION is an action name ("ping",
"verificar_atualizacao", "atualizar"), or "atualizar:sim:PICTURE.png": the update question is then
awaited on the display, photographed and answered Yes with the keyboard (its default is No).
Then closes the host's input and prints "status N" with its exit status, or "status ?" when it has
not ended within 60 s. Every wait is bounded; a missing answer prints "sem resposta"."""
import os
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import qa  # noqa: E402

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"
TITULO = "^Atualizar o Quillar Assinador$"


def responder_sim(foto, resultado):
    achou = subprocess.run(["timeout", "120", "xdotool", "search", "--sync", "--onlyvisible", "--name", TITULO],
                           capture_output=True, text=True)
    janelas = achou.stdout.split()
    if not janelas:
        resultado.append("no question window in 120 s")
        return
    time.sleep(1.0)  # drawn, settled on its default button
    subprocess.run(["import", "-window", "root", foto], capture_output=True, timeout=30)
    # From the default No back to Yes, and press it.
    for tecla in ("shift+Tab", "space"):
        subprocess.run(["xdotool", "key", "--window", janelas[0], tecla], capture_output=True, timeout=30)
        time.sleep(0.3)
    resultado.append("answered")


def main():
    exe, acoes = sys.argv[1], sys.argv[2:]
    host = qa.Host(["wine", exe], origem_extensao=ORIGEM + "/")
    for acao in acoes:
        nome, _, foto = acao.partition(":sim:")
        respondedor, resultado = None, []
        if foto:
            respondedor = threading.Thread(target=responder_sim, args=(foto, resultado), daemon=True)
            respondedor.start()
        try:
            _, bruto = host.pedir({"acao": nome, "origem": ORIGEM, "dados": {}}, mostrar=False, espera=400)
            print(bruto.decode(), flush=True)
        except (OSError, RuntimeError) as e:  # TimeoutError is an OSError
            print("sem resposta", flush=True)
            print(str(e), file=sys.stderr, flush=True)
            break
        finally:
            if respondedor:
                respondedor.join(130)
                if resultado and resultado[0] != "answered":
                    print("question: " + resultado[0], file=sys.stderr, flush=True)
    try:
        print("status %d" % host.fechar(), flush=True)
    except (OSError, subprocess.TimeoutExpired):
        host.p.kill()
        print("status ?", flush=True)


if __name__ == "__main__":
    main()
