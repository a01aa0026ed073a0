#include "platform/crt_random.h"

namespace kst {

namespace {

// Constant-initialised, so draws made during static initialisation see the seed of 1 the run-time starts with.
uint32_t crt_state = 1;

}  // namespace

void crt_srand(uint32_t seed) { crt_state = seed; }

int32_t crt_rand() {
    crt_state = crt_state * 214013u + 2531011u;
    return static_cast<int32_t>((crt_state >> 16) & 0x7FFFu);
}

uint32_t crt_rand_state() { return crt_state; }

}  // namespace kst
