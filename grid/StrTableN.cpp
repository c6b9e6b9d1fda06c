/*
 * Turns on the newer-generation flag when either table is constructed.
 */
#include "StrTableN.h"

KV_CLASS_IMPL(TStrTableN, TStrTable) {}
KV_CLASS_IMPL(TAdvStrtblN, TAdvStrtbl) {}

TStrTableN::TStrTableN()
{
    FNewer = true;
}

TAdvStrtblN::TAdvStrtblN()
{
    FNewer = true;
}
