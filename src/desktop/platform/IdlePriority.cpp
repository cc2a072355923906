/*
 * Switches the calling thread to SCHED_IDLE; pthread_setschedparam returns an error number, so 0
 * means success.
 */
#include "desktop/platform/IdlePriority.h"

#include <pthread.h>
#include <sched.h>

bool runCallingThreadOnlyWhenIdle() {
    const sched_param parameters{};  // SCHED_IDLE takes priority 0 only
    return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &parameters) == 0;
}
