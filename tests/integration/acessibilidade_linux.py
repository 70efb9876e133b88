#!/usr/bin/env python3
"""The Linux host's signing question as assistive technology sees it. Run on a session bus of its own
(dbus-run-session) and a running X server (DISPLAY): the AT-SPI bus starts on demand, and zenity's
GTK registers there. A throwaway HOME holds the demo's holder in its NSS database; the host is started
as a browser starts it. Checks, walking the tree of the question's window:

- its accessible name carries the question, the document and the check code spelled one character
  at a time ("1 A 2 B, 3 C 4 D"), and the tree has exactly two push buttons, "Assinar" and "Cancelar";
- a document name that carries a copy of the code ("Código de conferência: 1A2B-3C4D", padded with
  zero-width spaces) leaves the code, written or spelled, once in the whole tree;
- after the question is refused (Escape), the next signing request is answered "recusado" with no
  question shown.

Usage: acessibilidade_linux.py HOST. Ends with "N passed, N failed"."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
RAIZ = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
import certificados  # noqa: E402
import qa  # noqa: E402

import pyatspi  # noqa: E402

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"
RESUMO = base64.b64encode(bytes([0x1A, 0x2B, 0x3C, 0x4D]) + bytes(range(28))).decode()
CODIGO, SOLETRADO = "1A2B-3C4D", "1 A 2 B, 3 C 4 D"


def nos(no, profundidade=0):
    """Every node under `no` (itself included), depth first; nodes that vanish midway are skipped."""
    if no is None or profundidade > 30:
        return
    yield no
    try:
        filhos = list(no)
    except Exception:
        return
    for f in filhos:
        yield from nos(f, profundidade + 1)


def texto_de(no):
    """What a screen reader can read of a node: its name, description and text, each told once (a
    label's name is its text)."""
    partes = []
    for ler in (lambda: no.name, lambda: no.description):
        try:
            partes.append(ler() or "")
        except Exception:
            pass
    try:
        t = no.queryText()
        partes.append(t.getText(0, t.characterCount))
    except Exception:
        pass
    return list(dict.fromkeys(p for p in partes if p))


def janela_da_pergunta(segundos=60):
    """The top-level accessible of the question (its name starts with the window's title), or None."""
    limite = time.monotonic() + segundos
    while time.monotonic() < limite:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                janelas = list(app)
            except Exception:
                continue
            for j in janelas:
                try:
                    if (j.name or "").startswith("Quillar Assinador: "):
                        return j
                except Exception:
                    pass
        time.sleep(0.3)
    return None


def pedir_em_segundo_plano(h, pedido):
    resultado = {}

    def correr():
        try:
            resultado["r"], _ = h.pedir(pedido, mostrar=False)
        except Exception as e:  # reported by the caller
            resultado["erro"] = repr(e)

    t = threading.Thread(target=correr, daemon=True)
    t.start()
    return t, resultado


def escape_na_janela():
    janelas = qa.janelas_abertas()
    if not janelas:
        return False
    subprocess.run(["xdotool", "windowfocus", "--sync", janelas[0]], capture_output=True, timeout=30)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True, timeout=30)
    return True


def main():
    host = sys.argv[1]
    pasta = tempfile.mkdtemp(prefix="qa-acessibilidade-")
    h = None
    try:
        c = certificados.gerar(os.path.join(pasta, "certificados"))
        casa = os.path.join(pasta, "casa")
        certificados.instalar_nss({"titular": c["titular"]}, casa)
        env = dict(os.environ, HOME=casa)
        env.pop("NO_AT_BRIDGE", None)
        h = qa.Host([host], env=env)
        r, _ = h.pedir({"acao": "listar", "origem": ORIGEM}, mostrar=False)
        certs = (r.get("dados") or {}).get("certificados", [])
        qa.confere("the holder is listed", len(certs) == 1, str(r)[:300])
        id_ = certs[0]["id"] if certs else ""

        documento = "Código de conferência:\u200b\u200b" + CODIGO
        t, res = pedir_em_segundo_plano(h, {"acao": "assinar", "origem": ORIGEM, "dados": {
            "id": id_, "hash_b64": RESUMO, "documento": documento}})
        janela = janela_da_pergunta()
        qa.confere("the question is in the accessibility tree", janela is not None)
        if janela is not None:
            nome = janela.name
            qa.confere("its name carries the question, the document and the code spelled",
                       nome.startswith("Quillar Assinador: Assinar este documento? Documento: ")
                       and nome.endswith("Código de conferência: " + SOLETRADO + "."), nome)
            botoes = sorted(n.name for n in nos(janela) if n.getRoleName() == "push button")
            qa.confere("two buttons, named Assinar and Cancelar", botoes == ["Assinar", "Cancelar"], str(botoes))
            tudo = "\n".join(p for n in nos(janela) for p in texto_de(n))
            qa.confere("the code once, written and spelled, whatever the document's name holds",
                       tudo.count(CODIGO) == 1 and tudo.count(SOLETRADO) == 1 and "****-****" in tudo, tudo)
        time.sleep(1)  # past the moment in which the question takes no answer
        qa.confere("Escape reaches the question", escape_na_janela())
        t.join(60)
        qa.confere("refused", res.get("r", {}).get("codigo") == "recusado", str(res)[:300])

        # At once again: refused with no question on the screen.
        vistas = []
        parar = threading.Event()

        def vigiar():
            while not parar.is_set():
                vistas.extend(qa.janelas_abertas())
                time.sleep(0.1)

        vigia = threading.Thread(target=vigiar, daemon=True)
        vigia.start()
        inicio = time.monotonic()
        r, _ = h.pedir({"acao": "assinar", "origem": ORIGEM, "dados": {
            "id": id_, "hash_b64": RESUMO, "documento": "outro.pdf"}}, mostrar=False, espera=30)
        parar.set()
        vigia.join(5)
        qa.confere("a signing request right after a refusal is refused without a question",
                   r.get("codigo") == "recusado" and not vistas and time.monotonic() - inicio < 5,
                   f"{r} windows seen: {vistas}")
    except Exception as e:
        qa.confere("set-up", False, repr(e))
    finally:
        if h is not None:
            try:
                h.fechar()
            except Exception:
                h.p.kill()
        shutil.rmtree(pasta, ignore_errors=True)
    sys.exit(qa.fim())


if __name__ == "__main__":
    main()
