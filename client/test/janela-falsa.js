// A window as the client sees it, for the tests: postMessage delivers a structured copy to every
// listener on a later turn, as a browser does, with this window as the source.
export class JanelaFalsa {
  constructor(origem = "https://quillarpdf.com.br") {
    this.location = { origin: origem };
    this.ouvintes = new Set();
  }

  addEventListener(tipo, f) {
    if (tipo === "message") this.ouvintes.add(f);
  }

  removeEventListener(tipo, f) {
    if (tipo === "message") this.ouvintes.delete(f);
  }

  postMessage(dados, origemAlvo) {
    if (origemAlvo !== this.location.origin) throw new Error(`postMessage para ${origemAlvo}`);
    this.entregar({ data: structuredClone(dados), origin: this.location.origin, source: this });
  }

  // Delivers an event as it is given (source and origin included) on a later turn.
  entregar(evento) {
    setTimeout(() => {
      for (const f of [...this.ouvintes]) f(evento);
    }, 0);
  }
}

// A stand-in for the extension's content script: answers "ola", hands each request to `hospedeiro`
// (a function of the request that returns the answer, {falha} for the extension's own failures,
// or undefined for no answer at all) and records the requests it saw.
export function extensaoFalsa(janela, hospedeiro, { anunciar = true } = {}) {
  const pedidos = [];
  const postar = (m) => janela.postMessage(Object.assign({ canal: "quillar-assinador" }, m), janela.location.origin);
  janela.addEventListener("message", async (e) => {
    const m = e.data;
    if (m?.canal !== "quillar-assinador") return;
    if (m.tipo === "ola") postar({ tipo: "pronto", versao: "1.0.0" });
    if (m.tipo !== "pedido") return;
    pedidos.push(m);
    const r = await hospedeiro(m);
    if (r === undefined) return;
    if (r.falha) postar({ tipo: "resposta", id: m.id, falha: r.falha });
    else postar({ tipo: "resposta", id: m.id, resposta: r });
  });
  if (anunciar) postar({ tipo: "pronto", versao: "1.0.0" });
  return pedidos;
}
