#include "host/pergunta.hpp"

namespace host {

std::string Pergunta::Texto() const {
    std::string t = Instrucao;
    for (const std::string* parte : {&Conteudo, &Destaque, &Rodape}) {
        if (!parte->empty()) {
            t += "\n\n";
            t += *parte;
        }
    }
    return t;
}

std::string nomeIsolado(std::string_view nome) { return "\u200E\u202A" + std::string(nome) + "\u202C\u200E"; }

std::string textoNaTela(std::string_view texto) {
    constexpr std::string_view kLrm = "\u200E";
    if (texto.empty()) return {};
    std::string t;
    t.reserve(texto.size() + 16);
    size_t ini = 0;
    for (;;) {
        const size_t fim = texto.find('\n', ini);
        t += kLrm;
        t += texto.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
        t += kLrm;
        if (fim == std::string_view::npos) return t;
        t += '\n';
        ini = fim + 1;
    }
}

bool perguntar(Loja& loja, uint64_t janela, const Pergunta& p) {
    if (auto* rico = dynamic_cast<ConfirmadorRico*>(&loja)) return rico->ConfirmarPergunta(janela, p);
    return loja.Confirmar(janela, p.Titulo, p.Texto());
}

}  // namespace host
