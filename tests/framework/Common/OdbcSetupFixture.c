/* A driver setup library for the ODBC installer tests: records the request,
   the driver and the attribute pairs it is handed in the file named by
   KV_ODBC_OUT, and reports success. */
#include <odbcinst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

BOOL ConfigDSN(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes)
{
    (void)parent;
    const char* out = getenv("KV_ODBC_OUT");
    FILE* f = out ? fopen(out, "wb") : NULL;
    if (!f)
        return 0;
    fprintf(f, "%d|%s|", request, driver);
    for (const char* p = attributes; p && *p; p += strlen(p) + 1)
        fprintf(f, "%s;", p);
    fclose(f);
    return 1;
}
