#pragma once

#include <cstddef>

namespace kel::images {

// Gives the pages of a large buffer back to the system in slices of 16 MiB,
// before the buffer is freed; its contents read as zeros afterwards. Freeing
// hundreds of MiB at once unmaps them in one go, holding the process's
// address-space lock throughout (about 150 ms for 512 MiB on a busy machine),
// and every other thread that touches a fresh page meanwhile waits: the
// render thread too, for a whole frame or more. Slice by slice, such a
// thread waits for one slice at most. Buffers under 16 MiB are left alone.
void dropPagesInSlices(void* data, std::size_t bytes);

}  // namespace kel::images
