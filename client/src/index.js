// @ts-check
// Page client of the Quillar Assinador. A page of the Quillar PDF site talks to the signing host
// through the Quillar PDF browser extension: this module posts requests to the extension's content
// script with window.postMessage, correlates the answers by a request id, hashes documents with
// WebCrypto (SHA-256), computes the same check code that the host shows in its question, and turns
// every failure into an ErroAssinador that carries either the host's code or one of the client's own.
// No runtime dependencies: it runs as it is in any browser with ES modules and in Node.js 18+.

/** Name of the channel shared with the extension's content script. */
export const CANAL = "quillar-assinador";

/** Protocol of the host ("protocolo" of the ping answer) that each action needs. */
export const PROTOCOLO_NECESSARIO = Object.freeze({
  ping: 1,
  listar: 1,
  assinar: 1,
  assinar_lote: 2,
  verificar_atualizacao: 2,
  atualizar: 2,
});

/** Codes the client produces itself; every other code in an ErroAssinador is the host's. */
export const CODIGOS_DO_CLIENTE = Object.freeze({
  extensao_ausente: "A extensão Quillar PDF não está instalada ou está desativada neste navegador.",
  hospedeiro_ausente:
    "O Quillar Assinador não está instalado neste computador ou não está registrado para este navegador.",
  hospedeiro_encerrado: "O Quillar Assinador foi encerrado antes de responder. Tente de novo.",
  hospedeiro_antigo: "O Quillar Assinador instalado é antigo demais para esta função. Atualize-o.",
  pagina_recusada: "Esta página não pode usar a extensão Quillar PDF.",
  tempo_esgotado: "O Quillar Assinador não respondeu a tempo.",
  resposta_invalida: "O Quillar Assinador deu uma resposta que esta página não entende.",
});

/** Error of every operation of the client. */
export class ErroAssinador extends Error {
  /**
   * @param {string} codigo the host's "codigo" or one of CODIGOS_DO_CLIENTE
   * @param {string} mensagem the text to show the user, in Portuguese
   * @param {{doHospedeiro?: boolean, detalhe?: string}} [extras]
   */
  constructor(codigo, mensagem, extras = {}) {
    super(mensagem);
    this.name = "ErroAssinador";
    /** @type {string} */
    this.codigo = codigo;
    /** True when the code and message came from the host's answer. */
    this.doHospedeiro = extras.doHospedeiro === true;
    /** Technical detail (the browser's own error text), not meant for the user. */
    this.detalhe = extras.detalhe ?? "";
  }
}

/** @param {keyof typeof CODIGOS_DO_CLIENTE} codigo @param {string} [detalhe] */
function erroDoCliente(codigo, detalhe) {
  return new ErroAssinador(codigo, CODIGOS_DO_CLIENTE[codigo], { detalhe });
}

// ---------------------------------------------------------------- bytes, Base64, check code

/** @param {ArrayBuffer | ArrayBufferView} dados @returns {Uint8Array} */
function comoBytes(dados) {
  if (dados instanceof Uint8Array) return dados;
  if (ArrayBuffer.isView(dados)) return new Uint8Array(dados.buffer, dados.byteOffset, dados.byteLength);
  if (dados instanceof ArrayBuffer) return new Uint8Array(dados);
  throw new TypeError("esperados bytes (ArrayBuffer ou TypedArray)");
}

/**
 * Bytes as WebCrypto takes them.
 * @param {ArrayBuffer | ArrayBufferView} dados
 * @returns {BufferSource}
 */
function comoFonte(dados) {
  return /** @type {BufferSource} */ (comoBytes(dados));
}

/** Standard Base64 with padding. @param {ArrayBuffer | ArrayBufferView} dados */
export function paraBase64(dados) {
  const bytes = comoBytes(dados);
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

/** @param {string} texto @returns {Uint8Array} */
export function deBase64(texto) {
  const s = atob(texto);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}

/**
 * The check code the host shows in its question for a digest: the first four bytes in upper-case
 * hexadecimal, split in two groups of four digits ("1A2B-3C4D"); "?" for fewer than four bytes.
 * @param {ArrayBuffer | ArrayBufferView} resumo
 */
export function codigoConferencia(resumo) {
  const bytes = comoBytes(resumo);
  if (bytes.length < 4) return "?";
  const h = Array.from(bytes.subarray(0, 4), (b) => b.toString(16).padStart(2, "0").toUpperCase()).join("");
  return h.slice(0, 4) + "-" + h.slice(4);
}

/** @returns {SubtleCrypto} */
function subtlePadrao() {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new TypeError("WebCrypto indisponível: a página precisa ser servida por HTTPS");
  return s;
}

/**
 * SHA-256 of a document's bytes.
 * @param {ArrayBuffer | ArrayBufferView} bytes
 * @param {SubtleCrypto} [subtle]
 * @returns {Promise<Uint8Array>}
 */
export async function resumoSha256(bytes, subtle = subtlePadrao()) {
  return new Uint8Array(await subtle.digest("SHA-256", comoFonte(bytes)));
}

// ---------------------------------------------------------------- verifying a signature

/**
 * One DER element: tag, start of its content, end.
 * @param {Uint8Array} der @param {number} pos
 */
function elementoDer(der, pos) {
  if (pos + 2 > der.length) throw new Error("DER truncado");
  const tag = der[pos];
  let n = der[pos + 1];
  let inicio = pos + 2;
  if (n & 0x80) {
    const tamanhos = n & 0x7f;
    if (tamanhos < 1 || tamanhos > 4 || inicio + tamanhos > der.length) throw new Error("comprimento DER inválido");
    n = 0;
    for (let i = 0; i < tamanhos; i++) n = n * 256 + der[inicio + i];
    inicio += tamanhos;
  }
  const fim = inicio + n;
  if (fim > der.length) throw new Error("elemento DER além do fim");
  return { tag, pos, inicio, fim };
}

/**
 * The SubjectPublicKeyInfo of a DER certificate, as WebCrypto imports it ("spki").
 * @param {ArrayBuffer | ArrayBufferView} certificado
 * @returns {Uint8Array}
 */
export function chavePublicaDoCertificado(certificado) {
  const der = comoBytes(certificado);
  const cert = elementoDer(der, 0);
  if (cert.tag !== 0x30) throw new Error("não é um certificado");
  const tbs = elementoDer(der, cert.inicio);
  if (tbs.tag !== 0x30) throw new Error("não é um certificado");
  let e = elementoDer(der, tbs.inicio);
  if (e.tag === 0xa0) e = elementoDer(der, e.fim); // version
  for (let i = 0; i < 5; i++) e = elementoDer(der, e.fim); // serial, signature, issuer, validity, subject
  if (e.tag !== 0x30) throw new Error("certificado sem chave pública");
  return der.slice(e.pos, e.fim);
}

/**
 * Checks an RSA PKCS #1 v1.5 SHA-256 signature over a document's bytes with the certificate's key.
 * @param {string} certificadoB64 "certificado_b64" of the answer
 * @param {string | ArrayBuffer | ArrayBufferView} assinatura Base64 or bytes
 * @param {ArrayBuffer | ArrayBufferView} documento the bytes whose SHA-256 was signed
 * @param {SubtleCrypto} [subtle]
 * @returns {Promise<boolean>}
 */
export async function verificarAssinatura(certificadoB64, assinatura, documento, subtle = subtlePadrao()) {
  const chave = await subtle.importKey(
    "spki",
    comoFonte(chavePublicaDoCertificado(deBase64(certificadoB64))),
    { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" },
    false,
    ["verify"],
  );
  const bytes = typeof assinatura === "string" ? deBase64(assinatura) : comoBytes(assinatura);
  return subtle.verify("RSASSA-PKCS1-v1_5", chave, comoFonte(bytes), comoFonte(documento));
}

// ---------------------------------------------------------------- the signature's format

/** @param {OpcoesAssinatura | undefined} opcoes */
function pedeCms(opcoes) {
  return opcoes?.formato === "cms";
}

/**
 * The request's members for the format; none for the default, so the request is the same as
 * without options.
 * @param {OpcoesAssinatura | undefined} opcoes
 */
function membrosDoFormato(opcoes) {
  /** @type {Record<string, any>} */
  const m = {};
  if (!opcoes) return m;
  if (opcoes.formato !== undefined) m.formato = opcoes.formato;
  if (opcoes.perfil !== undefined) m.perfil = opcoes.perfil;
  if (opcoes.politica !== undefined) {
    const p = opcoes.politica;
    m.politica = { oid: p.oid, hash_b64: p.hash_b64 };
    if (p.uri !== undefined) m.politica.uri = p.uri;
  }
  return m;
}

/**
 * "cms_b64" of an answer. A host older than the "cms" format ignores it and answers with the bare
 * signature only: that is "hospedeiro_antigo".
 * @param {any} valor
 * @returns {string}
 */
function cmsDaResposta(valor) {
  if (typeof valor !== "string" || valor === "") throw erroDoCliente("hospedeiro_antigo", "resposta sem cms_b64");
  return valor;
}

// ---------------------------------------------------------------- the client

/**
 * @typedef {object} DadosIcp ICP-Brasil holder data of a certificate ("icp" of "listar")
 * @property {string} [cpf] the holder's CPF, 11 digits
 * @property {string} [nascimento] the holder's birth date, "AAAA-MM-DD"
 * @property {string} [cnpj] a company's CNPJ, 14 digits
 * @property {{nome?: string, cpf?: string, nascimento?: string}} [responsavel] the person responsible for a company's certificate
 * @property {string} [tipo] "A1" to "A4", "S1" to "S4"
 *
 * @typedef {object} Certificado one entry of "listar"
 * @property {string} id
 * @property {string} nome
 * @property {string} assunto
 * @property {string} emissor
 * @property {string} valido_ate
 * @property {string} valido_ate_em
 * @property {string} tipo
 * @property {string} [provedor]
 * @property {boolean} icp_brasil
 * @property {string} certificado_b64
 * @property {string[]} cadeia_b64
 * @property {DadosIcp} [icp] present only when the certificate carries holder data that checks
 *
 * @typedef {object} FiltroListagem only one holder's certificates (the number with or without punctuation)
 * @property {string} [cpf] a person's certificates
 * @property {string} [cnpj] a company's certificates
 *
 * @typedef {object} Politica a signature policy, e.g. AD-RB 2.3 for CAdES: {oid: "2.16.76.1.7.1.1.2.3", hash_b64, uri}
 * @property {string} oid the policy's OID, dotted
 * @property {string} hash_b64 SHA-256 of the policy document (32 bytes) in Base64, as ICP-Brasil publishes it
 * @property {string} [uri] the policy document's http or https address (at most 200 characters)
 *
 * @typedef {object} OpcoesAssinatura
 * @property {"pkcs1" | "cms"} [formato] "pkcs1" (the bare signature, the default) or "cms" (a detached CMS SignedData as well)
 * @property {"cades" | "pades"} [perfil] with "cms": "cades" (the default) or "pades" (a PDF's byte range: no signing time)
 * @property {Politica} [politica] with "cms": the signature policy
 *
 * @typedef {object} Assinatura
 * @property {string} assinaturaB64 in "cms", over the signed attributes, not the document's digest
 * @property {string} certificadoB64
 * @property {string} [cmsB64] with formato "cms": the DER of the SignedData (ContentInfo) in Base64
 * @property {string} codigo the check code of the document's digest, as the question showed it
 * @property {Uint8Array} resumo the document's SHA-256 digest
 *
 * @typedef {object} ItemLote
 * @property {string} documento the name shown in the question
 * @property {ArrayBuffer | ArrayBufferView} [resumo] the SHA-256 digest, or
 * @property {ArrayBuffer | ArrayBufferView} [bytes] the document's bytes (hashed here)
 *
 * @typedef {object} Opcoes
 * @property {Window | JanelaMinima} [janela] the page's window (the global one by default)
 * @property {SubtleCrypto} [subtle] WebCrypto (the global one by default)
 * @property {number} [tempoExtensao] ms to wait for the extension to answer "ola" (default 1500)
 * @property {number} [tempoPedido] ms for ping, listar and the update check (default 60000)
 * @property {number} [tempoAssinatura] ms for a signature, the user's answer included (default 600000)
 *
 * @typedef {object} JanelaMinima
 * @property {{origin: string}} location
 * @property {(mensagem: any, origem: string) => void} postMessage
 * @property {(tipo: "message", f: (e: any) => void) => void} addEventListener
 * @property {(tipo: "message", f: (e: any) => void) => void} removeEventListener
 */

export class ClienteAssinador {
  /** @param {Opcoes} [opcoes] */
  constructor(opcoes = {}) {
    /** @type {JanelaMinima} */
    this.janela = /** @type {any} */ (opcoes.janela ?? globalThis.window);
    if (!this.janela) throw new TypeError("ClienteAssinador precisa de uma janela (window)");
    this.subtle = opcoes.subtle;
    this.tempoExtensao = opcoes.tempoExtensao ?? 1500;
    this.tempoPedido = opcoes.tempoPedido ?? 60000;
    this.tempoAssinatura = opcoes.tempoAssinatura ?? 600000;
    /** The ping answer once connected: {protocolo, versao}. @type {{protocolo: number, versao: string} | null} */
    this.hospedeiro = null;
    /** Version of the extension, once it has answered. @type {string | null} */
    this.extensao = null;
    this._serie = 0;
    this._prefixo = Math.random().toString(36).slice(2, 10);
    /** @type {Map<string, {resolver: (r: any) => void, rejeitar: (e: any) => void, relogio: any}>} */
    this._pendentes = new Map();
    /** @type {Set<() => void>} */
    this._aoPronto = new Set();
    this._ouvir = (/** @type {any} */ e) => this._receber(e);
    this.janela.addEventListener("message", this._ouvir);
  }

  /** Stops listening; pending requests fail with "hospedeiro_encerrado". */
  fechar() {
    this.janela.removeEventListener("message", this._ouvir);
    for (const [id, p] of this._pendentes) {
      clearTimeout(p.relogio);
      p.rejeitar(erroDoCliente("hospedeiro_encerrado", "cliente fechado"));
      this._pendentes.delete(id);
    }
  }

  /** @param {{source?: any, origin?: string, data?: any}} evento */
  _receber(evento) {
    // Only what this window's own scripts posted (the content script shares the window).
    if (evento.source !== undefined && evento.source !== null && evento.source !== this.janela) return;
    if (evento.origin !== undefined && evento.origin !== this.janela.location.origin) return;
    const m = evento.data;
    if (!m || typeof m !== "object" || m.canal !== CANAL) return;
    if (m.tipo === "pronto") {
      this.extensao = typeof m.versao === "string" ? m.versao : "";
      for (const f of this._aoPronto) f();
      return;
    }
    if (m.tipo !== "resposta" || typeof m.id !== "string") return;
    const p = this._pendentes.get(m.id);
    if (!p) return;
    this._pendentes.delete(m.id);
    clearTimeout(p.relogio);
    if (m.falha && typeof m.falha === "object") {
      const codigo = String(m.falha.codigo);
      const conhecido = Object.prototype.hasOwnProperty.call(CODIGOS_DO_CLIENTE, codigo);
      p.rejeitar(
        conhecido
          ? erroDoCliente(/** @type {any} */ (codigo), String(m.falha.detalhe ?? ""))
          : erroDoCliente("resposta_invalida", codigo),
      );
      return;
    }
    p.resolver(m.resposta);
  }

  /** @param {any} mensagem */
  _postar(mensagem) {
    this.janela.postMessage(Object.assign({ canal: CANAL }, mensagem), this.janela.location.origin);
  }

  /**
   * Whether the extension answers within `tempo` ms (it announces itself when it loads, and answers
   * "ola" afterwards).
   * @param {number} [tempo]
   * @returns {Promise<boolean>}
   */
  detectarExtensao(tempo = this.tempoExtensao) {
    if (this.extensao !== null) return Promise.resolve(true);
    return new Promise((resolver) => {
      const pronto = () => {
        clearTimeout(relogio);
        this._aoPronto.delete(pronto);
        resolver(true);
      };
      const relogio = setTimeout(() => {
        this._aoPronto.delete(pronto);
        resolver(false);
      }, tempo);
      this._aoPronto.add(pronto);
      this._postar({ tipo: "ola" });
    });
  }

  /**
   * Waits for the extension, asking again every `intervalo` ms: for a page that has just sent the
   * user to install it. Fails with "extensao_ausente" when `tempo` ms pass without it.
   * @param {{tempo?: number, intervalo?: number}} [opcoes]
   */
  async esperarExtensao(opcoes = {}) {
    const tempo = opcoes.tempo ?? 120000;
    const intervalo = opcoes.intervalo ?? 1000;
    const limite = Date.now() + tempo;
    for (;;) {
      const falta = limite - Date.now();
      if (await this.detectarExtensao(Math.max(1, Math.min(intervalo, falta)))) return;
      if (Date.now() >= limite) throw erroDoCliente("extensao_ausente", `nada em ${tempo} ms`);
    }
  }

  /**
   * One request to the host; the answer's "dados" on success.
   * @param {string} acao
   * @param {any} [dados]
   * @param {number} [tempo]
   * @returns {Promise<any>}
   */
  async pedir(acao, dados, tempo = this.tempoPedido) {
    if (!(await this.detectarExtensao())) throw erroDoCliente("extensao_ausente");
    const necessario = PROTOCOLO_NECESSARIO[/** @type {keyof typeof PROTOCOLO_NECESSARIO} */ (acao)] ?? 1;
    if (this.hospedeiro && this.hospedeiro.protocolo < necessario) {
      throw erroDoCliente("hospedeiro_antigo", `${acao} precisa do protocolo ${necessario}`);
    }
    const id = `${this._prefixo}-${++this._serie}`;
    const resposta = await new Promise((resolver, rejeitar) => {
      const relogio = setTimeout(() => {
        this._pendentes.delete(id);
        rejeitar(erroDoCliente("tempo_esgotado", `${acao}: ${tempo} ms`));
      }, tempo);
      this._pendentes.set(id, { resolver, rejeitar, relogio });
      /** @type {any} */
      const pedido = { tipo: "pedido", id, acao };
      if (dados !== undefined) pedido.dados = dados;
      this._postar(pedido);
    });
    if (!resposta || typeof resposta !== "object" || typeof resposta.ok !== "boolean") {
      throw erroDoCliente("resposta_invalida", JSON.stringify(resposta)?.slice(0, 200));
    }
    if (!resposta.ok) {
      // A host that does not know a newer action answers "acao".
      if (resposta.codigo === "acao" && acao in PROTOCOLO_NECESSARIO) {
        throw erroDoCliente("hospedeiro_antigo", String(resposta.erro ?? ""));
      }
      throw new ErroAssinador(String(resposta.codigo ?? ""), String(resposta.erro ?? ""), { doHospedeiro: true });
    }
    return resposta.dados;
  }

  /**
   * Finds the extension and the host: the ping answer {protocolo, versao}.
   * @returns {Promise<{protocolo: number, versao: string}>}
   */
  async conectar() {
    const dados = await this.pedir("ping");
    if (!dados || typeof dados.protocolo !== "number" || typeof dados.versao !== "string") {
      throw erroDoCliente("resposta_invalida", "ping sem protocolo e versão");
    }
    this.hospedeiro = { protocolo: dados.protocolo, versao: dados.versao };
    return this.hospedeiro;
  }

  /** Version of the host ("1.3.1"). */
  async versao() {
    return (await this.conectar()).versao;
  }

  /**
   * The certificates that can sign, ICP-Brasil ones first; with a filter, only that holder's.
   * @param {FiltroListagem} [filtro]
   * @returns {Promise<Certificado[]>}
   */
  async listar(filtro) {
    /** @type {any} */
    let dados;
    if (filtro && (filtro.cpf !== undefined || filtro.cnpj !== undefined)) {
      /** @type {FiltroListagem} */
      const f = {};
      if (filtro.cpf !== undefined) f.cpf = filtro.cpf;
      if (filtro.cnpj !== undefined) f.cnpj = filtro.cnpj;
      dados = await this.pedir("listar", f);
    } else {
      dados = await this.pedir("listar");
    }
    return Array.isArray(dados?.certificados) ? dados.certificados : [];
  }

  /**
   * Signs one SHA-256 digest with the certificate of that id (the host asks the user first).
   * With `{formato: "cms"}` the host also builds a detached CMS SignedData over the digest
   * (`cmsB64`), optionally with `perfil` and `politica`.
   * @param {string} id
   * @param {ArrayBuffer | ArrayBufferView} resumo 32 bytes
   * @param {string} documento name shown in the question
   * @param {OpcoesAssinatura} [opcoes]
   * @returns {Promise<Assinatura>}
   */
  async assinarResumo(id, resumo, documento, opcoes) {
    const bytes = comoBytes(resumo);
    const dados = await this.pedir(
      "assinar",
      Object.assign({ id, hash_b64: paraBase64(bytes), documento }, membrosDoFormato(opcoes)),
      this.tempoAssinatura,
    );
    /** @type {Assinatura} */
    const r = {
      assinaturaB64: dados.assinatura_b64,
      certificadoB64: dados.certificado_b64,
      codigo: codigoConferencia(bytes),
      resumo: bytes,
    };
    if (pedeCms(opcoes)) r.cmsB64 = cmsDaResposta(dados.cms_b64);
    return r;
  }

  /**
   * Hashes a document's bytes with SHA-256 and signs the digest.
   * @param {string} id
   * @param {ArrayBuffer | ArrayBufferView} bytes
   * @param {string} documento
   * @param {OpcoesAssinatura} [opcoes] e.g. `{formato: "cms", politica}`
   */
  async assinarDocumento(id, bytes, documento, opcoes) {
    return this.assinarResumo(id, await resumoSha256(bytes, this.subtle ?? subtlePadrao()), documento, opcoes);
  }

  /**
   * The check code of a document as the host will show it, to display before asking.
   * @param {ArrayBuffer | ArrayBufferView} bytes
   */
  async codigoDoDocumento(bytes) {
    return codigoConferencia(await resumoSha256(bytes, this.subtle ?? subtlePadrao()));
  }

  /**
   * Signs 1 to 50 documents after one question; with `{formato: "cms"}` each one gets its
   * detached CMS SignedData too (`cmsB64`).
   * @param {string} id
   * @param {ItemLote[]} itens
   * @param {OpcoesAssinatura} [opcoes]
   * @returns {Promise<{certificadoB64: string, assinaturas: {assinaturaB64: string, cmsB64?: string, codigo: string, resumo: Uint8Array, documento: string}[]}>}
   */
  async assinarLote(id, itens, opcoes) {
    if (!this.hospedeiro) await this.conectar();
    /** @type {Uint8Array[]} */
    const resumos = [];
    for (const item of itens) {
      if (item.resumo !== undefined) resumos.push(comoBytes(item.resumo));
      else if (item.bytes !== undefined) resumos.push(await resumoSha256(item.bytes, this.subtle ?? subtlePadrao()));
      else throw new TypeError("cada item precisa de resumo ou bytes");
    }
    const dados = await this.pedir(
      "assinar_lote",
      Object.assign(
        { id, itens: itens.map((item, i) => ({ hash_b64: paraBase64(resumos[i]), documento: item.documento })) },
        membrosDoFormato(opcoes),
      ),
      this.tempoAssinatura,
    );
    /** @type {string[]} */
    const lista = Array.isArray(dados?.assinaturas_b64) ? dados.assinaturas_b64 : [];
    if (lista.length !== itens.length) {
      throw erroDoCliente("resposta_invalida", `${lista.length} assinaturas para ${itens.length} documentos`);
    }
    /** @type {string[] | null} */
    let cms = null;
    if (pedeCms(opcoes)) {
      cms = Array.isArray(dados?.cms_b64) ? dados.cms_b64.map(cmsDaResposta) : [];
      if (cms.length !== itens.length) throw erroDoCliente("hospedeiro_antigo", "resposta sem cms_b64");
    }
    return {
      certificadoB64: dados.certificado_b64,
      assinaturas: lista.map((a, i) => {
        /** @type {{assinaturaB64: string, cmsB64?: string, codigo: string, resumo: Uint8Array, documento: string}} */
        const r = { assinaturaB64: a, codigo: codigoConferencia(resumos[i]), resumo: resumos[i], documento: itens[i].documento };
        if (cms) r.cmsB64 = cms[i];
        return r;
      }),
    };
  }

  /** {versao, nova, tamanho}: "nova" is "" when the host is up to date. */
  async verificarAtualizacao() {
    if (!this.hospedeiro) await this.conectar();
    return this.pedir("verificar_atualizacao");
  }

  /** Asks the user and installs the published version: {instalando, versao} or {atualizado, versao}. */
  async atualizar() {
    if (!this.hospedeiro) await this.conectar();
    return this.pedir("atualizar", undefined, this.tempoAssinatura);
  }
}
