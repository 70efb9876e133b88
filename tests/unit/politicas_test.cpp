// The administrators' settings: the proxy's form, the Linux settings file read through the seam of
// its path (every way it can be absent, right or wrong), what each setting does to the update
// answers, and the report's lines.
#include "host/politicas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/acoes.hpp"

namespace {

namespace fs = std::filesystem;

// The update asks nothing of the certificate source on Linux: any call fails the test.
class LojaSemUso final : public host::Loja {
public:
    // Each override records a non-fatal failure and returns a harmless value, so an unexpected
    // call is reported without stopping the test.
    qa::Result<std::vector<host::Certificado>> Listar() override {
        ADD_FAILURE() << "listar inesperado";
        return std::vector<host::Certificado>{};
    }
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "assinar inesperado";
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "pergunta inesperada";
        return false;
    }
};

// A valid proxy is host:port and nothing else. The port is decimal from 1 to 65535, and there is
// no scheme, path, space, empty host or port, or leading dash. An IPv6 host needs its closing
// bracket.
TEST(Politicas, FormaDoProxy) {
    const struct {
        const char* texto;
        bool valido;
    } casos[] = {
        {"proxy.empresa.local:3128", true}, {"10.0.0.1:8080", true}, {"[2001:db8::1]:3128", true},
        {"p:1", true},                      {"p:65535", true},       {"p:0", false},
        {"p:65536", false},                 {"p:", false},           {":3128", false},
        {"proxy", false},                   {"http://p:3128", false}, {"p:3128/", false},
        {"p q:3128", false},                {"p:31a8", false},       {"[2001:db8::1:3128", false},
        {"-p:3128", false},                 {"", false},             {"p:123456", false},
    };
    for (const auto& c : casos) EXPECT_EQ(host::proxyValido(c.texto), c.valido) << c.texto;
}

// With default settings there is a reason only for an install for all users. Setting
// atualizacaoDesativada gives a reason naming the administrator even for a per-user install.
TEST(Politicas, MotivoSemAtualizacao) {
    host::Politicas p;
    EXPECT_FALSE(host::motivoSemAtualizacao(p, false));
    const auto paraTodos = host::motivoSemAtualizacao(p, true);
    ASSERT_TRUE(paraTodos);
    EXPECT_NE(paraTodos->find("instalado para todos os usuários"), std::string::npos) << *paraTodos;
    p.atualizacaoDesativada = true;
    const auto desativada = host::motivoSemAtualizacao(p, false);
    ASSERT_TRUE(desativada);
    EXPECT_NE(desativada->find("gerenciadas pelo administrador"), std::string::npos) << *desativada;
}

class PoliticasLinux : public ::testing::Test {
protected:
    // The folder name holds the process id and the test name, so parallel runs and separate tests
    // never share a file.
    void SetUp() override {
        pasta = fs::temp_directory_path() /
                ("qa-politicas-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        arquivo = (pasta / "politicas.json").string();
        // lerPoliticas reads this path from here on; TearDown resets it with "" so the override
        // does not carry into later tests.
        host::politicas_teste::arquivo(arquivo);
    }
    void TearDown() override {
        host::politicas_teste::arquivo("");
        fs::remove_all(pasta);
    }
    // Binary mode, so the file holds exactly the case text.
    void gravar(const std::string& texto) { std::ofstream(arquivo, std::ios::binary) << texto; }
    fs::path pasta;
    std::string arquivo;
};

// onde always names the file. A missing file gives no problems, and unknown members are ignored. A
// wrong type, broken JSON or a non-object gives one problem and leaves updates enabled. The proxy
// is never set from this file.
TEST_F(PoliticasLinux, Arquivo) {
    const struct {
        const char* nome;
        const char* conteudo;  // nullptr: no file
        bool existe;
        bool desativada;
        size_t problemas;
    } casos[] = {
        {"sem arquivo", nullptr, false, false, 0},
        {"desativada", R"({"atualizacao_desativada": true})", true, true, 0},
        {"ativa", R"({"atualizacao_desativada": false})", true, false, 0},
        {"objeto vazio", "{}", true, false, 0},
        {"membro desconhecido", R"({"atualizacao_desativada": true, "outro": 1})", true, true, 0},
        {"texto em vez de booleano", R"({"atualizacao_desativada": "sim"})", true, false, 1},
        {"número em vez de booleano", R"({"atualizacao_desativada": 1})", true, false, 1},
        {"JSON inválido", R"({"atualizacao_desativada": tru)", true, false, 1},
        {"lista", "[true]", true, false, 1},
    };
    for (const auto& c : casos) {
        // Each case starts without the file; nullptr cases leave it absent.
        fs::remove(arquivo);
        if (c.conteudo) gravar(c.conteudo);
        const host::Politicas p = host::lerPoliticas();
        EXPECT_EQ(p.onde, arquivo) << c.nome;
        EXPECT_EQ(p.existe, c.existe) << c.nome;
        EXPECT_EQ(p.atualizacaoDesativada, c.desativada) << c.nome;
        EXPECT_EQ(p.problemas.size(), c.problemas) << c.nome;
        EXPECT_TRUE(p.proxy.empty()) << c.nome;
    }
}

TEST_F(PoliticasLinux, ArquivoIlegivelEhUmProblema) {
    // A folder where the file should be: it exists, cannot be read, and changes nothing.
    fs::create_directories(arquivo);
    const host::Politicas p = host::lerPoliticas();
    EXPECT_TRUE(p.existe);
    EXPECT_FALSE(p.atualizacaoDesativada);
    ASSERT_EQ(p.problemas.size(), 1u);
    EXPECT_NE(p.problemas[0].find("não pôde ser lido"), std::string::npos) << p.problemas[0];
}

// With no file, atualizar refuses with code "download" and points to the system packages. With the
// setting on, the message names the administrator instead.
TEST_F(PoliticasLinux, AtualizarNomeiaOAdministrador) {
    LojaSemUso loja;
    auto r = host::atualizar(loja, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "download");
    EXPECT_NE(r.erro.find("pacotes do sistema"), std::string::npos) << r.erro;

    gravar(R"({"atualizacao_desativada": true})");
    r = host::atualizar(loja, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "download");
    EXPECT_EQ(r.erro,
              "As atualizações do Quillar Assinador são gerenciadas pelo administrador deste computador. "
              "Peça a ele para instalar a versão nova.");
    // Nothing is offered either way.
    const auto v = host::verificarAtualizacao();
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.dados);
    EXPECT_EQ(v.dados->membro("nova")->texto, "");
}

// The first line gives the kind of install, the second the settings location, marked "(não
// existe)" when absent. A proxy line appears only when a proxy is set, and a proxy not in
// host:port form carries an "inválido" note. Each problem becomes an "Ignorado:" line.
TEST(Politicas, LinhasDoRelatorio) {
    host::Politicas p;
    p.onde = "HKLM\\Software\\Policies\\Quillar PDF\\Assinador";
    auto juntar = [](const std::vector<std::string>& linhas) {
        std::string r;
        for (const auto& l : linhas) r += l + "\n";
        return r;
    };
    EXPECT_EQ(juntar(host::linhasDasPoliticas(p, false)),
              "Instalação: do usuário\n"
              "Configurações do administrador: HKLM\\Software\\Policies\\Quillar PDF\\Assinador (não existe)\n"
              "  Atualização desativada: não\n");
    p.existe = true;
    p.atualizacaoDesativada = true;
    p.proxy = "proxy.empresa.local:3128";
    p.problemas.push_back("Proxy deve ser REG_SZ, no formato host:porta");
    EXPECT_EQ(juntar(host::linhasDasPoliticas(p, true)),
              "Instalação: para todos os usuários (atualizada pelo administrador)\n"
              "Configurações do administrador: HKLM\\Software\\Policies\\Quillar PDF\\Assinador\n"
              "  Atualização desativada: sim (nenhuma atualização é oferecida nem instalada)\n"
              "  Proxy da atualização: proxy.empresa.local:3128\n"
              "  Ignorado: Proxy deve ser REG_SZ, no formato host:porta\n");
    p.proxy = "http://proxy:3128";
    EXPECT_NE(juntar(host::linhasDasPoliticas(p, true)).find("http://proxy:3128 (inválido: use host:porta"),
              std::string::npos);
}

}  // namespace
