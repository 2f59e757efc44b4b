/* Prints the mapping of one ICU double-byte converter, for tools/gen/big5_tables.py.
 *
 * Usage: icu_dump CONVERTER
 * Output lines (hexadecimal):
 *   d BYTES CP [CP...]   the byte form (one byte 80..FF, or two bytes 81..FE x 40..FE) decodes to
 *                        the code points (stop callback: forms that raise an error are left out)
 *   e CP BYTES           the code point U+0080..U+2FFFF encodes to the bytes (fallbacks off)
 * Build: cc -O2 -o icu_dump icu_dump.c $(pkg-config --cflags --libs icu-uc)
 */
#include <stdio.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

static int decode(UConverter* cnv, const char* bytes, int n, UChar32* out, int max) {
    UErrorCode status = U_ZERO_ERROR;
    UChar units[16];
    UChar* target = units;
    const char* source = bytes;
    int count = 0, i = 0;
    ucnv_resetToUnicode(cnv);
    ucnv_toUnicode(cnv, &target, units + 16, &source, bytes + n, NULL, 1, &status);
    if (U_FAILURE(status) || source != bytes + n) return -1;
    while (i < target - units && count < max) {
        UChar32 c = units[i++];
        if (U16_IS_LEAD(c) && i < target - units && U16_IS_TRAIL(units[i])) {
            c = U16_GET_SUPPLEMENTARY(c, units[i]);
            ++i;
        }
        out[count++] = c;
    }
    return count;
}

int main(int argc, char** argv) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv;
    UChar32 cps[8];
    int lead, trail, n, k;
    UChar32 c;
    if (argc != 2) {
        fprintf(stderr, "usage: icu_dump CONVERTER\n");
        return 2;
    }
    cnv = ucnv_open(argv[1], &status);
    if (U_FAILURE(status)) {
        fprintf(stderr, "icu_dump: cannot open %s: %s\n", argv[1], u_errorName(status));
        return 1;
    }
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
    ucnv_setFallback(cnv, 0);
    for (lead = 0x80; lead <= 0xFF; ++lead) {
        char one[1] = {(char)lead};
        n = decode(cnv, one, 1, cps, 8);
        if (n > 0) {
            printf("d %02X", lead);
            for (k = 0; k < n; ++k) printf(" %04X", (unsigned)cps[k]);
            printf("\n");
            continue;
        }
        for (trail = 0x40; trail <= 0xFE; ++trail) {
            char two[2] = {(char)lead, (char)trail};
            n = decode(cnv, two, 2, cps, 8);
            if (n <= 0) continue;
            printf("d %02X%02X", lead, trail);
            for (k = 0; k < n; ++k) printf(" %04X", (unsigned)cps[k]);
            printf("\n");
        }
    }
    for (c = 0x80; c <= 0x2FFFF; ++c) {
        UChar units[2];
        int32_t length = 0;
        char bytes[8];
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        U16_APPEND_UNSAFE(units, length, c);
        ucnv_resetFromUnicode(cnv);
        status = U_ZERO_ERROR;
        n = ucnv_fromUChars(cnv, bytes, (int32_t)sizeof bytes, units, length, &status);
        if (U_FAILURE(status) || n <= 0) continue;
        printf("e %04X ", (unsigned)c);
        for (k = 0; k < n; ++k) printf("%02X", (unsigned char)bytes[k]);
        printf("\n");
    }
    ucnv_close(cnv);
    return 0;
}
