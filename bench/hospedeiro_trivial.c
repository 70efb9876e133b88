/* The smallest possible native-messaging host: one frame in, one fixed frame out. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
    unsigned char h[4];
    if (read(0, h, 4) != 4) return 0;
    /* The length prefix is little-endian. The top byte is widened to uint32_t first, because
       shifting an int left by 24 could overflow. */
    uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | ((uint32_t)h[3] << 24);
    char* b = malloc(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(0, b + got, n - got);
        /* End of input or a read error before the whole body arrives ends the program quietly with
           0. */
        if (r <= 0) return 0;
        got += (size_t)r;
    }
    static const char resposta[] = "{\"ok\":true,\"dados\":{\"protocolo\":2,\"versao\":\"1.3.1\"}}";
    /* The 4-byte prefix plus the reply, without its terminating NUL. */
    unsigned char out[4 + sizeof resposta - 1];
    uint32_t m = sizeof resposta - 1;
    out[0] = m & 0xFF; out[1] = (m >> 8) & 0xFF; out[2] = (m >> 16) & 0xFF; out[3] = m >> 24;
    for (uint32_t i = 0; i < m; i++) out[4 + i] = (unsigned char)resposta[i];
    if (write(1, out, sizeof out) != (ssize_t)sizeof out) return 1;
    free(b);
    return 0;
}
