#!/usr/bin/env python3
"""Signatures in the "cms" format, made by the built host over its pipes and judged by validators
nobody here wrote: OpenSSL (`openssl cms -verify`, `-cmsout -print`, and a DER round trip that must
give back the very same bytes) and poppler's pdfsig over a PDF whose byte range the host signed in
the "pades" profile. Every question is answered with Return on the display; the check code the
question shows is read from it and compared with the document's.

  cms_e2e.py linux HOST                    the native host: an A1 in the NSS database of a throwaway
                                           HOME, and a SoftHSM2 token registered with modutil (PIN typed
                                           into the host's dialog)
  cms_e2e.py wine HOST.EXE IMPORTER.EXE    the Windows build under Wine (WINEPREFIX names a prefix of
                                           its own): the A1 imported into the store of "MY"

DISPLAY must name a running X server. Ends with "N passed, N failed[, N skipped]"."""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
RAIZ = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
import certificados  # noqa: E402
import qa  # noqa: E402
from qa import confere  # noqa: E402

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"
PIN = "2468"
TOKEN = "Token CMS QA"
# ICP-Brasil's AD-RB 2.3 for CAdES. The hash is a stand-in: the host takes the policy's hash from the
# caller and never fetches the document, so any 32 bytes show the attribute.
POLITICA = {"oid": "2.16.76.1.7.1.1.2.3", "hash_b64": base64.b64encode(hashlib.sha256(b"PA_AD_RB_v2_3").digest()).decode(),
            "uri": "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der"}


def codigo(resumo):
    h = resumo[:4].hex().upper()
    return h[:4] + "-" + h[4:]


class Pergunta(qa.Pergunta):
    """The question answered with Return, and on Linux its text as zenity was given it."""

    def __init__(self, host, windows):
        self.host, self.texto = host, ""
        super().__init__("Return", windows=windows)

    def _responder(self):
        if not self.windows:
            # zenity is the host's child; its --text holds the question.
            def achar():
                r = subprocess.run(["pgrep", "-P", str(self.host.p.pid), "-x", "zenity"], capture_output=True, text=True)
                for pid in r.stdout.split():
                    try:
                        with open(f"/proc/{pid}/cmdline", "rb") as f:
                            partes = f.read().decode("utf-8", "replace").split("\0")
                    except OSError:
                        continue
                    for p in partes:
                        if p.startswith("--text="):
                            self.texto = p[len("--text="):]
                            return True
                return False
            qa.ate(achar, 60, 0.05)
        super()._responder()


def pedir(h, pedido, windows, pin=None):
    """One signing request answered on the display (and the PIN dialog when `pin`)."""
    pergunta = Pergunta(h, windows)
    dialogo = qa.DialogoPin(pin) if pin else None
    r, _ = h.pedir(pedido, mostrar=False, espera=180)
    respondida = pergunta.esperar() and (dialogo.esperar() if dialogo else True)
    return r, respondida, pergunta.texto


def escrever(caminho, dados):
    with open(caminho, "wb") as f:
        f.write(dados)
    return caminho


def verifica_cms(pasta, nome, cms_b64, documento, raiz):
    """OpenSSL on one container: (verified, its words)."""
    sig = escrever(os.path.join(pasta, nome + ".p7s"), base64.b64decode(cms_b64, validate=True))
    doc = escrever(os.path.join(pasta, nome + ".doc"), documento)
    r = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", doc,
                        "-CAfile", raiz, "-out", os.devnull], capture_output=True, text=True, timeout=120)
    texto = (r.stdout + r.stderr).strip()
    return r.returncode == 0 and "Verification successful" in texto, texto


def confere_cms(pasta, nome, cms_b64, documento, raiz, perfil, politica):
    ok, texto = verifica_cms(pasta, nome, cms_b64, documento, raiz)
    confere(f"{nome}: openssl cms -verify", ok, texto)
    ok, texto = verifica_cms(pasta, nome + "-alterado", cms_b64, documento + b"x", raiz)
    confere(f"{nome}: a changed document fails", not ok and "verification failure" in texto.lower(), texto)
    sig = os.path.join(pasta, nome + ".p7s")
    impresso = qa.openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", sig, "-noout").decode()
    resumo = hashlib.sha256(documento).digest()
    # OpenSSL prints an OCTET STRING as "0000 - 5a 12 ..."; the digest's first eight bytes show it.
    digest_impresso = " ".join(f"{b:02x}" for b in resumo[:8])
    esperados = ["contentType", "messageDigest", "id-smime-aa-signingCertificateV2", digest_impresso]
    if politica:
        esperados += ["id-smime-aa-ets-sigPolicyId", politica["oid"], politica["uri"]]
    faltam = [e for e in esperados if e not in impresso]
    confere(f"{nome}: -cmsout -print shows the attributes", not faltam, f"missing {faltam}")
    confere(f"{nome}: signing time only in cades", ("signingTime" in impresso) == (perfil == "cades"))
    confere(f"{nome}: policy only when given", ("sigPolicyId" in impresso) == bool(politica))
    # DER: OpenSSL writes back exactly the bytes it read.
    de_novo = qa.openssl("cms", "-cmsout", "-inform", "DER", "-outform", "DER", "-in", sig)
    confere(f"{nome}: DER round trip through OpenSSL is byte-identical", de_novo == base64.b64decode(cms_b64))


# ---------------------------------------------------------------- a PDF with a placeholder


TAMANHO_CONTENTS = 8192  # bytes reserved for the CMS


def pdf_com_espaco():
    """A one-page PDF and an incremental update adding an invisible signature field whose value has
    a /ByteRange of fixed-width numbers and a /Contents of zeros: (bytes, offset of the ByteRange's
    numbers, offset of /Contents' '<')."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>"]
    conteudo = b"BT /F1 12 Tf 20 100 Td (Contrato) Tj ET"
    objs.append(b"<< /Length %d >>\nstream\n" % len(conteudo) + conteudo + b"\nendstream")
    pdf = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    posicoes = {}
    for i, o in enumerate(objs, 1):
        posicoes[i] = len(pdf)
        pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % posicoes[i] for i in range(1, 5))
    pdf += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref

    # The update: the signature value (5), the field (6), the catalog and the page anew.
    novos = {}
    novos[5] = len(pdf)
    pdf += (b"5 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
            b"/M (D:20261217120000Z) /ByteRange [")
    pos_range = len(pdf)
    pdf += b"0000000000 0000000000 0000000000 0000000000] /Contents "
    pos_contents = len(pdf)
    pdf += b"<" + b"0" * (2 * TAMANHO_CONTENTS) + b"> >>\nendobj\n"
    novos[6] = len(pdf)
    pdf += (b"6 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (Assinatura1) /V 5 0 R /Rect [0 0 0 0] "
            b"/F 132 /P 3 0 R >>\nendobj\n")
    novos[1] = len(pdf)
    pdf += b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>\nendobj\n"
    novos[3] = len(pdf)
    pdf += (b"3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [6 0 R] >>"
            b"\nendobj\n")
    xref2 = len(pdf)
    pdf += (b"xref\n0 2\n0000000000 65535 f \n%010d 00000 n \n3 1\n%010d 00000 n \n5 2\n%010d 00000 n \n%010d 00000 n \n"
            % (novos[1], novos[3], novos[5], novos[6]))
    pdf += b"trailer\n<< /Size 7 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (xref, xref2)
    fim_contents = pos_contents + 2 + 2 * TAMANHO_CONTENTS
    faixa = b"%010d %010d %010d %010d" % (0, pos_contents, fim_contents, len(pdf) - fim_contents)
    pdf[pos_range:pos_range + len(faixa)] = faixa
    return bytes(pdf), pos_contents, fim_contents


def pdfsig(nssdb, caminho):
    r = subprocess.run(["pdfsig", "-nssdir", "sql:" + nssdb, caminho], capture_output=True, text=True, timeout=120)
    return r.stdout + r.stderr


def caso_pdf(h, pasta, id_, raiz, windows):
    print("== PDF (pades), checked by pdfsig")
    if not shutil.which("pdfsig"):
        qa.pula("pdfsig", "poppler-utils is not installed (scripts/deps installs it)")
        return
    pdf, inicio, fim = pdf_com_espaco()
    resumo = hashlib.sha256(pdf[:inicio] + pdf[fim:]).digest()
    r, respondida, texto = pedir(h, {"acao": "assinar", "origem": ORIGEM, "dados": {
        "id": id_, "hash_b64": base64.b64encode(resumo).decode(), "documento": "contrato.pdf",
        "formato": "cms", "perfil": "pades"}}, windows)
    confere("pades: question answered and ok", respondida and r.get("ok") is True, str(r)[:300])
    cms = base64.b64decode((r.get("dados") or {}).get("cms_b64", ""))
    confere("pades: the CMS fits the placeholder", 0 < len(cms) <= TAMANHO_CONTENTS, str(len(cms)))
    if not cms or len(cms) > TAMANHO_CONTENTS:
        return
    hexa = cms.hex().upper().encode().ljust(2 * TAMANHO_CONTENTS, b"0")
    assinado = pdf[:inicio + 1] + hexa + pdf[fim - 1:]
    nssdb = os.path.join(pasta, "pdfsig-nss")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-N", "-d", "sql:" + nssdb, "--empty-password"], check=True, capture_output=True, timeout=120)
    subprocess.run(["certutil", "-A", "-d", "sql:" + nssdb, "-n", "raiz", "-t", "CT,C,C", "-i", raiz], check=True,
                   capture_output=True, timeout=120)
    bom = escrever(os.path.join(pasta, "assinado.pdf"), assinado)
    saida = pdfsig(nssdb, bom)
    confere("pdfsig: Signature is Valid.", "Signature is Valid." in saida, saida)
    confere("pdfsig: Certificate is Trusted.", "Certificate is Trusted." in saida, saida)
    corpo = bytearray(assinado)
    i = corpo.index(b"(Contrato)") + 1
    corpo[i] ^= 0x20  # "contrato": one byte of the page's content
    saida = pdfsig(nssdb, escrever(os.path.join(pasta, "corpo.pdf"), bytes(corpo)))
    confere("pdfsig: a changed body byte is Digest Mismatch.", "Digest Mismatch." in saida, saida)
    no_cms = bytearray(assinado)
    # A byte of the RSA signature: the last bytes of the CMS are the signature's.
    j = inicio + 1 + 2 * (len(cms) - 10)
    no_cms[j:j + 2] = b"%02X" % (int(no_cms[j:j + 2], 16) ^ 0x01)
    saida = pdfsig(nssdb, escrever(os.path.join(pasta, "cms.pdf"), bytes(no_cms)))
    confere("pdfsig: a changed CMS byte is Signature is Invalid.", "Signature is Invalid." in saida, saida)


# ---------------------------------------------------------------- rounds


def rodada(novo_host, pasta, id_, raiz, windows, rotulo, pin=None):
    """A single signature and a batch of 50, each in a host process of its own (a token asks its
    PIN once per process)."""
    docs = [f"Documento {i} assinado em CMS — {rotulo}\n".encode() * (i + 2) for i in range(50)]
    resumos = [hashlib.sha256(d).digest() for d in docs]

    print(f"== {rotulo}: assinar, cades with the AD-RB policy")
    h = novo_host()
    r, respondida, texto = pedir(h, {"acao": "assinar", "origem": ORIGEM, "dados": {
        "id": id_, "hash_b64": base64.b64encode(resumos[0]).decode(), "documento": "contrato.pdf",
        "formato": "cms", "politica": POLITICA}}, windows, pin)
    d = r.get("dados") or {}
    confere(f"{rotulo}: assinar cms answered and ok", respondida and r.get("ok") is True, str(r)[:300])
    confere(f"{rotulo}: members in order", list(d) == ["assinatura_b64", "certificado_b64", "cms_b64"], str(list(d)))
    if not windows:
        confere(f"{rotulo}: the question's check code is the document's",
                f"Código de conferência: {codigo(resumos[0])}" in texto, texto[-300:])
        confere(f"{rotulo}: the question names the format and policy",
                "Formato: CAdES, política 2.16.76.1.7.1.1.2.3" in texto, texto[-300:])
    if d.get("cms_b64"):
        confere_cms(pasta, f"{rotulo}-um", d["cms_b64"], docs[0], raiz, "cades", POLITICA)
    confere(f"{rotulo}: the host ends with 0", h.fechar() == 0)

    print(f"== {rotulo}: assinar_lote of 50, cades without a policy")
    h = novo_host()
    itens = [{"hash_b64": base64.b64encode(x).decode(), "documento": f"doc{i}.pdf"} for i, x in enumerate(resumos)]
    r, respondida, texto = pedir(h, {"acao": "assinar_lote", "origem": ORIGEM, "dados": {
        "id": id_, "itens": itens, "formato": "cms"}}, windows, pin)
    d = r.get("dados") or {}
    confere(f"{rotulo}: lote cms answered and ok", respondida and r.get("ok") is True, str(r)[:300])
    confere(f"{rotulo}: lote members in order",
            list(d) == ["assinaturas_b64", "certificado_b64", "cms_b64"], str(list(d)))
    lista = d.get("cms_b64", [])
    confere(f"{rotulo}: 50 containers", len(lista) == 50, str(len(lista)))
    falhas = []
    for i, c in enumerate(lista):
        ok, t = verifica_cms(pasta, f"{rotulo}-lote{i}", c, docs[i], raiz)
        if not ok:
            falhas.append((i, t))
    confere(f"{rotulo}: openssl cms -verify accepts all 50, each over its own document", lista and not falhas,
            str(falhas[:3]))
    if len(lista) > 1:
        ok, t = verifica_cms(pasta, f"{rotulo}-trocado", lista[1], docs[0], raiz)
        confere(f"{rotulo}: a container does not verify another document", not ok, t)
        confere_cms(pasta, f"{rotulo}-lote-ultimo", lista[-1], docs[-1], raiz, "cades", None)
    confere(f"{rotulo}: the host ends with 0 after the batch", h.fechar() == 0)


def main():
    alvo = sys.argv[1]
    pasta = tempfile.mkdtemp(prefix="qa-cms-e2e-")
    try:
        c = certificados.gerar(os.path.join(pasta, "certs"))
        raiz = c["raiz"].crt
        if alvo == "linux":
            host = sys.argv[2]
            casa = os.path.join(pasta, "a1")
            certificados.instalar_nss(c, casa)
            env_a1 = dict(os.environ, HOME=casa)
            rodada(lambda: qa.Host([host], env=env_a1), pasta, c["titular"].id, raiz, False, "A1")
            h = qa.Host([host], env=env_a1)
            caso_pdf(h, pasta, c["titular"].id, raiz, False)
            confere("A1: the host ends with 0 after the PDF", h.fechar() == 0)

            env = certificados.token_softhsm(pasta, c["titular"], TOKEN, PIN)
            casa = os.path.join(pasta, "a3")
            certificados.registrar_modulo(casa, "SoftHSM CMS", certificados.SOFTHSM, env)
            # The authorities in the database, as a user has them, so that the listing gives the chain
            # and the container carries it.
            for ac in ("intermediaria", "raiz"):
                subprocess.run(["certutil", "-A", "-d", certificados.base_nss(casa), "-n", ac, "-t", ",,", "-i",
                                c[ac].crt], check=True, capture_output=True, timeout=120)
            h = qa.Host([host], env=dict(env, HOME=casa))
            r, _ = h.pedir({"acao": "listar", "origem": ORIGEM}, mostrar=False)
            do_token = [x for x in (r.get("dados") or {}).get("certificados", []) if x.get("provedor") == TOKEN]
            confere("A3: the token's certificate listed", len(do_token) == 1, str(r)[:300])
            h.fechar()
            env_a3 = dict(env, HOME=casa)
            rodada(lambda: qa.Host([host], env=env_a3), pasta, c["titular"].id, raiz, False, "A3", pin=PIN)
        else:
            exe, importador = sys.argv[2], sys.argv[3]
            env = dict(os.environ, WINEDEBUG="-all")
            certificados.instalar(c, ["wine", "Z:" + importador], True, env)
            rodada(lambda: qa.Host(["wine", exe], env=env), pasta, c["titular"].id, raiz, True, "Wine")
            h = qa.Host(["wine", exe], env=env)
            caso_pdf(h, pasta, c["titular"].id, raiz, True)
            confere("Wine: the host ends with 0 after the PDF", h.fechar() == 0)
    except Exception as e:
        confere("set-up", False, repr(e))
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    return qa.fim()


if __name__ == "__main__":
    sys.exit(main())
