"""Answers the host's question on the X display as a person at the keyboard would: waits for the
window titled "Quillar Assinador" (zenity on Linux, the task dialog under Wine), optionally takes a
picture of it, presses one key and waits for the window to close. Every wait is bounded.

Used by scripts/demo and the browser test (tests/e2e/chromium)."""
import subprocess
import threading
import time

TITULO = "^Quillar Assinador$"


def janelas_abertas():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITULO], capture_output=True, text=True)
    return r.stdout.split()


class Pergunta:
    """Starts answering in a thread at once; esperar() tells whether the question appeared, got the
    key and closed. foto: a PNG path for the picture, or None; tela_inteira: the whole display in
    the picture rather than the window alone."""

    def __init__(self, tecla, foto=None, windows=False, tela_inteira=False, espera=90):
        self.tecla, self.foto, self.windows, self.tela_inteira, self.espera = tecla, foto, windows, tela_inteira, espera
        self.respondida = False
        self.fechou = False
        self.detalhe = ""
        self._t = threading.Thread(target=self._responder, daemon=True)
        self._t.start()

    def _responder(self):
        try:
            achou = subprocess.run(["timeout", str(self.espera), "xdotool", "search", "--sync", "--onlyvisible",
                                    "--name", TITULO], capture_output=True, text=True)
            janelas = achou.stdout.split()
            if not janelas:
                self.detalhe = f"no question window in {self.espera} s"
                return
            janela = janelas[0]
            time.sleep(1.0)  # let it draw and settle on its default button
            if self.foto:
                alvo = "root" if self.tela_inteira else janela
                subprocess.run(["import", "-window", alvo, self.foto], capture_output=True, timeout=30)
            if self.windows:
                # Wine takes the key sent to its window.
                subprocess.run(["xdotool", "key", "--window", janela, self.tecla], check=True, capture_output=True,
                               timeout=30)
            else:
                # GTK ignores sent events: focus the window and type.
                subprocess.run(["xdotool", "windowfocus", "--sync", janela], check=True, capture_output=True,
                               timeout=30)
                subprocess.run(["xdotool", "key", "--clearmodifiers", self.tecla], check=True, capture_output=True,
                               timeout=30)
            self.respondida = True
            for _ in range(150):
                if janela not in janelas_abertas():
                    self.fechou = True
                    return
                time.sleep(0.2)
            self.detalhe = "the question stayed open"
        except Exception as e:  # reported through esperar()
            self.detalhe = repr(e)

    def esperar(self):
        self._t.join(timeout=self.espera + 60)
        return self.respondida and self.fechou
