"""Demonstration certificates, made with OpenSSL, and their installation into the current user's
"MY" store of either build:

- an ICP-Brasil style chain: a root and an intermediate authority (O=ICP-Brasil) and a holder's
  certificate, "MARIA DA SILVA:12345678909", with its key;
- a certificate outside ICP-Brasil, "Empresa Exemplo Ltda", self-signed, with its key.

Both holders' certificates can sign (RSA 2048, digitalSignature and nonRepudiation, not a CA,
valid from now for a year). The authorities go into the store without keys, to complete the chain.

Used by scripts/demo and by the browser test (tests/e2e/chromium)."""
import hashlib
import os
import subprocess

from qa import openssl as _openssl


class Certificado:
    def __init__(self, pasta, nome):
        self.nome = nome
        self.crt = os.path.join(pasta, nome + ".crt")
        self.key = os.path.join(pasta, nome + ".key")
        self.msblob = os.path.join(pasta, nome + ".msblob")

    @property
    def der(self):
        return _openssl("x509", "-in", self.crt, "-outform", "DER")

    @property
    def id(self):
        """The host's id of the certificate: SHA-1 of the DER bytes, upper-case hexadecimal."""
        return hashlib.sha1(self.der).hexdigest().upper()

    def tem_chave(self):
        return os.path.exists(self.key)


def _config(pasta, nome, linhas):
    caminho = os.path.join(pasta, nome + ".ext")
    with open(caminho, "w") as f:
        f.write("\n".join(linhas) + "\n")
    return caminho


def _emitir(pasta, nome, sujeito, emissor, extensoes, dias):
    """A new RSA key and certificate; self-signed when emissor is None."""
    c = Certificado(pasta, nome)
    csr = os.path.join(pasta, nome + ".csr")
    _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-utf8", "-keyout", c.key, "-out", csr,
             "-subj", sujeito)
    ext = _config(pasta, nome, extensoes)
    assinante = ["-signkey", c.key] if emissor is None else ["-CA", emissor.crt, "-CAkey", emissor.key,
                                                              "-CAcreateserial"]
    _openssl("x509", "-req", "-in", csr, *assinante, "-days", str(dias), "-sha256", "-extfile", ext,
             "-out", c.crt)
    return c


AC = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
      "subjectKeyIdentifier=hash"]
TITULAR = ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature,nonRepudiation",
           "subjectKeyIdentifier=hash", "authorityKeyIdentifier=keyid"]


def gerar(pasta):
    """Makes the four certificates in the folder; returns them by name: raiz, intermediaria,
    titular (ICP-Brasil style) and empresa (outside ICP-Brasil)."""
    os.makedirs(pasta, exist_ok=True)
    raiz = _emitir(pasta, "raiz", "/C=BR/O=ICP-Brasil/OU=Instituto de Demonstração/CN=AC Raiz de Demonstração v1",
                   None, AC, 3650)
    intermediaria = _emitir(pasta, "intermediaria",
                            "/C=BR/O=ICP-Brasil/OU=AC Raiz de Demonstração v1/CN=AC Demonstração v5",
                            raiz, AC + ["authorityKeyIdentifier=keyid"], 1825)
    titular = _emitir(pasta, "titular",
                      "/C=BR/O=ICP-Brasil/OU=AR Demonstração/OU=Pessoa Física A1/CN=MARIA DA SILVA:12345678909",
                      intermediaria, TITULAR, 365)
    empresa = _emitir(pasta, "empresa", "/C=BR/O=Empresa Exemplo Ltda/CN=Empresa Exemplo Ltda", None,
                      ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature,nonRepudiation",
                       "subjectKeyIdentifier=hash"], 365)
    # The authorities' keys are not installed anywhere: only the holders can sign.
    for ac in (raiz, intermediaria):
        os.replace(ac.key, ac.key + ".ac")
        ac.key = ac.key + ".ac"
    return {"raiz": raiz, "intermediaria": intermediaria, "titular": titular, "empresa": empresa}


def instalar(certificados, importador, windows, env):
    """Puts every certificate into the store with tests/tools' qa-importar-certificado: the holders
    with their keys, the authorities alone. importador is the command that runs the tool (for
    Windows, wine and the .exe); env carries HOME (Linux stand-in) or WINEPREFIX."""
    for c in (certificados["raiz"], certificados["intermediaria"], certificados["titular"], certificados["empresa"]):
        titular = c.nome in ("titular", "empresa")
        if windows:
            args = ["Z:" + c.crt]
            if titular:
                _openssl("rsa", "-in", c.key, "-outform", "MSBLOB", "-out", c.msblob)
                args.append("Z:" + c.msblob)
        else:
            args = [c.crt] + ([c.key] if titular else [])
        r = subprocess.run([*importador, *args], env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"importing {c.nome}: {r.stderr.strip() or r.returncode}")
