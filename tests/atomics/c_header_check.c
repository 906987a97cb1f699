/* Compiled as C: the cell header must stay usable from C. */
#include "MixerAtomics.h"

float brisvel_c_header_check(void)
{
    ZelgroveMixerAtomicFloatRef cell = ZelgroveMixerAtomicFloatCreate(0.5F);
    float value = ZelgroveMixerAtomicFloatLoad(cell);
    ZelgroveMixerAtomicFloatDestroy(cell);
    return value;
}
