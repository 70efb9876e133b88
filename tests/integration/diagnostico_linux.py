#!/usr/bin/env python3
"""`quillar-assinador diagnostico` on Linux, on a machine state made for it in a throwaway HOME:

- registrations: Chrome's manifest pointing at another executable, Chromium's at this one, Edge
  not registered;
- an NSS database (certutil, pk12util, modutil) with the demo's chain (authorities without keys),
  an expired certificate with its key, a certificate without a key, a SoftHSM2 token with a PIN
  registered through modutil, and a module whose library is gone;
- a Firefox profile naming modules the host refuses to load (relative paths, a library or a folder
  that another user can change), each reported with its reason, and a bare file name that is tried;

and checks the report line by line, that it names as listed exactly what "listar" lists, that the
holder's CPF is masked in her name, that the certificates without a key are only counted unless
"--completo" is given, that it holds neither the token's PIN, nor key bytes, nor certificate
digests, and that it changed nothing.

Usage: diagnostico_linux.py HOST. Ends with "N passed, N failed"."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.normpath(os.path.join(AQUI, "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "scripts", "lib"))
sys.path.insert(0, AQUI)
import certificados  # noqa: E402
import nss_e2e  # noqa: E402
import qa  # noqa: E402

PIN = "97531864"
TOKEN = "Token do Diagnostico"
OUTRO_EXE = "/opt/outro/quillar-assinador"


def manifesto(casa, pasta, caminho):
    destino = os.path.join(casa, pasta)
    os.makedirs(destino, exist_ok=True)
    with open(os.path.join(destino, "br.com.quillarpdf.assinador.json"), "w") as f:
        f.write('{"name":"br.com.quillarpdf.assinador","path":"%s","type":"stdio",'
                '"allowed_origins":["chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"]}' % caminho)


def retrato(pasta):
    """Every file under the folder with its bytes' digest and its modification time."""
    r = {}
    for raiz, _, arquivos in os.walk(pasta):
        for a in arquivos:
            p = os.path.join(raiz, a)
            with open(p, "rb") as f:
                r[p] = (hashlib.sha256(f.read()).hexdigest(), os.stat(p).st_mtime_ns)
    return r


def trechos_de_chave(arquivo):
    """Pieces of a PEM key's Base64 body, 24 characters each."""
    with open(arquivo) as f:
        corpo = "".join(l.strip() for l in f if not l.startswith("-----"))
    return [corpo[i:i + 24] for i in range(0, len(corpo) - 24, 24)]


def main():
    host = os.path.abspath(sys.argv[1])
    pasta = tempfile.mkdtemp(prefix="qa-diagnostico-")
    try:
        c = certificados.gerar(os.path.join(pasta, "certs"))
        casa = os.path.join(pasta, "casa")
        certificados.instalar_nss(c, casa)
        db = certificados.base_nss(casa)
        vencido = nss_e2e.emitir_vencido(pasta)
        nss_e2e.importar_p12(db, pasta, "vencido", *vencido)
        sem_chave, _ = nss_e2e.emitir(pasta, "semchave", "/CN=Sem Chave", ["basicConstraints=critical,CA:FALSE",
                                                                       "keyUsage=critical,digitalSignature"])
        nss_e2e.executar("certutil", "-A", "-d", db, "-n", "semchave", "-t", ",,", "-i", sem_chave)

        env = certificados.token_softhsm(pasta, c["empresa"], TOKEN, PIN)
        certificados.registrar_modulo(casa, "SoftHSM do teste", certificados.SOFTHSM, env)
        # A module registered while its library was there, then removed.
        sumido = os.path.join(pasta, "modulo-sumido.so")
        shutil.copy(certificados.SOFTHSM, sumido)
        certificados.registrar_modulo(casa, "Modulo sumido", sumido, env)
        os.remove(sumido)

        # A Firefox profile whose pkcs11.txt names modules that must not be loaded: relative paths
        # (they would resolve against the host's working folder), a library that another user can
        # change, one in a folder that another user can change; and a bare file name, which the
        # loader looks up in the system's folders and which stays allowed (libz is no module).
        perfil = os.path.join(casa, ".mozilla", "firefox", "qa.default")
        os.makedirs(perfil)
        with open(os.path.join(casa, ".mozilla", "firefox", "profiles.ini"), "w") as f:
            f.write("[Profile0]\nName=default\nIsRelative=1\nPath=qa.default\nDefault=1\n")
        gravavel = os.path.join(pasta, "gravavel.so")
        shutil.copy(certificados.SOFTHSM, gravavel)
        os.chmod(gravavel, 0o666)
        aberta = os.path.join(pasta, "aberta")
        os.makedirs(aberta)
        os.chmod(aberta, 0o777)
        na_aberta = os.path.join(aberta, "modulo.so")
        shutil.copy(certificados.SOFTHSM, na_aberta)
        os.chmod(na_aberta, 0o755)
        # A link in that folder to a library nobody else can change: whoever can change the folder
        # can point the link elsewhere.
        ligacao = os.path.join(aberta, "ligacao.so")
        os.symlink(certificados.SOFTHSM, ligacao)
        modulos_perfil = ["./modulo-relativo.so", "modulos/modulo-relativo.so", gravavel, na_aberta, ligacao,
                          "libz.so.1"]
        with open(os.path.join(perfil, "pkcs11.txt"), "w") as f:
            for i, m in enumerate(modulos_perfil):
                f.write(f"library={m}\nname=Modulo do perfil {i}\n\n")

        manifesto(casa, ".config/google-chrome/NativeMessagingHosts", OUTRO_EXE)
        manifesto(casa, ".config/chromium/NativeMessagingHosts", host)

        env = dict(env, HOME=casa)
        antes = retrato(casa)
        r = subprocess.run([host, "diagnostico"], capture_output=True, env=env, timeout=120)
        texto = r.stdout.decode("utf-8", "replace")
        print(texto)
        qa.confere("diagnostico termina com 0", r.returncode == 0, r.stderr.decode(errors="replace")[-500:])
        # --completo adds the certificates without a private key, and nothing else changes.
        r = subprocess.run([host, "diagnostico", "--completo"], capture_output=True, env=env, timeout=120)
        completo = r.stdout.decode("utf-8", "replace")
        qa.confere("diagnostico --completo termina com 0", r.returncode == 0, r.stderr.decode(errors="replace")[-500:])
        qa.confere("nada mudou na pasta pessoal (banco do NSS, manifestos)", retrato(casa) == antes)

        fim_vencido = qa.openssl("x509", "-in", vencido[0], "-noout", "-enddate").decode().strip().split("=", 1)[1]
        import datetime
        data_vencido = datetime.datetime.strptime(fim_vencido, "%b %d %H:%M:%S %Y GMT").strftime("%Y-%m-%d")
        esperados = {
            "versão": "Versão: ",
            "executável": f"Executável: {host}\n",
            "Chrome aponta para outro executável":
                "Chrome (usuário atual): registrado\n"
                f"  Manifesto: {casa}/.config/google-chrome/NativeMessagingHosts/br.com.quillarpdf.assinador.json\n"
                "  Legível: sim\n"
                f"  Aponta para este executável: não (aponta para {OUTRO_EXE}, que não existe)\n"
                "  Origens permitidas: chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/\n",
            "Chromium aponta para este executável":
                "Chromium (usuário atual): registrado\n"
                f"  Manifesto: {casa}/.config/chromium/NativeMessagingHosts/br.com.quillarpdf.assinador.json\n"
                "  Legível: sim\n  Aponta para este executável: sim\n",
            "Edge não registrado": "Edge (usuário atual): não registrado\n",
            "Firefox não registrado": "Firefox (usuário atual): não registrado\n",
            "pastas do sistema verificadas": "Chrome (todos os usuários): ",
            "pasta do sistema do Firefox": " /usr/lib/mozilla/native-messaging-hosts/br.com.quillarpdf.assinador.json\n",
            "banco de dados aberto": f"Banco de dados do NSS: sql:{casa}/.pki/nssdb: aberto só para leitura\n",
            "módulo do SoftHSM carregado":
                f"Módulo PKCS#11 (banco de dados do NSS): {certificados.SOFTHSM}: carregado\n",
            "módulo sumido com o motivo":
                f"Módulo PKCS#11 (banco de dados do NSS): {sumido}: não carregado (o arquivo do módulo não existe)\n",
            "caminho relativo com ./ recusado":
                "Módulo PKCS#11 (perfil do Firefox): ./modulo-relativo.so: não carregado (o caminho do módulo é "
                "relativo; só um nome de arquivo ou um caminho a partir da raiz é aceito)\n",
            "caminho relativo com pasta recusado":
                "Módulo PKCS#11 (perfil do Firefox): modulos/modulo-relativo.so: não carregado (o caminho do módulo "
                "é relativo; só um nome de arquivo ou um caminho a partir da raiz é aceito)\n",
            "arquivo que outro usuário altera recusado":
                f"Módulo PKCS#11 (perfil do Firefox): {gravavel}: não carregado (outro usuário pode alterar "
                f"{gravavel})\n",
            "pasta que outro usuário altera recusada":
                f"Módulo PKCS#11 (perfil do Firefox): {na_aberta}: não carregado (outro usuário pode alterar "
                f"{aberta})\n",
            "ligação numa pasta que outro usuário altera recusada":
                f"Módulo PKCS#11 (perfil do Firefox): {ligacao}: não carregado (outro usuário pode alterar "
                f"{aberta})\n",
            "nome de arquivo sozinho é tentado":
                "Módulo PKCS#11 (perfil do Firefox): libz.so.1: não carregado (o módulo não carregou: ",
            "token com fabricante e rótulo":
                f'Token "{TOKEN}": fabricante "SoftHSM project", modelo "SoftHSM v2", módulo "SoftHSM do teste", '
                "pede PIN para assinar\n",
            "token do NSS": 'Token "NSS Certificate DB": fabricante "Mozilla Foundation"',
            "titular listada, com o CPF mascarado": "Listado: MARIA DA SILVA:123******09\n  Emissor: AC Demonstração v5\n",
            "empresa listada do token": "Listado: Empresa Exemplo Ltda\n",
            "vencido com o motivo": f"Não listado: Vencido (vencido em {data_vencido})\n",
            "os sem chave só contados": "3 certificado(s) sem chave privada não mostrado(s); para vê-los, rode "
                                        "\"diagnostico --completo\".\n",
            "resumo": "Resumo: 2 listado(s), 1 não listado(s).\n",
        }
        for nome, trecho in esperados.items():
            qa.confere(f"relatório: {nome}", trecho in texto, trecho)
        qa.confere("relatório: nenhum certificado sem chave descrito", "sem chave privada;" not in texto
                   and "(sem chave privada)" not in texto)
        qa.confere("relatório: o CPF da titular não aparece", "12345678909" not in texto)
        com_sem_chave = {
            "sem chave com o motivo": "Não listado: Sem Chave (sem chave privada)\n",
            "AC sem chave": "Não listado: AC Demonstração v5 (sem chave privada; o uso da chave não permite assinatura "
                            "digital; é de uma autoridade certificadora (AC))\n",
            "raiz sem chave": "Não listado: AC Raiz de Demonstração v1 (sem chave privada; o uso da chave",
            "resumo": "Resumo: 2 listado(s), 4 não listado(s).\n",
        }
        for nome, trecho in com_sem_chave.items():
            qa.confere(f"relatório --completo: {nome}", trecho in completo, trecho)
        qa.confere("relatório --completo: o CPF continua mascarado", "12345678909" not in completo
                   and "Listado: MARIA DA SILVA:123******09\n" in completo)

        # The report calls listed exactly what the listing lists.
        h = qa.Host([host], env=env)
        resposta, _ = h.pedir({"acao": "listar", "origem": nss_e2e.ORIGEM}, mostrar=False)
        h.fechar()
        # (The report masks the CPF in a name; masked the same way here.)
        listados = sorted(re.sub(r"\d{11}", lambda m: m[0][:3] + "*" * 6 + m[0][-2:], x.get("nome"))
                          for x in (resposta.get("dados") or {}).get("certificados", []))
        no_relatorio = sorted(l[len("Listado: "):] for l in texto.splitlines() if l.startswith("Listado: "))
        qa.confere("o relatório e listar concordam", listados == no_relatorio and len(listados) == 2,
                   f"{listados} {no_relatorio}")

        # No secret of any kind.
        segredos = {"o PIN do token": [PIN], "o PIN de administração do token": ["87654321"]}
        chaves = [c["titular"].key, c["empresa"].key, vencido[1]]
        segredos["bytes das chaves"] = [t for k in chaves for t in trechos_de_chave(k)]
        ders = [c[n].der for n in ("raiz", "intermediaria", "titular", "empresa")]
        segredos["resumos dos certificados"] = [f(d).hexdigest() for d in ders for f in (hashlib.sha1, hashlib.sha256)]
        segredos["resumos dos certificados"] += [s.upper() for s in segredos["resumos dos certificados"]]
        for nome, lista in segredos.items():
            achados = [s for s in lista if s in texto]
            qa.confere(f"sem {nome}", lista and not achados, str(achados[:3]))
    except Exception as e:
        qa.confere("set-up", False, repr(e))
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    sys.exit(qa.fim())


if __name__ == "__main__":
    main()
