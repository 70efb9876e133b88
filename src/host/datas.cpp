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

}  // namespace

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
