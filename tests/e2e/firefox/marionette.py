"""Firefox driven over Marionette, its own remote protocol (--marionette): a TCP connection on the
loopback, each message "<length>:<json>"; a command is [0, id, name, parameters] and its answer
[1, id, error, result]. No package beyond Python's own library, no geckodriver.

Every wait is bounded: a command that gets no answer in its time raises TimeoutError."""
import base64
import json
import os
import socket
import subprocess
import threading
import time


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Firefox:
    def __init__(self, executavel, perfil, porta, env, log, espera=180):
        self.processo = subprocess.Popen([executavel, "--marionette", "--no-remote", "--headless", "--profile", perfil],
                                         env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self._proximo = 0
        self._trava = threading.Lock()
        self.sock = None
        limite = time.monotonic() + espera
        while self.sock is None:
            try:
                self.sock = socket.create_connection(("127.0.0.1", porta), timeout=5)
            except OSError:
                if time.monotonic() > limite or self.processo.poll() is not None:
                    self.fechar()
                    raise TimeoutError(f"Marionette did not open port {porta} in {espera} s")
                time.sleep(0.25)
        self.sock.settimeout(espera)
        self._buffer = b""
        self._ler()  # the greeting: {"applicationType": "gecko", "marionetteProtocol": 3}
        self.chamar("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "normal"}}}, espera)
        self.chamar("WebDriver:SetTimeouts", {"script": 600000, "pageLoad": 60000, "implicit": 0})

    def _ler(self):
        while b":" not in self._buffer:
            bloco = self.sock.recv(65536)
            if not bloco:
                raise ConnectionError("Marionette closed the connection")
            self._buffer += bloco
        tamanho, resto = self._buffer.split(b":", 1)
        n = int(tamanho)
        while len(resto) < n:
            bloco = self.sock.recv(65536)
            if not bloco:
                raise ConnectionError("Marionette closed the connection")
            resto += bloco
        self._buffer = resto[n:]
        return json.loads(resto[:n])

    def chamar(self, nome, parametros=None, tempo=60):
        """One command; its result, or an exception with Marionette's error."""
        with self._trava:
            self._proximo += 1
            n = self._proximo
            texto = json.dumps([0, n, nome, parametros or {}]).encode()
            self.sock.sendall(str(len(texto)).encode() + b":" + texto)
            self.sock.settimeout(tempo)
            try:
                while True:
                    m = self._ler()
                    if m[0] == 1 and m[1] == n:
                        break
            except socket.timeout:
                raise TimeoutError(f"no answer to {nome} in {tempo} s")
        if m[2]:
            raise RuntimeError(f"Marionette {nome}: {m[2].get('error')}: {m[2].get('message')}")
        return m[3]

    def fechar(self):
        if self.sock:
            try:
                self.chamar("Marionette:Quit", {"flags": ["eForceQuit"]}, 15)
            except Exception:
                pass
        try:
            self.processo.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.processo.kill()
            self.processo.wait(timeout=15)
        if self.sock:
            self.sock.close()


def iniciar(executavel, preparar_perfil, env, log, tentativas=2, espera=150):
    """Starts Firefox on a profile made by preparar_perfil(marionette_port) -> path; on a loaded
    machine a start can stall, so one that opens no Marionette port in `espera` seconds is ended and
    tried once more with a fresh profile."""
    for tentativa in range(1, tentativas + 1):
        porta = porta_livre()
        try:
            return Firefox(executavel, preparar_perfil(porta, tentativa), porta, env, log, espera)
        except TimeoutError as e:
            if tentativa == tentativas:
                raise
            print(f"  note: {e}; Firefox is started again", flush=True)
    raise AssertionError("unreachable")


class Aba:
    """The current tab of the session; the same calls as the Chromium round's tab."""

    def __init__(self, firefox):
        self.f = firefox

    def abrir(self, url, tempo=60):
        self.f.chamar("WebDriver:Navigate", {"url": url}, tempo)

    def avaliar_inicio(self, expressao):
        """Starts evaluating an expression (awaiting its promise) in a thread; the handle for avaliar_fim."""
        estado = {}

        def correr():
            try:
                estado["valor"] = self.f.chamar("WebDriver:ExecuteScript",
                                                {"script": f"return ({expressao});", "args": []}, 600)
            except Exception as e:  # handed to avaliar_fim
                estado["erro"] = e

        t = threading.Thread(target=correr, daemon=True)
        t.start()
        return t, estado

    def avaliar_fim(self, n, tempo):
        t, estado = n
        t.join(tempo)
        if t.is_alive():
            raise TimeoutError(f"the page did not answer in {tempo} s")
        if "erro" in estado:
            raise estado["erro"]
        return estado["valor"].get("value")

    def avaliar(self, expressao, tempo=30):
        return self.avaliar_fim(self.avaliar_inicio(expressao), tempo)

    def nova(self):
        """Opens a new tab, closes this one and moves the session there."""
        velha = self.f.chamar("WebDriver:GetWindowHandle")["value"]
        nova = self.f.chamar("WebDriver:NewWindow", {"type": "tab"})["handle"]
        self.f.chamar("WebDriver:CloseWindow")
        self.f.chamar("WebDriver:SwitchToWindow", {"handle": nova, "focus": True})
        return velha != nova

    def foto(self, caminho):
        dados = self.f.chamar("WebDriver:TakeScreenshot", {"full": True, "hash": False})["value"]
        with open(caminho, "wb") as f:
            f.write(base64.b64decode(dados))


PREFERENCIAS = {
    # An unsigned extension side-loaded from the profile's extensions folder, enabled with no click.
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    # No first-run pages, no updates, no calls out of the machine.
    "browser.aboutwelcome.enabled": False,
    "startup.homepage_welcome_url": "",
    "startup.homepage_welcome_url.additional": "",
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.blocklist.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "services.settings.server": "data:,#remote-settings-dummy/v1",
    "browser.region.network.url": "",
    "browser.newtabpage.enabled": False,
    "browser.tabs.warnOnClose": False,
    "browser.startup.page": 0,
    "browser.sessionstore.resume_from_crash": False,
    "toolkit.startup.max_resumed_crashes": -1,
}


def perfil(pasta, porta_marionette, porta_proxy, extras=None):
    """A fresh profile: the preferences above, Marionette on the given port, every HTTP and HTTPS
    connection through the local proxy (which tunnels to the test site)."""
    os.makedirs(pasta, exist_ok=True)
    prefs = dict(PREFERENCIAS, **{
        "marionette.port": porta_marionette,
        "network.proxy.type": 1,
        "network.proxy.http": "127.0.0.1",
        "network.proxy.http_port": porta_proxy,
        "network.proxy.ssl": "127.0.0.1",
        "network.proxy.ssl_port": porta_proxy,
        "network.proxy.no_proxies_on": "",
    }, **(extras or {}))
    with open(os.path.join(pasta, "user.js"), "w") as f:
        for nome, valor in prefs.items():
            f.write(f"user_pref({json.dumps(nome)}, {json.dumps(valor)});\n")
    return pasta
