// Background of the Quillar PDF extension: relays the requests of the publisher's pages to the
// Quillar Assinador over native messaging and hands each answer back to the page that asked.
//
// - The origin sent to the host is the one the browser states for the sender: sender.origin, and
//   the origin of sender.url only when the browser gives no sender.origin at all (older Firefox).
//   An opaque origin ("null": a sandboxed frame or page, a data: URL) stays "null" and is refused
//   with "pagina_recusada", even when its URL is on the publisher's site, since its content is not
//   the site's. Whatever the page wrote in its message is not looked at.
// - Only the top frame of a tab on one of the served origins is relayed; frames, other origins and
//   other extensions get "pagina_recusada".
// - One host port per tab. The host answers strictly in arrival order, so the answers of a port
//   are matched to its requests first in, first out; each carries back the page's request id.
// - When the port ends, every request still waiting gets "hospedeiro_ausente" if the browser could
//   not start the host at all (not installed or not registered for this browser), else
//   "hospedeiro_encerrado"; the next request of that tab starts the host again.
// - Pages of the site already open when the extension is installed get the content script then.
// Runs as Chrome's and Edge's service worker and as Firefox's background script.
"use strict";

const HOSPEDEIRO = "br.com.quillarpdf.assinador";
const CANAL = "quillar-assinador";
const ORIGENS_ATENDIDAS = ["https://quillarpdf.com.br", "https://www.quillarpdf.com.br"];

// What the browsers say when the host cannot be started: Chrome and Edge ("Specified native
// messaging host not found.", "Access to the specified native messaging host is forbidden.",
// "Failed to start native messaging host.") and Firefox ("No such native application ...",
// "... does not have permission to use native application ...").
const HOSPEDEIRO_NAO_INICIADO =
  /not found|forbidden|failed to start|no such native application|permission to use native application/i;

function origemDoRemetente(remetente) {
  if (remetente.origin !== undefined) return typeof remetente.origin === "string" ? remetente.origin : "";
  try {
    return new URL(remetente.url).origin;
  } catch {
    return "";
  }
}

function instalarRetransmissor(api, origens = ORIGENS_ATENDIDAS) {
  const portas = new Map();  // tab id -> {porta, fila, respondeu}

  function abrir(aba) {
    const estado = { porta: null, fila: [], respondeu: false };
    estado.porta = api.runtime.connectNative(HOSPEDEIRO);
    estado.porta.onMessage.addListener((resposta) => {
      estado.respondeu = true;
      const entregar = estado.fila.shift();
      if (entregar) entregar({ resposta });
    });
    estado.porta.onDisconnect.addListener((porta) => {
      const erro = porta?.error?.message ?? api.runtime.lastError?.message ?? "";
      if (portas.get(aba) === estado) portas.delete(aba);
      const codigo =
        !estado.respondeu && HOSPEDEIRO_NAO_INICIADO.test(erro) ? "hospedeiro_ausente" : "hospedeiro_encerrado";
      for (const entregar of estado.fila.splice(0)) entregar({ falha: { codigo, detalhe: erro } });
    });
    portas.set(aba, estado);
    return estado;
  }

  api.runtime.onMessage.addListener((mensagem, remetente, responder) => {
    if (!mensagem || mensagem.canal !== CANAL || mensagem.tipo !== "pedido") return false;
    const id = typeof mensagem.id === "string" ? mensagem.id : "";
    const origem = origemDoRemetente(remetente);
    const aba = remetente.tab?.id;
    if (remetente.id !== api.runtime.id || typeof aba !== "number" || remetente.frameId !== 0 ||
        !origens.includes(origem)) {
      responder({ id, falha: { codigo: "pagina_recusada", detalhe: origem } });
      return false;
    }
    const pedido = { acao: typeof mensagem.acao === "string" ? mensagem.acao : "", origem };
    if (mensagem.dados !== undefined) pedido.dados = mensagem.dados;

    const estado = portas.get(aba) ?? abrir(aba);
    const entregar = (r) => responder(Object.assign({ id }, r));
    estado.fila.push(entregar);
    try {
      estado.porta.postMessage(pedido);
    } catch (e) {
      estado.fila.splice(estado.fila.indexOf(entregar), 1);
      if (portas.get(aba) === estado) portas.delete(aba);
      entregar({ falha: { codigo: "hospedeiro_encerrado", detalhe: String(e?.message ?? e) } });
    }
    return true;  // the answer comes later
  });

  // A closed tab ends its host; its waiting requests have nobody left to answer.
  api.tabs?.onRemoved?.addListener((aba) => {
    const estado = portas.get(aba);
    if (!estado) return;
    portas.delete(aba);
    estado.porta.disconnect();
  });

  // Pages of the site already open when the extension is installed or enabled get the content
  // script now, so that a page waiting for the extension finds it without a reload.
  api.runtime.onInstalled?.addListener(async () => {
    if (!api.scripting?.executeScript || !api.tabs?.query) return;
    const abas = await api.tabs.query({ url: origens.map((o) => o + "/*") });
    for (const aba of abas) {
      try {
        await api.scripting.executeScript({ target: { tabId: aba.id }, files: ["conteudo.js"] });
      } catch {
        // A tab that is closing or not loaded yet gets the script when it loads.
      }
    }
  });

  return { portas };
}

instalarRetransmissor(globalThis.browser ?? globalThis.chrome);
