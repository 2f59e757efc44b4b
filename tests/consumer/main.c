/* Uses the installed library: allocation and the error record. */
#include <qavkit.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char* p = T_MemAlloc(16, 1);
    if (p == NULL) return 1;
    T_MemFree(p);
    T_SetLastMarkError(QAV_ERR_ARGUMENT, 7, NULL, 0);
    if (strcmp(T_GetLastErrorPrompt(NULL, 0), "#7") != 0) return 1;
    puts("consumer ok");
    return 0;
}
