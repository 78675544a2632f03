#pragma once

#include <initializer_list>

// The x86 instruction sets of the running CPU, for the vector kernels chosen
// at run time. Each kernel is compiled with its own target attribute and only
// reached through these checks, so the rest of the program runs on any i686
// (docs/windows.md); this file's own code uses no vector instruction.
//
// VIMBREL_X86_KERNELS: the build can compile such kernels (x86, GCC or clang);
// a kernel's file includes <immintrin.h> and defines its kernels under it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VIMBREL_X86_KERNELS 1
#endif

namespace vimbrel::cpufeatures {

enum class Isa { Sse2, Ssse3, Avx2, Bmi, Popcnt };

// Whether this CPU has every one of `isas`; never, where the build has no x86 kernels.
bool has(std::initializer_list<Isa> isas);

// `kernels` when this CPU has every one of `isas`, else null.
template <class Kernels>
const Kernels* ifCpuHas(const Kernels& kernels, std::initializer_list<Isa> isas) {
    return has(isas) ? &kernels : nullptr;
}

// The first of `fast` that is not null, else `portable`.
template <class Kernels>
const Kernels& firstUsable(std::initializer_list<const Kernels*> fast, const Kernels& portable) {
    for (const Kernels* k : fast)
        if (k) return *k;
    return portable;
}

}  // namespace vimbrel::cpufeatures
