/*
 * A JSON value tree with a reader, a writer and helpers that decode an object's members into
 * caller variables. ler builds a Valor with an explicit stack instead of recursion and records
 * each value's byte range in the source; numbers are kept as their source text. escrever turns a
 * tree back into text, escaping characters and sorting the members of objects that are not
 * records, and sizes its buffer from the recorded ranges. decodificar hands each member to the
 * Campo whose name matches exactly or by case folding, through reader functions such as texto,
 * inteiro and bruto that fill variables held by reference.
 */
#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/utf.hpp"

namespace json {

// ---------------------------------------------------------------- values

Valor::~Valor() {
    // A leaf or an empty container has nothing to release; returning here also leaves the depth
    // counter untouched.
    if (itens.empty() && membros.empty()) return;
    // Shallow trees are released the ordinary way; past a few hundred levels the children are
    // moved out into a work list, so that a deep tree costs no native stack.
    thread_local int profundidade = 0;
    // The counter is per thread and counts nested destructor calls: the first 256 levels clear
    // their vectors directly, which runs the children's destructors recursively, and any deeper
    // call switches to the work list.
    if (profundidade < 256) {
        ++profundidade;
        itens.clear();
        membros.clear();
        --profundidade;
        return;
    }
    // Each value popped from the work list has its children moved out before it is destroyed, so
    // its own destructor finds empty vectors and returns at once, and the stack depth stays flat
    // however deep the tree is.
    std::vector<Valor> pilha;
    const auto recolher = [&pilha](Valor& v) {
        for (auto& i : v.itens) pilha.push_back(std::move(i));
        for (auto& m : v.membros) pilha.push_back(std::move(m.second));
        v.itens.clear();
        v.membros.clear();
    };
    recolher(*this);
    while (!pilha.empty()) {
        Valor v = std::move(pilha.back());
        pilha.pop_back();
        recolher(v);
    }
}

Valor Valor::deTexto(std::string s) {
    Valor v;
    v.tipo = Tipo::texto;
    v.texto = std::move(s);
    return v;
}

Valor Valor::deInteiro(int64_t n) {
    Valor v;
    v.tipo = Tipo::numero;
    // Numbers are held as decimal text, the same form the reader keeps, so the writer copies them
    // out unchanged.
    v.texto = std::to_string(n);
    return v;
}

Valor Valor::deBooleano(bool b) {
    Valor v;
    v.tipo = Tipo::booleano;
    v.booleano = b;
    return v;
}

Valor Valor::lista() {
    Valor v;
    v.tipo = Tipo::lista;
    return v;
}

Valor Valor::objeto() {
    Valor v;
    v.tipo = Tipo::objeto;
    return v;
}

Valor Valor::novoRegistro() {
    Valor v = objeto();
    // registro marks a record: the writer keeps its members in insertion order instead of sorting
    // them.
    v.registro = true;
    return v;
}

Valor& Valor::com(std::string nome, Valor v) {
    // A repeated name is appended rather than replacing the earlier member.
    membros.emplace_back(std::move(nome), std::move(v));
    return *this;
}

Valor& Valor::mais(Valor v) {
    itens.push_back(std::move(v));
    return *this;
}

const Valor* Valor::membro(std::string_view nome) const {
    // The search runs from the end, so when a name is repeated the last member with that name is
    // returned.
    for (auto it = membros.rbegin(); it != membros.rend(); ++it) {
        if (it->first == nome) return &it->second;
    }
    return nullptr;
}

// ---------------------------------------------------------------- reading

namespace {

bool ehEspaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigito(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Leitor {
public:
    explicit Leitor(std::string_view t) : t_(t) {}

    std::optional<Valor> documento() {
        // Positions are stored as uint32_t in inicio and fim, so longer input is refused rather
        // than truncated.
        if (t_.size() > UINT32_MAX) return std::nullopt;
        Valor raiz;
        if (!valores(raiz)) return std::nullopt;
        espacos();
        // Only white space may follow the top-level value.
        if (p_ != t_.size()) return std::nullopt;
        return raiz;
    }

private:
    struct Quadro {
        Valor* recipiente;
    };

    void espacos() {
        while (p_ < t_.size() && ehEspaco(t_[p_])) ++p_;
    }

    bool literal(std::string_view palavra) {
        if (t_.substr(p_, palavra.size()) != palavra) return false;
        p_ += palavra.size();
        return true;
    }

    // Follows the JSON number grammar: an optional minus, an integer part, an optional fraction
    // and an optional exponent. A '.' or an 'e' with no digits after it fails, as in "1." or "2e",
    // and a leading '+' is refused.
    bool numero(Valor& v) {
        const size_t ini = p_;
        const auto digitos = [&] {
            const size_t a = p_;
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
            return p_ > a;
        };
        if (p_ < t_.size() && t_[p_] == '-') ++p_;
        // A leading zero stands alone: "012" reads "0", then fails because the "12" after it is
        // neither white space nor a separator.
        if (p_ < t_.size() && t_[p_] == '0') {
            ++p_;
        } else if (!digitos()) {
            return false;
        }
        if (p_ < t_.size() && t_[p_] == '.') {
            ++p_;
            if (!digitos()) return false;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            if (!digitos()) return false;
        }
        v.tipo = Valor::Tipo::numero;
        // The source text is kept exactly, so "-0.50e+1" is written back unchanged; inteiro later
        // refuses any number that contains '.', 'e' or 'E'.
        v.texto.assign(t_.substr(ini, p_ - ini));
        return true;
    }

    bool hex4(char32_t& u) {
        // Takes four hex digits in either case; p_ moves only when all four are valid.
        if (p_ + 4 > t_.size()) return false;
        u = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigito(t_[p_ + i]);
            if (d < 0) return false;
            u = (u << 4) | static_cast<char32_t>(d);
        }
        p_ += 4;
        return true;
    }

    // Reads a string literal starting at the opening quotation mark.
    bool cadeia(std::string& out) {
        // The caller has already seen the opening quote; an unterminated string makes this return
        // false.
        ++p_;  // opening quote
        while (true) {
            // Copy runs of text that needs no change at once, valid multi-byte sequences included.
            size_t q = p_;
            while (q < t_.size()) {
                const auto c = static_cast<unsigned char>(t_[q]);
                // Valid UTF-8 sequences are copied in the run; an invalid byte ends the run and is
                // handled below.
                if (c >= 0x80) {
                    const size_t len = qa::utf::validLength(t_, q);
                    if (len == 0) break;
                    q += len;
                    continue;
                }
                // JSON requires control characters below 0x20 to be escaped, so a raw one fails
                // the string.
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++q;
            }
            out.append(t_.data() + p_, q - p_);
            p_ = q;
            if (p_ >= t_.size()) return false;
            const auto c = static_cast<unsigned char>(t_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const size_t len = qa::utf::validLength(t_, p_);
                // An invalid byte becomes U+FFFD and reading goes on one byte later, so a bad byte
                // yields text instead of a failure.
                if (len == 0) {
                    qa::utf::append(out, qa::utf::kReplacement);
                    ++p_;
                } else {
                    out.append(t_.substr(p_, len));
                    p_ += len;
                }
                continue;
            }
            // Escape.
            if (++p_ >= t_.size()) return false;
            const char e = t_[p_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    char32_t u;
                    if (!hex4(u)) return false;
                    if (u >= 0xD800 && u <= 0xDBFF && t_.substr(p_, 2) == "\\u") {
                        const size_t volta = p_;
                        p_ += 2;
                        char32_t baixo;
                        // A malformed second escape fails the whole string, even when the first
                        // escape was well formed.
                        if (!hex4(baixo)) return false;
                        if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (baixo - 0xDC00);
                        } else {
                            p_ = volta;  // the second escape stands on its own
                            u = qa::utf::kReplacement;
                        }
                    } else if (u >= 0xD800 && u <= 0xDFFF) {
                        // A lone surrogate, high or low, becomes U+FFFD, so no surrogate code
                        // point is ever appended to the text.
                        u = qa::utf::kReplacement;
                    }
                    qa::utf::append(out, u);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    // Parses one value into `v`; containers are handled with an explicit stack so that nesting
    // costs no native stack.
    bool valores(Valor& raiz) {
        // pilha holds the open containers, innermost last. Pointers into their vectors stay valid
        // because a container only gets a new element after every container inside it has closed
        // and left the stack.
        std::vector<Quadro> pilha;
        Valor* alvo = &raiz;
        while (true) {
            // Parse the value that goes into `alvo`.
            espacos();
            if (p_ >= t_.size()) return false;
            // inicio and fim record the value's byte range in the source; bruto and the writer's
            // size estimate use them.
            alvo->inicio = static_cast<uint32_t>(p_);
            const char c = t_[p_];
            bool abriu = false;
            switch (c) {
                case '{':
                case '[': {
                    // A document nested deeper than kProfundidadeMaxima open containers is
                    // refused, so the stack cannot grow without bound.
                    if (pilha.size() >= kProfundidadeMaxima) return false;
                    alvo->tipo = c == '{' ? Valor::Tipo::objeto : Valor::Tipo::lista;
                    ++p_;
                    espacos();
                    // An empty container is complete at once and is never pushed, so the closing
                    // loop below only sees containers that are receiving elements.
                    if (p_ < t_.size() && t_[p_] == (c == '{' ? '}' : ']')) {
                        ++p_;
                        break;  // empty container: a complete value
                    }
                    pilha.push_back({alvo});
                    abriu = true;
                    break;
                }
                case '"':
                    alvo->tipo = Valor::Tipo::texto;
                    if (!cadeia(alvo->texto)) return false;
                    break;
                case 't':
                    if (!literal("true")) return false;
                    alvo->tipo = Valor::Tipo::booleano;
                    alvo->booleano = true;
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    alvo->tipo = Valor::Tipo::booleano;
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    break;
                default:
                    if (!numero(*alvo)) return false;
                    break;
            }
            // A container that was just opened gets its fim later, when its closing bracket is
            // read.
            if (!abriu) alvo->fim = static_cast<uint32_t>(p_);

            // Find the slot for the next value, closing containers as they end.
            alvo = nullptr;
            // The first element after an opening bracket takes no comma; each later step expects
            // either a comma or the closing bracket.
            bool primeiro = abriu;
            while (!pilha.empty()) {
                Valor* r = pilha.back().recipiente;
                espacos();
                if (p_ >= t_.size()) return false;
                const bool objeto = r->tipo == Valor::Tipo::objeto;
                if (!primeiro) {
                    const char d = t_[p_];
                    // On a closing bracket the container is finished and its end recorded, and the
                    // loop moves on to the enclosing container, which may close as well.
                    if (d == (objeto ? '}' : ']')) {
                        ++p_;
                        r->fim = static_cast<uint32_t>(p_);
                        pilha.pop_back();
                        continue;
                    }
                    // Trailing commas fail: in "[1,]" a value is parsed at ']', and in an object a
                    // name must follow the comma.
                    if (d != ',') return false;
                    ++p_;
                    espacos();
                }
                if (objeto) {
                    if (p_ >= t_.size() || t_[p_] != '"') return false;
                    std::string nome;
                    // Member names go through the same string reader, so escapes and invalid bytes
                    // in a name are handled as they are in values.
                    if (!cadeia(nome)) return false;
                    espacos();
                    if (p_ >= t_.size() || t_[p_] != ':') return false;
                    ++p_;
                    if (r->membros.empty()) r->membros.reserve(4);
                    r->membros.emplace_back(std::move(nome), Valor{});
                    alvo = &r->membros.back().second;
                } else {
                    if (r->itens.empty()) r->itens.reserve(4);
                    r->itens.emplace_back();
                    alvo = &r->itens.back();
                }
                break;
            }
            // alvo stays null only when the stack has emptied, which means the top-level value has
            // just finished.
            if (!alvo) return true;  // the top-level value is complete
        }
    }

    std::string_view t_;
    size_t p_ = 0;
};

}  // namespace

// Each call uses a fresh reader; any syntax error gives nullopt and never a partial tree.
std::optional<Valor> ler(std::string_view texto) { return Leitor(texto).documento(); }

// ---------------------------------------------------------------- writing

void escreverTexto(std::string& s, std::string_view t) {
    static constexpr char kHex[] = "0123456789abcdef";
    s.push_back('"');
    size_t i = 0;
    while (i < t.size()) {
        // Copy runs that need nothing.
        size_t q = i;
        while (q < t.size()) {
            const auto c = static_cast<unsigned char>(t[q]);
            // Any byte outside printable ASCII, a quote, a backslash or '<', '>' or '&' ends the
            // plain run.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
            ++q;
        }
        s.append(t.data() + i, q - i);
        i = q;
        if (i >= t.size()) break;
        const auto c = static_cast<unsigned char>(t[i]);
        if (c >= 0x80) {
            const size_t len = qa::utf::validLength(t, i);
            if (len == 0) {
                // An invalid UTF-8 byte is written as U+FFFD, one per bad byte, so malformed input
                // still produces valid UTF-8 output.
                s.append("\xEF\xBF\xBD");
                ++i;
            } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(t[i + 2]) & 0xFE) == 0xA8) {
                s.append(static_cast<unsigned char>(t[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 3;
            } else {
                s.append(t.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"':
                s.append("\\\"");
                break;
            case '\\':
                s.append("\\\\");
                break;
            case '\n':
                s.append("\\n");
                break;
            case '\r':
                s.append("\\r");
                break;
            case '\t':
                s.append("\\t");
                break;
            default:
                s.append("\\u00");
                s.push_back(kHex[c >> 4]);
                s.push_back(kHex[c & 0xF]);
                break;
        }
        ++i;
    }
    s.push_back('"');
}

namespace {

using Membro = std::pair<std::string, Valor>;

// Compares names byte by byte. Used with stable_sort, so members with the same name keep their
// relative order and the later one is still written after the earlier one.
bool porNome(const Membro* a, const Membro* b) { return a->first < b->first; }

void escreverEm(std::string& s, const Valor& v, int indentacao, int nivel) {
    const auto quebra = [&](int n) {
        // An indentation of 0 gives the compact form, with no line breaks and no space after
        // colons.
        if (indentacao <= 0) return;
        s.push_back('\n');
        s.append(static_cast<size_t>(n * indentacao), ' ');
    };
    switch (v.tipo) {
        case Valor::Tipo::nulo:
            s.append("null");
            break;
        case Valor::Tipo::booleano:
            s.append(v.booleano ? "true" : "false");
            break;
        case Valor::Tipo::numero:
            s.append(v.texto);
            break;
        case Valor::Tipo::texto:
            escreverTexto(s, v.texto);
            break;
        case Valor::Tipo::lista:
            s.push_back('[');
            for (size_t i = 0; i < v.itens.size(); ++i) {
                if (i) s.push_back(',');
                quebra(nivel + 1);
                escreverEm(s, v.itens[i], indentacao, nivel + 1);
            }
            if (!v.itens.empty()) quebra(nivel);
            s.push_back(']');
            break;
        case Valor::Tipo::objeto: {
            s.push_back('{');
            const auto membro = [&](size_t i, const Membro& m) {
                if (i) s.push_back(',');
                quebra(nivel + 1);
                escreverTexto(s, m.first);
                s.push_back(':');
                if (indentacao > 0) s.push_back(' ');
                escreverEm(s, m.second, indentacao, nivel + 1);
            };
            // Records keep their order; general objects go out sorted by name, and are usually
            // built sorted already.
            const bool ordenado = v.registro || std::is_sorted(v.membros.begin(), v.membros.end(),
                                                               [](const Membro& a, const Membro& b) {
                                                                   return a.first < b.first;
                                                               });
            if (ordenado) {
                for (size_t i = 0; i < v.membros.size(); ++i) membro(i, v.membros[i]);
            } else {
                // Pointers are sorted instead of members because v is const; the value itself is
                // not reordered.
                std::vector<const Membro*> ordem;
                ordem.reserve(v.membros.size());
                for (const auto& m : v.membros) ordem.push_back(&m);
                std::stable_sort(ordem.begin(), ordem.end(), porNome);
                for (size_t i = 0; i < ordem.size(); ++i) membro(i, *ordem[i]);
            }
            // Empty containers are written as {} or [] with no line break, even when indented.
            if (!v.membros.empty()) quebra(nivel);
            s.push_back('}');
            break;
        }
    }
}

}  // namespace

namespace {

// About how long the encoding will be, so that a large text is allocated once instead of being
// grown by doubling (each step copies it and touches fresh pages).
size_t tamanhoAproximado(const Valor& v) {
    // A value with a recorded source span uses that span's length, even if it was changed after
    // reading, so the figure is only an estimate.
    if (v.fim > v.inicio) return v.fim - v.inicio;  // a value that was read
    // Otherwise the estimate is the value's own text plus a few bytes for quotes and punctuation,
    // added over all its children.
    size_t n = v.texto.size() + 8;
    for (const auto& i : v.itens) n += tamanhoAproximado(i);
    for (const auto& [nome, m] : v.membros) n += nome.size() + 4 + tamanhoAproximado(m);
    return n;
}

}  // namespace

void escrever(std::string& saida, const Valor& v) {
    // Adds 64 bytes of slack; reserve is skipped when the buffer already has room, so a reused
    // buffer is not reallocated.
    const size_t previsto = saida.size() + tamanhoAproximado(v) + 64;
    if (saida.capacity() < previsto) saida.reserve(previsto);
    // escrever always writes the compact form; escreverIndentado uses two spaces per level and
    // makes no reservation.
    escreverEm(saida, v, 0, 0);
}

std::string escrever(const Valor& v) {
    std::string s;
    escrever(s, v);
    return s;
}

std::string escreverIndentado(const Valor& v) {
    std::string s;
    escreverEm(s, v, 2, 0);
    return s;
}

// ---------------------------------------------------------------- record decoding

bool nomeCasa(std::string_view membro, std::string_view campo) {
    // An exact match is tried first; the loop below handles names that differ only by case.
    if (membro == campo) return true;
    // Field names are ASCII. Under simple case folding an ASCII letter also matches its other
    // case, and 's' and 'k' have one non-ASCII partner each: U+017F (long s) and U+212A (Kelvin).
    const auto minuscula = [](char32_t c) -> char32_t { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    size_t p = 0;
    for (const char fc : campo) {
        // One code point of the member name is decoded per byte of the field name, so "CPF" and
        // "cPf" match "cpf", and U+017F can stand for 's'.
        if (p >= membro.size()) return false;
        const char32_t cp = qa::utf::decode(membro, p);
        const char32_t f = minuscula(static_cast<unsigned char>(fc));
        const char32_t m = minuscula(cp);
        if (m == f) continue;
        if (cp == 0x017F && f == 's') continue;
        if (cp == 0x212A && f == 'k') continue;
        return false;
    }
    // Both names must end together: "cpfx" against "cpf" leaves p short of the end and fails.
    return p == membro.size();
}

bool decodificar(const Valor& v, std::initializer_list<Campo> campos) {
    // A null record counts as empty: no field is set and decoding succeeds.
    if (v.tipo == Valor::Tipo::nulo) return true;
    if (v.tipo != Valor::Tipo::objeto) return false;
    bool ok = true;
    for (const auto& [nome, valor] : v.membros) {
        const Campo* achado = nullptr;
        for (const auto& c : campos) {
            // An exact name is preferred over a case-folded match, so when two fields differ only
            // by case, each one takes the member spelt like it.
            if (c.nome == nome) {
                achado = &c;
                break;
            }
        }
        if (!achado) {
            for (const auto& c : campos) {
                if (nomeCasa(nome, c.nome)) {
                    achado = &c;
                    break;
                }
            }
        }
        // Unknown members are skipped, and a null is skipped unless the field accepts null, which
        // leaves the caller's variable untouched.
        if (!achado || (valor.tipo == Valor::Tipo::nulo && !achado->recebeNulo)) continue;
        // A failing field makes the result false, but the remaining members are still read, so
        // other fields may already have been set.
        if (!achado->ler(valor)) ok = false;
    }
    return ok;
}

bool decodificar(std::string_view texto, std::initializer_list<Campo> campos) {
    const auto v = ler(texto);
    return v && decodificar(*v, campos);
}

std::function<bool(const Valor&)> texto(std::string& destino) {
    return [&destino](const Valor& v) {
        // The destination is captured by reference and must outlive the returned function.
        if (v.tipo != Valor::Tipo::texto) return false;
        destino = v.texto;
        return true;
    };
}

std::function<bool(const Valor&)> inteiro(int64_t& destino) {
    return [&destino](const Valor& v) {
        if (v.tipo != Valor::Tipo::numero) return false;
        const std::string& t = v.texto;
        // Only plain integers are accepted: "1.0" and "1e3" are refused even though they denote
        // whole numbers.
        if (t.find_first_of(".eE") != std::string::npos) return false;
        int64_t n = 0;
        const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
        // from_chars reports values out of range, so a number beyond int64_t fails instead of
        // wrapping; destino changes only on success.
        if (erro != std::errc() || fim != t.data() + t.size()) return false;
        destino = n;
        return true;
    };
}

std::function<bool(const Valor&)> bruto(std::string& destino, std::string_view fonte) {
    return [&destino, fonte](const Valor& v) {
        // Copies the value's exact source text, which only has meaning when fonte is the text the
        // value was read from; the range check keeps a span from another text from reading outside
        // fonte.
        if (v.fim < v.inicio || v.fim > fonte.size()) return false;
        destino.assign(fonte.substr(v.inicio, v.fim - v.inicio));
        return true;
    };
}

}  // namespace json
