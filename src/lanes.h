// Compiles a file of lane kernels once per instruction set: once for the
// baseline set and, on x86-64 with GCC, once more for AVX2 and once for
// AVX-512, each inside its own namespace, to be chosen at run time with
// widest_lanes(). The includer names the file and the namespaces, and
// includes this file at file scope (it includes system headers):
//
//   #define VORLAN_LANE_FILE "tkernels.h"
//   #define VORLAN_LANE_NS(isa) tk_##isa     // tk_base, tk_avx2, tk_avx512
//   #include "lanes.h"
//
// and gets VORLAN_LANES (and VORLAN_LANES_X86) defined where the namespaces
// exist. In each namespace the file sees LW (doubles to a lane group: 4, 4
// and 8), the vector type `lanes` and its loads, stores, broadcasts and
// square roots. The kernels do the scalar code's IEEE operations, lane by
// lane, in its order; none may contract a * b + c to a fused multiply-add,
// which would round once where the scalar code rounds twice: AVX2 has no FMA
// without -mfma, and the AVX-512 instructions, which have it, are compiled
// with contraction off. Square roots and quotients are correctly rounded in
// every instruction set, so the lanes keep the scalar code's bits.
//
// No include guard: included once per kernel file.

#include <cmath>
#include <cstddef>

#if defined(__GNUC__)
#define VORLAN_LANES 1
#if defined(__x86_64__) && !defined(__clang__) && !defined(__INTEL_COMPILER) && !defined(_WIN32)
#define VORLAN_LANES_X86 1
#include <immintrin.h>
#endif

#define VORLAN_INLINE inline __attribute__((always_inline))

#define VORLAN_LANE_TYPE                                                               \
  typedef double lanes __attribute__((vector_size(8 * LW)));                           \
  inline void load_lanes(lanes& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); } \
  inline void store_lanes(double* p, const lanes& v) { __builtin_memcpy(p, &v, sizeof v); } \
  inline void load_lanes(double& v, const double* p) { v = *p; }                       \
  inline void store_lanes(double* p, const double& v) { *p = v; }                      \
  inline void splat(lanes& v, double x) {                                              \
    for (int l = 0; l < LW; ++l) v[l] = x;                                             \
  }                                                                                    \
  inline void splat(double& v, double x) { v = x; }                                    \
  inline void sqrt_lanes(double& r, double v) { r = std::sqrt(v); }

// the square roots of a lane group through the vector type V of a set
#define VORLAN_SQRT_LANES(V, root)                  \
  inline void sqrt_lanes(lanes& r, const lanes& v) { \
    V a;                                            \
    __builtin_memcpy(&a, &v, sizeof a);             \
    a = root;                                       \
    __builtin_memcpy(&r, &a, sizeof r);             \
  }

namespace VORLAN_LANE_NS(base) {
constexpr int LW = 4;
VORLAN_LANE_TYPE
inline void sqrt_lanes(lanes& r, const lanes& v) {
#if defined(VORLAN_LANES_X86)
  for (int h = 0; h < LW; h += 2) {  // SSE2 pairs
    __m128d a;
    __builtin_memcpy(&a, &v[h], sizeof a);
    a = _mm_sqrt_pd(a);
    __builtin_memcpy(&r[h], &a, sizeof a);
  }
#else
  for (int l = 0; l < LW; ++l) r[l] = std::sqrt(v[l]);
#endif
}
#include VORLAN_LANE_FILE
}  // namespace VORLAN_LANE_NS(base)

#if defined(VORLAN_LANES_X86)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace VORLAN_LANE_NS(avx2) {
constexpr int LW = 4;
VORLAN_LANE_TYPE
VORLAN_SQRT_LANES(__m256d, _mm256_sqrt_pd(a))
#include VORLAN_LANE_FILE
}  // namespace VORLAN_LANE_NS(avx2)
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
#pragma GCC optimize("fp-contract=off")
namespace VORLAN_LANE_NS(avx512) {
constexpr int LW = 8;
VORLAN_LANE_TYPE
// (the masked form has no undefined source)
VORLAN_SQRT_LANES(__m512d, _mm512_mask_sqrt_pd(a, 0xFF, a))
#include VORLAN_LANE_FILE
}  // namespace VORLAN_LANE_NS(avx512)
#pragma GCC pop_options
#endif
#undef VORLAN_LANE_TYPE
#undef VORLAN_SQRT_LANES
#endif

#ifndef VORLAN_LANES_CPU
#define VORLAN_LANES_CPU
// the widest instruction set of this processor: 2 AVX-512, 1 AVX2, 0 other
inline int widest_lanes() {
#if defined(VORLAN_LANES_X86)
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}
// the set to run for a wanted one (2, 1, 0), if this processor has it
inline int lanes_at_most(int wanted) { return wanted < widest_lanes() ? wanted : widest_lanes(); }
#endif

#undef VORLAN_LANE_FILE
#undef VORLAN_LANE_NS
