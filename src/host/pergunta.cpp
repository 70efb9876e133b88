/*
 * Renders a Pergunta as plain text, sets outside names apart with directional marks, and puts the
 * question to the user through the Loja.
 */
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

bool perguntar(Loja& loja, uint64_t janela, const Pergunta& p) {
    // A Loja without this capability gets only the title and Texto(), so the button labels and
    // Anuncio are not used.
    if (auto* rico = dynamic_cast<ConfirmadorRico*>(&loja)) return rico->ConfirmarPergunta(janela, p);
    return loja.Confirmar(janela, p.Titulo, p.Texto());
}

}  // namespace host
