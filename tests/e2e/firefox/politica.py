#!/usr/bin/env python3
"""Firefox ESR with the administrators' policies.json in its distribution folder (prepared by
tests/e2e/politica_run.sh in a mount namespace of its own): a fresh profile, into which nothing is
side-loaded, gets the reference extension installed and enabled by the policy's ExtensionSettings
force install.

  politica.py INSTALL_URL   the address policies.json names for the extension

Needs DISPLAY. Ends with "N passed, N failed"."""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path[:0] = [os.path.dirname(os.path.abspath(__file__)),
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "navegador")]
import comum  # noqa: E402  (it puts scripts/lib on the path: qa)
import marionette  # noqa: E402
import qa  # noqa: E402
from comum import EXTENSAO_FIREFOX  # noqa: E402
from qa import confere  # noqa: E402


def registro_da_extensao(perfil):
    """The add-on's record in the profile's extensions.json, or None."""
    for a in comum.ler_json(os.path.join(perfil, "extensions.json")).get("addons", []):
        if a.get("id") == EXTENSAO_FIREFOX:
            return a
    return None


def principal():
    endereco = sys.argv[1]  # the install_url the policy names
    binario = shutil.which("firefox-esr")
    if not binario:
        qa.pula("Firefox force-installs the extension", "firefox-esr is not installed")
        return qa.fim()
    with tempfile.TemporaryDirectory(prefix="qa-firefox-politica-") as tmp:
        env = dict(os.environ, HOME=tmp, MOZ_CRASHREPORTER_DISABLE="1")
        for v in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(v, None)
        perfis = []

        def novo_perfil(porta, n):
            # No site is visited: the proxy port is the discard port, never connected to.
            perfis.append(marionette.perfil(os.path.join(tmp, f"perfil-{n}"), porta, 9))
            return perfis[-1]

        with open(os.path.join(tmp, "firefox.log"), "w") as log:
            f = marionette.iniciar(binario, novo_perfil, env, log)
            try:
                ativa = qa.ate(lambda: (registro_da_extensao(perfis[-1]) or {}).get("active") is True, 90, 0.5)
                registro = registro_da_extensao(perfis[-1]) or {}
                confere("a política instala a extensão e a deixa ativa", ativa,
                        str({k: registro.get(k) for k in ("id", "active", "location", "sourceURI")}))
                confere("a extensão veio do endereço da política", registro.get("sourceURI") == endereco,
                        f"{registro.get('sourceURI')} (esperado {endereco})")
            finally:
                f.fechar()
    return qa.fim()


if __name__ == "__main__":
    sys.exit(principal())
