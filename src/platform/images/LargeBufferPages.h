#pragma once

#include <cstddef>

namespace kel::images {

// The pages of large pixel buffers (decoded pictures of tens or hundreds of
// MiB). Where the system gives them out 4 KiB at a time, a fresh page costs
// milliseconds a MiB, in the thread that first touches it: most of what a
// 16384 × 8192 decode costs, and time taken from every other thread on a
// machine of two cores.

// Asks for the buffer's pages as huge pages (2 MiB) where the system has them
// on request: faulting them in then costs a small fraction. Call it before
// the buffer is first written; the advice is dropped with the buffer. Buffers
// under 16 MiB, and systems without huge pages, are left as they are.
void adviseHugePages(void* data, std::size_t bytes);

// Gives the pages of a large buffer back to the system in slices of 16 MiB,
// before the buffer is freed; its contents read as zeros afterwards. Freeing
// hundreds of MiB at once unmaps them in one go, holding the process's
// address-space lock throughout (about 150 ms for 512 MiB on a busy machine),
// and every other thread that touches a fresh page meanwhile waits: the
// render thread too, for a whole frame or more. Slice by slice, such a
// thread waits for one slice at most. Buffers under 16 MiB are left alone.
void dropPagesInSlices(void* data, std::size_t bytes);

}  // namespace kel::images
