// The host manifest that the browsers read to find and start the host, and the pieces of paths and
// extension ids that go into it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/erro.hpp"

namespace host {

inline constexpr std::string_view kNomeHost = "br.com.quillarpdf.assinador";
// The manifests beside the executable: Chrome's and Edge's, and Firefox's, which names add-ons
// instead of extension origins. Each browser's own folders hold a copy under the host's name.
inline constexpr std::string_view kArquivoManifesto = "br.com.quillarpdf.assinador.json";
inline constexpr std::string_view kArquivoManifestoFirefox = "br.com.quillarpdf.assinador.firefox.json";
inline constexpr std::string_view kDescricaoHost =
    "Quillar Assinador - certificados deste computador para o Quillar PDF";

// Whether the text is an extension id: exactly 32 characters, each a lowercase letter from a to p
// (the set of the pattern ^[a-p]{32}$, with nothing before or after, not even a line feed).
bool idValido(std::string_view id);

// Whether some element of the list equals the text exactly.
bool contem(const std::vector<std::string>& lista, std::string_view texto);

// The publisher's extension ids (host/editor.hpp) followed by every valid id given as the word after a "--extensao" word. The list
// may hold duplicates; the manifest drops them.
std::vector<std::string> idsDaExtensao(const std::vector<std::string>& args);

// Whether the text is a Firefox add-on id in one of Firefox's two forms: e-mail-like (letters,
// digits, ".", "-" and "_", one "@", then at least one more of those) or a GUID in braces
// ({xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, hexadecimal digits in either case).
bool idFirefoxValido(std::string_view id);

// The publisher's add-on ids (host/editor.hpp) followed by the word after every "--extensao-firefox". An id in neither
// form, or a "--extensao-firefox" with no word after it, is an error whose text tells the user
// which forms are accepted. The list may hold duplicates; the manifest drops them.
qa::Result<std::vector<std::string>> idsFirefox(const std::vector<std::string>& args);

// The exact bytes of the manifest for this executable path and these ids: the indented JSON object,
// members in name order, line feeds only, no line feed at the end. Invalid and repeated ids are left
// out, the others keep their first-seen order.
std::string textoManifesto(std::string_view caminhoExe, const std::vector<std::string>& ids);
// The same for Firefox: "allowed_extensions" holds the valid add-on ids, repeated ones left out.
std::string textoManifestoFirefox(std::string_view caminhoExe, const std::vector<std::string>& ids);

// Writes the manifest to the file at `caminhoManifesto`, created or truncated. The error of the
// writing is returned unchanged.
qa::Error escreverManifesto(const std::string& caminhoManifesto, const std::string& caminhoExe,
                            const std::vector<std::string>& ids);

// Paths, in the style of the build's platform unless told otherwise (Windows: "\" and "/" both
// separate, a drive letter or a \\server\share prefix is kept whole; Linux: "/"). The platform's
// style is the one whose preferred separator is a backslash.
inline constexpr bool kCaminhosWindows = std::filesystem::path::preferred_separator == '\\';
// The path without "." components, with ".." resolved against the component before it and no
// doubled separators; purely textual. Windows style writes every separator as "\".
std::string limparCaminho(std::string_view caminho, bool windows = kCaminhosWindows);
// The folder of a path: everything before its last separator (the root itself for a file at the
// root).
std::string pastaDe(std::string_view caminho, bool windows = kCaminhosWindows);
// The folder joined with a file name by one separator.
std::string juntarCaminho(std::string_view pasta, std::string_view nome, bool windows = kCaminhosWindows);

}  // namespace host
