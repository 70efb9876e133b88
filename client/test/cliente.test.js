import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { constants, createHash, createPrivateKey, privateEncrypt, webcrypto } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  ClienteAssinador,
  CODIGOS_DO_CLIENTE,
  codigoConferencia,
  deBase64,
  ErroAssinador,
  paraBase64,
  verificarAssinatura,
} from "../src/index.js";
import { extensaoFalsa, JanelaFalsa } from "./janela-falsa.js";

const subtle = webcrypto.subtle;
const PING = { ok: true, dados: { protocolo: 2, versao: "1.3.1" } };

function novoCliente(hospedeiro, opcoes = {}) {
  const janela = new JanelaFalsa();
  const pedidos = hospedeiro ? extensaoFalsa(janela, hospedeiro, opcoes) : [];
  const cliente = new ClienteAssinador({ janela, subtle, tempoExtensao: 200, tempoPedido: 2000, ...opcoes });
  return { janela, cliente, pedidos };
}

async function rejeitaCom(promessa, codigo, doHospedeiro) {
  await assert.rejects(promessa, (e) => {
    assert.ok(e instanceof ErroAssinador, String(e));
    assert.equal(e.codigo, codigo);
    assert.equal(e.doHospedeiro, doHospedeiro);
    return true;
  });
}

// A signer certificate made with OpenSSL, and its key, for answers that really verify.
let pasta;
let certificadoB64;
let chave;
before(() => {
  pasta = mkdtempSync(join(tmpdir(), "qa-cliente-"));
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(pasta, "k.pem"), "-out", join(pasta, "c.pem"),
    "-days", "2", "-subj", "/CN=MARIA DA SILVA:12345678909", "-outform", "PEM",
  ], { stdio: "ignore" });
  const der = execFileSync("openssl", ["x509", "-in", join(pasta, "c.pem"), "-outform", "DER"]);
  certificadoB64 = der.toString("base64");
  chave = createPrivateKey(readFileSync(join(pasta, "k.pem")));
});
after(() => rmSync(pasta, { recursive: true, force: true }));

// The host's signature: PKCS #1 v1.5 over a SHA-256 digest it received (the DigestInfo prefix and
// the digest, signed with RSA padding), as the key providers sign.
function assinarResumo(resumo) {
  const prefixo = Buffer.from("3031300d060960864801650304020105000420", "hex");
  return privateEncrypt({ key: chave, padding: constants.RSA_PKCS1_PADDING }, Buffer.concat([prefixo, resumo]))
    .toString("base64");
}

describe("check code, Base64", () => {
  test("the check code is the host's: first four bytes, upper case, in two groups", () => {
    const casos = [
      [[0x1a, 0x2b, 0x3c, 0x4d, 0xff, 0xee], "1A2B-3C4D"],
      [[0x00, 0x00, 0x0a, 0xff], "0000-0AFF"],
      [[0xde, 0xad, 0xbe], "?"],
      [[], "?"],
    ];
    for (const [bytes, esperado] of casos) assert.equal(codigoConferencia(new Uint8Array(bytes)), esperado);
    const resumo = createHash("sha256").update("contrato").digest();
    assert.equal(codigoConferencia(resumo), resumo.subarray(0, 2).toString("hex").toUpperCase() + "-" +
                 resumo.subarray(2, 4).toString("hex").toUpperCase());
  });

  test("Base64 round trip of large and odd-sized data, as Node writes it", () => {
    for (const n of [0, 1, 2, 3, 0x8000 + 7, 200000]) {
      const bytes = new Uint8Array(n).map((_, i) => (i * 31 + 7) & 0xff);
      const b64 = paraBase64(bytes);
      assert.equal(b64, Buffer.from(bytes).toString("base64"));
      assert.deepEqual(deBase64(b64), bytes);
    }
  });
});

describe("talking to the extension", () => {
  test("connect: the ping carries no origin of the page's own and gives protocol and version", async () => {
    const { cliente, pedidos } = novoCliente(() => PING);
    assert.deepEqual(await cliente.conectar(), { protocolo: 2, versao: "1.3.1" });
    assert.equal(cliente.extensao, "1.0.0");
    assert.equal(pedidos.length, 1);
    assert.equal(pedidos[0].acao, "ping");
    assert.ok(!("origem" in pedidos[0]) && !("dados" in pedidos[0]));
    cliente.fechar();
  });

  test("without the extension: extensao_ausente, and nothing is posted as a request", async () => {
    const { cliente, janela } = novoCliente(null);
    const vistos = [];
    janela.addEventListener("message", (e) => vistos.push(e.data.tipo));
    const inicio = Date.now();
    await rejeitaCom(cliente.listar(), "extensao_ausente", false);
    assert.ok(Date.now() - inicio < 1500);
    assert.deepEqual(vistos, ["ola"]);
    cliente.fechar();
  });

  test("answers are matched by request id, whatever their order; strangers are ignored", async () => {
    const janela = new JanelaFalsa();
    const cliente = new ClienteAssinador({ janela, subtle, tempoExtensao: 200, tempoPedido: 2000 });
    const postar = (m) => janela.postMessage({ canal: "quillar-assinador", ...m }, janela.location.origin);
    const pedidos = [];
    janela.addEventListener("message", (e) => {
      if (e.data.tipo === "ola") postar({ tipo: "pronto", versao: "1.0.0" });
      if (e.data.tipo !== "pedido") return;
      pedidos.push(e.data);
      if (pedidos.length < 2) return;
      const [a, b] = pedidos;
      const falsa = { canal: "quillar-assinador", tipo: "resposta", id: a.id, resposta: { ok: true, dados: { certificados: [{ id: "X" }] } } };
      // From another window, from another origin: not ours.
      janela.entregar({ data: falsa, origin: janela.location.origin, source: {} });
      janela.entregar({ data: falsa, origin: "https://site-estranho.example", source: janela });
      postar({ tipo: "resposta", id: "desconhecido", resposta: PING });
      postar({ tipo: "resposta", id: b.id, resposta: PING });
      setTimeout(() => postar({ tipo: "resposta", id: a.id, resposta: { ok: true, dados: { certificados: [] } } }), 20);
    });
    const [lista, versao] = await Promise.all([cliente.listar(), cliente.versao()]);
    assert.deepEqual(lista, []);
    assert.equal(versao, "1.3.1");
    cliente.fechar();
  });

  test("failures: the host's codes pass through as the host's; the extension's as the client's", async () => {
    const casos = [
      [{ ok: false, erro: "A assinatura foi cancelada.", codigo: "recusado" }, "recusado", true, "A assinatura foi cancelada."],
      [{ ok: false, erro: "Este site não está autorizado a usar o Quillar Assinador.", codigo: "origem" }, "origem", true, null],
      [{ falha: { codigo: "hospedeiro_ausente", detalhe: "Specified native messaging host not found." } }, "hospedeiro_ausente", false, CODIGOS_DO_CLIENTE.hospedeiro_ausente],
      [{ falha: { codigo: "hospedeiro_encerrado" } }, "hospedeiro_encerrado", false, CODIGOS_DO_CLIENTE.hospedeiro_encerrado],
      [{ falha: { codigo: "pagina_recusada" } }, "pagina_recusada", false, CODIGOS_DO_CLIENTE.pagina_recusada],
      [{ falha: { codigo: "inventado" } }, "resposta_invalida", false, null],
      [{ certificados: [] }, "resposta_invalida", false, null],
    ];
    for (const [resposta, codigo, doHospedeiro, mensagem] of casos) {
      const { cliente } = novoCliente(() => resposta);
      await assert.rejects(cliente.listar(), (e) => {
        assert.ok(e instanceof ErroAssinador);
        assert.equal(e.codigo, codigo, JSON.stringify(resposta));
        assert.equal(e.doHospedeiro, doHospedeiro);
        if (mensagem) assert.equal(e.message, mensagem);
        assert.ok(e.message.length > 0);
        return true;
      });
      cliente.fechar();
    }
  });

  test("a host that never answers: tempo_esgotado after the request's time", async () => {
    const { cliente } = novoCliente(() => undefined, { tempoPedido: 150 });
    const inicio = Date.now();
    await rejeitaCom(cliente.listar(), "tempo_esgotado", false);
    assert.ok(Date.now() - inicio >= 140);
    cliente.fechar();
  });

  test("waiting for an extension installed later, and giving up in time", async () => {
    const janela = new JanelaFalsa();
    const cliente = new ClienteAssinador({ janela, subtle, tempoExtensao: 100 });
    setTimeout(() => extensaoFalsa(janela, () => PING, { anunciar: false }), 350);
    await cliente.esperarExtensao({ tempo: 3000, intervalo: 100 });
    assert.equal(await cliente.versao(), "1.3.1");
    cliente.fechar();

    const { cliente: sem } = novoCliente(null);
    const inicio = Date.now();
    await rejeitaCom(sem.esperarExtensao({ tempo: 400, intervalo: 100 }), "extensao_ausente", false);
    assert.ok(Date.now() - inicio >= 390 && Date.now() - inicio < 1500);
    sem.fechar();
  });

  test("a host too old: refused before sending when its protocol is lower, or when it says acao", async () => {
    const { cliente, pedidos } = novoCliente((m) => (m.acao === "ping" ? { ok: true, dados: { protocolo: 1, versao: "1.0.0" } } : { ok: false, erro: "Ação desconhecida.", codigo: "acao" }));
    await rejeitaCom(cliente.assinarLote("AB", [{ documento: "a.pdf", resumo: new Uint8Array(32) }]), "hospedeiro_antigo", false);
    assert.deepEqual(pedidos.map((p) => p.acao), ["ping"]);
    cliente.fechar();

    const { cliente: c2 } = novoCliente((m) => (m.acao === "ping" ? PING : { ok: false, erro: "Ação desconhecida.", codigo: "acao" }));
    await rejeitaCom(c2.verificarAtualizacao(), "hospedeiro_antigo", false);
    await rejeitaCom(c2.pedir("outra_coisa"), "acao", true);
    c2.fechar();
  });
});

describe("signing", () => {
  test("one document: hashed with WebCrypto, signed, verified over its bytes and not over others", async () => {
    const documento = new TextEncoder().encode("Contrato de locação\n".repeat(50));
    const { cliente, pedidos } = novoCliente((m) => ({
      ok: true,
      dados: { assinatura_b64: assinarResumo(Buffer.from(m.dados.hash_b64, "base64")), certificado_b64: certificadoB64 },
    }));
    const r = await cliente.assinarDocumento("ABCDEF", documento, "contrato de locação.pdf");
    const resumo = createHash("sha256").update(documento).digest();
    assert.deepEqual(pedidos[0].dados, { id: "ABCDEF", hash_b64: resumo.toString("base64"), documento: "contrato de locação.pdf" });
    assert.equal(r.codigo, codigoConferencia(resumo));
    assert.equal(await cliente.codigoDoDocumento(documento), r.codigo);
    assert.equal(r.certificadoB64, certificadoB64);
    assert.equal(await verificarAssinatura(r.certificadoB64, r.assinaturaB64, documento, subtle), true);
    const alterado = documento.slice();
    alterado[0] ^= 1;
    assert.equal(await verificarAssinatura(r.certificadoB64, r.assinaturaB64, alterado, subtle), false);
    cliente.fechar();
  });

  test("a batch: digests and documents in order, one code each, every signature verifies", async () => {
    const textos = ["primeiro", "segundo", "terceiro"].map((t) => new TextEncoder().encode(t));
    const { cliente, pedidos } = novoCliente((m) =>
      m.acao === "ping" ? PING : {
        ok: true,
        dados: {
          assinaturas_b64: m.dados.itens.map((i) => assinarResumo(Buffer.from(i.hash_b64, "base64"))),
          certificado_b64: certificadoB64,
        },
      });
    const resumoDoSegundo = createHash("sha256").update(textos[1]).digest();
    const r = await cliente.assinarLote("ABCDEF", [
      { documento: "1.pdf", bytes: textos[0] },
      { documento: "2.pdf", resumo: resumoDoSegundo },
      { documento: "3.pdf", bytes: textos[2].buffer },
    ]);
    const lote = pedidos.find((p) => p.acao === "assinar_lote");
    assert.deepEqual(lote.dados.itens.map((i) => i.documento), ["1.pdf", "2.pdf", "3.pdf"]);
    assert.deepEqual(lote.dados.itens.map((i) => i.hash_b64), textos.map((t) => createHash("sha256").update(t).digest("base64")));
    assert.deepEqual(r.assinaturas.map((a) => a.codigo), textos.map((t) => codigoConferencia(createHash("sha256").update(t).digest())));
    for (let i = 0; i < 3; i++) {
      assert.equal(await verificarAssinatura(r.certificadoB64, r.assinaturas[i].assinaturaB64, textos[i], subtle), true);
    }
    // Signatures swapped between documents do not verify.
    assert.equal(await verificarAssinatura(r.certificadoB64, r.assinaturas[0].assinaturaB64, textos[1], subtle), false);
    cliente.fechar();
  });

  test("a batch answer with a missing signature is refused", async () => {
    const { cliente } = novoCliente((m) =>
      m.acao === "ping" ? PING : { ok: true, dados: { assinaturas_b64: ["AA=="], certificado_b64: certificadoB64 } });
    await rejeitaCom(cliente.assinarLote("AB", [{ documento: "a", bytes: new Uint8Array(1) }, { documento: "b", bytes: new Uint8Array(2) }]), "resposta_invalida", false);
    cliente.fechar();
  });
});

describe("the cms format and the listing's filter", () => {
  const politica = { oid: "2.16.76.1.7.1.1.2.3", hash_b64: Buffer.alloc(32, 0x5a).toString("base64"), uri: "https://icp.example/ad-rb.der" };

  test("one document in cms: the members go as the host reads them, and cmsB64 comes back", async () => {
    const documento = new TextEncoder().encode("contrato");
    const { cliente, pedidos } = novoCliente(() => ({
      ok: true, dados: { assinatura_b64: "QUJD", certificado_b64: certificadoB64, cms_b64: "MIIB" },
    }));
    const r = await cliente.assinarDocumento("AB", documento, "c.pdf", { formato: "cms", perfil: "pades", politica });
    assert.deepEqual(pedidos[0].dados, {
      id: "AB", hash_b64: createHash("sha256").update(documento).digest("base64"), documento: "c.pdf",
      formato: "cms", perfil: "pades", politica,
    });
    assert.equal(r.cmsB64, "MIIB");
    // The check code stays the document's: what the question shows.
    assert.equal(r.codigo, await cliente.codigoDoDocumento(documento));
    cliente.fechar();
  });

  test("a host that ignores the format (older than it) is hospedeiro_antigo, single and batch", async () => {
    const { cliente } = novoCliente((m) => m.acao === "ping" ? PING : {
      ok: true,
      dados: m.acao === "assinar"
        ? { assinatura_b64: "QUJD", certificado_b64: certificadoB64 }
        : { assinaturas_b64: ["QUJD"], certificado_b64: certificadoB64 },
    });
    await rejeitaCom(cliente.assinarResumo("AB", new Uint8Array(32), "a", { formato: "cms" }), "hospedeiro_antigo", false);
    await rejeitaCom(cliente.assinarLote("AB", [{ documento: "a", resumo: new Uint8Array(32) }], { formato: "cms" }), "hospedeiro_antigo", false);
    // Without the option the same answers are fine, and nothing else is sent.
    const r = await cliente.assinarResumo("AB", new Uint8Array(32), "a");
    assert.equal(r.cmsB64, undefined);
    cliente.fechar();
  });

  test("a batch in cms: one container per document, in order", async () => {
    const { cliente, pedidos } = novoCliente((m) => m.acao === "ping" ? PING : {
      ok: true,
      dados: { assinaturas_b64: ["QQ==", "Qg=="], certificado_b64: certificadoB64, cms_b64: ["MA==", "MQ=="] },
    });
    const r = await cliente.assinarLote("AB", [{ documento: "a", bytes: new Uint8Array(1) }, { documento: "b", bytes: new Uint8Array(2) }],
      { formato: "cms", politica: { oid: politica.oid, hash_b64: politica.hash_b64 } });
    const lote = pedidos.find((p) => p.acao === "assinar_lote");
    assert.equal(lote.dados.formato, "cms");
    assert.deepEqual(lote.dados.politica, { oid: politica.oid, hash_b64: politica.hash_b64 });
    assert.ok(!("perfil" in lote.dados));
    assert.deepEqual(r.assinaturas.map((a) => a.cmsB64), ["MA==", "MQ=="]);
    cliente.fechar();
  });

  test("listar with a CPF or CNPJ sends only that member; without a filter, no dados at all", async () => {
    const { cliente, pedidos } = novoCliente(() => ({ ok: true, dados: { certificados: [] } }));
    await cliente.listar({ cpf: "123.456.789-09" });
    await cliente.listar({ cnpj: "11.222.333/0001-81" });
    await cliente.listar();
    await cliente.listar({});
    assert.deepEqual(pedidos.map((p) => p.dados), [{ cpf: "123.456.789-09" }, { cnpj: "11.222.333/0001-81" }, undefined, undefined]);
    cliente.fechar();
  });
});
