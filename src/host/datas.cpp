/*
 * Converts between seconds since 1970-01-01 and the date texts of the answers, in UTC, using the
 * x509 civil-date helpers in both directions. civil splits a count into whole days and a
 * remainder, then turns the days into a calendar date, and the two formatters print that date with
 * snprintf. lerDataHoraUTC goes the other way: it checks the text against a fixed template one
 * character at a time, reads each field, checks the ranges and the month length, and then rebuilds
 * the count.
 */
#include "host/datas.hpp"

#include <cstdio>

#include "x509/civil_date.hpp"

namespace host {

namespace {

struct DataCivil {
    int64_t ano;
    unsigned mes, dia, hora, minuto, segundo;
};

// The civil date and the time of day `segundos` after 1970-01-01, in UTC.
DataCivil civil(int64_t segundos) {
    const auto [dias, resto] = x509::splitSeconds(segundos);
    const x509::CivilDate data = x509::civilFromDays(dias);
    // The remainder is taken as the seconds into the day, so 3725 gives hour 1, minute 2 and
    // second 5.
    const auto r = static_cast<unsigned>(resto);
    return {data.year, data.month, data.day, r / 3600, (r / 60) % 60, r % 60};
}

}  // namespace

std::optional<int64_t> lerDataHoraUTC(std::string_view t) {
    // YYYY-MM-DDThh:mm:ssZ
    static constexpr std::string_view kForma = "9999-99-99T99:99:99Z";
    // The template fixes the length at 20 characters. A '9' in it accepts any digit, and every
    // other character must match itself, so a lower-case "t" or "z", a fraction or an offset fails
    // here.
    if (t.size() != kForma.size()) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool digito = t[i] >= '0' && t[i] <= '9';
        if (kForma[i] == '9' ? !digito : t[i] != kForma[i]) return std::nullopt;
    }
    const auto n = [&](size_t de, size_t quantos) {
        unsigned v = 0;
        for (size_t i = de; i < de + quantos; ++i) v = v * 10 + static_cast<unsigned>(t[i] - '0');
        return v;
    };
    const unsigned ano = n(0, 4), mes = n(5, 2), dia = n(8, 2), hora = n(11, 2), minuto = n(14, 2),
                   segundo = n(17, 2);
    static constexpr unsigned kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only the month and the day need a lower bound, because the unsigned fields cannot be
    // negative. Hour 24 and second 60 are refused.
    if (mes < 1 || mes > 12 || dia < 1 || hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
    // This is the Gregorian rule: 2000 and 2024 are leap years and 1900 is not, so 1900-02-29 is
    // refused while 2000-02-29 passes.
    const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
    if (dia > kDias[mes - 1] + (mes == 2 && bissexto ? 1u : 0u)) return std::nullopt;
    // For example, 1970-01-02T00:00:01Z gives 1 day × 86400 + 1 = 86401.
    return x509::daysFromCivil(ano, mes, dia) * 86400 + hora * 3600 + minuto * 60 + segundo;
}

std::string dataUTC(int64_t segundos) {
    const DataCivil d = civil(segundos);
    char buf[48];
    // The year is printed with at least four digits, zero-padded.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.ano), d.mes, d.dia);
    return buf;
}

std::string dataHoraUTC(int64_t segundos) {
    const DataCivil d = civil(segundos);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(d.ano), d.mes,
                  d.dia, d.hora, d.minuto, d.segundo);
    return buf;
}

}  // namespace host
