/*
 * Keeps each float cell as a heap object around one std::atomic<float>, with a gate in front of
 * creation that can make it fail. Load and store touch only the atomic, never the heap. Null is
 * the only bad handle they recognise, so every user of a cell must have stopped before it is
 * destroyed.
 */
#include "MixerAtomics.h"

#include "AllocationHook.h"

#include <atomic>
#include <new>
#include <utility>

static_assert(std::atomic<float>::is_always_lock_free, "the IO thread must never wait on a float cell");
static_assert(sizeof(std::atomic<float>) == sizeof(float), "one cell is one 32-bit float");

struct ZelgroveMixerAtomicFloat {
    std::atomic<float> value;
};

namespace {
MixerAtomicsTesting::AllocationGate &allocationGate()
{
    // Built at first use, so a gate set during static initialisation finds it constructed.
    static MixerAtomicsTesting::AllocationGate gate;
    return gate;
}
} // namespace

void MixerAtomicsTesting::setAllocationGate(AllocationGate gate)
{
    allocationGate() = std::move(gate);
}

extern "C" {

ZelgroveMixerAtomicFloatRef ZelgroveMixerAtomicFloatCreate(float initialValue)
{
    // Emptiness is tested first because calling an empty std::function throws.
    if (const auto &gate = allocationGate(); gate && !gate()) {
        return nullptr;
    }
    // Zero-filled, then the initial value, before any other thread can see the handle.
    auto *cell = new (std::nothrow) ZelgroveMixerAtomicFloat{0.0F};
    if (cell == nullptr) {
        return nullptr;
    }
    cell->value.store(initialValue, std::memory_order_relaxed);
    return cell;
}

void ZelgroveMixerAtomicFloatDestroy(ZelgroveMixerAtomicFloatRef cell)
{
    if (cell == nullptr) {
        return;
    }
    delete cell;
}

float ZelgroveMixerAtomicFloatLoad(ZelgroveMixerAtomicFloatRef cell)
{
    if (cell == nullptr) {
        return 0.0F;
    }
    // Pairs with the release in the store: a reader that sees a value also sees what its writer
    // wrote before storing it.
    return cell->value.load(std::memory_order_acquire);
}

void ZelgroveMixerAtomicFloatStore(ZelgroveMixerAtomicFloatRef cell, float value)
{
    if (cell == nullptr) {
        return;
    }
    cell->value.store(value, std::memory_order_release);
}

bool ZelgroveMixerAtomicFloatIsLockFree(ZelgroveMixerAtomicFloatRef cell)
{
    if (cell == nullptr) {
        return false;
    }
    return cell->value.is_lock_free();
}

} // extern "C"
