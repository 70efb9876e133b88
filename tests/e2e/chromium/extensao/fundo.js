// Relays a page's request to the Quillar Assinador and hands the answer back to the page.
//
// The page sends {acao, dados}; the request that reaches the host carries as "origem" what the
// browser itself knows of the sender frame (sender.origin, or the origin of sender.url), never a
// value the page wrote. A page that puts its own "origem" in the message is ignored on that point,
// so a foreign site cannot pass itself off as the publisher's.
const HOSPEDEIRO = "br.com.quillarpdf.assinador";

function origemDoRemetente(remetente) {
  if (remetente.origin) return remetente.origin;
  try {
    return new URL(remetente.url).origin;
  } catch {
    return "";
  }
}

chrome.runtime.onMessageExternal.addListener((pedido, remetente, responder) => {
  const mensagem = {
    acao: typeof pedido?.acao === "string" ? pedido.acao : "",
    origem: origemDoRemetente(remetente),
  };
  if (pedido && "dados" in pedido) mensagem.dados = pedido.dados;
  chrome.runtime.sendNativeMessage(HOSPEDEIRO, mensagem, (resposta) => {
    if (chrome.runtime.lastError) {
      // Not an answer of the host: the page tells it apart by this code.
      responder({ ok: false, erro: chrome.runtime.lastError.message, codigo: "extensao" });
    } else {
      responder(resposta);
    }
  });
  return true;  // the answer comes later
});
