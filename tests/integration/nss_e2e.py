#!/usr/bin/env python3
"""The Linux host over NSS and PKCS#11, end to end over its pipes, each case with a throwaway HOME:

- A1: an NSS database made with certutil and pk12util holding the demo's ICP-Brasil chain, a
  certificate outside it, and ones that must not be listed (expired, a CA with its key, an ECDSA
  key, authorities without keys): the listing member by member, one signature and a batch, each
  verified with OpenSSL.
- A3: a SoftHSM2 token with a PIN, registered through modutil (and reached through p11-kit's system
  configuration too), then through the user's p11-kit configuration: listed once as "A3"; the PIN
  typed into the dialog on the display; a wrong PIN; a cancelled PIN dialog.
- Firefox: a HOME whose only sources are a Firefox profile (profiles.ini, certutil, pk12util and
  modutil): its own database holding an A1, opened read-only, and a SoftHSM2 module entry that
  nothing else registers (p11-kit's module folder is hidden from the host by a private mount):
  both listed, and the token signs after the PIN.

- A token that answers nothing (tests/support/p11_falso.cpp in front of SoftHSM2, registered with
  modutil, every call on the token held from before the host starts): the first listing answers
  without it, with the database's certificate; "diagnostico" finishes and names the stuck module;
  and when the browser closes the pipe the host ends at once with status 0, though the held call
  keeps a lock that the module's own teardown at exit waits for.

- A module of fixed slots (the scripted module so set) whose C_Finalize hangs during the refresh a
  listing makes to see tokens made elsewhere: the refresh is abandoned, and while it is out no call
  reaches that module from another thread; listings answer from the database; once C_Finalize
  returns, the token is listed again.

Usage: nss_e2e.py HOST [SCRIPTED_MODULE] (DISPLAY must name a running X server). Without the scripted
module's library, its case is skipped. Ends with "N passed, N failed"."""
import base64
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
RAIZ = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
import certificados  # noqa: E402
import qa  # noqa: E402

ORIGEM = "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"  # started as a browser starts it
PIN = "4321"
TOKEN = "Token de Teste QA"
CANCELADO = "A digitação do PIN foi cancelada. Nada foi assinado."


def executar(*args, env=None):
    r = subprocess.run(list(args), capture_output=True, text=True, env=env, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"{args[0]}: {r.stderr.strip() or r.stdout.strip() or r.returncode}")
    return r.stdout


def importar_p12(db, pasta, nome, crt, key):
    p12 = os.path.join(pasta, nome + ".p12")
    qa.openssl("pkcs12", "-export", "-inkey", key, "-in", crt, "-out", p12, "-passout", "pass:x", "-name", nome)
    executar("pk12util", "-i", p12, "-d", db, "-W", "x")


def emitir(pasta, nome, sujeito, extensoes, chave="rsa:2048"):
    """A self-signed certificate with its key, for the ones that must be left out."""
    crt, key = os.path.join(pasta, nome + ".crt"), os.path.join(pasta, nome + ".key")
    args = ["req", "-x509", "-newkey", chave, "-nodes", "-keyout", key, "-out", crt, "-subj", sujeito, "-days", "365"]
    for e in extensoes:
        args += ["-addext", e]
    qa.openssl(*args)
    return crt, key


def emitir_vencido(pasta):
    """A certificate whose validity ended yesterday (OpenSSL's command line cannot date one back)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID
    chave = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    nome = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Vencido")])
    agora = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(nome).issuer_name(nome).public_key(chave.public_key())
            .serial_number(99).not_valid_before(agora - datetime.timedelta(days=400))
            .not_valid_after(agora - datetime.timedelta(days=1)).sign(chave, hashes.SHA256()))
    crt, key = os.path.join(pasta, "vencido.crt"), os.path.join(pasta, "vencido.key")
    with open(crt, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key, "wb") as f:
        f.write(chave.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    return crt, key


def der_b64(crt):
    return base64.b64encode(qa.openssl("x509", "-in", crt, "-outform", "DER")).decode()


def listar(h):
    r, _ = h.pedir({"acao": "listar", "origem": ORIGEM}, mostrar=False)
    return r, (r.get("dados") or {}).get("certificados", [])


def assinar(h, id_, resumo, pin=None, com_pin=True, foto=None):
    """One "assinar": Return on the question, then the PIN dialog answered (pin None: cancelled)."""
    pergunta = qa.Pergunta("Return")
    dialogo = qa.DialogoPin(pin, foto) if com_pin else None
    r, _ = h.pedir({"acao": "assinar", "origem": ORIGEM, "dados": {
        "id": id_, "hash_b64": resumo, "documento": "contrato.pdf"}}, mostrar=False)
    respondido = pergunta.esperar() and (dialogo.esperar() if dialogo else True)
    return r, respondido


def caso_a1(pasta, host):
    print("== A1: NSS database")
    c = certificados.gerar(os.path.join(pasta, "certs"))
    home = os.path.join(pasta, "a1")
    # The demo's chain: holders through PKCS #12 with pk12util, authorities with certutil.
    certificados.instalar_nss(c, home)
    db = certificados.base_nss(home)
    # Left out: expired, a CA with its key, an ECDSA key, keyEncipherment only.
    p256 = os.path.join(pasta, "p256.pem")
    qa.openssl("ecparam", "-name", "prime256v1", "-out", p256)
    fora = [
        emitir_vencido(pasta),
        emitir(pasta, "ac", "/CN=AC com chave", ["basicConstraints=critical,CA:TRUE"]),
        emitir(pasta, "ecdsa", "/CN=Chave ECDSA", ["keyUsage=critical,digitalSignature"], chave="ec:" + p256),
        emitir(pasta, "cifra", "/CN=So cifra", ["keyUsage=critical,keyEncipherment"]),
    ]
    for i, par in enumerate(fora):
        importar_p12(db, pasta, f"fora{i}", *par)

    h = qa.Host([host], env=dict(os.environ, HOME=home))
    r, certs = listar(h)
    qa.confere("A1: listar ok", r.get("ok") is True, str(r)[:300])
    qa.confere("A1: só os dois titulares", sorted(x.get("nome") for x in certs) ==
               ["Empresa Exemplo Ltda", "MARIA DA SILVA:12345678909"], str([x.get("nome") for x in certs]))
    maria = next((x for x in certs if x.get("nome", "").startswith("MARIA")), {})
    empresa = next((x for x in certs if x.get("nome", "").startswith("Empresa")), {})
    qa.confere("A1: ICP-Brasil primeiro", certs and certs[0] is maria)
    esperado = {
        "id": c["titular"].id, "tipo": "A1", "provedor": "NSS Certificate DB", "icp_brasil": True,
        "emissor": "AC Demonstração v5", "certificado_b64": der_b64(c["titular"].crt),
        "cadeia_b64": [der_b64(c["intermediaria"].crt), der_b64(c["raiz"].crt)],
    }
    for membro, valor in esperado.items():
        qa.confere(f"A1: {membro} da titular", maria.get(membro) == valor, str(maria.get(membro))[:120])
    qa.confere("A1: assunto da titular", maria.get("assunto", "").startswith("CN=MARIA DA SILVA:12345678909,")
               and maria.get("assunto", "").endswith("O=ICP-Brasil,C=BR"), maria.get("assunto"))
    fim = qa.openssl("x509", "-in", c["titular"].crt, "-noout", "-enddate").decode().strip().split("=", 1)[1]
    validade = datetime.datetime.strptime(fim, "%b %d %H:%M:%S %Y GMT")
    qa.confere("A1: valido_ate_em", maria.get("valido_ate_em") == validade.strftime("%Y-%m-%dT%H:%M:%SZ"),
               maria.get("valido_ate_em"))
    qa.confere("A1: dados ICP-Brasil da titular em icp, nenhum na empresa",
               maria.get("icp") == {"cpf": "12345678909", "nascimento": "1980-05-17", "tipo": "A1"}
               and "icp" not in empresa, str(maria.get("icp")))
    r, _ = h.pedir({"acao": "listar", "origem": ORIGEM, "dados": {"cpf": "123.456.789-09"}}, mostrar=False)
    qa.confere("A1: listar pelo CPF só a titular",
               [x.get("id") for x in (r.get("dados") or {}).get("certificados", [])] == [c["titular"].id], str(r)[:200])
    qa.confere("A1: empresa fora da ICP-Brasil, A1, sem cadeia",
               empresa.get("icp_brasil") is False and empresa.get("tipo") == "A1" and empresa.get("cadeia_b64") == [],
               str(empresa)[:200])

    docs = [f"Documento {i}\n".encode() * (i + 3) for i in range(4)]
    resumos = [base64.b64encode(hashlib.sha256(d).digest()).decode() for d in docs]
    r, respondido = assinar(h, maria.get("id", "").lower(), resumos[0], com_pin=False)
    d = r.get("dados") or {}
    qa.confere("A1: assinar ok sem PIN", respondido and r.get("ok") is True, str(r)[:300])
    if d:
        ok, texto = qa.verifica_assinatura(pasta, d["certificado_b64"], docs[0], d["assinatura_b64"], "a1")
        qa.confere("A1: OpenSSL verifica a assinatura", ok, texto)

    pergunta = qa.Pergunta("Return")
    itens = [{"hash_b64": resumos[i], "documento": f"doc{i}.pdf"} for i in (1, 2, 3)]
    r, _ = h.pedir({"acao": "assinar_lote", "origem": ORIGEM, "dados": {"id": empresa.get("id"), "itens": itens}},
                   mostrar=False)
    qa.confere("A1: lote respondido e ok", pergunta.esperar() and r.get("ok") is True, str(r)[:300])
    assinaturas = (r.get("dados") or {}).get("assinaturas_b64", [])
    qa.confere("A1: três assinaturas", len(assinaturas) == 3)
    for i, a in enumerate(assinaturas):
        ok, texto = qa.verifica_assinatura(pasta, r["dados"]["certificado_b64"], docs[i + 1], a, f"lote{i}")
        qa.confere(f"A1: OpenSSL verifica a assinatura {i + 1} do lote", ok, texto)
    qa.confere("A1: o host termina com 0", h.fechar() == 0)

    # No display: the question cannot be shown, the answer is a refusal, and the reason reaches the
    # standard error the browser connected (its log), though the host points its own at /dev/null.
    sem_tela = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with tempfile.TemporaryFile() as erro:
        h = qa.Host([host], env=dict(sem_tela, HOME=home), erro=erro)
        r, _ = h.pedir({"acao": "assinar", "origem": ORIGEM, "dados": {
            "id": maria.get("id"), "hash_b64": resumos[0], "documento": "contrato.pdf"}}, mostrar=False)
        qa.confere("A1: sem tela, assinar é recusado", r.get("codigo") == "recusado", str(r)[:200])
        qa.confere("A1: sem tela, o host termina com 0", h.fechar() == 0)
        erro.seek(0)
        texto = erro.read().decode("utf-8", "replace")
    qa.confere("A1: sem tela, o motivo vai para a saída de erro",
               "não pôde ser mostrada: não há tela (DISPLAY e WAYLAND_DISPLAY estão vazios)" in texto, texto[:400])
    return c


def caso_a3(pasta, host, c, nome, home, env, rodadas, foto=None):
    print(f"== A3: {nome}")
    h = qa.Host([host], env=dict(env, HOME=home))
    r, certs = listar(h)
    qa.confere(f"A3 ({nome}): listar ok", r.get("ok") is True, str(r)[:300])
    doToken = [x for x in certs if x.get("provedor") == TOKEN]
    qa.confere(f"A3 ({nome}): o token listado uma vez, como A3",
               len(doToken) == 1 and doToken[0].get("tipo") == "A3" and doToken[0].get("id") == c["titular"].id,
               str([(x.get("nome"), x.get("provedor"), x.get("tipo")) for x in certs]))
    id_ = c["titular"].id
    doc = b"contrato assinado no token\n"
    resumo = base64.b64encode(hashlib.sha256(doc).digest()).decode()
    for rodada in rodadas:
        if rodada == "certo":
            r, respondido = assinar(h, id_, resumo, PIN, foto=foto)
            d = r.get("dados") or {}
            qa.confere(f"A3 ({nome}): PIN certo assina", respondido and r.get("ok") is True, str(r)[:300])
            if d:
                ok, texto = qa.verifica_assinatura(pasta, d["certificado_b64"], doc, d["assinatura_b64"], nome)
                qa.confere(f"A3 ({nome}): OpenSSL verifica a assinatura", ok, texto)
        elif rodada == "errado":
            r, respondido = assinar(h, id_, resumo, "0000")
            qa.confere(f"A3 ({nome}): PIN errado dá pin_incorreto",
                       respondido and r.get("ok") is False and r.get("codigo") == "pin_incorreto", str(r)[:300])
        elif rodada == "cancelado":
            r, respondido = assinar(h, id_, resumo, None)
            qa.confere(f"A3 ({nome}): PIN cancelado dá recusado",
                       respondido and r.get("codigo") == "recusado" and r.get("erro") == CANCELADO, str(r)[:300])
            # A refusal pauses this host's signing for 5 s: the next round waits it out.
            time.sleep(5.5)
    qa.confere(f"A3 ({nome}): o host termina com 0", h.fechar() == 0)


def perfil_firefox(home, c, env):
    """A Firefox profile as Firefox leaves it: profiles.ini naming it as the default, its own NSS
    database with an A1 (the company's certificate), and a module entry for SoftHSM2."""
    pasta = os.path.join(home, ".mozilla", "firefox")
    perfil = os.path.join(pasta, "qa1234.default-esr")
    os.makedirs(perfil)
    with open(os.path.join(pasta, "profiles.ini"), "w") as f:
        f.write("[Profile0]\nName=default-esr\nIsRelative=1\nPath=qa1234.default-esr\nDefault=1\n\n"
                "[General]\nStartWithLastProfile=1\nVersion=2\n")
    db = "sql:" + perfil
    executar("certutil", "-N", "-d", db, "--empty-password")
    importar_p12(db, home, "empresa", c["empresa"].crt, c["empresa"].key)
    executar("modutil", "-force", "-dbdir", db, "-add", "SoftHSM do Firefox", "-libfile", certificados.SOFTHSM, env=env)
    return perfil


def caso_firefox(pasta, host, c, env):
    print("== Firefox: perfil padrão")
    home = os.path.join(pasta, "firefox")
    perfil = perfil_firefox(home, c, env)
    # No p11-kit module for the host: its module folder is an empty one in a private mount.
    vazia = os.path.join(pasta, "sem-modulos")
    os.makedirs(vazia)
    comando = ["unshare", "--mount", "sh", "-c", 'mount --bind "$1" /usr/share/p11-kit/modules && shift && exec "$@"',
               "sh", vazia, host]
    h = qa.Host(comando, env=dict(env, HOME=home))
    r, certs = listar(h)
    qa.confere("Firefox: listar ok", r.get("ok") is True, str(r)[:300])
    empresa = [x for x in certs if x.get("id") == c["empresa"].id]
    qa.confere("Firefox: o A1 do perfil, uma vez, como A1",
               len(empresa) == 1 and empresa[0].get("tipo") == "A1" and empresa[0].get("provedor") == "Firefox",
               str([(x.get("nome"), x.get("provedor"), x.get("tipo")) for x in certs]))
    doToken = [x for x in certs if x.get("provedor") == TOKEN]
    qa.confere("Firefox: o token do módulo do perfil, como A3",
               len(doToken) == 1 and doToken[0].get("tipo") == "A3" and doToken[0].get("id") == c["titular"].id,
               str([(x.get("nome"), x.get("provedor"), x.get("tipo")) for x in certs]))
    doc = b"assinado com o token do Firefox\n"
    resumo = base64.b64encode(hashlib.sha256(doc).digest()).decode()
    r, respondido = assinar(h, c["titular"].id, resumo, PIN)
    d = r.get("dados") or {}
    qa.confere("Firefox: o token assina com o PIN", respondido and r.get("ok") is True, str(r)[:300])
    if d:
        ok, texto = qa.verifica_assinatura(pasta, d["certificado_b64"], doc, d["assinatura_b64"], "firefox")
        qa.confere("Firefox: OpenSSL verifica a assinatura", ok, texto)
    qa.confere("Firefox: o host termina com 0", h.fechar() == 0)
    # Read-only: the profile's files are as they were.
    qa.confere("Firefox: o perfil não ganhou arquivos", sorted(os.listdir(perfil)) ==
               ["cert9.db", "key4.db", "pkcs11.txt"], str(sorted(os.listdir(perfil))))


def fechar_a_tempo(h, espera):
    """Closes the host's input; its exit status, or None when it had not ended within `espera`
    seconds (it is then killed)."""
    try:
        return h.fechar(espera=espera)
    except subprocess.TimeoutExpired:
        h.p.kill()
        h.p.wait()
        return None


def caso_roteirizado(pasta, nome, c, env, modulo, nome_modulo, registro=None):
    """A HOME of its own whose NSS database holds the company's certificate and registers the scripted
    module under `nome_modulo`, driven by its own script file. Returns the environment, the script's
    path and the command prefix that hides Debian's p11-kit module folder behind an empty one in a
    private mount (its configuration reaches SoftHSM2 directly, past the scripted module)."""
    home = os.path.join(pasta, nome)
    db = certificados.base_nss(home)
    importar_p12(db, pasta, f"empresa-{nome}", c["empresa"].crt, c["empresa"].key)
    roteiro = os.path.join(pasta, f"roteiro-{nome}")
    env = dict(env, HOME=home, QA_P11_ROTEIRO=roteiro)
    if registro:
        env["QA_P11_REGISTRO"] = registro
    certificados.registrar_modulo(home, nome_modulo, modulo, env)
    vazia = os.path.join(pasta, f"sem-modulos-{nome}")
    os.makedirs(vazia)

    def sem_p11kit(*args):
        return ["unshare", "--mount", "sh", "-c", 'mount --bind "$1" /usr/share/p11-kit/modules && shift && exec "$@"',
                "sh", vazia, *args]
    return env, roteiro, sem_p11kit


def caso_preso(pasta, host, c, env, modulo):
    print("== token que não responde a nada")
    env, roteiro, sem_p11kit = caso_roteirizado(pasta, "preso", c, env, modulo, "Modulo roteirizado")
    with open(roteiro, "w") as f:
        f.write(f"estado=tudo_preso\nalvo={TOKEN}\n")
    try:
        # NSS's own loading of the database's modules reaches the held token too. The host's
        # listing time limit is 10 s; the first listing also loads every module.
        h = qa.Host(sem_p11kit(host), env=env)
        try:
            r, certs = listar_em(h, 40)
        except TimeoutError as e:
            r, certs = {}, []
            qa.confere("preso: a primeira listagem responde", False, str(e))
        else:
            qa.confere("preso: a primeira listagem responde", r.get("ok") is True, str(r)[:300])
        qa.confere("preso: com o certificado do banco de dados e sem o do token",
                   [x.get("id") for x in certs] == [c["empresa"].id],
                   str([(x.get("nome"), x.get("provedor")) for x in certs]))
        status = fechar_a_tempo(h, 20)
        qa.confere("preso: fechado o canal, o host termina já, com 0", status == 0, f"status {status}")

        try:
            d = subprocess.run(sem_p11kit(host, "diagnostico"), capture_output=True, env=env, timeout=90)
            texto, status = d.stdout.decode("utf-8", "replace"), d.returncode
        except subprocess.TimeoutExpired:
            texto, status = "", None
        qa.confere("preso: diagnostico termina com 0", status == 0, f"status {status}")
        # Held from before the host started, the token holds up the module's own loading: the report
        # names the module with that reason (a token stuck after the loading is named by its module
        # in the token lines; loja_nss_test.cpp).
        qa.confere("preso: diagnostico nomeia o módulo preso",
                   f"Módulo PKCS#11 (banco de dados do NSS): {modulo}: não carregado (o módulo não respondeu a "
                   "tempo ao ser carregado)\n" in texto, texto[-800:])
    finally:
        with open(roteiro, "w") as f:
            f.write("estado=normal\n")


def caso_renovacao(pasta, host, c, env, modulo):
    print("== renovação abandonada de um módulo de slots fixos")
    registro = os.path.join(pasta, "registro-renovacao")
    env, roteiro, sem_p11kit = caso_roteirizado(pasta, "renovacao", c, env, modulo, "Modulo de slots fixos", registro)
    with open(roteiro, "w") as f:
        f.write("estado=normal\nfixos=1\n")
    h = qa.Host(sem_p11kit(host), env=env)
    try:
        ids = lambda certs: sorted(x.get("id") for x in certs)  # noqa: E731
        r, certs = listar_em(h, 60)
        qa.confere("renovação: o token e o banco listados", ids(certs) == sorted([c["titular"].id, c["empresa"].id]),
                   str(r)[:300])
        with open(roteiro, "w") as f:
            f.write("estado=finalizar_preso\nfixos=1\n")
        if os.path.exists(registro):
            os.remove(registro)
        # The listing's refresh hangs in C_Finalize and is abandoned; two listings while it is out.
        respostas = []
        for _ in range(2):
            try:
                respostas.append(listar_em(h, 40))
            except TimeoutError as e:
                respostas.append(({}, []))
                qa.confere("renovação: listagem com a renovação pendente responde", False, str(e))
        for i, (r, certs) in enumerate(respostas):
            qa.confere(f"renovação: listagem {i + 1} responde com o banco de dados",
                       r.get("ok") is True and c["empresa"].id in ids(certs), str(r)[:300])
        with open(registro) if os.path.exists(registro) else open(os.devnull) as f:
            feito = f.read().split()
        qa.confere("renovação: nenhuma chamada ao módulo durante a renovação pendente", "sobreposta" not in feito,
                   str(feito))
        with open(roteiro, "w") as f:
            f.write("estado=normal\nfixos=1\n")
        volta = qa.ate(lambda: c["titular"].id in ids(listar_em(h, 40)[1]), 30, intervalo=0.5)
        qa.confere("renovação: o token volta depois que a renovação termina", volta)
        qa.confere("renovação: o host termina com 0", fechar_a_tempo(h, 20) == 0)
    finally:
        with open(roteiro, "w") as f:
            f.write("estado=normal\n")
        if h.p.poll() is None:
            h.p.kill()


def listar_em(h, espera):
    r, _ = h.pedir({"acao": "listar", "origem": ORIGEM}, mostrar=False, espera=espera)
    return r, (r.get("dados") or {}).get("certificados", [])


def main():
    host = sys.argv[1]
    pasta = tempfile.mkdtemp(prefix="qa-nss-e2e-")
    try:
        c = caso_a1(pasta, host)
        env = certificados.token_softhsm(pasta, c["titular"], TOKEN, PIN)

        # Registered in the database with modutil; Debian's p11-kit reaches the same module too.
        home = os.path.join(pasta, "a3-modutil")
        certificados.registrar_modulo(home, "SoftHSM pelo modutil", certificados.SOFTHSM, env)
        foto = os.path.join(os.environ["QA_ARTEFATOS"], "pin-linux.png") if os.environ.get("QA_ARTEFATOS") else None
        if foto:
            os.makedirs(os.path.dirname(foto), exist_ok=True)
        caso_a3(pasta, host, c, "modutil", home, env, ["errado", "cancelado", "certo"], foto)

        # No database at all: the user's p11-kit configuration names the module.
        home = os.path.join(pasta, "a3-p11kit")
        modulos = os.path.join(home, ".config", "pkcs11", "modules")
        os.makedirs(modulos)
        with open(os.path.join(modulos, "qa-softhsm.module"), "w") as f:
            f.write(f"module: {certificados.SOFTHSM}\n")
        caso_a3(pasta, host, c, "p11-kit", home, env, ["certo"])

        caso_firefox(pasta, host, c, env)

        modulo = sys.argv[2] if len(sys.argv) > 2 else ""
        if modulo and os.path.exists(modulo):
            caso_preso(pasta, host, c, env, modulo)
            caso_renovacao(pasta, host, c, env, modulo)
        else:
            qa.pula("token que não responde a nada", "no scripted PKCS#11 module given")
    except Exception as e:
        qa.confere("set-up", False, repr(e))
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    sys.exit(qa.fim())


if __name__ == "__main__":
    main()
