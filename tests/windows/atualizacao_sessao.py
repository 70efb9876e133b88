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
import json
import os
import select
import struct
import subprocess
import sys
import threading
import time

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"
TITULO = "^Atualizar o Quillar Assinador$"


def ler(fluxo, n, prazo):
    dados = b""
    while len(dados) < n:
        restante = prazo - time.monotonic()
        if restante <= 0 or not select.select([fluxo], [], [], restante)[0]:
            return None
        pedaco = os.read(fluxo.fileno(), n - len(dados))
        if not pedaco:
            return None
        dados += pedaco
    return dados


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
    host = subprocess.Popen(["wine", exe, ORIGEM + "/", "--parent-window=0"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
    for acao in acoes:
        nome, _, foto = acao.partition(":sim:")
        respondedor = None
        if foto:
            resultado = []
            respondedor = threading.Thread(target=responder_sim, args=(foto, resultado), daemon=True)
            respondedor.start()
        pedido = json.dumps({"acao": nome, "origem": ORIGEM, "dados": {}}).encode()
        try:
            host.stdin.write(struct.pack("<I", len(pedido)) + pedido)
            host.stdin.flush()
        except BrokenPipeError:
            print("sem resposta", flush=True)
            break
        prazo = time.monotonic() + 400
        cabeca = ler(host.stdout, 4, prazo)
        corpo = ler(host.stdout, struct.unpack("<I", cabeca)[0], prazo) if cabeca else None
        print(corpo.decode() if corpo is not None else "sem resposta", flush=True)
        if respondedor:
            respondedor.join(130)
            if resultado and resultado[0] != "answered":
                print("question: " + resultado[0], file=sys.stderr, flush=True)
    try:
        host.stdin.close()
    except BrokenPipeError:
        pass
    try:
        print("status %d" % host.wait(60), flush=True)
    except subprocess.TimeoutExpired:
        host.kill()
        print("status ?", flush=True)


if __name__ == "__main__":
    main()
