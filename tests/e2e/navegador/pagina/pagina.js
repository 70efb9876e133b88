// The page of the browser tests: it uses the page client (served beside it as cliente/index.js)
// as a site would, through the Quillar PDF extension, and verifies every returned signature itself
// with WebCrypto over the document's own bytes. Each call returns plain data for the test driver
// ({erro: {codigo, mensagem, doHospedeiro}} on failure) and writes a line on the page for the
// screenshot.
import { ClienteAssinador, ErroAssinador, verificarAssinatura } from "./cliente/index.js";

const cliente = new ClienteAssinador({ tempoExtensao: 3000 });

function registrar(acao, texto, ok) {
  const linha = document.getElementById("registro").insertRow();
  linha.insertCell().textContent = acao;
  linha.cells[0].className = "acao";
  const code = document.createElement("code");
  code.textContent = texto.length > 400 ? texto.slice(0, 400) + "…" : texto;
  linha.insertCell().appendChild(code);
  const fim = linha.insertCell();
  fim.className = "veredito " + (ok ? "ok" : "falha");
  fim.textContent = ok ? "✔" : "✘";
}

async function chamar(acao, f) {
  try {
    return await f();
  } catch (e) {
    const erro = e instanceof ErroAssinador
      ? { codigo: e.codigo, mensagem: e.message, doHospedeiro: e.doHospedeiro }
      : { codigo: "excecao", mensagem: String(e), doHospedeiro: false };
    registrar(acao, `${erro.codigo}: ${erro.mensagem}`, false);
    return { erro };
  }
}

const bytes = (texto) => new TextEncoder().encode(texto);

window.teste = {
  conectar: () => chamar("conectar", async () => {
    const h = await cliente.conectar();
    registrar("conectar", `Quillar Assinador ${h.versao} (protocolo ${h.protocolo}), extensão ${cliente.extensao}`, true);
    return { hospedeiro: h, extensao: cliente.extensao };
  }),

  listar: () => chamar("listar", async () => {
    const lista = await cliente.listar();
    registrar("listar", lista.map((c) => `${c.nome} (${c.tipo}${c.icp_brasil ? ", ICP-Brasil" : ""})`).join(" · "), true);
    return { certificados: lista };
  }),

  // One document: the check code shown before asking, the signature, and its verification over the
  // document (must hold) and over the document with one more character (must not).
  assinar: (id, texto, nome) => chamar("assinar", async () => {
    const doc = bytes(texto);
    const codigoPrevio = await cliente.codigoDoDocumento(doc);
    const r = await cliente.assinarDocumento(id, doc, nome);
    const verificada = await verificarAssinatura(r.certificadoB64, r.assinaturaB64, doc);
    const alteradaRecusada = !(await verificarAssinatura(r.certificadoB64, r.assinaturaB64, bytes(texto + " ")));
    registrar("assinar", `${nome} [${r.codigo}]: assinatura ${verificada ? "confere" : "NÃO confere"} com o certificado (WebCrypto)`,
              verificada && alteradaRecusada);
    return { codigoPrevio, codigo: r.codigo, certificadoB64: r.certificadoB64, verificada, alteradaRecusada };
  }),

  // One document in the "cms" format (CAdES, AD-RB policy): the container goes back to the test
  // driver, which has OpenSSL verify it over the document.
  assinarCms: (id, texto, nome, politica) => chamar("assinar (cms)", async () => {
    const doc = bytes(texto);
    const codigoPrevio = await cliente.codigoDoDocumento(doc);
    const r = await cliente.assinarDocumento(id, doc, nome, { formato: "cms", politica });
    registrar("assinar (cms)", `${nome} [${r.codigo}]: CMS de ${Math.round((r.cmsB64.length * 3) / 4)} bytes`, true);
    return { codigoPrevio, codigo: r.codigo, cmsB64: r.cmsB64 };
  }),

  assinarLote: (id, textos) => chamar("assinar_lote", async () => {
    const itens = textos.map((t, i) => ({ documento: `documento-${i + 1}.pdf`, bytes: bytes(t) }));
    const r = await cliente.assinarLote(id, itens);
    const verificadas = [];
    for (let i = 0; i < textos.length; i++) {
      verificadas.push(await verificarAssinatura(r.certificadoB64, r.assinaturas[i].assinaturaB64, itens[i].bytes));
    }
    registrar("assinar_lote", r.assinaturas.map((a, i) => `${a.documento} [${a.codigo}] ${verificadas[i] ? "confere" : "NÃO confere"}`).join(", "),
              verificadas.every(Boolean));
    return { codigos: r.assinaturas.map((a) => a.codigo), verificadas };
  }),
};

document.getElementById("origem").textContent = "Esta página: " + location.origin;
