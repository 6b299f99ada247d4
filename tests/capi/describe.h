/* The describing interface driven from C, called by the test program that
 * sets up its sandbox. */
#ifndef TOLVAR_TESTS_CAPI_DESCRIBE_H
#define TOLVAR_TESTS_CAPI_DESCRIBE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when every step gave what TolvarDescribe.h promises; otherwise 1, with
 * the step that did not in report. */
int TsCDescribeRun(char* report, size_t size);
/* A text dump of the per-user store loaded back, and a refused load. */
int TsCDumpLoadRun(char* report, size_t size, const char* userFile);

#ifdef __cplusplus
}
#endif

#endif
