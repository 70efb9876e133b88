// Content script of the Quillar PDF extension, in the top frame of the publisher's pages. It is the
// page's door to the extension: it announces itself ("pronto") when it loads and whenever the page
// says "ola", and hands each "pedido" to the background with the page's request id, posting the
// answer back under the same id. Only messages that this window posted to itself are taken; the
// page's own idea of its origin is not passed on (the background takes it from the browser).
"use strict";

(() => {
  // Injected again into a page that already has it (the background injects it on installation into
  // open pages, where Firefox has already put it): one relay per page.
  if (globalThis.quillarAssinadorConteudo) return;
  globalThis.quillarAssinadorConteudo = true;
  const CANAL = "quillar-assinador";
  const api = globalThis.browser ?? globalThis.chrome;
  const versao = api.runtime.getManifest().version;

  function postar(mensagem) {
    window.postMessage(Object.assign({ canal: CANAL }, mensagem), location.origin);
  }

  window.addEventListener("message", (evento) => {
    if (evento.source !== window || evento.origin !== location.origin) return;
    const m = evento.data;
    if (!m || typeof m !== "object" || m.canal !== CANAL) return;
    if (m.tipo === "ola") {
      postar({ tipo: "pronto", versao });
      return;
    }
    if (m.tipo !== "pedido" || typeof m.id !== "string") return;
    const id = m.id;
    const pedido = { canal: CANAL, tipo: "pedido", id, acao: m.acao };
    if (m.dados !== undefined) pedido.dados = m.dados;
    Promise.resolve()
      .then(() => api.runtime.sendMessage(pedido))
      .then(
        (r) => {
          if (r && r.falha) postar({ tipo: "resposta", id, falha: r.falha });
          else if (r && "resposta" in r) postar({ tipo: "resposta", id, resposta: r.resposta });
          else postar({ tipo: "resposta", id, falha: { codigo: "hospedeiro_encerrado", detalhe: "sem resposta" } });
        },
        (e) => postar({ tipo: "resposta", id, falha: { codigo: "hospedeiro_encerrado", detalhe: String(e?.message ?? e) } }),
      );
  });

  postar({ tipo: "pronto", versao });
})();
