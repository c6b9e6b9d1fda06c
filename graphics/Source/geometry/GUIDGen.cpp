/*
 * Supplies the one shared id counter as a local static, which C++ initialises once even when
 * threads race for it.
 */
#include "GUIDGen.h"

KV_CLASS_IMPL(TGUID, TObject) {}

TGUID& GlobalGUID()
{
    static TGUID instance;
    return instance;
}
