// A question put to the user before anything is signed or installed.
#pragma once

#include <cstdint>
#include <string>

#include "host/loja.hpp"

namespace host {

struct Pergunta {
    std::string Titulo;
    std::string Instrucao;
    std::string Conteudo;
    std::string Destaque;
    std::string Rodape;
    std::string BotaoSim;
    std::string BotaoNao;

    // Plain rendering: the instruction, then content, highlight and footer when present, one
    // blank line between paragraphs.
    std::string Texto() const;
};

// Optional capability of a Loja: puts a whole question to the user (the task dialog).
class ConfirmadorRico {
public:
    virtual ~ConfirmadorRico() = default;
    virtual bool ConfirmarPergunta(uint64_t janela, const Pergunta& p) = 0;
};

// Asks through the richest means the Loja offers. True only when the user accepted.
bool perguntar(Loja& loja, uint64_t janela, const Pergunta& p);

}  // namespace host
