// The diagnostic report of the Windows build under Wine, in this process: the real registry (a
// Chrome registration pointing at another executable, an Edge one pointing at this one), the real
// "MY" store with the catalogue's fixtures (a CA without key beside two certificates with keys;
// only the chain search emulated), and the report file in the temporary folder. The executable's
// own command, the console and the opening in Notepad: tests/windows/diagnostico_run.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "certstore/windows/store.hpp"
#include "host/diagnostico.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/registro.hpp"
#include "platform/windows/registro_windows.hpp"
#include "support/wine_chain_emulation.hpp"
#include "win/text.hpp"
#include "windows/catalogo_wine.hpp"

namespace {

using namespace catalogo;

bool contem(const std::string& texto, const std::string& parte) {
    return texto.find(parte) != std::string::npos;
}

std::string lerTudo(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

host::Dialogos semPerguntas() {
    return {[](uint64_t, const host::Pergunta&, host::Padrao) {
                ADD_FAILURE() << "o diagnóstico não pergunta";
                return std::optional<bool>(false);
            },
            [](uint64_t, const std::string&, const std::string&, host::Padrao) {
                ADD_FAILURE() << "o diagnóstico não pergunta";
                return false;
            }};
}

class DiagnosticoWine : public CatalogoWine {
protected:
    void SetUp() override {
        pasta = std::filesystem::temp_directory_path() / "qa-diagnostico-wine";
        std::filesystem::create_directories(pasta);
        wchar_t exe[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
        esteExe = qa::win::narrow(exe);
    }
    void TearDown() override {
        host::apagarChave(host::chaveDoNavegador(host::Navegador::chrome));
        host::apagarChave(host::chaveDoNavegador(host::Navegador::edge));
        std::filesystem::remove_all(pasta);
    }

    // A manifest whose "path" is the given one, registered for the browser under HKCU.
    std::string registrar(host::Navegador navegador, const std::string& nome, const std::string& caminho) {
        const std::string arquivo = (pasta / nome).string();
        std::string json;
        json::escreverTexto(json, caminho);
        std::ofstream(arquivo, std::ios::binary)
            << R"({"name":"br.com.quillarpdf.assinador","path":)" << json
            << R"(,"type":"stdio","allowed_origins":["chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"]})";
        EXPECT_EQ(host::gravarChave(host::chaveDoNavegador(navegador), arquivo), nullptr);
        return arquivo;
    }

    std::filesystem::path pasta;
    std::string esteExe;
};

TEST_F(DiagnosticoWine, RegistroLojaECertificados) {
    winechain::Installed emulacao;
    const std::string chrome =
        registrar(host::Navegador::chrome, "chrome.json", "C:\\outro\\quillar-assinador.exe");
    const std::string edge = registrar(host::Navegador::edge, "edge.json", esteExe);

    host::lojaCertstore loja(certstore::Open, semPerguntas());
    const host::DadosDoDiagnostico dados = host::coletarDiagnostico(loja);
    const std::string r = host::textoDiagnostico(dados);

    const auto ca = x509::parseCertificate(fixture("ca.der"));
    ASSERT_TRUE(ca);
    const std::string esperados[] = {
        "Sistema: Windows\n",
        "Executável: " + esteExe + "\n",
        "Chrome (usuário atual): registrado\n  Local: HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\"
        "br.com.quillarpdf.assinador\n  Manifesto: " +
            chrome +
            "\n  Legível: sim\n  Aponta para este executável: não (aponta para "
            "C:\\outro\\quillar-assinador.exe, "
            "que não existe)\n  Origens permitidas: chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/\n",
        "Edge (usuário atual): registrado\n  Local: HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\"
        "br.com.quillarpdf.assinador\n  Manifesto: " +
            edge + "\n  Legível: sim\n  Aponta para este executável: sim\n",
        "Chrome (todos os usuários): ",
        "  Local: HKLM\\Software\\Google\\Chrome\\NativeMessagingHosts\\br.com.quillarpdf.assinador "
        "(registro de 32 bits)\n",
        "Repositório \"Pessoal\" (MY) do usuário atual: aberto\n",
        "Provedor de chave: Microsoft Enhanced RSA and AES Cryptographic Provider (A1)\n",
        "Provedor de chave: Microsoft Enhanced Cryptographic Provider v1.0 (A1)\n",
        "Listado: Titular AES\n",
        "1 certificado(s) sem chave privada não mostrado(s); para vê-los, rode \"diagnostico --completo\".\n",
    };
    for (const auto& e : esperados) EXPECT_TRUE(contem(r, e)) << "falta:\n" << e << "\nno relatório:\n" << r;
    // The CA, without a key, is described only with "--completo" (its name still shows as the
    // listed certificates' issuer).
    EXPECT_FALSE(contem(r, "Não listado: " + (*ca)->subject.commonName())) << r;
    host::DadosDoDiagnostico completos = dados;
    completos.completo = true;
    const std::string c = host::textoDiagnostico(completos);
    const std::string linhaDaAc = "Não listado: " + (*ca)->subject.commonName() +
                                  " (sem chave privada; o uso da chave não permite assinatura digital; é de uma "
                                  "autoridade certificadora (AC))\n";
    EXPECT_TRUE(contem(c, linhaDaAc)) << c;
    // The report calls listed exactly what the listing lists.
    const host::Resultado lista = host::listar(loja);
    ASSERT_TRUE(lista.ok);
    size_t listados = 0;
    for (size_t p = r.find("\nListado: "); p != std::string::npos; p = r.find("\nListado: ", p + 1))
        ++listados;
    EXPECT_EQ(listados, lista.dados->membro("certificados")->itens.size()) << r;
    for (const char* f : {"ca.der", "leaf1.der", "leaf2.der"}) EXPECT_FALSE(contem(r, id(f))) << r;

    // The file: UTF-8 with its mark, CR LF line ends, the report whole, in a new folder of its own in
    // the temporary folder. What stands at the old fixed name (here a file of someone else's) is
    // never written over, and a second report gets a folder of its own too.
    const auto temp = std::filesystem::temp_directory_path();
    const std::filesystem::path antigo = temp / "quillar-assinador-diagnostico.txt";
    std::ofstream(antigo, std::ios::binary) << "alheio";
    const auto pastasDoRelatorio = [&temp] {
        std::vector<std::filesystem::path> r;
        for (const auto& e : std::filesystem::directory_iterator(temp)) {
            if (e.is_directory() && e.path().filename().string().starts_with("quillar-assinador-diagnostico-"))
                r.push_back(e.path());
        }
        return r;
    };
    for (const auto& p : pastasDoRelatorio()) std::filesystem::remove_all(p);
    EXPECT_EQ(host::entregarDiagnostico(r, false), 0);
    EXPECT_EQ(host::entregarDiagnostico(r, false), 0);
    std::string crlf = "\xEF\xBB\xBF";
    for (const char ch : r) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const auto pastas = pastasDoRelatorio();
    ASSERT_EQ(pastas.size(), 2u);
    for (const auto& p : pastas) {
        EXPECT_EQ(lerTudo(p / "quillar-assinador-diagnostico.txt"), crlf) << p;
        size_t arquivos = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(p)) ++arquivos;
        EXPECT_EQ(arquivos, 1u) << p;
        std::filesystem::remove_all(p);
    }
    EXPECT_EQ(lerTudo(antigo), "alheio");
    std::filesystem::remove(antigo);
}

}  // namespace
