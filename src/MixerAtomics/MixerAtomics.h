/* Lock-free 32-bit float cells shared between the main thread and a tap's IO thread.
 * A plain C interface over an opaque handle, usable from C and C++. */
#ifndef ZELGROVE_MIXER_ATOMICS_H
#define ZELGROVE_MIXER_ATOMICS_H

#include <stdbool.h> /* NOLINT(modernize-deprecated-headers): the header is also C */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelgroveMixerAtomicFloat ZelgroveMixerAtomicFloat; /* NOLINT(modernize-use-using) */
typedef ZelgroveMixerAtomicFloat *ZelgroveMixerAtomicFloatRef;    /* NOLINT(modernize-use-using) */

/* A new cell holding initialValue, or NULL when memory runs out. Main thread only. */
ZelgroveMixerAtomicFloatRef ZelgroveMixerAtomicFloatCreate(float initialValue);
/* Frees the cell; NULL is accepted and ignored. Main thread only. */
void ZelgroveMixerAtomicFloatDestroy(ZelgroveMixerAtomicFloatRef cell);
/* One atomic 32-bit read; 0.0f for NULL. Real-time safe. */
float ZelgroveMixerAtomicFloatLoad(ZelgroveMixerAtomicFloatRef cell);
/* One atomic 32-bit write, the bits unchanged (NaN and negatives included); NULL is ignored. Real-time safe.
 */
void ZelgroveMixerAtomicFloatStore(ZelgroveMixerAtomicFloatRef cell, float value);
/* Whether load and store on the cell are lock-free; false for NULL. */
bool ZelgroveMixerAtomicFloatIsLockFree(ZelgroveMixerAtomicFloatRef cell);

#ifdef __cplusplus
}
#endif

#endif /* ZELGROVE_MIXER_ATOMICS_H */
