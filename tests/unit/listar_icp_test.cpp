// ICP-Brasil holder data in "listar": the "icp" member after the others, and the "dados" filter by
// the holder's CPF or CNPJ. Portable: the Windows test binary runs it too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/listar.hpp"
#include "host/protocolo.hpp"
#include "json/json.hpp"
#include "support/der_montagem.hpp"

namespace {

using namespace montagem;

// A Loja that only lists; anything else fails the test.
class LojaDeLista final : public host::Loja {
public:
    std::vector<host::Certificado> lista;
    // Returns a copy of lista on each call, so one loja serves several listings in a test.
    qa::Result<std::vector<host::Certificado>> Listar() override { return lista; }
    // Signing or asking the user records a failure: listing and filtering must reach the store
    // only through Listar.
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "listar não assina";
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "listar não pergunta";
        return false;
    }
};

// Concatenates the holder-data text used in the person entries: birth date, CPF, then fixed digits
// and letters. The expected JSON reads '17051980' back as 1980-05-17 and gives no date at all for
// '00000000'.
std::string pessoa(const std::string& nascimento, const std::string& cpf) {
    return nascimento + cpf + "12345678901" + "000001234567890" + "SSPSP";
}

// Wraps a DER certificate as a store entry with no chain and an empty provider; a parse failure is
// recorded and leaves a null certificate.
host::Certificado registro(const Bytes& der) {
    auto c = x509::parseCertificate(der);
    EXPECT_TRUE(c) << qa::errorText(c.error());
    return {c ? *c : nullptr, std::nullopt, ""};
}

// Maria and José sign for themselves; the company's certificate names Maria as responsible; a
// company registered since July 2026 has an alphanumeric CNPJ; one certificate's CPF does not check
// and one has no holder data at all.
LojaDeLista loja() {
    // The expectations tie policy 2.16.76.1.2.1.5 to tipo A1 and 2.16.76.1.2.3.13 to A3, and the
    // holder data is read whichever first argument str receives.
    LojaDeLista l;
    l.lista = {
        registro(certificado(
            "MARIA DA SILVA:12345678909",
            {subjectAltName({email("maria@example.com"),
                             otherName("2.16.76.1.3.1", str(0x04, pessoa("17051980", "12345678909")))}),
             policies({"2.16.76.1.2.3.13"})},
            1)),
        registro(certificado(
            "JOSE DE SOUZA:98765432100",
            {subjectAltName({otherName("2.16.76.1.3.1", str(0x13, pessoa("00000000", "98765432100")))}),
             policies({"2.16.76.1.2.1.5"})},
            2)),
        registro(certificado(
            "EMPRESA EXEMPLO LTDA:11222333000181",
            {subjectAltName({otherName("2.16.76.1.3.2", str(0x04, "MARIA DA SILVA")),
                             otherName("2.16.76.1.3.3", str(0x04, "11222333000181")),
                             otherName("2.16.76.1.3.4", str(0x04, pessoa("17051980", "12345678909")))}),
             policies({"2.16.76.1.2.1.5"})},
            3)),
        registro(certificado(
            "CPF ERRADO:12345678900",
            {subjectAltName({otherName("2.16.76.1.3.1", str(0x04, pessoa("17051980", "12345678900")))}),
             policies({"2.16.76.1.2.3.13"})},
            4)),
        registro(certificado("SEM DADOS", {}, 5)),
        registro(certificado(
            "EMPRESA NOVA LTDA:12ABC34501DE35",
            {subjectAltName({otherName("2.16.76.1.3.3", str(0x13, "12ABC34501DE35"))}),
             policies({"2.16.76.1.2.3.13"})},
            6)),
    };
    return l;
}

// Returns the certificate array of a successful answer, or a static empty list when the answer
// failed or lacks one, so callers can index and loop without checks.
const std::vector<json::Valor>& itens(const host::Resultado& r) {
    static const std::vector<json::Valor> nada;
    if (!r.ok || !r.dados || !r.dados->membro("certificados")) return nada;
    return r.dados->membro("certificados")->itens;
}

// listar is called directly, with no request; all six certificates are listed, including those
// without usable holder data.
TEST(ListagemIcp, MembroIcpDepoisDosOutros) {
    auto l = loja();
    const auto r = host::listar(l);
    ASSERT_EQ(itens(r).size(), 6u);
    // In the order listar returns them, here alphabetical by name; nullptr marks the entries
    // without an icp member: the CPF whose check digits fail and the certificate with no holder
    // data.
    const std::pair<const char*, const char*> esperados[] = {
        {"CPF ERRADO:12345678900", nullptr},
        {"EMPRESA EXEMPLO LTDA:11222333000181",
         R"({"cnpj":"11222333000181","responsavel":{"nome":"MARIA DA SILVA","cpf":"12345678909","nascimento":"1980-05-17"},"tipo":"A1"})"},
        {"EMPRESA NOVA LTDA:12ABC34501DE35", R"({"cnpj":"12ABC34501DE35","tipo":"A3"})"},
        {"JOSE DE SOUZA:98765432100", R"({"cpf":"98765432100","tipo":"A1"})"},
        {"MARIA DA SILVA:12345678909", R"({"cpf":"12345678909","nascimento":"1980-05-17","tipo":"A3"})"},
        {"SEM DADOS", nullptr},
    };
    for (size_t i = 0; i < itens(r).size(); ++i) {
        const json::Valor& item = itens(r)[i];
        const auto& [nome, icp] = esperados[i];
        SCOPED_TRACE(nome);
        EXPECT_EQ(item.membro("nome")->texto, nome);
        std::vector<std::string> membros;
        // Member names in output order, to check placement: icp comes right after cadeia_b64, and
        // without icp cadeia_b64 is last.
        for (const auto& [m, _] : item.membros) membros.push_back(m);
        if (!icp) {
            EXPECT_EQ(item.membro("icp"), nullptr);
            EXPECT_EQ(membros.back(), "cadeia_b64");
            continue;
        }
        ASSERT_NE(item.membro("icp"), nullptr);
        // Comparing the written text checks order as well as content, inside icp and inside the
        // nested responsavel object.
        EXPECT_EQ(json::escrever(*item.membro("icp")), icp);
        ASSERT_GE(membros.size(), 2u);
        EXPECT_EQ(membros[membros.size() - 2], "cadeia_b64");
        EXPECT_EQ(membros.back(), "icp");
    }
}

TEST(ListagemIcp, FiltroPeloTitular) {
    auto l = loja();
    // The unfiltered listing is the reference; each filter below goes through processar inside a
    // full request, as a client sends it.
    const auto todos = host::listar(l);
    ASSERT_EQ(itens(todos).size(), 6u);
    std::vector<std::string> todosOsNomes;
    for (const auto& item : itens(todos)) todosOsNomes.push_back(item.membro("nome")->texto);
    // An entry of a filtered answer is the very same as in the whole listing.
    const auto igual = [&](const std::string& nome) {
        for (const auto& item : itens(todos))
            if (item.membro("nome")->texto == nome) return json::escrever(item);
        return std::string("<ausente>");
    };
    struct Caso {
        const char* dados;
        std::vector<std::string> nomes;
    };
    // Punctuation is ignored, the member name matches in any letter case, and a well-formed number
    // that no certificate carries gives an empty list, not an error. Maria's CPF selects only her
    // own certificate, not the company one naming her as responsible.
    const Caso casos[] = {
        {R"({"cpf":"12345678909"})", {"MARIA DA SILVA:12345678909"}},
        {R"({"cpf":"123.456.789-09"})", {"MARIA DA SILVA:12345678909"}},
        {R"({"CPF":"98765432100"})", {"JOSE DE SOUZA:98765432100"}},
        {R"({"cnpj":"11.222.333/0001-81"})", {"EMPRESA EXEMPLO LTDA:11222333000181"}},
        {R"({"cnpj":"12ABC34501DE35"})", {"EMPRESA NOVA LTDA:12ABC34501DE35"}},
        {R"({"Cnpj":"12.ABC.345/01DE-35"})", {"EMPRESA NOVA LTDA:12ABC34501DE35"}},
        {R"({"cpf":"529.982.247-25"})", {}},
        {R"({"cnpj":"12345678000195"})", {}},
        {R"({"cnpj":"AAAAAAAAAAAA45"})", {}},
        // No filter: the whole listing.
        {R"({})", todosOsNomes},
        {R"(null)", todosOsNomes},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.dados);
        const std::string pedido =
            std::string(R"({"acao":"listar","origem":"app://quillar-pdf-desktop","dados":)") + c.dados + "}";
        const auto r = host::processar(pedido, l, 0);
        // A failed answer stops the whole test, printing its error text.
        ASSERT_TRUE(r.ok) << r.erro;
        std::vector<std::string> nomes;
        for (const auto& item : itens(r)) {
            nomes.push_back(item.membro("nome")->texto);
            EXPECT_EQ(json::escrever(item), igual(nomes.back()));
        }
        EXPECT_EQ(nomes, c.nomes);
    }
}

TEST(ListagemIcp, FiltroMalFeito) {
    // Each malformed filter is refused as a request error, codigo 'pedido', with no data, and the
    // message names the rule broken: type, both members, CPF, CNPJ or an unknown member.
    const std::string tipo = "Filtro da listagem inválido: informe o CPF ou o CNPJ do titular, como texto.";
    const std::string cpf =
        "CPF inválido no filtro da listagem: informe os 11 dígitos, com ou sem pontuação.";
    const std::string cnpj =
        "CNPJ inválido no filtro da listagem: informe os 14 caracteres (letras maiúsculas ou dígitos, os "
        "dois últimos dígitos), com ou sem pontuação.";
    const std::string desconhecido = "Filtro da listagem inválido: o filtro aceita só \"cpf\" ou \"cnpj\".";
    // The CPF and CNPJ cases cover wrong check digits and lengths, spaces as separators, the empty
    // text, each number under the other's name, and a lower-case 'l' where a digit belongs. An
    // unknown name is reported as unknown even with a null value, while null under cpf or cnpj
    // gets the type message.
    const std::pair<const char*, std::string> casos[] = {
        {R"("12345678909")", tipo},
        {R"([])", tipo},
        {R"({"cpf":12345678909})", tipo},
        {R"({"cnpj":["11222333000181"]})", tipo},
        {R"({"cpf":"12345678909","cnpj":"11222333000181"})",
         "Filtro da listagem inválido: informe o CPF ou o CNPJ do titular, não os dois."},
        {R"({"cpf":"12345678908"})", cpf},
        {R"({"cpf":"1234567890"})", cpf},
        {R"({"cpf":"123 456 789 09"})", cpf},
        {R"({"cpf":""})", cpf},
        {R"({"cpf":"11222333000181"})", cpf},
        {R"({"cnpj":"12345678909"})", cnpj},
        {R"({"cnpj":"11222333000182"})", cnpj},
        {R"({"cnpj":"11.222.333/0001-8l"})", cnpj},
        // The alphanumeric form: a wrong check digit, a lower-case letter, a letter among the
        // check digits, one repeated character.
        {R"({"cnpj":"12ABC34501DE36"})", cnpj},
        {R"({"cnpj":"12abc34501de35"})", cnpj},
        {R"({"cnpj":"12.abc.345/01DE-35"})", cnpj},
        {R"({"cnpj":"12ABC34501DEA5"})", cnpj},
        {R"({"cnpj":"AAAAAAAAAAAAAA"})", cnpj},
        {R"({"cpf":"1234567890A"})", cpf},
        // A filter never widens the answer: null, a misspelt or unknown member is refused.
        {R"({"cpf":null})", tipo},
        {R"({"cnpj":null})", tipo},
        {R"({"cnpj":"11222333000181","cpf":null})", tipo},
        {R"({"cfp":"12345678909"})", desconhecido},
        {R"({"cpf":"12345678909","nome":"MARIA"})", desconhecido},
        {R"({"cnpj ":"11222333000181"})", desconhecido},
        {R"({"":null})", desconhecido},
    };
    auto l = loja();
    for (const auto& [dados, mensagem] : casos) {
        SCOPED_TRACE(dados);
        const std::string pedido =
            std::string(R"({"acao":"listar","origem":"app://quillar-pdf-desktop","dados":)") + dados + "}";
        const auto r = host::processar(pedido, l, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.codigo, "pedido");
        EXPECT_EQ(r.erro, mensagem);
        // A refused filter returns no partial list.
        EXPECT_FALSE(r.dados);
    }
}

}  // namespace
