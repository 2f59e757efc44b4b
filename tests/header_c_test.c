/* The public header compiles as strict C99; a few calls show the library links and runs. */
#include "qavkit.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    char buf[64];
    void* p = T_MemAlloc(32, 1);
    if (p == NULL) return 1;
    p = T_MemFree(p);
    T_SetLastMarkError(QAV_ERR_ARGUMENT, 200, NULL, 0);
    T_GetLastErrorPrompt(buf, (int32_t)sizeof buf);
    if (strcmp(buf, "#200") != 0 || T_GetLastError() != QAV_ERR_ARGUMENT) {
        printf("unexpected prompt '%s'\n", buf);
        return 1;
    }
    printf("ok\n");
    return p == NULL ? 0 : 1;
}
