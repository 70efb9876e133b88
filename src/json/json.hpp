// JSON as the protocol speaks it.
//
// Writing: compact text; records keep their field order, general objects are written in ascending
// byte order of their member names; "<", ">", "&", U+2028 and U+2029 are written as \u escapes;
// every byte that is not part of valid UTF-8 becomes U+FFFD.
//
// Reading: exactly one value, optionally surrounded by white space; invalid UTF-8 inside strings is
// read as U+FFFD; nesting deeper than `kProfundidadeMaxima` is refused. Records are decoded by
// `decodificar`, which matches member names exactly and then by Unicode simple case folding,
// ignores unknown members and nulls, decodes a repeated member each time and fails the whole
// decoding on a type mismatch.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

inline constexpr size_t kProfundidadeMaxima = 10000;

struct Valor {
    enum class Tipo : uint8_t { nulo, booleano, numero, texto, lista, objeto };

    Tipo tipo = Tipo::nulo;
    bool booleano = false;
    // An object built as a record keeps its member order when written; a general object (the
    // default) is written with its members sorted by name.
    bool registro = false;
    std::string texto;  // a string's text, or a number's literal as written
    std::vector<Valor> itens;
    std::vector<std::pair<std::string, Valor>> membros;
    // Where the value stands in the text it was read from (for raw JSON fields).
    uint32_t inicio = 0, fim = 0;

    Valor() = default;
    Valor(const Valor&) = default;
    Valor(Valor&&) noexcept = default;
    Valor& operator=(const Valor&) = default;
    Valor& operator=(Valor&&) noexcept = default;
    // Releases deep trees without recursion.
    ~Valor();

    static Valor nulo() { return {}; }
    static Valor deTexto(std::string s);
    static Valor deInteiro(int64_t n);
    static Valor deBooleano(bool b);
    static Valor lista();
    static Valor objeto();        // general object: members sorted when written
    static Valor novoRegistro();  // record: members in insertion order

    // Appends a member (objects) or an item (lists); returns *this for chaining.
    Valor& com(std::string nome, Valor v);
    Valor& mais(Valor v);
    // The last member with exactly this name, or null.
    const Valor* membro(std::string_view nome) const;

    bool ehObjeto() const { return tipo == Tipo::objeto; }
};

// Parses one JSON text. nullopt when it is not exactly one valid value.
std::optional<Valor> ler(std::string_view texto);

// Compact encoding.
std::string escrever(const Valor& v);
void escrever(std::string& saida, const Valor& v);
// Indented encoding (two spaces per level, ": " after names, line feeds, no final line feed).
std::string escreverIndentado(const Valor& v);
// Appends a JSON string literal for the text.
void escreverTexto(std::string& saida, std::string_view s);

// Record decoding. Each field names its JSON member and a reader; the reader returns false on a
// type mismatch. Null members are skipped before the reader is called.
struct Campo {
    std::string_view nome;
    std::function<bool(const Valor&)> ler;
    // A raw JSON field takes a null member verbatim, like any other value.
    bool recebeNulo = false;
};

// Decodes an already parsed value into the fields. A null value leaves every field untouched; any
// other non-object fails.
bool decodificar(const Valor& v, std::initializer_list<Campo> campos);
// Parses and decodes in one step.
bool decodificar(std::string_view texto, std::initializer_list<Campo> campos);

// Readers for the usual field types.
std::function<bool(const Valor&)> texto(std::string& destino);
std::function<bool(const Valor&)> inteiro(int64_t& destino);
// A raw JSON field: the member's text verbatim, taken from `fonte` (the text that was parsed).
std::function<bool(const Valor&)> bruto(std::string& destino, std::string_view fonte);

// Whether a member name matches a field name: exactly, or under Unicode simple case folding.
bool nomeCasa(std::string_view membro, std::string_view campo);

}  // namespace json
