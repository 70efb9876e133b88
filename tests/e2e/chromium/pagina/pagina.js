// The page of the end-to-end test: it talks to the Quillar Assinador through the test extension
// (chrome.runtime.sendMessage to the extension's fixed id), hashes its documents itself with
// WebCrypto, sends only the digests, and verifies every returned signature with WebCrypto against
// the returned certificate: the public key is taken out of the certificate here, and the signature
// is checked over the document's own bytes, whose SHA-256 is the digest that the host signed.
// Every request and its verdict are written on the page, for the screenshot.
"use strict";

const EXTENSAO = "ckfcgjpkfnomlgkemlcmafcjncbgobia";

// ---- bytes and Base64

function paraB64(bytes) {
  let s = "";
  for (const b of new Uint8Array(bytes)) s += String.fromCharCode(b);
  return btoa(s);
}

function deB64(texto) {
  const s = atob(texto);
  const r = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) r[i] = s.charCodeAt(i);
  return r;
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("").toUpperCase();
}

// The check code that the host shows in its question: the first four bytes of the digest.
function codigoConferencia(resumo) {
  const h = hex(new Uint8Array(resumo).slice(0, 4));
  return h.slice(0, 4) + "-" + h.slice(4);
}

// ---- the public key out of a DER certificate

// One DER element at pos: its tag, where its content starts and where it ends.
function elemento(der, pos) {
  const tag = der[pos];
  let n = der[pos + 1];
  let inicio = pos + 2;
  if (n & 0x80) {
    const tamanhos = n & 0x7f;
    if (tamanhos < 1 || tamanhos > 4) throw new Error("comprimento DER inválido");
    n = 0;
    for (let i = 0; i < tamanhos; i++) n = n * 256 + der[inicio + i];
    inicio += tamanhos;
  }
  const fim = inicio + n;
  if (fim > der.length) throw new Error("elemento DER além do fim");
  return { tag, pos, inicio, fim };
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
// signature, issuer, validity, subject, subjectPublicKeyInfo, ... }, ... }
function chavePublicaDoCertificado(der) {
  const certificado = elemento(der, 0);
  const tbs = elemento(der, certificado.inicio);
  if (certificado.tag !== 0x30 || tbs.tag !== 0x30) throw new Error("não é um certificado");
  let e = elemento(der, tbs.inicio);
  if (e.tag === 0xa0) e = elemento(der, e.fim);  // version
  for (let i = 0; i < 5; i++) e = elemento(der, e.fim);  // serial .. subject
  if (e.tag !== 0x30) throw new Error("subjectPublicKeyInfo ausente");
  return der.slice(e.pos, e.fim);
}

async function verificar(certificadoB64, assinaturaB64, documento) {
  const spki = chavePublicaDoCertificado(deB64(certificadoB64));
  const chave = await crypto.subtle.importKey("spki", spki, { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" },
                                              false, ["verify"]);
  return crypto.subtle.verify("RSASSA-PKCS1-v1_5", chave, deB64(assinaturaB64), documento);
}

// ---- the page's record

function registrar(acao, texto, ok) {
  const linha = document.getElementById("registro").insertRow();
  linha.insertCell().textContent = acao;
  linha.cells[0].className = "acao";
  const meio = linha.insertCell();
  const code = document.createElement("code");
  code.textContent = texto.length > 400 ? texto.slice(0, 400) + "…" : texto;
  meio.appendChild(code);
  const fim = linha.insertCell();
  fim.className = "veredito " + (ok ? "ok" : "falha");
  fim.textContent = ok ? "✔" : "✘";
}

// ---- requests

function pedir(acao, dados, extras) {
  const pedido = Object.assign({ acao }, extras || {});
  if (dados !== undefined) pedido.dados = dados;
  return new Promise((resolver) => {
    try {
      chrome.runtime.sendMessage(EXTENSAO, pedido, (resposta) => {
        if (chrome.runtime.lastError) {
          resolver({ ok: false, erro: chrome.runtime.lastError.message, codigo: "pagina" });
        } else {
          resolver(resposta);
        }
      });
    } catch (e) {
      resolver({ ok: false, erro: String(e), codigo: "pagina" });
    }
  });
}

async function documento(texto) {
  const bytes = new TextEncoder().encode(texto);
  const resumo = await crypto.subtle.digest("SHA-256", bytes);
  return { bytes, resumo, hash_b64: paraB64(resumo), codigo: codigoConferencia(resumo) };
}

const quillar = {
  async ping(extras) {
    const r = await pedir("ping", undefined, extras);
    registrar("ping", JSON.stringify(r), r.ok === true);
    return r;
  },

  async listar() {
    const r = await pedir("listar");
    const nomes = (r.dados?.certificados || []).map((c) => `${c.nome} (${c.tipo}${c.icp_brasil ? ", ICP-Brasil" : ""})`);
    registrar("listar", r.ok ? nomes.join(" · ") : JSON.stringify(r), r.ok === true);
    return r;
  },

  // Signs one document and verifies the answer: over the document (must hold) and over a
  // changed document (must not).
  async assinar(id, texto, nome) {
    const doc = await documento(texto);
    const r = await pedir("assinar", { id, hash_b64: doc.hash_b64, documento: nome });
    const resultado = { resposta: r, codigo: doc.codigo, verificada: false, alteradaRecusada: false };
    if (r.ok) {
      resultado.verificada = await verificar(r.dados.certificado_b64, r.dados.assinatura_b64, doc.bytes);
      const alterado = new TextEncoder().encode(texto + " ");
      resultado.alteradaRecusada = !(await verificar(r.dados.certificado_b64, r.dados.assinatura_b64, alterado));
      registrar("assinar", `${nome} [${doc.codigo}]: assinatura ${resultado.verificada ? "confere" : "NÃO confere"} ` +
                `com o certificado (WebCrypto)`, resultado.verificada && resultado.alteradaRecusada);
    } else {
      registrar("assinar", `${nome} [${doc.codigo}]: ${JSON.stringify(r)}`, false);
    }
    return resultado;
  },

  async assinarLote(id, textos) {
    const docs = await Promise.all(textos.map(documento));
    const itens = docs.map((d, i) => ({ hash_b64: d.hash_b64, documento: `documento-${i + 1}.pdf` }));
    const r = await pedir("assinar_lote", { id, itens });
    const resultado = { resposta: r, verificadas: [] };
    if (r.ok) {
      const assinaturas = r.dados.assinaturas_b64 || [];
      for (let i = 0; i < docs.length; i++) {
        resultado.verificadas.push(i < assinaturas.length &&
                                   (await verificar(r.dados.certificado_b64, assinaturas[i], docs[i].bytes)));
      }
      const todas = resultado.verificadas.length === docs.length && resultado.verificadas.every(Boolean);
      registrar("assinar_lote", `${docs.length} documentos: ` +
                resultado.verificadas.map((v, i) => `${i + 1} ${v ? "confere" : "NÃO confere"}`).join(", "), todas);
    } else {
      registrar("assinar_lote", JSON.stringify(r), false);
    }
    return resultado;
  },
};

window.quillar = quillar;
document.getElementById("origem").textContent = "Esta página: " + location.origin;
