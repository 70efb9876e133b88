// ICP-Brasil holder data read from the subject alternative name, and the kind from the certificate
// policies: each layout, the ways issued certificates vary, and the ways the data can be wrong.
// Portable: the Windows test binary runs it too.
#include "x509/icp_brasil.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/der_montagem.hpp"
#include "x509/certificate.hpp"

namespace {

using namespace montagem;
using x509::IcpBrasilStatus;

// The DigitosVerificadores table expects cpfValid to accept this CPF and to refuse 12345678908 and
// 12345678919, where one check digit has been changed.
constexpr const char* kCpf = "12345678909";
constexpr const char* kOutroCpf = "98765432100";
constexpr const char* kCnpj = "11222333000181";

// The person layout: birth date, CPF, NIS, RG and the RG's issuer with its state.
std::string pessoa(std::string nascimento, std::string cpf, std::string orgao = "SSPSP") {
    // Birth date (8) + CPF (11) + NIS (11) + RG (15) gives 45 characters before the issuer. The
    // default "SSPSP" makes 50. The cases below accept from 45 (empty issuer) to 55 (a
    // 10-character issuer) and refuse 44 and 56 as wrongLength.
    return nascimento + cpf + "12345678901" + "000001234567890" + orgao;
}
// Tag 0x04 is the DER OCTET STRING, the form most cases use for the otherName value.
Bytes octetos(const std::string& s) { return str(0x04, s); }
// Builds a BMPString (tag 0x1E) as UCS-2 big-endian. Each input byte becomes one 16-bit unit with
// a zero high byte, so the 50-character person layout takes 100 bytes. The reader still accepts
// it, so the length rule is not counted in bytes.
Bytes bmp(const std::string& ascii) {
    Bytes b;
    for (char c : ascii) b.insert(b.end(), {0, static_cast<uint8_t>(c)});
    return tlv(0x1E, b);
}
Bytes pessoaFisica(const Bytes& valor) { return otherName("2.16.76.1.3.1", valor); }
Bytes responsavel(const Bytes& valor) { return otherName("2.16.76.1.3.4", valor); }
Bytes nomeResponsavel(const Bytes& valor) { return otherName("2.16.76.1.3.2", valor); }
Bytes cnpj(const Bytes& valor) { return otherName("2.16.76.1.3.3", valor); }

// The bytes in a heap block of exactly their size, so that AddressSanitizer sees any read past them.
x509::IcpBrasil lerExato(const Bytes& san) {
    // make_unique<uint8_t[]>(0) still yields a usable pointer, so the empty input in
    // CadaTruncamentoERecusado goes through the same path.
    auto bloco = std::make_unique<uint8_t[]>(san.size());
    std::copy(san.begin(), san.end(), bloco.get());
    // A vector's capacity can exceed its size, so passing its own data would let an overrun land
    // in spare heap that AddressSanitizer does not flag.
    return x509::readHolderData(std::span<const uint8_t>(bloco.get(), san.size()));
}

// Checks cpfValid and cnpjValid as plain string checks. The cases cover a wrong check digit, one
// repeated character, a wrong length, a stray non-digit and punctuation. Each of these is refused.
TEST(IcpBrasil, DigitosVerificadores) {
    const std::pair<const char*, bool> cpfs[] = {
        {kCpf, true},           {kOutroCpf, true},         {"12345678908", false},
        {"12345678919", false}, {"11111111111", false},  // one repeated digit checks, yet is no CPF
        {"00000000000", false}, {"1234567890", false},     {"123456789090", false},
        {"1234567890a", false}, {"123.456.789-09", false},  // punctuation is the caller's to remove
    };
    // `<< numero` names the failing input, since the loop gives no other label.
    for (const auto& [numero, valido] : cpfs) EXPECT_EQ(x509::cpfValid(numero), valido) << numero;
    // Every entry is 14 characters long except the ones testing length. Letters count only in the
    // first 12 positions and only in upper case ("DEA5", "DE3A" and "12abc…" are refused). "Ç"
    // takes two bytes in UTF-8, so it also breaks the length. As an example, 'A' counts as 17, so
    // with the usual CNPJ weights "AAAAAAAAAAAA" gets the check digits 4 and 5. Fourteen equal
    // characters are refused, even though they check.
    const std::pair<const char*, bool> cnpjs[] = {
        {kCnpj, true},
        {"12345678000195", true},
        {"11222333000182", false},
        {"11222333000191", false},
        {"22222222222222", false},
        {"1122233300018", false},
        {"112223330001810", false},
        {"11222333000l81", false},
        // Alphanumeric, issued since July 2026: each character counts as its code minus 48.
        {"12ABC34501DE35", true},
        {"Q1W2E3R4T5Y609", true},
        {"AAAAAAAAAAAA45", true},
        {"12ABC34501DE36", false},
        {"12ABC34501DE53", false},
        {"12abc34501de35", false},
        {"12ABC34501DEA5", false},
        {"12ABC34501DE3A", false},
        {"12.ABC.345/01DE-35", false},
        {"12ABÇ34501DE35", false},
        {"AAAAAAAAAAAAAA", false},
        {"00000000000000", false},
    };
    for (const auto& [numero, valido] : cnpjs) EXPECT_EQ(x509::cnpjValid(numero), valido) << numero;
}

// Every string defaults to empty, so a case that lists only the first fields requires all the rest
// to come back empty. That is how the refusals prove that nothing of the holder is kept.
struct Esperado {
    IcpBrasilStatus status;
    std::string cpf, nascimento, cnpj, nome, cpfResponsavel, nascimentoResponsavel;
};

void confere(const x509::IcpBrasil& lido, const Esperado& e) {
    // The status is printed as text together with the reason, so a wrong status shows why the
    // reader chose it.
    EXPECT_EQ(lido.status, e.status) << x509::statusText(lido.status) << " " << lido.reason;
    EXPECT_EQ(lido.cpf, e.cpf);
    EXPECT_EQ(lido.birthDate, e.nascimento);
    EXPECT_EQ(lido.cnpj, e.cnpj);
    EXPECT_EQ(lido.responsibleName, e.nome);
    EXPECT_EQ(lido.responsibleCpf, e.cpfResponsavel);
    EXPECT_EQ(lido.responsibleBirthDate, e.nascimentoResponsavel);
    // A refusal always says why; anything else never does.
    const bool recusado = e.status != IcpBrasilStatus::valid && e.status != IcpBrasilStatus::empty &&
                          e.status != IcpBrasilStatus::none;
    // valid, empty and none carry no reason. Every other status must carry one.
    EXPECT_EQ(lido.reason.empty(), !recusado) << lido.reason;
}

TEST(IcpBrasil, LeiautesDePessoaEEmpresa) {
    // The layout's DDMMYYYY "17051980" comes back as ISO "1980-05-17". The CNPJ and responsible
    // fields stay empty.
    const Esperado maria{IcpBrasilStatus::valid, kCpf, "1980-05-17"};
    struct Caso {
        const char* nome;
        Bytes san;
        Esperado esperado;
    };
    // The bytes are kept raw, so "JOS\xC9" is four bytes with 0xC9 last. The reader returns it as
    // UTF-8 "JOSÉ", which shows that a non-UTF-8 OCTET STRING name is taken as Latin-1.
    const auto latin1 = [](std::string s) { return Bytes(s.begin(), s.end()); };
    // The same person data is read from OCTET, Printable (0x13), UTF8 (0x0C), IA5 (0x16) and BMP
    // (0x1E) strings. A zeroed date or CPF leaves just that field empty and the status stays
    // valid. All zeros gives empty, and no holder otherName gives none. One bad entry refuses the
    // whole name: in "CNPJ com dígito errado" the correct person entry beside it is dropped too.
    // "comprimento além do fim" declares 5 content bytes where only 3 follow.
    const Caso casos[] = {
        {"pessoa, OCTET STRING", seq({pessoaFisica(octetos(pessoa("17051980", kCpf)))}), maria},
        {"pessoa, PrintableString", seq({pessoaFisica(str(0x13, pessoa("17051980", kCpf)))}), maria},
        {"pessoa, UTF8String", seq({pessoaFisica(str(0x0C, pessoa("17051980", kCpf)))}), maria},
        {"pessoa, IA5String", seq({pessoaFisica(str(0x16, pessoa("17051980", kCpf)))}), maria},
        {"pessoa, BMPString", seq({pessoaFisica(bmp(pessoa("17051980", kCpf)))}), maria},
        {"órgão expedidor completo (10)",
         seq({pessoaFisica(octetos(pessoa("17051980", kCpf, "SSPDFSP-DF")))}), maria},
        {"órgão expedidor curto", seq({pessoaFisica(octetos(pessoa("17051980", kCpf, "SSP")))}), maria},
        {"sem órgão expedidor", seq({pessoaFisica(octetos(pessoa("17051980", kCpf, "")))}), maria},
        {"órgão expedidor em Latin-1", seq({pessoaFisica(octetos(pessoa("17051980", kCpf, "SEJUS\xC9")))}),
         maria},
        {"entre e-mail e outro otherName",
         seq({email("maria@example.com"), otherName("1.3.6.1.4.1.311.20.2.3", str(0x0C, "maria@example.com")),
              pessoaFisica(octetos(pessoa("17051980", kCpf))),
              otherName("2.16.76.1.3.6", octetos("000000000000"))}),
         maria},
        {"data zerada",
         seq({pessoaFisica(octetos(pessoa("00000000", kCpf)))}),
         {IcpBrasilStatus::valid, kCpf}},
        {"CPF zerado",
         seq({pessoaFisica(octetos(pessoa("17051980", "00000000000")))}),
         {IcpBrasilStatus::valid, "", "1980-05-17"}},
        {"29 de fevereiro de ano bissexto",
         seq({pessoaFisica(octetos(pessoa("29022000", kCpf)))}),
         {IcpBrasilStatus::valid, kCpf, "2000-02-29"}},
        {"tudo zerado", seq({pessoaFisica(octetos(std::string(55, '0')))}), {IcpBrasilStatus::empty}},
        {"sem dados do titular", seq({email("maria@example.com")}), {IcpBrasilStatus::none}},
        {"nome alternativo vazio", seq({}), {IcpBrasilStatus::none}},
        {"empresa",
         seq({nomeResponsavel(octetos("JOAO DA SILVA")), cnpj(octetos(kCnpj)),
              responsavel(octetos(pessoa("02031970", kOutroCpf))), otherName("2.16.76.1.3.7", octetos("0")),
              otherName("2.16.76.1.3.8", str(0x0C, "EMPRESA EXEMPLO LTDA"))}),
         {IcpBrasilStatus::valid, "", "", kCnpj, "JOAO DA SILVA", kOutroCpf, "1970-03-02"}},
        {"empresa, nome em UTF8String com espaços à volta e acento",
         seq({nomeResponsavel(str(0x0C, "  JOSÉ DA SILVA ")), cnpj(str(0x13, kCnpj))}),
         {IcpBrasilStatus::valid, "", "", kCnpj, "JOSÉ DA SILVA"}},
        {"empresa, nome em Latin-1",
         seq({nomeResponsavel(tlv(0x04, latin1("JOS\xC9"))), cnpj(octetos(kCnpj))}),
         {IcpBrasilStatus::valid, "", "", kCnpj, "JOSÉ"}},
        {"empresa, responsável zerado",
         seq({cnpj(octetos(kCnpj)), responsavel(octetos(std::string(45, '0'))),
              nomeResponsavel(octetos("0000"))}),
         {IcpBrasilStatus::valid, "", "", kCnpj}},
        {"empresa, CNPJ zerado",
         seq({cnpj(octetos(std::string(14, '0'))), nomeResponsavel(octetos("ANA"))}),
         {IcpBrasilStatus::valid, "", "", "", "ANA"}},
        // Refused: nothing of the holder is kept.
        {"CPF com dígito errado",
         seq({pessoaFisica(octetos(pessoa("17051980", "12345678908")))}),
         {IcpBrasilStatus::badCpf}},
        {"CPF com letra",
         seq({pessoaFisica(octetos(pessoa("17051980", "1234567890X")))}),
         {IcpBrasilStatus::badCpf}},
        {"CPF de um dígito repetido",
         seq({pessoaFisica(octetos(pessoa("17051980", "11111111111")))}),
         {IcpBrasilStatus::badCpf}},
        {"CPF do responsável errado",
         seq({cnpj(octetos(kCnpj)), responsavel(octetos(pessoa("02031970", "98765432101")))}),
         {IcpBrasilStatus::badCpf}},
        {"empresa, CNPJ alfanumérico",
         seq({cnpj(str(0x13, "12ABC34501DE35")), nomeResponsavel(octetos("ANA"))}),
         {IcpBrasilStatus::valid, "", "", "12ABC34501DE35", "ANA"}},
        {"CNPJ alfanumérico com letra minúscula",
         seq({cnpj(octetos("12abc34501de35"))}),
         {IcpBrasilStatus::badCnpj}},
        {"CNPJ alfanumérico com dígito errado",
         seq({cnpj(octetos("12ABC34501DE36"))}),
         {IcpBrasilStatus::badCnpj}},
        {"CNPJ com letra acentuada", seq({cnpj(str(0x0C, "12ABÇ34501DE35"))}), {IcpBrasilStatus::badCnpj}},
        {"CNPJ com dígito errado",
         seq({pessoaFisica(octetos(pessoa("17051980", kCpf))), cnpj(octetos("11222333000182"))}),
         {IcpBrasilStatus::badCnpj}},
        {"data impossível",
         seq({pessoaFisica(octetos(pessoa("31022000", kCpf)))}),
         {IcpBrasilStatus::badDate}},
        {"29 de fevereiro de 1900",
         seq({pessoaFisica(octetos(pessoa("29021900", kCpf)))}),
         {IcpBrasilStatus::badDate}},
        {"data com letras",
         seq({pessoaFisica(octetos(pessoa("17O51980", kCpf)))}),
         {IcpBrasilStatus::badDate}},
        {"mês 13", seq({pessoaFisica(octetos(pessoa("17131980", kCpf)))}), {IcpBrasilStatus::badDate}},
        {"pessoa truncada (44)",
         seq({pessoaFisica(octetos(pessoa("17051980", kCpf, "").substr(0, 44)))}),
         {IcpBrasilStatus::wrongLength}},
        {"pessoa só com data e CPF",
         seq({pessoaFisica(octetos(std::string("17051980") + kCpf))}),
         {IcpBrasilStatus::wrongLength}},
        {"pessoa longa demais (56)",
         seq({pessoaFisica(octetos(pessoa("17051980", kCpf, "SSPDFSP-DFX")))}),
         {IcpBrasilStatus::wrongLength}},
        {"CNPJ curto", seq({cnpj(octetos("1122233300018"))}), {IcpBrasilStatus::wrongLength}},
        {"CNPJ longo", seq({cnpj(octetos("112223330001810"))}), {IcpBrasilStatus::wrongLength}},
        {"valor INTEGER", seq({pessoaFisica(tlv(0x02, {0x01}))}), {IcpBrasilStatus::wrongType}},
        {"valor SEQUENCE", seq({cnpj(seq({octetos(kCnpj)}))}), {IcpBrasilStatus::wrongType}},
        {"valor BOOLEAN", seq({nomeResponsavel(tlv(0x01, {0xFF}))}), {IcpBrasilStatus::wrongType}},
        {"pessoa repetida",
         seq({pessoaFisica(octetos(pessoa("17051980", kCpf))),
              pessoaFisica(octetos(pessoa("17051980", kOutroCpf)))}),
         {IcpBrasilStatus::repeated}},
        {"valor sem o [0] explícito",
         seq({tlv(0xA0, cat({oid("2.16.76.1.3.1"), octetos(pessoa("17051980", kCpf))}))}),
         {IcpBrasilStatus::malformed}},
        {"dois valores no [0]",
         seq({tlv(0xA0, cat({oid("2.16.76.1.3.3"), tlv(0xA0, cat({octetos(kCnpj), octetos(kCnpj)}))}))}),
         {IcpBrasilStatus::malformed}},
        {"otherName sem tipo", seq({tlv(0xA0, tlv(0xA0, octetos(kCnpj)))}), {IcpBrasilStatus::malformed}},
        {"sobra depois da lista",
         cat({seq({cnpj(octetos(kCnpj))}), Bytes{0x00}}),
         {IcpBrasilStatus::malformed}},
        {"não é uma lista", octetos(kCnpj), {IcpBrasilStatus::malformed}},
        {"comprimento além do fim", Bytes{0x30, 0x05, 0xA0, 0x10, 0x06}, {IcpBrasilStatus::malformed}},
    };
    for (const auto& c : casos) {
        // Names the case, because one table runs under a single TEST and the failures would look
        // alike.
        SCOPED_TRACE(c.nome);
        confere(lerExato(c.san), c.esperado);
    }
}

// Every proper prefix of a company's holder data is refused as malformed, and nothing is read past
// its end.
TEST(IcpBrasil, CadaTruncamentoERecusado) {
    // The e-mail entry comes first, so truncations also cut through an entry the reader must skip
    // before reaching holder data.
    const Bytes san = seq({email("a@b.com"), nomeResponsavel(octetos("JOAO DA SILVA")), cnpj(octetos(kCnpj)),
                           responsavel(octetos(pessoa("02031970", kOutroCpf)))});
    // Checking the whole list first means every failure in the loop comes from truncation alone.
    ASSERT_EQ(lerExato(san).status, IcpBrasilStatus::valid);
    // n starts at 0, so the empty input must be malformed too. This differs from seq({}), whose
    // empty SEQUENCE is read as none.
    for (size_t n = 0; n < san.size(); ++n) {
        const auto lido = lerExato(Bytes(san.begin(), san.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_EQ(lido.status, IcpBrasilStatus::malformed) << n;
        // Entries fully read before the cut must not survive either.
        EXPECT_TRUE(lido.cnpj.empty() && lido.responsibleCpf.empty()) << n;
    }
}

// readPolicyKind maps 2.16.76.1.2.1–.4 to A1–A4 and 2.16.76.1.2.101 and .104 to S1 and S4. Deeper
// OIDs under those arcs still count, and anyPolicy or a repeat of the same kind is ignored. An
// unknown arc, the bare family OID, two different kinds or a malformed list gives "".
TEST(IcpBrasil, TipoPelaPolitica) {
    struct Caso {
        Bytes politicas;
        const char* tipo;
    };
    const Caso casos[] = {
        {policyList({"2.16.76.1.2.1.5"}), "A1"},
        {policyList({"2.16.76.1.2.2.1"}), "A2"},
        {policyList({"2.16.76.1.2.3.13"}), "A3"},
        {policyList({"2.16.76.1.2.4.1"}), "A4"},
        {policyList({"2.16.76.1.2.101.2"}), "S1"},
        {policyList({"2.16.76.1.2.104.1"}), "S4"},
        {policyList({"2.16.76.1.2.3.13.1"}), "A3"},
        {policyList({"2.5.29.32.0", "2.16.76.1.2.3.4"}), "A3"},  // anyPolicy beside it
        {policyList({"2.16.76.1.2.3.4", "2.16.76.1.2.3.9"}), "A3"},
        {policyList({"2.16.76.1.2.1.4", "2.16.76.1.2.3.4"}), ""},  // two kinds: none is said
        {policyList({"2.16.76.1.2.3"}), ""},                       // the family, not a policy
        {policyList({"2.16.76.1.2.5.1"}), ""},
        {policyList({"2.16.76.1.2.105.1"}), ""},
        {policyList({"2.16.76.1.2.31.1"}), ""},
        {policyList({"2.16.76.1.3.1.1"}), ""},
        {policyList({"1.3.6.1.4.1.99999.1"}), ""},
        {policyList({}), ""},
        {seq({seq({oid("2.16.76.1.2.1.1"), seq({seq({oid("1.3.6.1.5.5.7.2.1"), str(0x16, "http://x")})})})}),
         "A1"},
        {seq({seq({tlv(0x02, {0x01})})}), ""},
        {cat({policyList({"2.16.76.1.2.1.1"}), Bytes{0x00}}), ""},
        {Bytes{0x30, 0x03, 0x30, 0x05}, ""},
    };
    // Uses the same exact-size heap copy as lerExato, so an overrun in the policy reader also
    // reaches AddressSanitizer.
    for (const auto& c : casos) {
        auto bloco = std::make_unique<uint8_t[]>(c.politicas.size());
        std::copy(c.politicas.begin(), c.politicas.end(), bloco.get());
        EXPECT_EQ(x509::readPolicyKind(std::span<const uint8_t>(bloco.get(), c.politicas.size())), c.tipo)
            << c.tipo;
    }
}

// In the certificate record: read with the other extensions, in either order; a broken holder entry
// or alternative name leaves the certificate readable, with the reason kept.
TEST(IcpBrasil, NoRegistroDoCertificado) {
    const Bytes sanMaria = subjectAltName({pessoaFisica(octetos(pessoa("17051980", kCpf)))});
    // The extensions are tried in both orders, so neither reading depends on the certificate
    // policies coming before the alternative name, or after it.
    for (const bool politicaAntes : {true, false}) {
        SCOPED_TRACE(politicaAntes);
        const Bytes der = politicaAntes ? certificado("MARIA", {policies({"2.16.76.1.2.3.1"}), sanMaria})
                                        : certificado("MARIA", {sanMaria, policies({"2.16.76.1.2.3.1"})});
        auto c = x509::parseCertificate(der);
        ASSERT_TRUE(c) << qa::errorText(c.error());
        // Policy 2.16.76.1.2.3.1 gives A3 beside the person data read from the alternative name.
        confere((*c)->icpBrasil, {IcpBrasilStatus::valid, kCpf, "1980-05-17"});
        EXPECT_EQ((*c)->icpBrasil.kind, "A3");
    }

    // This certificate has no alternative name, which gives none. The kind is still read, because
    // the holder data and the policy kind are found independently.
    auto semDados = x509::parseCertificate(certificado("ANA", {policies({"2.16.76.1.2.1.1"})}));
    ASSERT_TRUE(semDados);
    EXPECT_EQ((*semDados)->icpBrasil.status, IcpBrasilStatus::none);
    EXPECT_EQ((*semDados)->icpBrasil.kind, "A1");

    // The first entry is a CPF with a wrong check digit. The second is an extension value that is
    // an OCTET STRING, not a SEQUENCE. The third is a SEQUENCE that declares 4 content bytes but
    // holds 3. The certificate around each one stays well-formed.
    const std::pair<Bytes, IcpBrasilStatus> quebrados[] = {
        {subjectAltName({pessoaFisica(octetos(pessoa("17051980", "12345678900")))}), IcpBrasilStatus::badCpf},
        {ext("2.5.29.17", octetos("nada")), IcpBrasilStatus::malformed},
        {ext("2.5.29.17", Bytes{0x30, 0x04, 0xA0, 0x02, 0x06}), IcpBrasilStatus::malformed},
    };
    for (const auto& [san, status] : quebrados) {
        auto c = x509::parseCertificate(certificado("BETO", {san}));
        ASSERT_TRUE(c) << qa::errorText(c.error());
        // The subject is still read, which shows that a broken holder entry does not stop the rest
        // of the parse.
        EXPECT_EQ((*c)->subject.commonName(), "BETO");
        EXPECT_EQ((*c)->icpBrasil.status, status);
        EXPECT_FALSE((*c)->icpBrasil.reason.empty());
        EXPECT_TRUE((*c)->icpBrasil.cpf.empty());
    }
    // Two alternative names are still two copies of one extension: the certificate is refused.
    EXPECT_FALSE(x509::parseCertificate(certificado("DUAS", {sanMaria, sanMaria})));
}

}  // namespace
