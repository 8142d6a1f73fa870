/*
 * effect_interface.h - the contract between the Zentrova effect host engine and an effect
 * library (the effect pack TUVO and any other library that offers effect types).
 *
 * Engine and libraries are built separately and exchange these records in memory, so every
 * record below is declared exactly once, as a plain C struct with fixed-width fields in the
 * documented order. The shipping target is 32-bit x86 Windows, where pointers are 4 bytes and
 * every documented byte offset holds (the static_asserts at the end prove it on every 32-bit
 * build). A 64-bit build keeps the same field order with natural alignment; a node size is then
 * the sizeof of the effect's node struct.
 *
 * The header compiles as C and as C++.
 */
#ifndef HALVORA_ENGINE_EFFECT_INTERFACE_H
#define HALVORA_ENGINE_EFFECT_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- calling convention and export macros ------------------------------------------------ */

/* Both exports and every operation slot use one agreed convention for functions of fixed
 * argument count: __stdcall on 32-bit Windows (ignored by x86-64 compilers). */
#if defined(_WIN32) && !defined(_WIN64)
#define FX_CALL __stdcall
#else
#define FX_CALL
#endif

/* Exported entry points of an effect library. MinGW wants the GCC spelling of dllexport; the
 * 32-bit __stdcall decoration (name@4) is removed at link time (--kill-at) so that hosts find
 * the plain names. Elsewhere symbols are hidden by default and exports are made visible. */
#if defined(_WIN32)
#define FX_EXPORT __attribute__((dllexport))
#else
#define FX_EXPORT __attribute__((visibility("default")))
#endif

/* ---- status codes ----------------------------------------------------------------------- */

typedef uint32_t FxStatus;

#define FX_OK ((FxStatus)0)               /* success */
#define FX_ERR_NOMEM ((FxStatus)1)        /* a memory allocation failed */
#define FX_ERR_EMPTY_CHAIN ((FxStatus)6)  /* the preset has no effects */
#define FX_ERR_NO_INTERFACE ((FxStatus)7) /* no interface with that id; enumeration at its end */
#define FX_ERR_NOT_FOUND \
    ((FxStatus)10) /* no library file or preset library; no record for the rate */
#define FX_ERR_BAD_PARAM ((FxStatus)11)      /* parameter index out of range, or value unchanged */
#define FX_ERR_NO_PRESETS ((FxStatus)12)     /* the preset library holds no presets */
#define FX_ERR_NO_SUCH_PRESET ((FxStatus)13) /* no preset with that description */
#define FX_ERR_NO_TARGET ((FxStatus)14)      /* a process request names no preset */
#define FX_ERR_NOT_READY ((FxStatus)15)      /* null handle; effect not open; lookup-only request */
#define FX_ERR_FLUSHED ((FxStatus)16)        /* a streaming preset already delivered its tail */
#define FX_ERR_NO_LIBRARY ((FxStatus)17)     /* library enumeration empty or at its end */
#define FX_ERR_NO_CONTROL ((FxStatus)18)     /* the control slot is not defined */

/* The name of a status code ("FX_ERR_NOMEM"), or "FX_UNKNOWN" for a value not in the table. */
static inline const char* FxStatusName(FxStatus status) {
    switch (status) {
        case FX_OK:
            return "FX_OK";
        case FX_ERR_NOMEM:
            return "FX_ERR_NOMEM";
        case FX_ERR_EMPTY_CHAIN:
            return "FX_ERR_EMPTY_CHAIN";
        case FX_ERR_NO_INTERFACE:
            return "FX_ERR_NO_INTERFACE";
        case FX_ERR_NOT_FOUND:
            return "FX_ERR_NOT_FOUND";
        case FX_ERR_BAD_PARAM:
            return "FX_ERR_BAD_PARAM";
        case FX_ERR_NO_PRESETS:
            return "FX_ERR_NO_PRESETS";
        case FX_ERR_NO_SUCH_PRESET:
            return "FX_ERR_NO_SUCH_PRESET";
        case FX_ERR_NO_TARGET:
            return "FX_ERR_NO_TARGET";
        case FX_ERR_NOT_READY:
            return "FX_ERR_NOT_READY";
        case FX_ERR_FLUSHED:
            return "FX_ERR_FLUSHED";
        case FX_ERR_NO_LIBRARY:
            return "FX_ERR_NO_LIBRARY";
        case FX_ERR_NO_CONTROL:
            return "FX_ERR_NO_CONTROL";
        default:
            return "FX_UNKNOWN";
    }
}

/* ---- channel modes (node offset 12, interface offsets 76 and 80) ------------------------ */

#define MODE_MONO ((uint32_t)0x1)           /* one channel in, one out */
#define MODE_MONO_TO_STEREO ((uint32_t)0x2) /* one channel in (left buffer), two out */
#define MODE_STEREO ((uint32_t)0x8)         /* two channels in, two out */

/* ---- operation slots of an EffectInterface ---------------------------------------------- */

#define FX_SLOT_OPEN 0
#define FX_SLOT_CLOSE 1
#define FX_SLOT_GET_LATENCY 2
#define FX_SLOT_PROCESS 4
#define FX_SLOT_START 5
#define FX_SLOT_GET_PARAM 6
#define FX_SLOT_SET_PARAM 7
#define FX_SLOT_CLASS_INIT 11
#define FX_SLOT_CLASS_EXIT 12
#define FX_SLOT_ABOUT 13
#define FX_SLOT_COUNT 18

/* ParamInfo kind word of every shipped parameter; GetParam reports it. */
#define FX_PARAM_KIND 3u
/* ParamInfo scale word: slider mapping of the library's own property page. */
#define FX_SCALE_LINEAR 0u
#define FX_SCALE_LOG 1u

typedef struct EffectInterface EffectInterface;
typedef struct EffectNode EffectNode;
typedef struct Preset Preset;

/* ---- SampleFormat: 18 bytes, packed, in the layout of the PCM wave format header -------- */

#pragma pack(push, 1)
typedef struct SampleFormat {
    uint16_t format_tag;       /* 0:  always 1 (integer PCM; also used for 32-bit float) */
    uint16_t channels;         /* 2:  1 or 2 */
    uint32_t rate;             /* 4:  frames per second; the processing rate of an effect */
    uint32_t bytes_per_second; /* 8:  block_align x rate */
    uint16_t block_align;      /* 12: bytes per frame: bits x channels / 8 */
    uint16_t bits;             /* 14: 8 or 16 (signed integer PCM) or 32 (float) */
    uint16_t extra_size;       /* 16: 0 */
} SampleFormat;
#pragma pack(pop)

/* ---- ParamInfo: one parameter of an effect type, 28 bytes on 32-bit ---------------------- */

typedef struct ParamInfo {
    const char* name;    /* 0:  "Speaker Angle", "Azimuth", "Freq", ... */
    float default_value; /* 4 */
    float minimum;       /* 8 */
    float maximum;       /* 12 */
    uint32_t one;        /* 16: 1 in every shipped parameter; not read by the engine */
    uint32_t scale;      /* 20: FX_SCALE_LOG for every "Freq", else FX_SCALE_LINEAR */
    uint32_t kind;       /* 24: FX_PARAM_KIND */
} ParamInfo;

/* ---- PluginInfo: library information record, 408 bytes ---------------------------------- */

typedef struct PluginInfo {
    uint32_t common_size;  /* 0:   184, the common part of an EffectInterface; not read */
    char name[128];        /* 4:   library name */
    char author[128];      /* 132: author */
    char date[64];         /* 260: build date text */
    char version[64];      /* 324: version text */
    uint32_t library_word; /* 388: copied by the engine into offset 88 of every interface */
    uint8_t guid[16];      /* 392: GUID of the library (Windows GUID byte order) */
} PluginInfo;

/* ---- operation slot types --------------------------------------------------------------- */

/* [main thread] node joins a chain, is copied or prepared again: build working state for the
 * rate of preset->input_format. */
typedef FxStatus(FX_CALL* FxOpenFn)(Preset* preset, EffectNode* node);
/* [main thread] before preparing again and before release: drop working state. */
typedef FxStatus(FX_CALL* FxCloseFn)(Preset* preset, EffectNode* node);
/* [audio thread] latency in milliseconds; may be null. */
typedef FxStatus(FX_CALL* FxGetLatencyFn)(EffectNode* node, uint32_t* milliseconds);
/* [audio thread] one block of preset->frames frames; result ignored; never allocates. */
typedef FxStatus(FX_CALL* FxProcessFn)(Preset* preset, EffectNode* node);
/* [audio thread] before the blocks of a request; result ignored. */
typedef FxStatus(FX_CALL* FxStartFn)(Preset* preset, EffectNode* node);
/* [any thread] stored value and the kind word of the parameter. */
typedef FxStatus(FX_CALL* FxGetParamFn)(EffectNode* node, uint32_t index, float* value,
                                        uint32_t* kind);
/* [any thread] store a parameter value; result ignored by the engine. */
typedef FxStatus(FX_CALL* FxSetParamFn)(EffectNode* node, uint32_t index, float value);
/* [main thread] once per interface after the scan / before unloading; may be null. The
 * engine passes 0, 0. */
typedef FxStatus(FX_CALL* FxClassFn)(uint32_t a, uint32_t b);
/* [main thread] show the library's About box; returns 0. Never called by the engine. */
typedef FxStatus(FX_CALL* FxAboutFn)(void);
/* Slots the engine never calls; always null. */
typedef void(FX_CALL* FxUnusedFn)(void);

/* ---- EffectInterface: one effect type; 184 bytes common to all libraries ----------------- */

struct EffectInterface {
    FxOpenFn Open;             /* 0   slot 0 */
    FxCloseFn Close;           /* 4   slot 1 */
    FxGetLatencyFn GetLatency; /* 8   slot 2, may be null */
    FxUnusedFn unused3;        /* 12  slot 3, null */
    FxProcessFn Process;       /* 16  slot 4 */
    FxStartFn Start;           /* 20  slot 5 */
    FxGetParamFn GetParam;     /* 24  slot 6 */
    FxSetParamFn SetParam;     /* 28  slot 7 */
    FxUnusedFn unused8[3];     /* 32  slots 8 to 10, null */
    FxClassFn ClassInit;       /* 44  slot 11, may be null */
    FxClassFn ClassExit;       /* 48  slot 12, may be null */
    FxAboutFn About;           /* 52  slot 13 */
    FxUnusedFn unused14[4];    /* 56  slots 14 to 17, null */
    uint32_t node_size;        /* 72  bytes of an EffectNode of this type, header included */
    uint32_t modes;            /* 76  supported channel modes (MODE_* bits) */
    uint32_t default_mode;     /* 80  default channel mode */
    uint32_t reserved84;       /* 84  0 */
    uint32_t library_word;     /* 88  engine, at scan: PluginInfo.library_word */
    void* page_proc;           /* 92  dialog procedure of the property page */
    uint32_t page_template;    /* 96  resource id of the page's dialog template */
    uint32_t param_count;      /* 100 number of parameters */
    const ParamInfo* params;   /* 104 param_count records */
    void* module;              /* 108 engine, at scan: the library's module handle */
    const char* help_file;     /* 112 help file name */
    char name[64];             /* 116 display name */
    uint32_t id;               /* 180 interface id, unique across loaded libraries */
};

/* ---- EffectNode: one effect inside one chain; the common 44-byte header ------------------ */

struct EffectNode {
    uint32_t reserved0;     /* 0  0 */
    int32_t line_value2;    /* 4  second value of the preset's Effect line (shipped: 0) */
    int32_t line_value4;    /* 8  fourth value of the Effect line (shipped: -1) */
    uint32_t mode;          /* 12 channel mode, third value of the Effect line */
    uint32_t frames_hint;   /* 16 block + tail + request frames, written before Start */
    uint8_t reserved20[16]; /* 20 0 */
    EffectInterface* iface; /* 36 the node's interface */
    EffectNode* next;       /* 40 next node of the chain, or null */
    /* 44: effect-private state follows in the effect's own node struct */
};

/* ---- Preset: the engine's chain record, 1448 bytes on 32-bit ----------------------------- */

#define PRESET_FLUSHING 0x10000000u
#define PRESET_STARTED 0x20000000u
#define PRESET_STREAMING 0x80000000u
/* The flags a preset library file may set: bits 0-27 and a streaming preset (bit 31). */
#define PRESET_FILE_FLAGS 0x8FFFFFFFu

#define CTRL_DEFINED 0x1u
#define CTRL_NORMALIZED 0x2u

#define PRESET_CONTROL_SLOTS 16
#define PRESET_BUFFERS 4

/* One control slot, 80 bytes on 32-bit: maps an outside value onto an effect parameter. */
typedef struct ControlSlot {
    uint32_t flags;         /* 0  CTRL_DEFINED, CTRL_NORMALIZED */
    uint32_t iface_id;      /* 4  interface id of the target effect */
    uint32_t occurrence;    /* 8  0 = first node of the chain with that id, 1 = second ... */
    uint32_t param_index;   /* 12 parameter index in the target effect */
    char name[32];          /* 16 control name */
    float minimum;          /* 48 */
    float maximum;          /* 52 */
    float initial;          /* 56 reported by GetControlInfo only */
    EffectNode* node;       /* 60 bound target node */
    uint8_t reserved64[16]; /* 64 0 */
} ControlSlot;

/* An effect reads in_left/in_right, writes out_left/out_right, takes the block length from
 * frames and its processing rate from input_format->rate. It may not keep buffer pointers
 * across calls: the engine exchanges input and output buffers between consecutive effects.
 * Samples are planar 32-bit floats on the integer scale of the PCM they came from. */
struct Preset {
    uint32_t flags;                 /* 0    file flags (bits 0-27) and PRESET_* state bits */
    char description[64];           /* 4    the preset's name */
    uint32_t block_ms;              /* 68   block length in milliseconds */
    float* in_left;                 /* 72   current input buffer, left (or only) channel */
    float* in_right;                /* 76   current input buffer, right channel */
    float* out_left;                /* 80   current output buffer, left */
    float* out_right;               /* 84   current output buffer, right */
    float* buffers[PRESET_BUFFERS]; /* 88 buffers 0 to 3; buffer 0 starts the block */
    uint32_t exchange;              /* 104  exchange index, 0 or 1 */
    uint32_t block_frames;          /* 108  block frames */
    uint32_t frames;                /* 112  frames in the current block */
    uint32_t stream_count;          /* 116  BeginStream/EndStream nesting */
    uint32_t buffer_frames;         /* 120  frames each of the four buffers holds (engine) */
    uint32_t tail_left;             /* 124  tail frames still to deliver while flushing */
    uint32_t engine_state;          /* 128  the engine's own bits (no file sets them), 0 */
    uint8_t reserved132[20];        /* 132  0 */
    ControlSlot controls[PRESET_CONTROL_SLOTS]; /* 152 */
    EffectNode* chain;                          /* 1432 first node, or null */
    SampleFormat* output_format;                /* 1436 */
    SampleFormat* input_format;                 /* 1440 */
    Preset* next;                               /* 1444 next preset of the library's list */
};

/* ---- exports of an effect library ------------------------------------------------------- */

#define FX_EXPORT_INTERFACE_LIST "vyrFXGetInterfaceList"
#define FX_EXPORT_PLUGIN_INFO "vyrFXGetPluginInfo"

/* Stores the address of a null-terminated array of interface pointers; returns 0. */
typedef uint32_t(FX_CALL* FxGetInterfaceListFn)(EffectInterface*** list);
/* Stores the address of the library's PluginInfo; returns 0. Optional. */
typedef uint32_t(FX_CALL* FxGetPluginInfoFn)(PluginInfo** info);

/* Optional, the effect pack's own: HRTF sets are read from the files of `folder` (UTF-8; null or
 * "" for the pack's built-in sets) from the next effect opened on. Call it only while no binaural
 * effect is open. Returns 0 when the folder's set for 44100 Hz reads; otherwise FX_ERR_BAD_PARAM,
 * and a rate whose files cannot be read uses the built-in set. */
#define FX_EXPORT_USE_HRTF_FOLDER "tuvoUseHrtfFolder"
typedef uint32_t(FX_CALL* FxUseHrtfFolderFn)(const char* folder);

/* ---- layout proofs ---------------------------------------------------------------------- */

#ifdef __cplusplus
#define FX_STATIC_ASSERT static_assert
#else
#define FX_STATIC_ASSERT _Static_assert
#endif

FX_STATIC_ASSERT(sizeof(SampleFormat) == 18, "SampleFormat is packed to 18 bytes");
FX_STATIC_ASSERT(offsetof(SampleFormat, rate) == 4, "SampleFormat.rate");
FX_STATIC_ASSERT(offsetof(SampleFormat, block_align) == 12, "SampleFormat.block_align");
FX_STATIC_ASSERT(offsetof(SampleFormat, bits) == 14, "SampleFormat.bits");
FX_STATIC_ASSERT(offsetof(SampleFormat, extra_size) == 16, "SampleFormat.extra_size");

FX_STATIC_ASSERT(sizeof(PluginInfo) == 408, "PluginInfo is 408 bytes");
FX_STATIC_ASSERT(offsetof(PluginInfo, name) == 4, "PluginInfo.name");
FX_STATIC_ASSERT(offsetof(PluginInfo, author) == 132, "PluginInfo.author");
FX_STATIC_ASSERT(offsetof(PluginInfo, date) == 260, "PluginInfo.date");
FX_STATIC_ASSERT(offsetof(PluginInfo, version) == 324, "PluginInfo.version");
FX_STATIC_ASSERT(offsetof(PluginInfo, library_word) == 388, "PluginInfo.library_word");
FX_STATIC_ASSERT(offsetof(PluginInfo, guid) == 392, "PluginInfo.guid");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The shipping layout: 32-bit pointers. */
FX_STATIC_ASSERT(sizeof(ParamInfo) == 28, "ParamInfo is 28 bytes");
FX_STATIC_ASSERT(offsetof(ParamInfo, default_value) == 4, "ParamInfo.default_value");
FX_STATIC_ASSERT(offsetof(ParamInfo, minimum) == 8, "ParamInfo.minimum");
FX_STATIC_ASSERT(offsetof(ParamInfo, maximum) == 12, "ParamInfo.maximum");
FX_STATIC_ASSERT(offsetof(ParamInfo, one) == 16, "ParamInfo.one");
FX_STATIC_ASSERT(offsetof(ParamInfo, scale) == 20, "ParamInfo.scale");
FX_STATIC_ASSERT(offsetof(ParamInfo, kind) == 24, "ParamInfo.kind");

FX_STATIC_ASSERT(offsetof(EffectInterface, Open) == 0, "slot 0");
FX_STATIC_ASSERT(offsetof(EffectInterface, Close) == 4, "slot 1");
FX_STATIC_ASSERT(offsetof(EffectInterface, GetLatency) == 8, "slot 2");
FX_STATIC_ASSERT(offsetof(EffectInterface, Process) == 16, "slot 4");
FX_STATIC_ASSERT(offsetof(EffectInterface, Start) == 20, "slot 5");
FX_STATIC_ASSERT(offsetof(EffectInterface, GetParam) == 24, "slot 6");
FX_STATIC_ASSERT(offsetof(EffectInterface, SetParam) == 28, "slot 7");
FX_STATIC_ASSERT(offsetof(EffectInterface, ClassInit) == 44, "slot 11");
FX_STATIC_ASSERT(offsetof(EffectInterface, ClassExit) == 48, "slot 12");
FX_STATIC_ASSERT(offsetof(EffectInterface, About) == 52, "slot 13");
FX_STATIC_ASSERT(offsetof(EffectInterface, unused14) == 56, "slots 14 to 17");
FX_STATIC_ASSERT(offsetof(EffectInterface, node_size) == 72, "EffectInterface.node_size");
FX_STATIC_ASSERT(offsetof(EffectInterface, modes) == 76, "EffectInterface.modes");
FX_STATIC_ASSERT(offsetof(EffectInterface, default_mode) == 80, "EffectInterface.default_mode");
FX_STATIC_ASSERT(offsetof(EffectInterface, reserved84) == 84, "EffectInterface.reserved84");
FX_STATIC_ASSERT(offsetof(EffectInterface, library_word) == 88, "EffectInterface.library_word");
FX_STATIC_ASSERT(offsetof(EffectInterface, page_proc) == 92, "EffectInterface.page_proc");
FX_STATIC_ASSERT(offsetof(EffectInterface, page_template) == 96, "EffectInterface.template");
FX_STATIC_ASSERT(offsetof(EffectInterface, param_count) == 100, "EffectInterface.param_count");
FX_STATIC_ASSERT(offsetof(EffectInterface, params) == 104, "EffectInterface.params");
FX_STATIC_ASSERT(offsetof(EffectInterface, module) == 108, "EffectInterface.module");
FX_STATIC_ASSERT(offsetof(EffectInterface, help_file) == 112, "EffectInterface.help_file");
FX_STATIC_ASSERT(offsetof(EffectInterface, name) == 116, "EffectInterface.name");
FX_STATIC_ASSERT(offsetof(EffectInterface, id) == 180, "EffectInterface.id");
FX_STATIC_ASSERT(sizeof(EffectInterface) == 184, "EffectInterface common part is 184 bytes");

FX_STATIC_ASSERT(offsetof(EffectNode, line_value2) == 4, "EffectNode.line_value2");
FX_STATIC_ASSERT(offsetof(EffectNode, line_value4) == 8, "EffectNode.line_value4");
FX_STATIC_ASSERT(offsetof(EffectNode, mode) == 12, "EffectNode.mode");
FX_STATIC_ASSERT(offsetof(EffectNode, frames_hint) == 16, "EffectNode.frames_hint");
FX_STATIC_ASSERT(offsetof(EffectNode, reserved20) == 20, "EffectNode.reserved20");
FX_STATIC_ASSERT(offsetof(EffectNode, iface) == 36, "EffectNode.iface");
FX_STATIC_ASSERT(offsetof(EffectNode, next) == 40, "EffectNode.next");
FX_STATIC_ASSERT(sizeof(EffectNode) == 44, "EffectNode header is 44 bytes");

FX_STATIC_ASSERT(offsetof(ControlSlot, iface_id) == 4, "ControlSlot.iface_id");
FX_STATIC_ASSERT(offsetof(ControlSlot, occurrence) == 8, "ControlSlot.occurrence");
FX_STATIC_ASSERT(offsetof(ControlSlot, param_index) == 12, "ControlSlot.param_index");
FX_STATIC_ASSERT(offsetof(ControlSlot, name) == 16, "ControlSlot.name");
FX_STATIC_ASSERT(offsetof(ControlSlot, minimum) == 48, "ControlSlot.minimum");
FX_STATIC_ASSERT(offsetof(ControlSlot, maximum) == 52, "ControlSlot.maximum");
FX_STATIC_ASSERT(offsetof(ControlSlot, initial) == 56, "ControlSlot.initial");
FX_STATIC_ASSERT(offsetof(ControlSlot, node) == 60, "ControlSlot.node");
FX_STATIC_ASSERT(offsetof(ControlSlot, reserved64) == 64, "ControlSlot.reserved64");
FX_STATIC_ASSERT(sizeof(ControlSlot) == 80, "ControlSlot is 80 bytes");

FX_STATIC_ASSERT(offsetof(Preset, description) == 4, "Preset.description");
FX_STATIC_ASSERT(offsetof(Preset, block_ms) == 68, "Preset.block_ms");
FX_STATIC_ASSERT(offsetof(Preset, in_left) == 72, "Preset.in_left");
FX_STATIC_ASSERT(offsetof(Preset, in_right) == 76, "Preset.in_right");
FX_STATIC_ASSERT(offsetof(Preset, out_left) == 80, "Preset.out_left");
FX_STATIC_ASSERT(offsetof(Preset, out_right) == 84, "Preset.out_right");
FX_STATIC_ASSERT(offsetof(Preset, buffers) == 88, "Preset.buffers");
FX_STATIC_ASSERT(offsetof(Preset, exchange) == 104, "Preset.exchange");
FX_STATIC_ASSERT(offsetof(Preset, block_frames) == 108, "Preset.block_frames");
FX_STATIC_ASSERT(offsetof(Preset, frames) == 112, "Preset.frames");
FX_STATIC_ASSERT(offsetof(Preset, stream_count) == 116, "Preset.stream_count");
FX_STATIC_ASSERT(offsetof(Preset, buffer_frames) == 120, "Preset.buffer_frames");
FX_STATIC_ASSERT(offsetof(Preset, tail_left) == 124, "Preset.tail_left");
FX_STATIC_ASSERT(offsetof(Preset, engine_state) == 128, "Preset.engine_state");
FX_STATIC_ASSERT(offsetof(Preset, reserved132) == 132, "Preset.reserved132");
FX_STATIC_ASSERT(offsetof(Preset, controls) == 152, "Preset.controls");
FX_STATIC_ASSERT(offsetof(Preset, chain) == 1432, "Preset.chain");
FX_STATIC_ASSERT(offsetof(Preset, output_format) == 1436, "Preset.output_format");
FX_STATIC_ASSERT(offsetof(Preset, input_format) == 1440, "Preset.input_format");
FX_STATIC_ASSERT(offsetof(Preset, next) == 1444, "Preset.next");
FX_STATIC_ASSERT(sizeof(Preset) == 1448, "Preset is 1448 bytes");
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HALVORA_ENGINE_EFFECT_INTERFACE_H */
