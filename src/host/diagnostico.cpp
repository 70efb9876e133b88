/*
 * Builds the plain-text support report in two steps. coletarDiagnostico gathers everything from
 * the system and the certificate source into DadosDoDiagnostico, and textoDiagnostico turns that
 * data alone into text, so tests can supply data of their own. The text runs in fixed sections:
 * the header, the administrator settings, the browser registrations with each manifest read and
 * checked, the certificate sources, and then the certificates. Every quoted value goes through
 * seguro, and certificate names also go through mascararDocumentos. comandoDiagnostico maps the
 * command-line switches onto the two steps and hands the text to the platform.
 */
#include "host/diagnostico.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "host/datas.hpp"
#include "host/impressao.hpp"
#include "host/listar.hpp"
#include "host/manifesto.hpp"
#include "host/politicas.hpp"
#include "host/registro.hpp"
#include "host/texto_seguro.hpp"
#include "host/versao.hpp"
#include "json/json.hpp"

namespace host {
namespace {

// Everything the report quotes from files, the registry or certificates passes through here, so
// that no value can add lines of its own or reorder the text around it.
std::string seguro(std::string_view texto) { return textoSeguro(texto, 400); }

// Characters of UTF-8 text (bytes that do not continue a sequence).
size_t caracteres(std::string_view texto) {
    // Counts the bytes whose top two bits are not 10. "Instalação" is 12 bytes but counts as 10,
    // so the dashes under a title match its visible width.
    return static_cast<size_t>(std::count_if(
        texto.begin(), texto.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void secao(std::string& r, std::string_view titulo) {
    r += "\n";
    r += titulo;
    r += "\n";
    r += std::string(caracteres(titulo), '-');
    r += "\n";
}

std::string juntar(const std::vector<std::string>& itens, std::string_view separador) {
    std::string r;
    for (const auto& i : itens) {
        if (!r.empty()) r += separador;
        r += i;
    }
    return r;
}

// Whether the path is absolute in either style (a manifest's "path" may be relative to its folder
// on Windows).
bool absoluto(std::string_view p) {
    if (p.starts_with('/') || p.starts_with('\\')) return true;
    // A leading slash or backslash counts as absolute, as does a drive letter followed by a colon
    // and a separator, such as "C:\" or "C:/". "C:x" counts as relative.
    return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// What the report says of one manifest: whether it is readable, where its "path" points and whom
// it allows.
void descreverManifesto(std::string& r, const LocalDeRegistro& local, const std::string& executavel) {
    const std::string& arquivo = *local.manifesto;
    r += "  Manifesto: " + seguro(arquivo) + "\n";
    const auto bytes = lerArquivo(arquivo);
    // An unreadable file ends this description after the error, because every later line needs the
    // parsed manifest.
    if (!bytes) {
        r += "  Legível: não (" + seguro(qa::errorText(bytes.error())) + ")\n";
        return;
    }
    const auto valor = json::ler(*bytes);
    if (!valor || !valor->ehObjeto()) {
        r += "  Legível: não (o arquivo não é um manifesto JSON válido)\n";
        return;
    }
    r += "  Legível: sim\n";
    const json::Valor* nome = valor->membro("name");
    // The name line appears only when the name is missing, is not text, or differs from kNomeHost.
    if (!nome || nome->tipo != json::Valor::Tipo::texto || nome->texto != kNomeHost) {
        r +=
            "  Nome: " +
            (nome && nome->tipo == json::Valor::Tipo::texto ? "\"" + seguro(nome->texto) + "\"" : "ausente") +
            ", diferente de " + std::string(kNomeHost) + "\n";
    }
    const json::Valor* caminho = valor->membro("path");
    if (!caminho || caminho->tipo != json::Valor::Tipo::texto || caminho->texto.empty()) {
        r += "  Aponta para este executável: não (o manifesto não tem \"path\")\n";
    } else {
        const std::string alvo =
            absoluto(caminho->texto) ? caminho->texto : juntarCaminho(pastaDe(arquivo), caminho->texto);
        const auto mesmo = mesmoArquivo(alvo, executavel);
        if (mesmo && *mesmo) {
            r += "  Aponta para este executável: sim\n";
        } else {
            r += "  Aponta para este executável: não (aponta para " + seguro(alvo) +
                 (mesmo ? ")\n" : ", que não existe)\n");
        }
    }
    // Firefox manifests list add-on ids and the others list origins. Entries in the list that are
    // not text are skipped.
    const std::string_view membro = local.firefox ? "allowed_extensions" : "allowed_origins";
    std::vector<std::string> permitidos;
    if (const json::Valor* lista = valor->membro(membro); lista && lista->tipo == json::Valor::Tipo::lista) {
        for (const auto& item : lista->itens) {
            if (item.tipo == json::Valor::Tipo::texto) permitidos.push_back(seguro(item.texto));
        }
    }
    r += std::string(local.firefox ? "  Extensões permitidas: " : "  Origens permitidas: ") +
         (permitidos.empty() ? "nenhuma" : juntar(permitidos, ", ")) + "\n";
}

bool ehDigito(char c) { return c >= '0' && c <= '9'; }
bool ehDigitoOuMaiuscula(char c) { return ehDigito(c) || (c >= 'A' && c <= 'Z'); }
bool ehPontuacao(char c) { return c == '.' || c == '-' || c == '/'; }

// Masks, in place, every run of `membro` characters (punctuation allowed between two of them) that
// `mascarar` accepts, given the run's members without punctuation.
template <class Membro, class Mascarar>
void mascararCorridas(std::string& t, Membro membro, Mascarar mascarar) {
    size_t i = 0;
    while (i < t.size()) {
        if (!membro(t[i])) {
            ++i;
            continue;
        }
        const size_t inicio = i;
        std::string nucleo;
        size_t fim = i;
        // A run goes on across one punctuation mark only when a member follows it. fim ends just
        // after the last member, so any trailing punctuation stays outside the run.
        while (i < t.size()) {
            if (membro(t[i])) {
                nucleo += t[i];
                fim = ++i;
            } else if (ehPontuacao(t[i]) && i + 1 < t.size() && membro(t[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        // A refused run is skipped whole, because i already points past it.
        if (!mascarar(nucleo)) continue;
        // Keeps the run's first three and last two positions, and turns the members between them
        // into '*' while punctuation stays. For "123.456.789-09" (inicio 0, fim 14), j runs from 3
        // to 11, giving "123.***.***-09".
        for (size_t j = inicio + 3; j + 2 < fim; ++j) {
            if (membro(t[j])) t[j] = '*';
        }
    }
}

// One certificate of the report.
struct Linha {
    x509::CertificatePtr cert;
    std::string provedor;
    std::string tipo;
    // Empty when the certificate is listed; otherwise these are the reasons printed after its
    // name.
    std::vector<Motivo> motivos;
};

void descreverCertificado(std::string& r, const Linha& l) {
    const x509::Certificate& c = *l.cert;
    const std::string nome = seguro(mascararDocumentos(c.subject.commonName()));
    if (l.motivos.empty()) {
        r += "Listado: " + nome + "\n";
    } else {
        std::vector<std::string> porque;
        for (const Motivo m : l.motivos) porque.push_back(textoMotivo(m, &c));
        r += "Não listado: " + nome + " (" + juntar(porque, "; ") + ")\n";
    }
    r += "  Emissor: " + seguro(mascararDocumentos(c.issuer.commonName())) + "\n";
    r += "  Validade: de " + dataUTC(c.notBefore) + " a " + dataUTC(c.notAfter) + "\n";
    // The key line is printed only when a provider or a type is known, and an unknown type shows
    // as "?".
    if (!l.provedor.empty() || !l.tipo.empty()) {
        r += "  Chave: " + (l.tipo.empty() ? std::string("?") : l.tipo) +
             (l.provedor.empty() ? "" : ", " + seguro(l.provedor)) + "\n";
    }
}

}  // namespace

std::string mascararDocumentos(std::string_view nome) {
    // The digit pass runs first. The '*' it writes belong to neither pass, so a masked number is
    // not touched again, and a 14-digit numeric CNPJ is already caught by the rule of 11 digits or
    // more.
    std::string t(nome);
    // A CPF (11 digits) or a longer number: digits only.
    mascararCorridas(t, ehDigito, [](const std::string& n) { return n.size() >= 11; });
    // A CNPJ, numeric or alphanumeric.
    mascararCorridas(t, ehDigitoOuMaiuscula,
                     [](const std::string& n) { return n.size() == 14 && ehDigito(n[12]) && ehDigito(n[13]); });
    return t;
}

DadosDoDiagnostico coletarDiagnostico(Loja& loja) {
    DadosDoDiagnostico d;
    const auto exe = caminhoDoExecutavel();
    // An executable path that could not be found is still reported, together with its error,
    // instead of stopping the report.
    d.executavel = exe ? *exe : "(desconhecido: " + qa::errorText(exe.error()) + ")";
    d.sistema = nomeDoSistema();
    d.agora = static_cast<int64_t>(std::time(nullptr));
    d.registros = locaisDeRegistro();
    d.politicas = linhasDasPoliticas(lerPoliticas(), instalacaoParaTodos());
    // The listing runs before descreverFontes, which describes the sources as the listing left
    // them.
    d.listagem = loja.Listar();
    d.fontes = descreverFontes(d.listagem);
    return d;
}

std::string textoDiagnostico(const DadosDoDiagnostico& d) {
    std::string r = "Diagnóstico do Quillar Assinador\n";
    r += "Versão: " + std::string(kVersao) + "\n";
    r += "Executável: " + seguro(d.executavel) + "\n";
    r += "Sistema: " + d.sistema + "\n";
    r += "Data: " + dataHoraUTC(d.agora) + "\n";
    r += "Este relatório não contém PIN, senha, chave privada nem resumo de documento.\n";

    secao(r, "Instalação e configurações do administrador");
    for (const auto& linha : d.politicas) r += linha + "\n";

    secao(r, "Registro nos navegadores");
    for (const LocalDeRegistro& local : d.registros) {
        r += local.navegador + (local.sistema ? " (todos os usuários): " : " (usuário atual): ");
        if (!local.erro.empty()) {
            r += "não foi possível verificar (" + seguro(local.erro) + ")\n  Local: " + seguro(local.onde) +
                 "\n";
        } else if (!local.manifesto) {
            r += "não registrado\n  Local: " + seguro(local.onde) + "\n";
        } else {
            r += "registrado\n";
            // The location is printed again only when it differs from the manifest path, so a
            // manifest file is not named twice.
            if (local.onde != *local.manifesto) r += "  Local: " + seguro(local.onde) + "\n";
            descreverManifesto(r, local, d.executavel);
        }
    }

    secao(r, "Fontes de certificados");
    for (const auto& linha : d.fontes.linhas) r += linha + "\n";

    secao(r, "Certificados");
    // Without a listing no certificate can be described, so the report ends here with no summary.
    if (!d.listagem) {
        r += "Não foi possível ler os certificados: " + seguro(qa::errorText(d.listagem.error())) + "\n";
        return r;
    }
    std::vector<Linha> linhas;
    std::set<std::string> comChave;
    // avaliacao is indexed by position in the listing, so avaliacao[i] still belongs to item i
    // when unreadable items are skipped.
    const auto avaliacao = avaliarListagem(*d.listagem, d.agora);
    size_t ilegiveis = 0;
    for (size_t i = 0; i < d.listagem->size(); ++i) {
        const Certificado& c = (*d.listagem)[i];
        if (!c.Cert) {
            ++ilegiveis;
            continue;
        }
        // Fingerprints of the listed certificates, so that the inventory pass below does not show
        // them a second time.
        comChave.insert(impressao(*c.Cert));
        linhas.push_back(
            {c.Cert, c.Provedor, c.Tipo.empty() ? tipoPorProvedor(c.Provedor) : c.Tipo, avaliacao[i]});
    }
    // The certificates no identity stands for: the source found no private key for them. Mostly
    // other people's (a correspondent's, an authority's), so only counted unless asked for.
    size_t semChaveOcultos = 0;
    if (d.fontes.todos) {
        std::set<std::string> vistos;
        for (const auto& cert : d.fontes.todos->certificates) {
            if (!cert) continue;
            const std::string id = impressao(*cert);
            // Skips certificates already listed, and any repeat of a fingerprint within the
            // inventory.
            if (comChave.contains(id) || !vistos.insert(id).second) continue;
            if (!d.completo) {
                ++semChaveOcultos;
                continue;
            }
            // semChave comes first in the reasons, followed by whatever else disqualifies the
            // certificate at d.agora.
            std::vector<Motivo> motivos{Motivo::semChave};
            for (const Motivo m : motivosDoCertificado(*cert, d.agora)) motivos.push_back(m);
            linhas.push_back({cert, {}, {}, std::move(motivos)});
        }
        // The inventory's unreadable count is added to the unreadable items of the listing.
        ilegiveis += d.fontes.todos->unreadable;
    }
    size_t listados = 0;
    for (const Linha& l : linhas) {
        descreverCertificado(r, l);
        if (l.motivos.empty()) ++listados;
    }
    if (linhas.empty()) {
        // When every certificate found was hidden for lacking a key, the message says so instead
        // of claiming that none was found.
        r += semChaveOcultos ? "Nenhum certificado com chave privada encontrado.\n" : "Nenhum certificado encontrado.\n";
    }
    if (semChaveOcultos) {
        r += std::to_string(semChaveOcultos) +
             " certificado(s) sem chave privada não mostrado(s); para vê-los, rode \"diagnostico --completo\".\n";
    }
    if (ilegiveis) r += std::to_string(ilegiveis) + " certificado(s) não puderam ser lidos.\n";
    if (!d.fontes.todos) {
        r += "Os certificados sem chave privada não puderam ser enumerados: " +
             seguro(qa::errorText(d.fontes.todos.error())) + "\n";
    }
    // The unlisted count covers keyed certificates that failed the checks and, with --completo,
    // the keyless ones shown. Hidden and unreadable certificates are in neither count.
    r += "\nResumo: " + std::to_string(listados) + " listado(s), " +
         std::to_string(linhas.size() - listados) + " não listado(s).\n";
    return r;
}

int comandoDiagnostico(const std::vector<std::string>& args) {
    auto loja = novaLoja();
    DadosDoDiagnostico dados = coletarDiagnostico(*loja);
    // completo is set after gathering, because it only changes how textoDiagnostico renders the
    // data.
    dados.completo = contem(args, "--completo");
    const std::string texto = textoDiagnostico(dados);
    // "--sem-abrir" turns off the abrir flag passed to the platform.
    return entregarDiagnostico(texto, !contem(args, "--sem-abrir"));
}

}  // namespace host
