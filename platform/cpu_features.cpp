/*
 * Tells whether the running CPU supports every x86 instruction set in a list. In builds with x86
 * kernels, the CPU is probed on first use and the answers are cached; otherwise no set counts as
 * present.
 */
#include "cpu_features.h"

namespace vimbrel::cpufeatures {
namespace {

#ifdef VIMBREL_X86_KERNELS
// The CPU is asked once; __builtin_cpu_supports wants literal names.
struct Present {
    bool sse2, ssse3, avx2, bmi, popcnt;
};

const Present& present() {
    // A function-local static is initialised once, even when several threads race to call
    // present() first.
    static const Present p = [] {
        __builtin_cpu_init();
        return Present{__builtin_cpu_supports("sse2") != 0,   __builtin_cpu_supports("ssse3") != 0,
                       __builtin_cpu_supports("avx2") != 0,   __builtin_cpu_supports("bmi") != 0,
                       __builtin_cpu_supports("popcnt") != 0};
    }();
    return p;
}

bool hasOne(Isa isa) {
    const Present& p = present();
    switch (isa) {
        case Isa::Sse2: return p.sse2;
        case Isa::Ssse3: return p.ssse3;
        case Isa::Avx2: return p.avx2;
        case Isa::Bmi: return p.bmi;
        case Isa::Popcnt: return p.popcnt;
    }
    // Reached only for a value outside the enumerators.
    return false;
}
#else
bool hasOne(Isa) { return false; }
#endif

}  // namespace

// An empty list gives true, because the loop never runs.
bool has(std::initializer_list<Isa> isas) {
    for (Isa isa : isas)
        if (!hasOne(isa)) return false;
    return true;
}

}  // namespace vimbrel::cpufeatures
