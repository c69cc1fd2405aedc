// Pow2 of many arguments at once, in vector lanes, with Pow2's bits for each.
#pragma once

// Arguments one call takes at most.
inline constexpr int kPow2BatchRoom = 32;

// out[i] = Pow2(x[i]) for i < n, n <= kPow2BatchRoom, bit for bit. x and out hold
// kPow2BatchRoom entries: those past n are read and written, and mean nothing.
void Pow2Batch(const float* x, float* out, int n);

// The AVX2 build when avx2 and the processor runs it, else the SSE2 one: answers whether the
// one asked for was taken.
bool SelectPow2Kernel(bool avx2);

// Whether Pow2Batch runs the AVX2 build.
bool Pow2KernelAvx2();
