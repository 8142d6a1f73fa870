// delay_line.h - a fractional delay line for single-precision samples.
//
// Delays a signal by a fractional number of samples with one of three interpolation kinds, and
// can glide to a new delay over a set number of samples. Binaural synthesis uses it for the
// interaural delay; the crosstalk canceller for its sample delays. The buffer is a power of two
// so every index wraps by a mask: a delay outside 0 .. capacity reads the wrong samples but
// never leaves the buffer. Processing allocates nothing.
#pragma once

#include <cstdint>

namespace tuvo {

// Interpolation kinds; any other value behaves as DELAY_INTERP_NONE.
inline constexpr uint32_t DELAY_INTERP_NONE = 0;      // 1 tap: buffer[w - D]
inline constexpr uint32_t DELAY_INTERP_LINEAR = 1;    // 2 taps: (1 - f), f
inline constexpr uint32_t DELAY_INTERP_LAGRANGE = 2;  // 4 taps: third-order Lagrange weights

struct DelayLine {
    uint32_t kind;           // interpolation kind
    float delay;             // current delay in samples, fractional
    float increment;         // change of the delay per sample while a ramp runs
    float target;            // where the running ramp is heading (the delay when none runs)
    int32_t ramp_length;     // samples over which DelaySetTarget moves the delay; 0 = at once
    int32_t ramp_remaining;  // samples of the running ramp still to go
    int32_t whole;           // D = trunc(delay)
    float fraction;          // f = delay - D
    float* coefficients;     // c0 .. c(taps-1)
    int32_t taps;            // 1, 2 or 4 by kind
    float* buffer;           // S stored samples
    int32_t size;            // S, a power of two
    int32_t mask;            // S - 1
    int32_t write_index;     // w, the slot the next sample goes to
    float* linear;           // S + kDelayChunk slots: the ring unrolled for block processing
};

// Frames a steady (not gliding) line delays per pass over its unrolled history.
inline constexpr int32_t kDelayChunk = 256;

// Allocates a line able to hold `capacity` samples of delay (S = the smallest power of two not
// below max(capacity, 1) + taps), zero-filled, at `initial_delay`. Null when memory is short.
DelayLine* DelayCreate(uint32_t kind, int32_t capacity, float initial_delay);
void DelayFree(DelayLine* line);  // null is ignored
// Samples over which DelaySetTarget glides; a running ramp keeps its increment and count.
void DelaySetRampLength(DelayLine* line, int32_t samples);
// Jumps to `delay` at once.
void DelaySetNow(DelayLine* line, float delay);
// Glides to `target` over the ramp length (at once when it is 0).
void DelaySetTarget(DelayLine* line, float target);
// Stores one sample at w and advances w.
void DelayWrite(DelayLine* line, float sample);
// The interpolated read at the current w, without writing.
float DelayRead(const DelayLine* line);
// Writes `sample`, then reads one further back: the input delayed by D + f samples.
float DelayTick(DelayLine* line, float sample);
// n samples through the line (input and output may be the same array), running a ramp first.
void DelayProcess(DelayLine* line, const float* input, float* output, int32_t n);
// Zeroes every stored sample whose magnitude is below 1e-10 (keeps silence free of denormals).
void DelayClearTiny(DelayLine* line);
// [audio thread & active] Clears the stored samples and the unrolled history, as a fresh line;
// a running glide ends on its target delay, so that the state after a reset never depends on
// where a glide started; keeps the kind and the ramp length; allocation-free.
void DelayReset(DelayLine* line);

}  // namespace tuvo
