"""Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe): the browser reads
commands from its file descriptor 3 and writes answers and events to 4, each message a JSON text
ended by a NUL byte. No WebSocket and no package beyond Python's own library.

Every wait is bounded: a command that gets no answer in its time raises TimeoutError."""
import base64
import json
import os
import subprocess
import threading
import time


class Chromium:
    def __init__(self, executavel, argumentos, env, log):
        # Two pipes: ours to write into the browser's fd 3, the browser's fd 4 for us to read.
        para_ler, self._escrita = os.pipe()
        self._leitura, para_escrever = os.pipe()

        def no_filho():
            os.dup2(para_ler, 3)
            os.dup2(para_escrever, 4)

        self.processo = subprocess.Popen([executavel, "--remote-debugging-pipe", *argumentos], env=env,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         pass_fds=(3, 4), preexec_fn=no_filho)
        os.close(para_ler)
        os.close(para_escrever)
        self._proximo = 0
        self._trava = threading.Lock()
        self._respostas = {}
        self._eventos = []
        self._fechado = False
        self._mudou = threading.Condition(self._trava)
        self._leitor = threading.Thread(target=self._ler, daemon=True)
        self._leitor.start()

    def _ler(self):
        resto = b""
        while True:
            try:
                bloco = os.read(self._leitura, 65536)
            except OSError:
                bloco = b""
            if not bloco:
                with self._mudou:
                    self._fechado = True
                    self._mudou.notify_all()
                return
            resto += bloco
            while b"\0" in resto:
                texto, resto = resto.split(b"\0", 1)
                mensagem = json.loads(texto)
                with self._mudou:
                    if "id" in mensagem:
                        self._respostas[mensagem["id"]] = mensagem
                    else:
                        self._eventos.append(mensagem)
                    self._mudou.notify_all()

    def enviar(self, metodo, parametros=None, sessao=None):
        """Sends a command and returns its id without waiting."""
        with self._trava:
            self._proximo += 1
            n = self._proximo
        mensagem = {"id": n, "method": metodo, "params": parametros or {}}
        if sessao:
            mensagem["sessionId"] = sessao
        os.write(self._escrita, json.dumps(mensagem).encode() + b"\0")
        return n

    def resposta(self, n, tempo):
        """The result of command n; raises on an error answer or when none comes in time."""
        limite = time.monotonic() + tempo
        with self._mudou:
            while n not in self._respostas:
                falta = limite - time.monotonic()
                if falta <= 0 or self._fechado:
                    raise TimeoutError(f"no answer to DevTools command {n} in {tempo} s")
                self._mudou.wait(falta)
            r = self._respostas.pop(n)
        if "error" in r:
            raise RuntimeError(f"DevTools: {r['error']}")
        return r.get("result", {})

    def chamar(self, metodo, parametros=None, sessao=None, tempo=30):
        return self.resposta(self.enviar(metodo, parametros, sessao), tempo)

    def esperar_evento(self, metodo, tempo, sessao=None):
        limite = time.monotonic() + tempo
        with self._mudou:
            while True:
                for i, e in enumerate(self._eventos):
                    if e.get("method") == metodo and (sessao is None or e.get("sessionId") == sessao):
                        return self._eventos.pop(i).get("params", {})
                falta = limite - time.monotonic()
                if falta <= 0 or self._fechado:
                    raise TimeoutError(f"no {metodo} in {tempo} s")
                self._mudou.wait(falta)

    def esperar_alvo(self, condicao, tempo):
        """The first target whose description satisfies the condition, polled until the time runs out."""
        limite = time.monotonic() + tempo
        while True:
            for alvo in self.chamar("Target.getTargets")["targetInfos"]:
                if condicao(alvo):
                    return alvo
            if time.monotonic() > limite:
                return None
            time.sleep(0.25)

    def fechar(self):
        try:
            self.chamar("Browser.close", tempo=10)
        except Exception:
            pass
        try:
            self.processo.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.processo.kill()
            self.processo.wait(timeout=15)
        for fd in (self._escrita, self._leitura):
            try:
                os.close(fd)
            except OSError:
                pass


class Aba:
    """One page target, attached in flat mode."""

    def __init__(self, chromium, alvo_id):
        self.c = chromium
        self.sessao = chromium.chamar("Target.attachToTarget", {"targetId": alvo_id, "flatten": True})["sessionId"]
        self.chamar("Page.enable")
        self.chamar("Runtime.enable")

    def chamar(self, metodo, parametros=None, tempo=30):
        return self.c.chamar(metodo, parametros, self.sessao, tempo)

    def abrir(self, url, tempo=30):
        """Navigates and waits for the load event; raises when the navigation itself fails."""
        r = self.chamar("Page.navigate", {"url": url}, tempo)
        if r.get("errorText"):
            raise RuntimeError(f"navigation to {url}: {r['errorText']}")
        self.c.esperar_evento("Page.loadEventFired", tempo, self.sessao)

    def avaliar_inicio(self, expressao):
        """Starts evaluating an expression (awaiting its promise); the id for avaliar_fim."""
        return self.c.enviar("Runtime.evaluate", {"expression": expressao, "awaitPromise": True,
                                                  "returnByValue": True}, self.sessao)

    def avaliar_fim(self, n, tempo):
        r = self.c.resposta(n, tempo)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise RuntimeError(f"page: {d.get('exception', {}).get('description') or d.get('text')}")
        return r["result"].get("value")

    def avaliar(self, expressao, tempo=30):
        return self.avaliar_fim(self.avaliar_inicio(expressao), tempo)

    def foto(self, caminho):
        dados = self.chamar("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})["data"]
        with open(caminho, "wb") as f:
            f.write(base64.b64decode(dados))
