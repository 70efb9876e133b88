// The diagnostic report's text from a machine state made for it: registrations that point here,
// elsewhere, or cannot be read; certificates listed, left out for each reason, and without a key.
// The report must agree with "listar" and must quote no certificate id, key or certificate bytes.
#include "host/diagnostico.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/datas.hpp"
#include "host/impressao.hpp"
#include "host/listar.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using certificados::Modelo;

// A Loja whose listing is whatever the test stores in lista. Signing or asking records a test
// failure, so any attempt by the report code to sign or to show a question fails the test.
class LojaDeLista final : public host::Loja {
public:
    qa::Result<std::vector<host::Certificado>> lista = std::vector<host::Certificado>{};
    // Each call hands back the same stored result, whether that result holds a list or an error.
    qa::Result<std::vector<host::Certificado>> Listar() override { return lista; }
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "o diagnóstico não assina";
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "o diagnóstico não pergunta";
        return false;
    }
};

// Binary mode keeps the text byte for byte. The temporary stream closes at the end of the
// statement, so the file is complete before the next line reads it.
void gravar(const fs::path& p, const std::string& texto) { std::ofstream(p, std::ios::binary) << texto; }

bool contem(const std::string& texto, const std::string& parte) {
    return texto.find(parte) != std::string::npos;
}

class Diagnostico : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins gtest's random seed and the test's name, so two tests, or two runs
        // with different seeds, never share files. remove_all first clears whatever an interrupted
        // run with the same seed left behind.
        pasta = fs::temp_directory_path() /
                ("qa-diagnostico-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        exe = (pasta / "quillar-assinador").string();
        // Only the file's existence matters: a manifest that points at exe points at a file that
        // exists, unlike the Chromium one below.
        gravar(exe, "programa");
    }
    void TearDown() override { fs::remove_all(pasta); }

    host::LocalDeRegistro local(const char* navegador, bool sistema, bool firefox,
                                std::optional<std::string> manifesto) {
        host::LocalDeRegistro l;
        l.navegador = navegador;
        l.sistema = sistema;
        l.firefox = firefox;
        // This is read before the move on the next line; in the reverse order it would copy a
        // moved-from string.
        l.onde = manifesto ? *manifesto : (pasta / "ausente" / "br.com.quillarpdf.assinador.json").string();
        l.manifesto = std::move(manifesto);
        return l;
    }

    fs::path pasta;
    std::string exe;
};

TEST_F(Diagnostico, RegistrosManifestosECertificados) {
    // Chrome: points here. Chromium: elsewhere. Edge: not JSON. Firefox: a path relative to the
    // manifest's folder, and a hostile origin that tries to add a line of its own.
    const auto chrome = pasta / "chrome.json", chromium = pasta / "chromium.json", edge = pasta / "edge.json",
               firefox = pasta / "firefox.json";
    // Its path is exe itself, so the report says it points here and lists the one allowed origin.
    gravar(
        chrome,
        R"({"name":"br.com.quillarpdf.assinador","path":")" + exe +
            R"(","type":"stdio","allowed_origins":["chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"]})");
    // Points at a path that does not exist. The empty origin list is reported as "nenhuma".
    gravar(
        chromium,
        R"({"name":"br.com.quillarpdf.assinador","path":"/opt/outro/quillar-assinador","allowed_origins":[]})");
    // Not JSON, so the report gives "Legível: não" with the reason that it is not a valid JSON
    // manifest.
    gravar(edge, "{ isto não é JSON");
    // The different name is reported next to the expected one. The bare path resolves against the
    // manifest's folder, where exe lives, so it still points here. The second extension holds a
    // newline, which must come out as a space and never start a line of its own.
    gravar(
        firefox,
        R"({"name":"outro.nome","path":"quillar-assinador","allowed_extensions":["assinador@quillarpdf.com.br","x\nListado: FALSO"]})");

    // In the expected text the intermediate is "AC Teste", the root "Raiz Teste", and titular's
    // issuer "AC Teste".
    const auto h = certificados::hierarquia(true, "Teste");
    const auto titular = certificados::titular(h, "MARIA DA SILVA", 1);
    Modelo m;
    m.sujeito = {{"CN", "Vencido"}};
    // With this fim the report calls the certificate expired and quotes its notAfter in UTC.
    m.fim = -60;
    const auto vencido = certificados::emitir(m);
    // Reset so that the keyless certificate does not inherit the expired fim.
    m = {};
    m.sujeito = {{"CN", "Sem Chave"}};
    m.serie = 3;
    const auto semChave = certificados::emitir(m);

    LojaDeLista loja;
    // Four identities, one per outcome. Titular on Token X is listed. Vencido is out as expired.
    // The intermediate is out as a CA whose key usage forbids digital signatures. Titular again on
    // another provider is out as a repeat. That gives 1 listed and 3 not listed in the short
    // report.
    loja.lista = std::vector<host::Certificado>{
        {titular.parsed(), std::nullopt, "Token X", "A3"},
        {vencido.parsed(), std::nullopt, "NSS Certificate DB", "A1"},
        {h.intermediaria.parsed(), std::nullopt, "NSS Certificate DB", "A1"},
        {titular.parsed(), std::nullopt, "Outro token", "A3"},
    };
    host::DadosDoDiagnostico d;
    d.executavel = exe;
    d.sistema = "Linux";
    d.agora = static_cast<int64_t>(std::time(nullptr));
    // Six registrations: the four manifests above, Chrome for all users with no manifest ("não
    // registrado"), and Firefox for all users naming a file never written, which is registered but
    // unreadable.
    d.registros = {local("Chrome", false, false, chrome.string()),
                   local("Chrome", true, false, std::nullopt),
                   local("Chromium", false, false, chromium.string()),
                   local("Edge", false, false, edge.string()),
                   local("Firefox", false, true, firefox.string()),
                   local("Firefox", true, true, (pasta / "sumiu.json").string())};
    d.listagem = loja.Listar();
    d.fontes.linhas = {"Fonte: de teste"};
    // This is everything the source holds, with or without a key. Titular already stands behind an
    // identity and is not repeated as keyless, which leaves semChave and the root as the two
    // keyless ones. The 1 shows up as "1 certificado(s) não puderam ser lidos."
    d.fontes.todos = certstore::Inventory{{titular.parsed(), semChave.parsed(), h.raiz.parsed()}, 1};

    // Without "--completo" the certificates without a key are only counted; the rest is the same.
    const std::string curto = host::textoDiagnostico(d);
    for (const char* e : {"Listado: MARIA DA SILVA\n",
                          "2 certificado(s) sem chave privada não mostrado(s); para vê-los, rode \"diagnostico "
                          "--completo\".\n",
                          "Resumo: 1 listado(s), 3 não listado(s).\n"}) {
        EXPECT_TRUE(contem(curto, e)) << "falta:\n" << e << "\nno relatório:\n" << curto;
    }
    for (const char* e : {"Sem Chave", "Não listado: Raiz Teste", "(sem chave privada"}) {
        EXPECT_FALSE(contem(curto, e)) << e << "\n" << curto;
    }

    d.completo = true;
    // In the full form the keyless certificates are listed as well, so the summary becomes 1
    // listed and 3 + 2 = 5 not listed.
    const std::string r = host::textoDiagnostico(d);
    // These are fragments, each of which must appear somewhere in the report. The root's line
    // joins several reasons with "; ", and a repeat keeps the certificate's full detail.
    const std::string esperados[] = {
        "Executável: " + exe + "\n",
        "Sistema: Linux\n",
        "Chrome (usuário atual): registrado\n  Manifesto: " + chrome.string() +
            "\n  Legível: sim\n  Aponta para este executável: sim\n"
            "  Origens permitidas: chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/\n",
        "Chrome (todos os usuários): não registrado\n",
        "Chromium (usuário atual): registrado\n  Manifesto: " + chromium.string() +
            "\n  Legível: sim\n  Aponta para este executável: não (aponta para /opt/outro/quillar-assinador, "
            "que não "
            "existe)\n  Origens permitidas: nenhuma\n",
        "Edge (usuário atual): registrado\n  Manifesto: " + edge.string() +
            "\n  Legível: não (o arquivo não é um manifesto JSON válido)\n",
        "  Nome: \"outro.nome\", diferente de br.com.quillarpdf.assinador\n  Aponta para este executável: "
        "sim\n"
        "  Extensões permitidas: assinador@quillarpdf.com.br, x Listado: FALSO\n",
        "Firefox (todos os usuários): registrado\n  Manifesto: " + (pasta / "sumiu.json").string() +
            "\n  Legível: não (",
        "\nFonte: de teste\n",
        "Listado: MARIA DA SILVA\n  Emissor: AC Teste\n",
        "  Chave: A3, Token X\n",
        "Não listado: Vencido (vencido em " + host::dataUTC(vencido.parsed()->notAfter) + ")\n",
        "Não listado: AC Teste (o uso da chave não permite assinatura digital; é de uma autoridade certificadora "
        "(AC))\n",
        "Não listado: MARIA DA SILVA (repetido (o mesmo certificado já foi listado por outro provedor))\n"
        "  Emissor: AC Teste\n  Validade: de " +
            host::dataUTC(titular.parsed()->notBefore) + " a " + host::dataUTC(titular.parsed()->notAfter) +
            "\n  Chave: A3, Outro token\n",
        "Não listado: Sem Chave (sem chave privada)\n",
        "Não listado: Raiz Teste (sem chave privada; o uso da chave não permite assinatura digital; é de uma "
        "autoridade certificadora (AC))\n",
        "1 certificado(s) não puderam ser lidos.\n",
        "Resumo: 1 listado(s), 5 não listado(s).\n",
    };
    for (const auto& e : esperados) EXPECT_TRUE(contem(r, e)) << "falta:\n" << e << "\nno relatório:\n" << r;
    // The newline inside the Firefox extension must not open a forged "Listado:" line.
    EXPECT_FALSE(contem(r, "\nListado: FALSO")) << r;
    // A certificate that an identity already stands for is not reported again as without a key.
    EXPECT_FALSE(contem(r, "MARIA DA SILVA (sem chave")) << r;

    // The listing offers exactly the certificates the report calls listed.
    const auto lista = host::listar(loja);
    ASSERT_TRUE(lista.ok);
    ASSERT_EQ(lista.dados->membro("certificados")->itens.size(), 1u);
    EXPECT_EQ(lista.dados->membro("certificados")->itens[0].membro("nome")->texto, "MARIA DA SILVA");

    // No certificate id, digest or bytes, no key.
    for (const auto* e : {&titular, &vencido, &semChave, &h.raiz, &h.intermediaria}) {
        EXPECT_FALSE(contem(r, host::impressao(*e->parsed()))) << r;
        EXPECT_FALSE(contem(r, crypto::hexUpper(crypto::sha256(e->der)))) << r;
        // The slice starts 40 characters in, past the opening that base64 DER certificates tend to
        // share, so a match would mean this certificate's own bytes.
        EXPECT_FALSE(contem(r, crypto::b64(e->der).substr(40, 40))) << r;
        // This is the start of the line after the second newline. The first line is the PEM
        // header, so the check takes 40 characters of the second line of key material.
        const size_t linha2 = e->chavePem.find('\n', e->chavePem.find('\n') + 1) + 1;
        const std::string chave = e->chavePem.substr(linha2, 40);
        EXPECT_FALSE(contem(r, chave)) << r;
    }
}

// The report is pasted into tickets: a CPF or CNPJ in a name (an e-CPF's "NAME:CPF", a company's
// "NAME:CNPJ") keeps only its first three and last two characters.
TEST(DiagnosticoMascara, CpfECnpjNosNomes) {
    // From the cases: digit runs of 11, 12 and 14, plain or punctuated, and 14-character mixes of
    // digits and letters are masked with their punctuation kept. For example, 12345678909 keeps
    // 123 and 09 and stars the 6 between. A 10-digit phone, letters only, a short dotted number
    // and empty text all stay unchanged.
    const std::pair<const char*, const char*> casos[] = {
        {"MARIA DA SILVA:12345678909", "MARIA DA SILVA:123******09"},
        {"MARIA DA SILVA:123.456.789-09", "MARIA DA SILVA:123.***.***-09"},
        {"EMPRESA EXEMPLO LTDA:11222333000181", "EMPRESA EXEMPLO LTDA:112*********81"},
        {"EMPRESA:11.222.333/0001-81", "EMPRESA:11.***.***/****-81"},
        {"EMPRESA NOVA:12ABC34501DE35", "EMPRESA NOVA:12A*********35"},
        {"EMPRESA NOVA:12.ABC.345/01DE-35", "EMPRESA NOVA:12.***.***/****-35"},
        {"12345678909", "123******09"},
        {"NIS 123456789012 E CPF 12345678909", "NIS 123*******12 E CPF 123******09"},
        {"José:98765432100", "José:987******00"},
        // Not of that shape: left alone.
        {"MARIA DA SILVA", "MARIA DA SILVA"},
        {"AC Demonstração v5", "AC Demonstração v5"},
        {"Telefone 1234567890", "Telefone 1234567890"},
        {"AC SOLUTI Multipla v5", "AC SOLUTI Multipla v5"},
        {"EMPRESAEXEMPLOS", "EMPRESAEXEMPLOS"},
        {"1.2.3", "1.2.3"},
        {"", ""},
    };
    for (const auto& [nome, esperado] : casos) EXPECT_EQ(host::mascararDocumentos(nome), esperado) << nome;
}

TEST_F(Diagnostico, FonteIlegivel) {
    host::DadosDoDiagnostico d;
    d.executavel = exe;
    d.listagem = qa::fail(qa::plainError("não foi possível carregar o NSS (libnss3.so)"));
    d.fontes.todos = qa::fail(qa::plainError("o NSS não foi aberto"));
    const std::string r = host::textoDiagnostico(d);
    EXPECT_TRUE(
        contem(r, "\nNão foi possível ler os certificados: não foi possível carregar o NSS (libnss3.so)\n"))
        << r;
    EXPECT_FALSE(contem(r, "Resumo:")) << r;
}

}  // namespace
