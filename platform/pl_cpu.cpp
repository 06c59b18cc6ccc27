// The processor's instruction-set features (see pl_os.h), through the compiler's CPU-feature
// built-ins, which also check that the system saves the wider registers (AVX).
#include "platform/pl_os.h"

unsigned pl_os_cpu_features(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    unsigned features = 0;
    if (__builtin_cpu_supports("sse2"))
        features |= PL_CPU_SSE2;
    if (__builtin_cpu_supports("sse3"))
        features |= PL_CPU_SSE3;
    if (__builtin_cpu_supports("sse4.1"))
        features |= PL_CPU_SSE41;
    if (__builtin_cpu_supports("sse4.2"))
        features |= PL_CPU_SSE42;
    if (__builtin_cpu_supports("avx"))
        features |= PL_CPU_AVX;
    if (__builtin_cpu_supports("avx2"))
        features |= PL_CPU_AVX2;
    return features;
#elif defined(__aarch64__) || defined(__ARM_NEON)
    return PL_CPU_NEON; // Advanced SIMD is part of every 64-bit ARM processor
#else
    return 0;
#endif
}
