#!/usr/bin/env python3
"""Packages the Quillar PDF extension.

  extension/empacotar.py [--saida PASTA] [--teste]

Writes into PASTA (dist/extensao of the checkout by default):
  quillar-pdf-X.Y.Z.zip   for the Chrome Web Store and Edge Add-ons
  quillar-pdf-X.Y.Z.xpi   for Firefox (the same files; Firefox reads browser_specific_settings)
With --teste the manifest also gets the key of teste/manifest-teste.json, which fixes the Chrome id
of an unpacked or side-loaded copy (ckfcgjpkfnomlgkemlcmafcjncbgobia), and the unpacked folder is
written too (PASTA/desempacotada) for --load-extension. The key never goes into a store package.
The archives are reproducible: fixed order, fixed time stamps. Prints the paths it wrote."""
import argparse
import json
import os
import shutil
import sys
import zipfile

AQUI = os.path.dirname(os.path.abspath(__file__))
ARQUIVOS = ["manifest.json", "fundo.js", "conteudo.js"]
DATA = (2024, 1, 1, 0, 0, 0)


def manifesto(teste):
    with open(os.path.join(AQUI, "manifest.json"), encoding="utf-8") as f:
        m = json.load(f)
    if teste:
        with open(os.path.join(AQUI, "teste", "manifest-teste.json"), encoding="utf-8") as f:
            m.update(json.load(f))
    return json.dumps(m, ensure_ascii=False, indent=2) + "\n"


def conteudo(nome, teste):
    if nome == "manifest.json":
        return manifesto(teste).encode("utf-8")
    with open(os.path.join(AQUI, nome), "rb") as f:
        return f.read()


def escrever_zip(caminho, teste):
    with zipfile.ZipFile(caminho, "w", zipfile.ZIP_DEFLATED) as z:
        for nome in ARQUIVOS:
            info = zipfile.ZipInfo(nome, DATA)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, conteudo(nome, teste))


def principal():
    raiz = os.path.dirname(AQUI)
    a = argparse.ArgumentParser(description="Empacota a extensão Quillar PDF.")
    a.add_argument("--saida", default=os.path.join(raiz, "dist", "extensao"))
    a.add_argument("--teste", action="store_true", help="com a chave de teste (id fixo no Chrome)")
    args = a.parse_args()
    versao = json.loads(manifesto(False))["version"]
    os.makedirs(args.saida, exist_ok=True)
    escritos = []
    for ext in ("zip", "xpi"):
        caminho = os.path.join(args.saida, f"quillar-pdf-{versao}{'-teste' if args.teste else ''}.{ext}")
        escrever_zip(caminho, args.teste)
        escritos.append(caminho)
    if args.teste:
        pasta = os.path.join(args.saida, "desempacotada")
        shutil.rmtree(pasta, ignore_errors=True)
        os.makedirs(pasta)
        for nome in ARQUIVOS:
            with open(os.path.join(pasta, nome), "wb") as f:
                f.write(conteudo(nome, True))
        escritos.append(pasta)
    for e in escritos:
        print(e)
    return 0


if __name__ == "__main__":
    sys.exit(principal())
