/*
 * Matches origins and add-on ids against the table kIdentidadesDoEditor. idsDoEditor lists the
 * names of one kind and addOnDoEditor checks a Firefox add-on id. identidadeDaOrigem finds the
 * entry that a requesting origin stands for, looking only at entries marked emNomeProprio.
 */
#include "host/editor.hpp"

namespace host {

std::vector<std::string> idsDoEditor(TipoDeIdentidade tipo) {
    std::vector<std::string> ids;
    for (const auto& i : kIdentidadesDoEditor) {
        if (i.tipo == tipo) ids.emplace_back(i.nome);
    }
    return ids;
}

bool origemExtensaoFirefox(std::string_view origem) {
    static constexpr std::string_view kPrefixo = "moz-extension://";
    if (!origem.starts_with(kPrefixo)) return false;
    const std::string_view uuid = origem.substr(kPrefixo.size());
    // Only the shape after the prefix is checked: 36 characters, with hyphens at positions 8, 13,
    // 18 and 23 and lower-case hex everywhere else.
    if (uuid.size() != 36) return false;
    for (size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool ok = (i == 8 || i == 13 || i == 18 || i == 23)
                            ? c == '-'
                            : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return true;
}

const IdentidadeDoEditor* identidadeDaOrigem(std::string_view origem) {
    const bool firefox = origemExtensaoFirefox(origem);
    for (const auto& i : kIdentidadesDoEditor) {
        if (!i.emNomeProprio) continue;
        switch (i.tipo) {
            case TipoDeIdentidade::site:
            case TipoDeIdentidade::aplicativo:
                if (origem == i.nome) return &i;
                break;
            case TipoDeIdentidade::extensaoChrome:
                // The length check together with the prefix and suffix checks means an exact match
                // of the prefix followed by the id, without building the joined string.
                if (origem.size() == kPrefixoExtensaoChrome.size() + i.nome.size() &&
                    origem.starts_with(kPrefixoExtensaoChrome) && origem.ends_with(i.nome))
                    return &i;
                break;
            case TipoDeIdentidade::extensaoFirefox:
                // Any well-formed Firefox extension origin matches the first such entry, since the
                // origin is never compared with the entry's name.
                if (firefox) return &i;
                break;
        }
    }
    return nullptr;
}

bool addOnDoEditor(std::string_view id) {
    for (const auto& i : kIdentidadesDoEditor) {
        if (i.tipo == TipoDeIdentidade::extensaoFirefox && i.nome == id) return true;
    }
    return false;
}

}  // namespace host
