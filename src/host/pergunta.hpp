// A question put to the user before anything is signed or installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A name from outside (a document, a requester, a certificate holder) set apart from the text
// around it: between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, the bidirectional algorithm
// lays the name out in its own direction and the text outside as if the name were one neutral
// character, so that no letter, digit or bracket of the name can move a check code or a number next
// to it. The name is expected display-safe already (textoSeguro), with no isolate of its own.
std::string nomeIsolado(std::string_view nome);

// Optional capability of a Loja: puts a whole question to the user (the task dialog).
class ConfirmadorRico {
public:
    virtual ~ConfirmadorRico() = default;
    virtual bool ConfirmarPergunta(uint64_t janela, const Pergunta& p) = 0;
};

// Asks through the richest means the Loja offers. True only when the user accepted.
bool perguntar(Loja& loja, uint64_t janela, const Pergunta& p);

}  // namespace host
