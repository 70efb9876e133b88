// Paths as text, the same on every build: the host and its platform bindings both take folders and
// files apart with these (where the manifests go, where the executable runs from).
#pragma once

#include <string>
#include <string_view>

namespace host {

// Paths, in the style of the build's platform unless told otherwise (Windows: "\" and "/" both
// separate, a drive letter or a \\server\share prefix is kept whole; Linux: "/").
#ifdef _WIN32
inline constexpr bool kCaminhosWindows = true;
#else
inline constexpr bool kCaminhosWindows = false;
#endif
// The path without "." components, with ".." resolved against the component before it and no
// doubled separators; purely textual. Windows style writes every separator as "\".
std::string limparCaminho(std::string_view caminho, bool windows = kCaminhosWindows);
// The folder of a path: everything before its last separator (the root itself for a file at the
// root).
std::string pastaDe(std::string_view caminho, bool windows = kCaminhosWindows);
// The folder joined with a file name by one separator.
std::string juntarCaminho(std::string_view pasta, std::string_view nome, bool windows = kCaminhosWindows);

}  // namespace host
