"""Helpers shared by the Python test scripts, the demo and the valgrind session: the check counter,
the host spoken to as a browser speaks to it, OpenSSL, and waits that always have a limit.

    import os, sys
    sys.dont_write_bytecode = True  # no __pycache__ in the checkout
    sys.path.insert(0, os.path.join(<repository root>, "scripts", "lib"))
    import qa

    qa.confere("name", condition, "detail")   # "ok    name" or "FAIL  name: detail"; returns condition
    qa.pula("name", "why it cannot run here")  # "skip  name: why" (never counted as passed)
    sys.exit(qa.fim())                         # "N passed, N failed[, N skipped]"; 1 on any failure

    h = qa.Host([exe])                  # started as a browser starts it: origin and --parent-window=
    resposta, bruto = h.pedir({...})    # one framed request; the host is ended if no answer in 120 s
    status = h.fechar()                 # closes its input, waits (bounded) for its exit status

    qa.openssl("x509", ...)             # stdout of a successful run; raises otherwise
    ok, texto = qa.verifica_assinatura(pasta, certificado_b64, documento, assinatura_b64)
    qa.ate(lambda: condition, 30)       # polls until true or the time runs out
    p = qa.Pergunta("Return")           # answers the host's question window on the display
    ok = p.esperar()
    d = qa.DialogoPin("1234")           # types a PIN into the Linux host's PIN dialog (None: Escape)
    ok = d.esperar()

The output matches scripts/lib/teste.sh, so scripts/test adds the counts up the same way."""
import base64
import json
import os
import struct
import subprocess
import threading
import time

RAIZ = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# ---------------------------------------------------------------- the counter

_contagem = {"passou": 0, "falhou": 0, "pulou": 0}
linhas = []  # every check line printed, for scripts that keep a summary of their own


def _relatar(linha):
    linhas.append(linha)
    print(linha[:2000], flush=True)


def confere(nome, condicao, detalhe=""):
    condicao = bool(condicao)
    if condicao:
        _contagem["passou"] += 1
        _relatar(f"ok    {nome}")
    else:
        _contagem["falhou"] += 1
        _relatar(f"FAIL  {nome}" + (f": {detalhe}" if detalhe else ""))
    return condicao


def pula(nome, motivo=""):
    _contagem["pulou"] += 1
    _relatar(f"skip  {nome}" + (f": {motivo}" if motivo else ""))


def falhas():
    return _contagem["falhou"]


def linha_final():
    c = _contagem
    return f"{c['passou']} passed, {c['falhou']} failed" + (f", {c['pulou']} skipped" if c["pulou"] else "")


def fim():
    """Prints the closing line; the exit status for sys.exit."""
    print(linha_final(), flush=True)
    return 0 if _contagem["falhou"] == 0 else 1


# ---------------------------------------------------------------- the host over its pipes


def quadro(mensagem):
    """A message as a browser frames it: the length of the UTF-8 JSON text as 32 bits, little-endian,
    then the text."""
    corpo = json.dumps(mensagem, ensure_ascii=False).encode()
    return struct.pack("<I", len(corpo)) + corpo


def ler_quadro(arquivo):
    """The body of one frame read from a binary stream; None when the stream ends first."""
    cabeca = arquivo.read(4)
    if len(cabeca) < 4:
        return None
    (n,) = struct.unpack("<I", cabeca)
    corpo = arquivo.read(n)
    return corpo if len(corpo) == n else None


def resumir(texto, limite=300):
    return texto if len(texto) <= limite else texto[:limite] + f"... ({len(texto)} bytes)"


class Host:
    """The host process started the way Chrome starts it: the extension's origin and
    --parent-window= as its arguments, requests on its standard input, answers on its output."""

    def __init__(self, comando, origem_extensao="chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/",
                 janela="0", env=None, erro=None):
        """erro: where the host's standard error goes (a file object; None: this process's)."""
        self.p = subprocess.Popen(comando + [origem_extensao, f"--parent-window={janela}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=erro, env=env)

    def pedir(self, pedido, mostrar=True, espera=120):
        """Sends one request and reads its answer; a host that does not answer within `espera`
        seconds is ended and the request raises."""
        bytes_pedido = quadro(pedido)
        esgotou = threading.Event()

        def encerrar():
            esgotou.set()
            self.p.kill()

        vigia = threading.Timer(espera, encerrar)
        vigia.start()
        try:
            self.p.stdin.write(bytes_pedido)
            self.p.stdin.flush()
            bruto = ler_quadro(self.p.stdout)
        finally:
            vigia.cancel()
        if esgotou.is_set():
            raise TimeoutError(f"o host não respondeu em {espera} s")
        if bruto is None:
            raise RuntimeError("o host fechou a saída sem responder")
        if mostrar:
            print("  -> " + resumir(bytes_pedido[4:].decode()))
            print("  <- " + resumir(bruto.decode()))
        return json.loads(bruto), bruto

    def fechar(self, espera=60):
        """Closes the host's input as a browser does and returns its exit status."""
        self.p.stdin.close()
        return self.p.wait(timeout=espera)


# ---------------------------------------------------------------- OpenSSL


def openssl(*args, entrada=None):
    return subprocess.run(["openssl", *args], input=entrada, capture_output=True, check=True, timeout=120).stdout


def verifica_assinatura(pasta, certificado_b64, documento, assinatura_b64, nome="assinatura"):
    """OpenSSL's verdict on an RSASSA-PKCS1-v1_5 SHA-256 signature of `documento` (bytes, or the path
    of a file) with the key of the DER certificate the host returned: (verified, OpenSSL's words).
    The files go into `pasta` under `nome`."""
    base = os.path.join(pasta, nome)
    with open(base + ".cer", "wb") as f:
        f.write(base64.b64decode(certificado_b64, validate=True))
    with open(base + ".sig", "wb") as f:
        f.write(base64.b64decode(assinatura_b64, validate=True))
    if isinstance(documento, bytes):
        with open(base + ".doc", "wb") as f:
            f.write(documento)
        documento = base + ".doc"
    with open(base + ".pub", "wb") as f:
        f.write(openssl("x509", "-inform", "DER", "-in", base + ".cer", "-pubkey", "-noout"))
    r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", base + ".pub", "-signature", base + ".sig", documento],
                       capture_output=True, text=True, timeout=120)
    texto = (r.stdout + r.stderr).strip()
    return r.returncode == 0 and texto == "Verified OK", texto


# ---------------------------------------------------------------- waits with a limit


def ate(condicao, segundos, intervalo=0.1):
    """Polls the condition until it holds (True) or the time runs out (False)."""
    limite = time.monotonic() + segundos
    while True:
        if condicao():
            return True
        if time.monotonic() >= limite:
            return False
        time.sleep(intervalo)


# The signing question's title: "Quillar Assinador", then ": " and what a screen reader announces.
TITULO_PERGUNTA = "^Quillar Assinador($|: )"


def janelas_abertas(titulo=TITULO_PERGUNTA):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", titulo], capture_output=True, text=True,
                       timeout=30)
    return r.stdout.split()


class Pergunta:
    """Answers the host's question on the X display as a person at the keyboard would: waits for the
    window titled "Quillar Assinador" (zenity on Linux, the task dialog under Wine), optionally takes
    a picture of it, presses one key and waits for the window to close. Starts in a thread at once;
    esperar() tells whether the question appeared, got the key and closed. foto: a PNG path or None;
    tela_inteira: the whole display in the picture rather than the window alone; windows: the key is
    sent to the window (Wine takes it) instead of typed into the focused one (GTK ignores sent keys);
    pausa: seconds to let the window draw and settle on its default button."""

    def __init__(self, tecla, foto=None, windows=False, tela_inteira=False, espera=90, pausa=1.0):
        self.tecla, self.foto, self.windows, self.tela_inteira = tecla, foto, windows, tela_inteira
        self.espera, self.pausa = espera, pausa
        self.respondida = False
        self.fechou = False
        self.detalhe = ""
        self._t = threading.Thread(target=self._responder, daemon=True)
        self._t.start()

    def _responder(self):
        try:
            achou = subprocess.run(["timeout", str(self.espera), "xdotool", "search", "--sync", "--onlyvisible",
                                    "--name", TITULO_PERGUNTA], capture_output=True, text=True)
            janelas = achou.stdout.split()
            if not janelas:
                self.detalhe = f"no question window in {self.espera} s"
                return
            janela = janelas[0]
            time.sleep(self.pausa)
            if self.foto:
                alvo = "root" if self.tela_inteira else janela
                subprocess.run(["import", "-window", alvo, self.foto], capture_output=True, timeout=30)
            if self.windows:
                subprocess.run(["xdotool", "key", "--window", janela, self.tecla], check=True, capture_output=True,
                               timeout=30)
            else:
                subprocess.run(["xdotool", "windowfocus", "--sync", janela], check=True, capture_output=True,
                               timeout=30)
                subprocess.run(["xdotool", "key", "--clearmodifiers", self.tecla], check=True, capture_output=True,
                               timeout=30)
            self.respondida = True
            if ate(lambda: janela not in janelas_abertas(), 30, 0.2):
                self.fechou = True
            else:
                self.detalhe = "the question stayed open"
        except Exception as e:  # reported through esperar()
            self.detalhe = repr(e)

    def esperar(self):
        self._t.join(timeout=self.espera + 60)
        return self.respondida and self.fechou


TITULO_PIN = "^PIN do token "


class DialogoPin:
    """Answers the Linux host's PIN dialog (zenity --entry --hide-text, titled "PIN do token <name>") as a
    person would: types the PIN and presses Return, or presses Escape when pin is None. foto: a PNG
    of the display taken once the PIN is typed. Starts in a thread at once; esperar() tells whether
    the dialog appeared, was answered and closed."""

    def __init__(self, pin, foto=None, espera=90):
        self.pin, self.foto, self.espera = pin, foto, espera
        self.ok, self.detalhe = False, ""
        self._t = threading.Thread(target=self._responder, daemon=True)
        self._t.start()

    def _responder(self):
        try:
            achou = subprocess.run(["timeout", str(self.espera), "xdotool", "search", "--sync", "--onlyvisible",
                                    "--name", TITULO_PIN], capture_output=True, text=True)
            janelas = achou.stdout.split()
            if not janelas:
                self.detalhe = f"no PIN dialog in {self.espera} s"
                return
            janela = janelas[0]
            time.sleep(1.0)  # let GTK draw and focus the entry
            subprocess.run(["xdotool", "windowfocus", "--sync", janela], check=True, capture_output=True, timeout=30)
            if self.pin is None:
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True, capture_output=True,
                               timeout=30)
            else:
                subprocess.run(["xdotool", "type", "--delay", "50", self.pin], check=True, capture_output=True,
                               timeout=30)
                if self.foto:
                    subprocess.run(["import", "-window", "root", self.foto], capture_output=True, timeout=30)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True, capture_output=True,
                               timeout=30)
            self.ok = ate(lambda: janela not in janelas_abertas(TITULO_PIN), 30, 0.2)
            if not self.ok:
                self.detalhe = "the PIN dialog stayed open"
        except Exception as e:  # reported through esperar()
            self.detalhe = repr(e)

    def esperar(self):
        self._t.join(timeout=self.espera + 60)
        return self.ok
