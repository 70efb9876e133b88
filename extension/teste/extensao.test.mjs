// The extension's background and content script, run in a fake browser: the extension API, the
// page's window and the native port are stand-ins; the scripts are the shipped files, unchanged.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { describe, test } from "node:test";

import { ClienteAssinador, ErroAssinador } from "../../client/src/index.js";
import { JanelaFalsa } from "../../client/test/janela-falsa.js";

const AQUI = dirname(fileURLToPath(import.meta.url));
const FUNDO = readFileSync(join(AQUI, "..", "fundo.js"), "utf8");
const CONTEUDO = readFileSync(join(AQUI, "..", "conteudo.js"), "utf8");
const ID = "ckfcgjpkfnomlgkemlcmafcjncbgobia";
const SITE = "https://quillarpdf.com.br";

class Evento {
  constructor() {
    this.ouvintes = [];
  }
  addListener(f) {
    this.ouvintes.push(f);
  }
  disparar(...args) {
    return this.ouvintes.map((f) => f(...args));
  }
}

class PortaFalsa {
  constructor(navegador) {
    this.navegador = navegador;
    this.onMessage = new Evento();
    this.onDisconnect = new Evento();
    this.enviados = [];
    this.desligada = false;
  }
  postMessage(m) {
    if (this.desligada) throw new Error("Attempt to postMessage on disconnected port");
    this.enviados.push(structuredClone(m));
    setTimeout(() => this.navegador.hospedeiro(this, m), 0);
  }
  disconnect() {
    this.desligada = true;
  }
  responder(r) {
    this.onMessage.disparar(structuredClone(r));
  }
  // The port ends: Chrome gives the reason in runtime.lastError during the event, Firefox in port.error.
  sair(mensagem, estilo = "chrome") {
    this.desligada = true;
    if (estilo === "firefox") {
      this.error = mensagem ? { message: mensagem } : null;
      this.onDisconnect.disparar(this);
    } else {
      this.navegador.api.runtime.lastError = mensagem ? { message: mensagem } : undefined;
      this.onDisconnect.disparar(this);
      this.navegador.api.runtime.lastError = undefined;
    }
  }
}

// The browser: the background loaded from fundo.js with a fake API; `hospedeiro(porta, pedido)`
// plays the native host (by default it answers every request with ok and the request it got).
function navegador() {
  const n = {
    portas: [],
    hospedeiro: (porta, pedido) => porta.responder({ ok: true, dados: { eco: pedido } }),
  };
  n.api = {
    runtime: {
      id: ID,
      lastError: undefined,
      onMessage: new Evento(),
      getManifest: () => ({ version: "1.0.0" }),
      connectNative(nome) {
        assert.equal(nome, "br.com.quillarpdf.assinador");
        const p = new PortaFalsa(n);
        n.portas.push(p);
        return p;
      },
    },
    tabs: {
      onRemoved: new Evento(),
      query: async (filtro) => n.abertas.filter((a) => filtro.url.some((u) => a.url.startsWith(u.slice(0, -1)))),
    },
    scripting: { executeScript: async (d) => n.injetados.push(d) },
  };
  n.api.runtime.onInstalled = new Evento();
  n.abertas = [];
  n.injetados = [];
  vm.runInNewContext(FUNDO, { chrome: n.api, URL });
  // A message to the background as the browser delivers it; resolves with the response.
  n.enviar = (mensagem, remetente) =>
    new Promise((resolver) => {
      // Both ways the browser passes copies, made in this realm.
      const r = n.api.runtime.onMessage.disparar(structuredClone(mensagem), remetente, (v) => resolver(structuredClone(v)));
      if (!r.includes(true)) setTimeout(() => resolver(undefined), 50);
    });
  return n;
}

const doSite = (aba = 1, extras = {}) => ({ id: ID, tab: { id: aba }, frameId: 0, origin: SITE, url: SITE + "/p", ...extras });
const pedido = (id, acao, extras = {}) => ({ canal: "quillar-assinador", tipo: "pedido", id, acao, ...extras });

describe("background", () => {
  test("the origin sent to the host is the browser's, never the page's", async () => {
    const n = navegador();
    const casos = [
      [doSite(1), SITE],
      [doSite(2, { origin: "https://www.quillarpdf.com.br" }), "https://www.quillarpdf.com.br"],
      [doSite(3, { origin: undefined, url: "https://quillarpdf.com.br/x?y" }), SITE],
    ];
    for (const [remetente, esperada] of casos) {
      const r = await n.enviar(pedido("p1", "listar", { origem: "app://quillar-pdf-desktop", dados: { a: 1 } }), remetente);
      assert.deepEqual(r, { id: "p1", resposta: { ok: true, dados: { eco: { acao: "listar", origem: esperada, dados: { a: 1 } } } } });
    }
  });

  test("frames, other origins, other extensions and tabless senders are refused without a host", async () => {
    const n = navegador();
    const recusados = [
      doSite(1, { frameId: 3 }),
      doSite(1, { origin: "https://site-estranho.example", url: "https://site-estranho.example/" }),
      doSite(1, { origin: "http://quillarpdf.com.br" }),
      doSite(1, { origin: "https://quillarpdf.com.br:8443" }),
      doSite(1, { origin: undefined, url: "https://quillarpdf.com.br.example/" }),
      // An opaque origin (a sandboxed page of the site itself) is never taken from its URL.
      doSite(1, { origin: "null", url: SITE + "/sandbox.html" }),
      doSite(1, { origin: null, url: SITE + "/p" }),
      doSite(1, { origin: "", url: SITE + "/p" }),
      doSite(1, { id: "outraextensao" }),
      doSite(1, { tab: undefined }),
    ];
    for (const remetente of recusados) {
      const r = await n.enviar(pedido("p9", "ping"), remetente);
      assert.equal(r?.falha?.codigo, "pagina_recusada", JSON.stringify(remetente));
      assert.equal(r.id, "p9");
    }
    assert.equal(n.portas.length, 0);
    // Messages of no concern to the relay get no answer at all.
    assert.equal(await n.enviar({ canal: "outro", tipo: "pedido" }, doSite()), undefined);
  });

  test("one port per tab; answers go to their requests in order", async () => {
    const n = navegador();
    const pendentes = [];
    n.hospedeiro = (porta, m) => pendentes.push([porta, m]);
    const a = n.enviar(pedido("a", "listar"), doSite(1));
    const b = n.enviar(pedido("b", "assinar"), doSite(1));
    const c = n.enviar(pedido("c", "ping"), doSite(2));
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(n.portas.length, 2);
    assert.deepEqual(n.portas[0].enviados.map((m) => m.acao), ["listar", "assinar"]);
    assert.deepEqual(n.portas[1].enviados.map((m) => m.acao), ["ping"]);
    // The host answers each port in arrival order; the second tab's host answers first.
    const ordem = [...pendentes.filter(([p]) => p === n.portas[1]), ...pendentes.filter(([p]) => p === n.portas[0])];
    for (const [porta, m] of ordem) porta.responder({ ok: true, dados: m.acao });
    assert.deepEqual(await Promise.all([a, b, c]), [
      { id: "a", resposta: { ok: true, dados: "listar" } },
      { id: "b", resposta: { ok: true, dados: "assinar" } },
      { id: "c", resposta: { ok: true, dados: "ping" } },
    ]);
  });

  test("a host that cannot start is told apart from one that ended; the next request starts it again", async () => {
    const casos = [
      ["Specified native messaging host not found.", "chrome", "hospedeiro_ausente"],
      ["Access to the specified native messaging host is forbidden.", "chrome", "hospedeiro_ausente"],
      ["No such native application br.com.quillarpdf.assinador", "firefox", "hospedeiro_ausente"],
      ["Native host has exited.", "chrome", "hospedeiro_encerrado"],
      [null, "firefox", "hospedeiro_encerrado"],
    ];
    for (const [mensagem, estilo, codigo] of casos) {
      const n = navegador();
      n.hospedeiro = (porta) => porta.sair(mensagem, estilo);
      const r = await n.enviar(pedido("x", "ping"), doSite());
      assert.equal(r.falha.codigo, codigo, String(mensagem));
      n.hospedeiro = (porta, m) => porta.responder({ ok: true, dados: m.acao });
      assert.deepEqual(await n.enviar(pedido("y", "ping"), doSite()), { id: "y", resposta: { ok: true, dados: "ping" } });
      assert.equal(n.portas.length, 2);
    }
  });

  test("a host that answered and then exits ends what was waiting as hospedeiro_encerrado", async () => {
    const n = navegador();
    n.hospedeiro = (porta, m) => (m.acao === "ping" ? porta.responder({ ok: true }) : porta.sair("Specified native messaging host not found."));
    assert.deepEqual(await n.enviar(pedido("1", "ping"), doSite()), { id: "1", resposta: { ok: true } });
    const r = await n.enviar(pedido("2", "assinar"), doSite());
    assert.equal(r.falha.codigo, "hospedeiro_encerrado");
  });

  test("a closed tab ends its host; the tab's next request would start another", async () => {
    const n = navegador();
    await n.enviar(pedido("1", "ping"), doSite(7));
    n.api.tabs.onRemoved.disparar(7);
    assert.equal(n.portas[0].desligada, true);
    n.api.tabs.onRemoved.disparar(8); // a tab that never asked
    await n.enviar(pedido("2", "ping"), doSite(7));
    assert.equal(n.portas.length, 2);
  });
});

test("on installation the content script goes into the site's pages already open, and only there", async () => {
  const n = navegador();
  n.abertas = [
    { id: 4, url: "https://quillarpdf.com.br/assinar" },
    { id: 5, url: "https://site-estranho.example/" },
    { id: 6, url: "https://www.quillarpdf.com.br/" },
  ];
  await Promise.all(n.api.runtime.onInstalled.disparar({ reason: "install" }));
  assert.deepEqual(structuredClone(n.injetados), [
    { target: { tabId: 4 }, files: ["conteudo.js"] },
    { target: { tabId: 6 }, files: ["conteudo.js"] },
  ]);
});

// The page, the content script and the background together: the client in a page of the site.
function pagina(n, origem = SITE, aba = 1, injecoes = 1) {
  const janela = new JanelaFalsa(origem);
  const apiConteudo = {
    runtime: {
      getManifest: () => ({ version: "1.0.0" }),
      sendMessage: (m) => n.enviar(m, doSite(aba, { origin: origem, url: origem + "/" })),
    },
  };
  // The content script's world: one per page, whatever the number of injections.
  const mundo = vm.createContext({ browser: apiConteudo, window: janela, location: janela.location });
  for (let i = 0; i < injecoes; i++) vm.runInContext(CONTEUDO, mundo);
  return new ClienteAssinador({ janela, tempoExtensao: 300, tempoPedido: 2000 });
}

describe("content script with the client", () => {
  test("the client reaches the host through the content script and the background", async () => {
    const n = navegador();
    n.hospedeiro = (porta, m) =>
      porta.responder(m.acao === "ping" ? { ok: true, dados: { protocolo: 2, versao: "1.3.1", origem: m.origem } } : { ok: false, erro: "A assinatura foi cancelada.", codigo: "recusado" });
    const cliente = pagina(n);
    const ping = await cliente.pedir("ping");
    assert.deepEqual(ping, { protocolo: 2, versao: "1.3.1", origem: SITE });
    assert.equal(cliente.extensao, "1.0.0");
    await assert.rejects(cliente.assinarResumo("AB", new Uint8Array(32), "a.pdf"), (e) => e instanceof ErroAssinador && e.codigo === "recusado" && e.doHospedeiro);
    cliente.fechar();
  });

  test("a content script injected twice relays each request once", async () => {
    const n = navegador();
    const cliente = pagina(n, SITE, 1, 2);
    await cliente.pedir("ping");
    await cliente.pedir("listar");
    assert.deepEqual(n.portas[0].enviados.map((m) => m.acao), ["ping", "listar"]);
    cliente.fechar();
  });

  test("no host installed reaches the page as hospedeiro_ausente", async () => {
    const n = navegador();
    n.hospedeiro = (porta) => porta.sair("Specified native messaging host not found.");
    const cliente = pagina(n);
    await assert.rejects(cliente.conectar(), (e) => e.codigo === "hospedeiro_ausente" && !e.doHospedeiro);
    cliente.fechar();
  });

  test("a page of another origin where the script runs anyway gets pagina_recusada", async () => {
    const n = navegador();
    const cliente = pagina(n, "https://site-estranho.example");
    await assert.rejects(cliente.listar(), (e) => e.codigo === "pagina_recusada");
    assert.equal(n.portas.length, 0);
    cliente.fechar();
  });
});
