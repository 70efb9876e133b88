#!/usr/bin/env python3
"""Talks to the host as Chrome does: starts it with the extension origin and --parent-window=,
sends length-prefixed JSON frames on its standard input and reads the answers from its standard
output. Prints each request and answer."""
import json
import struct
import subprocess
import sys


class Host:
    def __init__(self, comando, origem_extensao="chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/",
                 janela="0", env=None):
        self.p = subprocess.Popen(comando + [origem_extensao, f"--parent-window={janela}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def pedir(self, pedido, mostrar=True):
        corpo = json.dumps(pedido, ensure_ascii=False).encode()
        self.p.stdin.write(struct.pack("<I", len(corpo)) + corpo)
        self.p.stdin.flush()
        cabeca = self.p.stdout.read(4)
        if len(cabeca) < 4:
            raise RuntimeError("o host fechou a saída sem responder")
        (n,) = struct.unpack("<I", cabeca)
        bruto = self.p.stdout.read(n)
        if mostrar:
            print("  -> " + resumir(corpo.decode()))
            print("  <- " + resumir(bruto.decode()))
        return json.loads(bruto), bruto

    def fechar(self):
        self.p.stdin.close()
        return self.p.wait(timeout=60)


def resumir(texto, limite=300):
    return texto if len(texto) <= limite else texto[:limite] + f"... ({len(texto)} bytes)"


if __name__ == "__main__":
    # Usage: navegador.py HOST [ARGS...] < requests (one JSON per line)
    h = Host(sys.argv[1:])
    for linha in sys.stdin:
        if linha.strip():
            h.pedir(json.loads(linha))
    sys.exit(h.fechar())
