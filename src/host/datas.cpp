#include "host/datas.hpp"

#include <cstdio>

namespace host {

namespace {

struct DataCivil {
    int64_t ano;
    unsigned mes, dia, hora, minuto, segundo;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
DataCivil civil(int64_t segundos) {
    int64_t dias = segundos / 86400;
    int64_t resto = segundos % 86400;
    if (resto < 0) {
        resto += 86400;
        --dias;
    }
    dias += 719468;
    const int64_t era = (dias >= 0 ? dias : dias - 146096) / 146097;
    const auto doe = static_cast<unsigned>(dias - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t a = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    const auto r = static_cast<unsigned>(resto);
    return {a, m, d, r / 3600, (r / 60) % 60, r % 60};
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t diasDesde1970(int64_t ano, unsigned mes, unsigned dia) {
    ano -= mes <= 2 ? 1 : 0;
    const int64_t era = (ano >= 0 ? ano : ano - 399) / 400;
    const auto yoe = static_cast<unsigned>(ano - era * 400);
    const unsigned doy = (153 * (mes > 2 ? mes - 3 : mes + 9) + 2) / 5 + dia - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<int64_t> lerDataHoraUTC(std::string_view t) {
    // YYYY-MM-DDThh:mm:ssZ
    static constexpr std::string_view kForma = "9999-99-99T99:99:99Z";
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
    if (mes < 1 || mes > 12 || dia < 1 || hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
    const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
    if (dia > kDias[mes - 1] + (mes == 2 && bissexto ? 1u : 0u)) return std::nullopt;
    return diasDesde1970(ano, mes, dia) * 86400 + hora * 3600 + minuto * 60 + segundo;
}

std::string dataUTC(int64_t segundos) {
    const DataCivil d = civil(segundos);
    char buf[48];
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
