"""Demonstration certificates, made with OpenSSL, and their installation where either build reads
them: the user's NSS database (Linux) or the current user's "MY" store (Windows):

- an ICP-Brasil style chain: a root and an intermediate authority (O=ICP-Brasil) and a holder's
  certificate, "MARIA DA SILVA:12345678909", with its key, carrying her holder data as ICP-Brasil
  certificates do (birth date 17/05/1980 and CPF 123.456.789-09 in the subject alternative name, an
  A1 certificate policy);
- a certificate outside ICP-Brasil, "Empresa Exemplo Ltda", self-signed, with its key.

Both holders' certificates can sign (RSA 2048, digitalSignature and nonRepudiation, not a CA,
valid from now for a year). The authorities go into the store without keys, to complete the chain.

Used by scripts/demo and by the browser tests (tests/e2e/chromium, tests/e2e/firefox)."""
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


def dados_titular(nascimento, cpf, politica):
    """Extension lines with a person's holder data as ICP-Brasil certificates carry it: the otherName
    2.16.76.1.3.1 (birth date ddmmaaaa, CPF, then NIS, RG and the RG's issuer, here zero-filled or
    short), and a certificate policy under 2.16.76.1.2 (2.16.76.1.2.1.n is A1, 2.16.76.1.2.3.n A3)."""
    valor = nascimento + cpf + "0" * 11 + "0" * 15 + "SSPSP"
    return [f"subjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:{valor}", f"certificatePolicies={politica}"]


def emitir_titular(pasta, nome, nome_comum, emissor, dados=()):
    """One more ICP-Brasil style holder's certificate with its key, issued by `emissor`; `dados` adds
    extension lines (dados_titular)."""
    return _emitir(pasta, nome, f"/C=BR/O=ICP-Brasil/OU=AR Demonstração/OU=Pessoa Física A3/CN={nome_comum}",
                   emissor, TITULAR + list(dados), 365)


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
                      intermediaria, TITULAR + dados_titular("17051980", "12345678909", "2.16.76.1.2.1.99"), 365)
    empresa = _emitir(pasta, "empresa", "/C=BR/O=Empresa Exemplo Ltda/CN=Empresa Exemplo Ltda", None,
                      ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature,nonRepudiation",
                       "subjectKeyIdentifier=hash"], 365)
    # The authorities' keys are not installed anywhere: only the holders can sign.
    for ac in (raiz, intermediaria):
        os.replace(ac.key, ac.key + ".ac")
        ac.key = ac.key + ".ac"
    return {"raiz": raiz, "intermediaria": intermediaria, "titular": titular, "empresa": empresa}


def base_nss(casa):
    """The NSS database of a HOME, ~/.pki/nssdb, made empty (no password) when absent; its name for
    NSS's tools ("sql:...")."""
    db = os.path.join(casa, ".pki", "nssdb")
    if not os.path.exists(os.path.join(db, "cert9.db")):
        os.makedirs(db, exist_ok=True)
        subprocess.run(["certutil", "-N", "-d", "sql:" + db, "--empty-password"], capture_output=True, check=True,
                       timeout=120)
    return "sql:" + db


def instalar_nss(certificados, casa):
    """Puts the certificates into the NSS database of a HOME as a user imports them into the browser:
    the holders with their keys through PKCS #12 (pk12util), the authorities alone (certutil)."""
    db = base_nss(casa)
    for c in certificados.values():
        if c.nome in ("titular", "empresa"):
            p12 = os.path.splitext(c.crt)[0] + ".p12"
            _openssl("pkcs12", "-export", "-inkey", c.key, "-in", c.crt, "-out", p12, "-passout", "pass:demo",
                     "-name", c.nome)
            passos = [["pk12util", "-i", p12, "-d", db, "-W", "demo"]]
        else:
            passos = [["certutil", "-A", "-d", db, "-n", c.nome, "-t", ",,", "-i", c.crt]]
        for p in passos:
            r = subprocess.run(p, capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                raise RuntimeError(f"importing {c.nome}: {r.stderr.strip() or r.returncode}")


def instalar(certificados, importador, windows, env):
    """Puts every certificate where the build reads it: on Linux the NSS database of env's HOME; on
    Windows the store, with tests/tools' qa-importar-certificado run by importador (wine and the
    .exe) in env's WINEPREFIX. The holders go in with their keys, the authorities alone."""
    if not windows:
        instalar_nss(certificados, env["HOME"])
        return
    for c in (certificados["raiz"], certificados["intermediaria"], certificados["titular"], certificados["empresa"]):
        args = ["Z:" + c.crt]
        if c.nome in ("titular", "empresa"):
            _openssl("rsa", "-in", c.key, "-outform", "MSBLOB", "-out", c.msblob)
            args.append("Z:" + c.msblob)
        r = subprocess.run([*importador, *args], env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"importing {c.nome}: {r.stderr.strip() or r.returncode}")


SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"


def token_softhsm(pasta, certificado, rotulo, pin):
    """A SoftHSM2 token in a folder of its own holding the certificate and its key (id 01), logged
    into with `pin`. Returns the environment that reaches the token (SOFTHSM2_CONF)."""
    hsm = os.path.join(pasta, "softhsm")
    os.makedirs(os.path.join(hsm, "tokens"))
    conf = os.path.join(hsm, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write(f"directories.tokendir = {hsm}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    chave = os.path.join(hsm, "chave.pem")
    _openssl("pkcs8", "-topk8", "-nocrypt", "-in", certificado.key, "-out", chave)
    der = os.path.join(hsm, "certificado.der")
    with open(der, "wb") as f:
        f.write(certificado.der)
    for p in (["softhsm2-util", "--init-token", "--free", "--label", rotulo, "--pin", pin, "--so-pin", "87654321"],
              ["softhsm2-util", "--import", chave, "--token", rotulo, "--label", certificado.nome, "--id", "01",
               "--pin", pin],
              ["pkcs11-tool", "--module", SOFTHSM, "--token-label", rotulo, "--login", "--pin", pin, "--write-object",
               der, "--type", "cert", "--id", "01", "--label", certificado.nome]):
        r = subprocess.run(p, capture_output=True, text=True, env=env, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"{p[0]}: {r.stderr.strip() or r.returncode}")
    return env


def registrar_modulo(casa, nome, biblioteca, env):
    """Registers a PKCS #11 module in the NSS database of a HOME with modutil, as a user does."""
    r = subprocess.run(["modutil", "-force", "-dbdir", base_nss(casa), "-add", nome, "-libfile", biblioteca],
                       capture_output=True, text=True, env=env, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"modutil: {r.stderr.strip() or r.stdout.strip() or r.returncode}")
