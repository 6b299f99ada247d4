/* The C consumer, called by the test program that sets up its sandbox. */
#ifndef TOLVAR_TESTS_CAPI_CONSUMER_H
#define TOLVAR_TESTS_CAPI_CONSUMER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when every step gave what the C interface promises; otherwise 1, with
 * the step that did not in report. */
int TsCConsumerRun(char* report, size_t size);
/* The same for the watch functions: a write announced to a filtered watch
 * that the consumer's own loop polls. */
int TsCWatchRun(char* report, size_t size);

#ifdef __cplusplus
}
#endif

#endif
