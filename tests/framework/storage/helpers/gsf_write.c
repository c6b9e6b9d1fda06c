/* Test helper: writes an OLE compound file with libgsf, a second writer
 * beside ours. Usage: gsf_write OUT BLOCK_SIZE
 * Content (the tests check it byte for byte):
 *   "small"   : 100 bytes, byte i = i % 251
 *   "large"   : 10000 bytes, byte i = (i * 7) % 253
 *   "empty"   : no bytes
 *   "n000".."n139": 4 bytes each, the number as text ("0".."139" padded with '-')
 *   storage "sub" holding stream "inner": "inner bytes"
 */
#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-utils.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put(GsfOutfile* dir, const char* name, const guint8* data, size_t n)
{
    GsfOutput* o = gsf_outfile_new_child(dir, name, FALSE);
    if (n)
        gsf_output_write(o, n, data);
    gsf_output_close(o);
    g_object_unref(o);
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    gsf_init();
    GError* err = NULL;
    GsfOutput* sink = gsf_output_stdio_new(argv[1], &err);
    if (!sink)
        return 1;
    GsfOutfile* ole = gsf_outfile_msole_new_full(sink, (guint)atoi(argv[2]), 64);
    guint8 small[100], large[10000];
    for (int i = 0; i < 100; ++i)
        small[i] = (guint8)(i % 251);
    for (int i = 0; i < 10000; ++i)
        large[i] = (guint8)((i * 7) % 253);
    put(ole, "small", small, sizeof small);
    put(ole, "large", large, sizeof large);
    put(ole, "empty", NULL, 0);
    for (int i = 0; i < 140; ++i) {
        char name[8], text[5];
        snprintf(name, sizeof name, "n%03d", i);
        snprintf(text, sizeof text, "%-4d", i);
        for (int k = 0; k < 4; ++k)
            if (text[k] == ' ')
                text[k] = '-';
        put(ole, name, (const guint8*)text, 4);
    }
    GsfOutput* sub = gsf_outfile_new_child(ole, "sub", TRUE);
    put(GSF_OUTFILE(sub), "inner", (const guint8*)"inner bytes", 11);
    gsf_output_close(sub);
    g_object_unref(sub);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(sink);
    gsf_shutdown();
    return 0;
}
