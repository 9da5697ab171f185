#pragma once
// The hottest row loops are built twice, for AVX2 and for any x86-64, and the loader picks one. The
// loader's resolver runs before ThreadSanitizer's runtime is up, so sanitized builds take the plain form.

// ZV_HAVE_CPU_CLONES says so for a loop that writes its two forms itself (target("avx2") and
// target("default") on two definitions).
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(ZV_NO_CPU_CLONES)
#define ZV_HAVE_CPU_CLONES 1
#define ZV_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZV_CPU_CLONES
#endif

#if defined(__x86_64__)
namespace zv {
// True when the processor runs AVX2, for loops that pick their form by hand (intrinsics) rather
// than through ZV_CPU_CLONES. Asked once.
inline bool HaveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
// True when the processor runs AVX-512 with its byte permutes (VBMI), which the compiler's clones
// do not know: a loop's AVX2 form hands over to its AVX-512 form by this. Asked once.
inline bool HaveAvx512Vbmi() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return yes;
}
}  // namespace zv
#endif
