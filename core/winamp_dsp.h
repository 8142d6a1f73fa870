/*
 * winamp_dsp.h - the player's DSP plug-in records, as the player reads them.
 *
 * A DSP plug-in library exports one function, winampDSPGetHeader2, which returns the address of
 * a static header. The player checks the header's version, shows its description and asks
 * getModule for module 0; before calling that module's Init it fills in the module's parent
 * window (its main window) and instance (the plug-in library). It then hands every block of
 * decoded PCM to ModifySamples and plays the frame count that comes back, and calls Quit once
 * before unloading the library.
 *
 * Both records are plain C structs of 32-bit fields on the shipping 32-bit build (the
 * static_asserts below prove the offsets there); the entry points use the compiler's default C
 * calling convention. The header compiles as C and as C++ and is all a host needs.
 *
 * Beside the player's entry point the plug-in exports one function of its own, which players do
 * not know and do not need: qorbGetOverLevel, how often the chain's over-level stage acted (see
 * QorbOverLevel below). The halvora command reads it after a render to tell the listener.
 */
#ifndef HALVORA_CORE_WINAMP_DSP_H
#define HALVORA_CORE_WINAMP_DSP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version word of the header this plug-in implements. */
#define DSP_HEADER_VERSION 0x20

/* Name of the exported entry point. */
#define DSP_GET_HEADER_EXPORT "winampDSPGetHeader2"

#if defined(_WIN32)
#define DSP_EXPORT __attribute__((dllexport))
#else
#define DSP_EXPORT __attribute__((visibility("default")))
#endif

typedef struct DspModule DspModule;

/* One DSP module: eight 32-bit fields on the 32-bit build. */
struct DspModule {
    char* description; /* 0  shown in the player's plug-in list */
    void* parent;      /* 4  the player's main window; filled by the player before Init */
    void* instance;    /* 8  the plug-in library's module handle; filled before Init */
    /* [player's window thread] show the plug-in's configuration. */
    void (*Config)(DspModule* module);
    /* [player's window thread] start-up; 0 means success. */
    int32_t (*Init)(DspModule* module);
    /* [player's audio thread] one block of count interleaved frames of channels samples of bits
     * bits at rate frames per second, modified in place; returns the frame count to play. */
    int32_t (*ModifySamples)(DspModule* module, int16_t* samples, int32_t count, int32_t bits,
                             int32_t channels, int32_t rate);
    /* [player's window thread] shut-down, once before the library is unloaded. */
    void (*Quit)(DspModule* module);
    void* user_data; /* 28 free for the plug-in */
};

/* The header: three 32-bit fields on the 32-bit build. */
typedef struct DspHeader {
    int32_t version;   /* 0  DSP_HEADER_VERSION */
    char* description; /* 4  the plug-in's name */
    /* Module for an index, or null when there is none at that index. */
    DspModule* (*getModule)(int32_t index);
} DspHeader;

/* Type of the exported winampDSPGetHeader2. */
typedef DspHeader* (*DspGetHeaderFn)(void);

/* What the over-level stage did since the module's Init. The stage is the chain's last: a sample
 * the chain would take past full scale is brought under it along a soft knee that starts at
 * about -1 dBFS, instead of being cut flat; samples below the knee pass exactly as they are.
 * Counts are of samples of either channel of the blocks the chain rendered. Every field is
 * 8 bytes, so the record is the same in every compiler's layout. */
typedef struct QorbOverLevel {
    uint64_t samples;   /* samples the chain rendered */
    uint64_t softened;  /* of those, the ones the stage lowered (above its knee) */
    uint64_t over;      /* of those, the ones above full scale, which would have been cut flat */
    double lowest_gain; /* the smallest gain it applied (at its loudest sample); 1 for none */
} QorbOverLevel;

/* Name of the exported over-level report. */
#define QORB_OVER_LEVEL_EXPORT "qorbGetOverLevel"

/* Type of the exported qorbGetOverLevel: fills *counts (nothing when it is null). The audio
 * thread keeps the counts in plain fields without a lock: call it when no block is in progress,
 * such as after the last block of a render; Init starts them again from zero. */
typedef void (*QorbGetOverLevelFn)(QorbOverLevel* counts);

#ifdef __cplusplus
#define DSP_STATIC_ASSERT static_assert
#else
#define DSP_STATIC_ASSERT _Static_assert
#endif

DSP_STATIC_ASSERT(sizeof(QorbOverLevel) == 32, "QorbOverLevel is four 8-byte fields");
DSP_STATIC_ASSERT(offsetof(QorbOverLevel, softened) == 8, "QorbOverLevel.softened");
DSP_STATIC_ASSERT(offsetof(QorbOverLevel, over) == 16, "QorbOverLevel.over");
DSP_STATIC_ASSERT(offsetof(QorbOverLevel, lowest_gain) == 24, "QorbOverLevel.lowest_gain");

#if UINTPTR_MAX == 0xFFFFFFFFu
DSP_STATIC_ASSERT(sizeof(DspHeader) == 12, "DspHeader is three 32-bit fields");
DSP_STATIC_ASSERT(offsetof(DspHeader, description) == 4, "DspHeader.description");
DSP_STATIC_ASSERT(offsetof(DspHeader, getModule) == 8, "DspHeader.getModule");
DSP_STATIC_ASSERT(sizeof(DspModule) == 32, "DspModule is eight 32-bit fields");
DSP_STATIC_ASSERT(offsetof(DspModule, parent) == 4, "DspModule.parent");
DSP_STATIC_ASSERT(offsetof(DspModule, instance) == 8, "DspModule.instance");
DSP_STATIC_ASSERT(offsetof(DspModule, Config) == 12, "DspModule.Config");
DSP_STATIC_ASSERT(offsetof(DspModule, Init) == 16, "DspModule.Init");
DSP_STATIC_ASSERT(offsetof(DspModule, ModifySamples) == 20, "DspModule.ModifySamples");
DSP_STATIC_ASSERT(offsetof(DspModule, Quit) == 24, "DspModule.Quit");
DSP_STATIC_ASSERT(offsetof(DspModule, user_data) == 28, "DspModule.user_data");
#else
/* Other builds keep the field order with natural alignment. */
DSP_STATIC_ASSERT(offsetof(DspModule, user_data) == 7 * sizeof(void*), "DspModule order");
DSP_STATIC_ASSERT(offsetof(DspHeader, getModule) == 2 * sizeof(void*), "DspHeader order");
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HALVORA_CORE_WINAMP_DSP_H */
