#include "host/atualizar.hpp"

#include <charconv>
#include <ctime>
#include <limits>
#include <vector>

#include "host/acoes.hpp"
#include "host/datas.hpp"
#include "host/https.hpp"
#include "host/iniciar_instalador.hpp"
#include "host/registro_versao.hpp"
#include "host/versoes_assinadas.hpp"
#include "json/json.hpp"
#include "x509/crypto.hpp"

namespace host {

Baixador baixar = baixarHttps;
Iniciador iniciarInstalador = iniciarInstaladorSilencioso;
Conferidor conferirInstalador = conferirEditorDoInstalador;
LeitorVersaoVista lerVersaoVista = lerMaiorVersaoVista;
GravadorVersaoVista gravarVersaoVista = gravarMaiorVersaoVista;

namespace {

constexpr std::string_view kSemConexao =
    "Não foi possível verificar a versão nova agora. Confira a internet.";
constexpr std::string_view kTituloPergunta = "Atualizar o Quillar Assinador";

// A version part read as a decimal integer with an optional sign: 0 when it is not such an integer
// (empty, letters, spaces, a suffix after the digits), the nearest bound when it does not fit.
int64_t numeroDaParte(std::string_view p) {
    size_t i = 0;
    const bool negativo = !p.empty() && p[0] == '-';
    if (!p.empty() && (p[0] == '+' || p[0] == '-')) i = 1;
    if (i == p.size()) return 0;
    for (size_t j = i; j < p.size(); ++j) {
        if (p[j] < '0' || p[j] > '9') return 0;
    }
    // The magnitude, saturated just past the largest value either sign can take.
    constexpr uint64_t kTeto = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t m = 0;
    for (; i < p.size(); ++i) {
        const auto d = static_cast<uint64_t>(p[i] - '0');
        m = m > (kTeto - d) / 10 ? kTeto : m * 10 + d;
    }
    if (negativo) {
        return m >= kTeto ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(m);
    }
    return m >= kTeto ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(m);
}

std::vector<std::string_view> partes(std::string_view v) {
    std::vector<std::string_view> r;
    size_t inicio = 0;
    while (true) {
        const size_t ponto = v.find('.', inicio);
        if (ponto == std::string_view::npos) {
            r.push_back(v.substr(inicio));
            return r;
        }
        r.push_back(v.substr(inicio, ponto - inicio));
        inicio = ponto + 1;
    }
}

// " (cerca de 1.4 MB)", or empty when the size is not known.
std::string textoTamanho(int64_t tamanho) {
    if (tamanho <= 0) return {};
    const double mb = static_cast<double>(tamanho) * 9.5367431640625e-7;  // ÷ 1,048,576
    char buf[64];
    const auto [fim, erro] = std::to_chars(buf, buf + sizeof buf, mb, std::chars_format::fixed, 1);
    if (erro != std::errc()) return {};
    return " (cerca de " + std::string(buf, fim) + " MB)";
}

std::string textoPergunta(std::string_view nova, std::string_view tamanho) {
    std::string t = "Há uma versão nova do Quillar Assinador: ";
    t.append(nova).append(". A sua é a ").append(kVersao).append(".\n\nBaixar").append(tamanho);
    t.append(" do ").append(kSite);
    t.append(" e instalar agora? Leva poucos segundos e seus certificados não mudam.");
    return t;
}

// Hex digests compared without regard to letter case; anything that is not the same 64 hex digits
// differs.
bool mesmoResumo(std::string_view calculado, std::string_view publicado) {
    if (calculado.size() != publicado.size()) return false;
    for (size_t i = 0; i < calculado.size(); ++i) {
        char c = publicado[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (c != calculado[i]) return false;
    }
    return true;
}

// The installer's version record against the published version: the same three numbers and a
// fourth of 0.
bool mesmaVersao(const qa::Result<std::array<uint16_t, 4>>& registro, std::string_view publicada) {
    const auto numeros = versaoEstrita(publicada);
    if (!registro || !numeros) return false;
    const auto& r = *registro;
    return r[0] == (*numeros)[0] && r[1] == (*numeros)[1] && r[2] == (*numeros)[2] && r[3] == 0;
}

Resultado falhaDownload(std::string mensagem) { return falha(std::move(mensagem), "download"); }

// The "sem_conexao" answer: the Portuguese detail of a file that verified but may not be used, the
// usual words for everything else (an unreadable file, a signature that does not verify).
Resultado falhaSemConexao(const qa::Error& e) {
    if (const auto* d = qa::findInChain<ErroDeVersoes>(e)) return falha(d->text(), "sem_conexao");
    return falha(std::string(kSemConexao), "sem_conexao");
}

qa::Error erroDeVersoes(std::string detalhe) {
    return std::make_shared<ErroDeVersoes>("Não foi possível verificar a versão nova agora: " + detalhe);
}

}  // namespace

bool versaoMaior(std::string_view a, std::string_view b) {
    const auto pa = partes(a);
    const auto pb = partes(b);
    for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
        const int64_t x = i < pa.size() ? numeroDaParte(pa[i]) : 0;
        const int64_t y = i < pb.size() ? numeroDaParte(pb[i]) : 0;
        if (x != y) return x > y;
    }
    return false;
}

qa::Result<infoVersao> lerVersaoPublicada() { return lerVersaoPublicada(std::time(nullptr)); }

qa::Result<infoVersao> lerVersaoPublicada(int64_t agora) {
    auto corpo = baixar(kEnderecoVersoes, kLimiteVersoes);
    if (!corpo) return qa::fail(corpo.error());
    // Nothing of the file is read before its signature is checked.
    auto arquivoAssinatura = baixar(kEnderecoAssinatura, kLimiteAssinaturaVersoes);
    if (!arquivoAssinatura) {
        return qa::fail(qa::wrapError("assinatura do arquivo de versões ausente", arquivoAssinatura.error()));
    }
    const auto assinatura = lerArquivoAssinatura(*arquivoAssinatura);
    if (!assinatura) return qa::fail(qa::plainError("assinatura do arquivo de versões malformada"));
    if (!assinadoPeloEditor(*corpo, *assinatura)) {
        return qa::fail(qa::plainError("assinatura do arquivo de versões não confere com a chave do editor"));
    }
    auto info = lerArquivoVersoes(*corpo);
    if (!info) return info;
    // A signed file stays signed for ever: without an expiry, an old one could be served again with
    // its old installer and hold the user on that release.
    if (!info->Expira) {
        return qa::fail(erroDeVersoes("o arquivo de versões publicado no site não tem data de validade."));
    }
    if (agora > *info->Expira) {
        return qa::fail(erroDeVersoes("o arquivo de versões publicado no site venceu em " +
                                      dataHoraUTC(*info->Expira) + "."));
    }
    // Nor may an older file, still within its validity, take back a newer release already offered.
    // A record that cannot be read or holds no version counts as none.
    const auto vista = lerVersaoVista();
    if (vista && versaoEstrita(*vista)) {
        if (versaoMaior(*vista, info->Versao)) {
            return qa::fail(erroDeVersoes("o site oferece a versão " + info->Versao + ", mais antiga que a " +
                                          *vista + " já oferecida a este computador."));
        }
        if (!versaoMaior(info->Versao, *vista)) return info;
    }
    // Failing to record is no reason to refuse a good file: the next one is checked the same way.
    (void)gravarVersaoVista(info->Versao);
    return info;
}

qa::Result<infoVersao> lerArquivoVersoes(std::span<const uint8_t> arquivo) {
    const std::string_view texto(reinterpret_cast<const char*>(arquivo.data()), arquivo.size());
    infoVersao v;
    std::optional<std::string> expira;
    const bool ok = json::decodificar(texto, {
                                                 {"versao", json::texto(v.Versao)},
                                                 {"url", json::texto(v.URL)},
                                                 {"sha256", json::texto(v.SHA256)},
                                                 {"tamanho", json::inteiro(v.Tamanho)},
                                                 {"expira",
                                                  [&expira](const json::Valor& e) {
                                                      if (e.tipo != json::Valor::Tipo::texto) return false;
                                                      expira = e.texto;
                                                      return true;
                                                  }},
                                             });
    if (!ok) return qa::fail(qa::plainError("arquivo de versões inválido"));
    if (expira) {
        v.Expira = lerDataHoraUTC(*expira);
        if (!v.Expira) return qa::fail(qa::plainError("arquivo de versões inválido"));
    }
    // Checked in this order; the digest's form is left to the comparison after the download.
    if (v.Versao.empty() || !v.URL.starts_with(kPrefixoInstalador) || v.SHA256.size() != 64) {
        return qa::fail(qa::plainError("arquivo de versões incompleto"));
    }
    // The version is shown in the question and compared with the installer's own: three numbers,
    // nothing else.
    if (!versaoEstrita(v.Versao)) return qa::fail(qa::plainError("arquivo de versões inválido"));
    return v;
}

Resultado verificarNoSite() {
    auto info = lerVersaoPublicada();
    if (!info) return falhaSemConexao(info.error());
    const std::string nova = versaoMaior(info->Versao, kVersao) ? info->Versao : std::string();
    json::Valor d = json::Valor::objeto();
    d.com("versao", json::Valor::deTexto(std::string(kVersao)));
    d.com("nova", json::Valor::deTexto(nova));
    d.com("tamanho", json::Valor::deInteiro(info->Tamanho));
    return sucesso(std::move(d));
}

Resultado atualizarPeloSite(Loja& loja, uint64_t janela) {
    auto info = lerVersaoPublicada();
    if (!info) return falhaSemConexao(info.error());

    if (!versaoMaior(info->Versao, kVersao)) {
        json::Valor d = json::Valor::objeto();
        d.com("versao", json::Valor::deTexto(std::string(kVersao)));
        d.com("atualizado", json::Valor::deBooleano(true));
        return sucesso(std::move(d));
    }

    const std::string pergunta = textoPergunta(info->Versao, textoTamanho(info->Tamanho));
    if (!loja.Confirmar(janela, std::string(kTituloPergunta), pergunta)) {
        return falha("Atualização cancelada.", "recusado");
    }

    auto bytes = baixar(info->URL, kLimiteInstalador);
    // The size is checked again in case a replaced fetch does not keep to the limit.
    if (!bytes || std::ssize(*bytes) > kLimiteInstalador) {
        return falhaDownload("Não foi possível baixar a versão nova. Tente de novo mais tarde.");
    }
    // Nothing that fails this comparison is ever written to disk or started.
    if (!mesmoResumo(crypto::hexLower(crypto::sha256(*bytes)), info->SHA256)) {
        return falhaDownload("O arquivo baixado não confere com o publicado no site. Nada foi instalado.");
    }

    // The installer must say the published version itself: an older installer served under a new
    // number is refused even with a matching digest.
    if (!mesmaVersao(lerRegistroVersao(*bytes), info->Versao)) {
        return falhaDownload("O instalador baixado não é da versão publicada no site. Nada foi instalado.");
    }

    auto pasta = criarPastaPrivada(kPrefixoPastaInstalador);
    if (!pasta) return falhaDownload("Não foi possível gravar o instalador: " + qa::errorText(pasta.error()));
    auto caminho = gravarArquivoNovo(*pasta, kNomeInstalador, *bytes);
    if (!caminho) {
        return falhaDownload("Não foi possível gravar o instalador: " + qa::errorText(caminho.error()));
    }
    if (conferirInstalador(*caminho, *bytes)) {
        return falhaDownload(
            "O instalador baixado não tem a assinatura digital do Quillar PDF. Nada foi instalado.");
    }
    if (qa::Error e = iniciarInstalador(*caminho, *bytes)) {
        return falhaDownload("Não foi possível abrir o instalador: " + qa::errorText(e));
    }

    json::Valor d = json::Valor::objeto();
    d.com("versao", json::Valor::deTexto(info->Versao));
    d.com("instalando", json::Valor::deBooleano(true));
    return sucesso(std::move(d));
}

}  // namespace host
