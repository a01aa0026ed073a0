#pragma once

#include <cstdint>

namespace kst {

// The C run-time's pseudo-random generator as the engine's data were made with it: a linear congruential
// generator, state = state * 214013 + 2531011 (mod 2^32), each draw returning bits 16 to 30 of the new state.
// The platform's own rand() is a different generator and would change every value derived from it (noise
// tables, script random numbers), so the engine draws only from this one. One state serves the whole process.

// Sets the state to the seed.
void crt_srand(uint32_t seed);

// Advances the state and returns a number from 0 to 32767.
int32_t crt_rand();

// The current state; handing it to crt_srand later continues the sequence from here.
uint32_t crt_rand_state();

}  // namespace kst
