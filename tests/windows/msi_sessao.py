#!/usr/bin/env python3
"""Talks to a Windows host under Wine as Chrome starts it, from the manifest a registry key names.

  msi_sessao.py CHAVE [ACAO]...

Reads the default value of the registry key CHAVE (64-bit view) with `wine reg query`, the manifest
file it names, and the manifest's "path" (relative to the manifest's folder when it is not absolute,
as Chrome and Edge read it on Windows); starts that exe with the extension origin as its argument;
sends one request per ACAO (ping when none) and prints each answer's JSON on a line of its own. The
first line printed is the exe's Windows path. Exit status 1 when something along the way is
missing."""
import json
import ntpath
import struct
import subprocess
import sys

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"


def wine(*args):
    return subprocess.run(["wine", *args], capture_output=True, timeout=60)


def valor_padrao(chave):
    r = wine("reg", "query", chave, "/ve", "/reg:64")
    for linha in r.stdout.decode("utf-8", "replace").splitlines():
        partes = linha.strip().split(None, 2)
        if len(partes) == 3 and partes[1].startswith("REG_"):
            return partes[2].strip()
    return None


def unix(caminho_win):
    r = subprocess.run(["winepath", "-u", caminho_win], capture_output=True, timeout=60)
    return r.stdout.decode().strip()


def main():
    chave, acoes = sys.argv[1], sys.argv[2:] or ["ping"]
    manifesto = valor_padrao(chave)
    if not manifesto:
        sys.exit("no default value under " + chave)
    with open(unix(manifesto), encoding="utf-8") as f:
        dados = json.load(f)
    exe = dados["path"]
    if not ntpath.isabs(exe):
        exe = ntpath.join(ntpath.dirname(manifesto), exe)
    print(exe)
    entrada = b""
    for acao in acoes:
        corpo = json.dumps({"acao": acao, "origem": ORIGEM, "dados": {}}).encode()
        entrada += struct.pack("<I", len(corpo)) + corpo
    r = subprocess.run(["wine", unix(exe), ORIGEM + "/"], input=entrada, capture_output=True, timeout=120)
    saida = r.stdout
    while len(saida) >= 4:
        n = struct.unpack("<I", saida[:4])[0]
        print(saida[4:4 + n].decode("utf-8"))
        saida = saida[4 + n:]


if __name__ == "__main__":
    main()
