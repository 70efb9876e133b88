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
    // What a screen reader should hear the moment the question opens, in one sentence or a few: what
    // is asked, the document or the number of documents, the requester, the certificate and the check
    // codes spelled one character at a time. The window's title carries it after Titulo (the
    // accessible name a screen reader announces first); empty for a question that needs none.
    std::string Anuncio;

    // Plain rendering: the instruction, then content, highlight and footer when present, one
    // blank line between paragraphs.
    std::string Texto() const;
};

// A name from outside (a document, a requester, a certificate holder) set apart from the text
// around it: between LEFT-TO-RIGHT EMBEDDING and POP DIRECTIONAL FORMATTING, the bidirectional
// algorithm resolves the name at a level of its own, and a LEFT-TO-RIGHT MARK on each side gives the
// text outside a strong neighbour whatever the name begins or ends with (GNU FriBidi, and so GTK,
// lets the name's last letter reach past the embedding otherwise), so that no letter, digit or
// bracket of the name can move a check code or a number next to it. Embedding rather than isolate marks: the Windows task dialog (and Wine's) draws these two as
// nothing, while it draws the isolates as empty boxes. The name is expected display-safe already
// (textoSeguro), with no directional mark of its own that could end the embedding early.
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
