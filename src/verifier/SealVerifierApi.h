#pragma once

// Entry points of the seal verifier library. The library runs each command
// in an "isolate" attached to the calling thread; every function returns 0 on
// success. Exported with C linkage so that any client can bind to them.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QV_SEALVERIFIER_BUILD)
#define QV_SEALVERIFIER_EXPORT __attribute__((visibility("default")))
#else
#define QV_SEALVERIFIER_EXPORT
#endif

typedef struct graal_isolate_t graal_isolate_t;
typedef struct graal_isolatethread_t graal_isolatethread_t;
typedef struct graal_create_isolate_params_t graal_create_isolate_params_t;

/// Creates an isolate and attaches the calling thread; `params` may be null.
QV_SEALVERIFIER_EXPORT int graal_create_isolate(graal_create_isolate_params_t* params,
                                                graal_isolate_t** isolate, graal_isolatethread_t** thread);

/// Runs one verifier command; argv[0] is the program name. Returns non-zero
/// with a one-line reason on standard error when the command fails.
QV_SEALVERIFIER_EXPORT int run_main(int argc, char** argv);

/// Detaches the calling thread from its isolate.
QV_SEALVERIFIER_EXPORT int graal_detach_thread(graal_isolatethread_t* thread);

#ifdef __cplusplus
}
#endif
