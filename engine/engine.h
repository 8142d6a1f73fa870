// engine.h - the public interface of Zentrova, the effect host engine inside dsp_qorb.
//
// Zentrova finds effect libraries in a folder, keeps presets (effect chains with their
// controls) read from a preset library file, converts between PCM and planar float samples
// and runs chains on request. It is a set of plain functions over module-wide state: one
// engine per process. Every function returns an FxStatus (engine/effect_interface.h) and hands
// results out through pointer arguments; nothing throws.
//
// Typical use by the plug-in core:
//   EngineSetup setup{}; setup.arena_size = 1 << 20;  EngineInit(&setup);
//   LoadPresetLibrary(&library, "qorb.psl");  FindPreset(library, "Position", &position);
//   CreatePresetInstance(position, &left);  SetControl(left, 2, 64.0f);  PreparePreset(left);
//   ... per block: RunRequest(&request) ...
//   DestroyPresetInstance(left);  FreePresetLibrary(library);  EngineShutdown(&setup);
//
// Threads: start, stop, loading, creating, preparing and destroying presets run on the host's
// main thread while no request runs on the presets concerned. RunRequest runs on the audio
// thread and allocates nothing (unless the caller asks for REQ_ALLOC_OUTPUT). SetControl may be
// called from another thread while a request runs; the effect guards its own parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/effect_interface.h"

// ---- engine set-up ---------------------------------------------------------------------------

// Optional host memory functions. Both must be given for either to be used.
typedef void* (*EngineAllocFn)(uint32_t bytes);
typedef void (*EngineFreeFn)(void* block);

// Filled by the caller (zeroed first) and handed to EngineInit and EngineShutdown.
struct EngineSetup {
    uint32_t arena_size;   // bytes of scratch arena to create (the plug-in passes 1048576)
    void* arena_block;     // written by EngineInit; released (and cleared) by EngineShutdown
    EngineAllocFn alloc;   // optional host allocation function
    EngineFreeFn release;  // optional host release function
};

// Limits of the engine's tables.
constexpr uint32_t kEngineMaxLibraries = 256;
constexpr uint32_t kEngineMaxInterfaces = 1024;

// Starts the engine: scans the current folder for effect libraries (files with the platform's
// library suffix, "*.so" or "*.dll"), chooses the memory functions and creates the arena.
// FX_OK; FX_ERR_NOT_FOUND when no library file exists (no arena is made then);
// FX_ERR_NOMEM when the arena cannot be allocated.
FxStatus EngineInit(EngineSetup* setup);

// Stops the engine: ClassExit on every interface, unloads the libraries, releases the arena.
// Every preset library and preset instance must have been released before. FX_OK.
FxStatus EngineShutdown(EngineSetup* setup);

// Loads every library with the platform's suffix in folder (null: the current folder), in
// ascending byte order of the file names, keeping those that export vyrFXGetInterfaceList.
// Libraries loaded by an earlier scan are unloaded first. A file that cannot be loaded is
// reported in a message box ("GetLastError = %d") and skipped.
// FX_OK; FX_ERR_NOT_FOUND when no file matches.
FxStatus ScanEffectLibraries(const char* folder);

// ClassExit(0, 0) on every interface that has the slot, then unloads every library. FX_OK.
FxStatus UnloadEffectLibraries();

// First interface (scan order, then list order) whose id matches. FX_OK or FX_ERR_NO_INTERFACE.
FxStatus FindInterface(uint32_t id, EffectInterface** out);

// Enumeration of the interface table (one enumeration at a time).
// FX_OK; FX_ERR_NO_INTERFACE when the table is empty / at its end.
FxStatus FirstInterface(EffectInterface** out);
FxStatus NextInterface(EffectInterface** out);

// Enumeration of the libraries' PluginInfo records; a library without one hands out null.
// FX_OK; FX_ERR_NO_LIBRARY when the table is empty / at its end.
FxStatus FirstLibrary(PluginInfo** out);
FxStatus NextLibrary(PluginInfo** out);

// Number of libraries and interfaces kept by the last scan.
uint32_t EngineLibraryCount();
uint32_t EngineInterfaceCount();

// The engine's memory functions: the host's pair given to EngineInit, else the C heap.
void* EngineAlloc(uint32_t bytes);
void EngineFree(void* block);

// The scratch arena: ArenaAlloc hands out the next n bytes when they fit (exactly filling the
// arena is allowed), else null; ArenaReset starts again at the beginning.
void* ArenaAlloc(uint32_t bytes);
void ArenaReset();

// ---- preset library --------------------------------------------------------------------------

// A loaded preset library file. Every preset of the library, and every instance made from one
// of them, points to input_format and output_format: rewriting them changes the formats of all.
struct PresetLibrary {
    char description[64];        // [LIBRARY] Description
    char author[64];             // [LIBRARY] Author
    Preset* presets;             // head of the preset list (last preset of the file first)
    SampleFormat input_format;   // [INPUTFMT]
    SampleFormat output_format;  // [OUTPUTFMT]
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(PresetLibrary, author) == 64, "PresetLibrary.author");
static_assert(offsetof(PresetLibrary, presets) == 128, "PresetLibrary.presets");
static_assert(offsetof(PresetLibrary, input_format) == 132, "PresetLibrary.input_format");
static_assert(offsetof(PresetLibrary, output_format) == 150, "PresetLibrary.output_format");
static_assert(sizeof(EngineSetup) == 16, "EngineSetup is four 32-bit fields");
#endif

// Rewrites the library's two shared formats: every preset of the library, and every instance
// made from one, then reads and writes at these. Prepare the presets again afterwards.
// FX_OK; FX_ERR_NO_PRESETS for a null library; a null format is left as it was.
FxStatus SetLibraryFormats(PresetLibrary* library, const SampleFormat* input,
                           const SampleFormat* output);

// Reads a preset library file, building and opening every effect node through the interfaces
// found by the scan. FX_OK; FX_ERR_NOT_FOUND (file not read; nothing handed out);
// FX_ERR_NOMEM; FX_ERR_NO_INTERFACE (an Effect line names an unknown id); the status of an
// effect's Open; FX_ERR_NO_PRESETS (no [PRESET0000]). Whenever the library header was made
// it is handed out, also on failure, holding what was read so far: free it with
// FreePresetLibrary in every case where *out is not null.
FxStatus LoadPresetLibrary(PresetLibrary** out, const char* path);

// Writes prefix followed by number with four digits ("Effect0003"); for 10000 and more it
// writes nothing. dest must hold strlen(prefix) + 5 bytes.
void FormatIndexedKey(char* dest, const char* prefix, uint32_t number);

// Releases every preset of the library (Close on each node), then the library.
// FX_OK; FX_ERR_NO_PRESETS for null.
FxStatus FreePresetLibrary(PresetLibrary* library);

// ---- presets and instances -------------------------------------------------------------------

// First preset whose description equals name, ignoring the case of A-Z.
// FX_OK; FX_ERR_NO_PRESETS (empty list); FX_ERR_NO_SUCH_PRESET.
FxStatus FindPreset(PresetLibrary* library, const char* name, Preset** out);

// An independent copy of source in streaming mode, each node copied and opened again with its
// parameters re-applied. Until PreparePreset it borrows the source's buffers.
// FX_OK; FX_ERR_NOT_READY (null source); FX_ERR_NOMEM (*out set to null, nothing left behind).
FxStatus CreatePresetInstance(Preset* source, Preset** out);

// Closes and releases every node, the owned buffer block and the record. FX_OK;
// FX_ERR_NOT_READY for null.
FxStatus DestroyPresetInstance(Preset* instance);

// New buffers for the current input rate, then Close and Open on every node.
// FX_OK when the buffers were made and every effect opened; FX_ERR_NOMEM when new buffers
// cannot be had (old buffers kept, effects reopened); otherwise the status of the first effect
// whose Open failed (it has nothing for this rate, or no memory): the chain cannot run.
// FX_ERR_NOT_READY for null, or when the input rate gives 0 block frames (below 5 Hz): the
// preset is then left as it was, effects included.
FxStatus PreparePreset(Preset* preset);

// Controls. slot is 0..15. A slot that is not defined, or whose target effect is not in the
// chain, answers FX_ERR_NO_CONTROL; a null preset FX_ERR_NOT_READY.
// SetControl clamps (normalised slots: value 0..1 onto min..max) and calls the effect's SetParam.
FxStatus SetControl(Preset* preset, uint32_t slot, float value);
// The effect's parameter value (normalised slots: mapped back onto 0..1). A GetParam failure
// of the effect is handed on and *value is left alone.
FxStatus GetControl(Preset* preset, uint32_t slot, float* value);
// min, max, initial and kind (1 plain, 2 normalised: then 0, 1, normalised initial). Null
// out pointers are skipped.
FxStatus GetControlInfo(Preset* preset, uint32_t slot, float* minimum, float* maximum,
                        float* initial, uint32_t* kind);
// The name the preset library gives the slot (its Ctrl line), valid as long as the preset.
// FX_OK; FX_ERR_NOT_READY (null preset or out pointer); FX_ERR_NO_CONTROL (slot not defined).
FxStatus GetControlName(Preset* preset, uint32_t slot, const char** name);

// Start on every effect of the chain in order, as a request does before its blocks, with the
// first refusal handed on: an effect that could not be opened (no data for the rate, no memory)
// answers FX_ERR_NOT_READY. Start of some effects clears their memory (the filters); the
// canceller's and the binaural effect's reset nothing. FX_OK; FX_ERR_NOT_READY (null preset);
// FX_ERR_EMPTY_CHAIN.
FxStatus StartPresetEffects(Preset* preset);

// 2 when the last node's mode has MODE_MONO_TO_STEREO or MODE_STEREO, else 1.
// FX_OK; FX_ERR_NOT_READY (null); FX_ERR_EMPTY_CHAIN.
FxStatus GetOutputChannels(Preset* preset, uint32_t* channels);

// Fills all seven fields: tag 1, block align bits x channels / 8, bytes per second.
void SetSampleFormat(SampleFormat* format, uint32_t rate, uint16_t bits, uint16_t channels);

// Switch an existing preset into streaming mode and back, with a nesting count.
// FX_OK; FX_ERR_NOT_READY for null.
FxStatus BeginStream(Preset* preset);
FxStatus EndStream(Preset* preset);

// ---- process requests ------------------------------------------------------------------------

#define REQ_TARGET 0x1u            // the target field names the preset
#define REQ_BY_NAME 0x2u           // find the preset by the name field (RunRequestByName)
#define REQ_ALLOC_OUTPUT 0x4u      // the engine allocates the output with EngineAlloc
#define REQ_IN_FORMAT 0x8u         // use the request's input format
#define REQ_OUT_FORMAT 0x10u       // use the request's output format
#define REQ_LOOKUP_ONLY 0x20u      // RunRequestByName: only look the preset up
#define REQ_SIZE_ONLY 0x40u        // compute the output size and stop
#define REQ_FLUSH 0x80u            // streaming preset: deliver the latency tail
#define REQ_OUT_FROM_CHAIN 0x200u  // output format = request's record refilled from the chain
#define REQ_NO_CLIP 0x400u         // 16-bit output without saturation
#define REQ_FLOAT_IN 0x800u        // input from the float input buffers
#define REQ_FLOAT_OUT 0x1000u      // output into the float output buffers

// One process request, owned by the caller. The engine writes only output and output_size
// (and target, for RunRequestByName with REQ_BY_NAME or REQ_LOOKUP_ONLY).
struct ProcessRequest {
    uint32_t flags;        // REQ_* bits
    Preset* target;        // the preset to run (REQ_TARGET)
    const char* name;      // preset description (RunRequestByName)
    void* output;          // PCM output; written by the engine with REQ_ALLOC_OUTPUT
    uint32_t output_size;  // written by the engine: bytes produced (or needed)
    const void* input;     // PCM input
    uint32_t input_size;   // bytes of input; frames = input_size / input block align
    uint32_t budget;       // frames (input plus tail) a flush may produce, in input bytes
    float* float_in_left;  // planar float input (REQ_FLOAT_IN)
    float* float_in_right;
    float* float_out_left;        // planar float output (REQ_FLOAT_OUT); the tail, if any,
    float* float_out_right;       // follows the input frames here as well
    SampleFormat* input_format;   // REQ_IN_FORMAT
    SampleFormat* output_format;  // REQ_OUT_FORMAT, REQ_OUT_FROM_CHAIN (refilled)
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(ProcessRequest, target) == 4, "ProcessRequest.target");
static_assert(offsetof(ProcessRequest, output_size) == 16, "ProcessRequest.output_size");
static_assert(offsetof(ProcessRequest, budget) == 28, "ProcessRequest.budget");
static_assert(offsetof(ProcessRequest, float_in_left) == 32, "ProcessRequest.float_in_left");
static_assert(offsetof(ProcessRequest, float_out_left) == 40, "ProcessRequest.float_out_left");
static_assert(offsetof(ProcessRequest, input_format) == 48, "ProcessRequest.input_format");
static_assert(sizeof(ProcessRequest) == 56, "ProcessRequest is 56 bytes");
#endif

// Runs the target preset over the request: converts the input to planar floats, runs the chain
// block by block, converts the result and appends the chain's latency tail (every request in
// one-shot mode; on REQ_FLUSH in streaming mode). FX_OK; FX_ERR_NOT_READY (REQ_LOOKUP_ONLY, a
// null request, a preset without buffers or with 0 block frames, a format of block align 0,
// a missing buffer); FX_ERR_NO_TARGET; FX_ERR_FLUSHED; FX_ERR_EMPTY_CHAIN; FX_ERR_NOMEM.
// A refused request changes no preset state and writes nothing into the request.
FxStatus RunRequest(ProcessRequest* request);

// As RunRequest, but the float buffers are ignored: input and output are always PCM.
FxStatus RunRequestPcm(ProcessRequest* request);

// As RunRequestPcm, with the preset given by REQ_TARGET or found by name (REQ_BY_NAME).
// REQ_LOOKUP_ONLY only looks the preset up into request->target. No flushing state: a
// streaming preset gets its whole tail with every REQ_FLUSH request and none without.
FxStatus RunRequestByName(PresetLibrary* library, ProcessRequest* request);

// PCM (8-bit unsigned, 16-bit signed, 32-bit float) at source into the preset's current input
// buffers: one channel fills the left buffer only, otherwise left and right. FX_OK.
FxStatus ConvertInput(Preset* preset, const void* source, uint32_t frames);

// The preset's current output buffers into PCM at destination in the output format. 16-bit
// rounds to nearest, ties to even; with clip the result is held to -32767..32767, without it a
// value outside the 16-bit range is stored as -32768. FX_OK.
FxStatus ConvertOutput(Preset* preset, void* destination, uint32_t frames, uint32_t clip);

// Planar float frames (left, and right unless the format has one channel) into PCM at
// destination in the given format, with exactly the conversion of ConvertOutput: for a caller
// whose block needs no effect at all but must still leave as PCM. Touches no preset.
// FX_OK; FX_ERR_NOT_READY for a null format.
FxStatus ConvertFloatsToPcm(const float* left, const float* right, const SampleFormat* format,
                            void* destination, uint32_t frames, uint32_t clip);
