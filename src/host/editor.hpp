// The publisher's identities, in one table: the sites and the desktop application on whose behalf
// the host serves, the Chrome extensions and Firefox add-ons that may start it, and what the signing
// question calls each. Every use reads this table: the origin check (protocolo.cpp), the question's
// labels (assinar.cpp), the manifests (manifesto.cpp; the Debian package's come from the same code,
// deb/manifestos.cpp), and the check of who started the process (entrada.cpp).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class TipoDeIdentidade { site, aplicativo, extensaoChrome, extensaoFirefox };

struct IdentidadeDoEditor {
    TipoDeIdentidade tipo;
    // A site's or the application's origin; an extension's id; an add-on's id.
    std::string_view nome;
    // Whether requests are served in its own name: a site's or the application's origin, an
    // extension's "chrome-extension://ID", an add-on's pages' "moz-extension://UUID". An extension
    // that is not only relays requests from the publisher's pages, stating the page's origin.
    bool emNomeProprio;
    // What the signing question calls it; empty: the origin itself.
    std::string_view rotulo;
};

// The desktop application's origin, which only a process it started itself may claim.
inline constexpr std::string_view kOrigemAplicativo = "app://quillar-pdf-desktop";
// The origin of a Chrome or Edge extension is this prefix and its id; Chrome and Edge start the host
// with the calling extension's origin, and a "/", as the first argument.
inline constexpr std::string_view kPrefixoExtensaoChrome = "chrome-extension://";

inline constexpr std::string_view kRotuloExtensao = "Extensão Quillar PDF (navegador)";

inline constexpr std::array<IdentidadeDoEditor, 8> kIdentidadesDoEditor = {{
    {TipoDeIdentidade::site, "https://quillarpdf.com.br", true, ""},
    {TipoDeIdentidade::site, "https://www.quillarpdf.com.br", true, ""},
    {TipoDeIdentidade::aplicativo, kOrigemAplicativo, true, "Quillar PDF para computador"},
    {TipoDeIdentidade::extensaoChrome, "kfbmhpjdcnoaeglibkpfhmdjoncaelgi", false, ""},
    {TipoDeIdentidade::extensaoChrome, "ndgolaijfcpehkbmgdjanolkfcbeimph", false, ""},
    {TipoDeIdentidade::extensaoChrome, "ejpmcakhbfoldgniepkjabhcmfdgloni", true, kRotuloExtensao},
    {TipoDeIdentidade::extensaoChrome, "pchkdmabgfeljoinhcpdmkbafgljeoni", true, kRotuloExtensao},
    {TipoDeIdentidade::extensaoFirefox, "assinador@quillarpdf.com.br", true, kRotuloExtensao},
}};

// The names of the identities of one kind, in the table's order: the extension ids and add-on ids
// every manifest allows.
std::vector<std::string> idsDoEditor(TipoDeIdentidade tipo);

// Whether the text is the origin Firefox gives an add-on's own pages: "moz-extension://" and a
// UUID in lower-case hexadecimal (8-4-4-4-12), chosen at random per profile, with nothing after it.
// The UUID differs in every profile, so no table can hold it: such an origin stands for the
// publisher's add-on only when Firefox started the host for that add-on (protocolo.cpp).
bool origemExtensaoFirefox(std::string_view origem);

// The identity served in its own name under this exact origin (a "moz-extension://" origin stands
// for the publisher's add-on); null for any other origin.
const IdentidadeDoEditor* identidadeDaOrigem(std::string_view origem);

// Whether the add-on id is one of the publisher's.
bool addOnDoEditor(std::string_view id);

}  // namespace host
