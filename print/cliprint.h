/* C interface of the command-output printer: lets C code write a command's output as text or
 * as one JSON document, with control-c handling, through an opaque printer handle.
 *
 * A handle comes from initPrinter() and goes back through deinitPrinter(). Every other call on
 * a null handle does nothing, so a failed initPrinter() (out of memory) is harmless. C code
 * writes text with addFrills() and JSON structure with the structure calls; attribute content
 * is for C++ callers (print/CliPrint). No function here throws or returns an error.
 *
 * Usable from C and C++; link with libCli.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLIPRINT_STRINGIZE2(x) #x
#define CLIPRINT_STRINGIZE(x) CLIPRINT_STRINGIZE2(x)
#ifdef __USER_LABEL_PREFIX__
#define CLIPRINT_SYMBOL(name) CLIPRINT_STRINGIZE(__USER_LABEL_PREFIX__) name
#else
#define CLIPRINT_SYMBOL(name) name
#endif

/* A printer writing to a duplicate of fd (the caller keeps fd), in text mode for format 1 and
 * in JSON for 2, with its SIGINT handler installed. fd must not be 0. If the descriptor cannot
 * be duplicated or opened, the printer reports it on standard error and writes nothing. */
void* initPrinter(int fd, uint32_t format);
/* Flushes every stream, closes the printer's own, restores the earlier SIGINT action. */
void deinitPrinter(void* p);
/* 2 for "json", 1 for "text", 0 for anything else, a null pointer included. */
uint32_t stringToOutputFormat(const char* s);
/* Flushes every output stream of the process. */
void flush(void);

void start(void* p);
/* The linker gives every executable a data symbol named `end`; a call through that name
 * would jump into data. The library therefore exports the same function as cliprintEnd too,
 * and C callers of end() reach it under that name (compilers without assembler labels: call
 * cliprintEnd). */
void cliprintEnd(void* p);
#if defined(__GNUC__) || defined(__clang__)
void end(void* p) __asm__(CLIPRINT_SYMBOL("cliprintEnd"));
#endif

void startList(void* p, const char* name);
void endList(void* p);
void startListEntry(void* p);
void endListEntry(void* p);
void startSubmodel(void* p, const char* name);
void endSubmodel(void* p);
void startDict(void* p, const char* name);
void endDict(void* p);

/* Text mode: prints fmt with the arguments after count (count is not used) and returns what
 * vfprintf returns. JSON mode: prints nothing and returns 0. Never checks for control-c. */
int addFrills(void* p, const char* fmt, int count, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 4)))
#endif
    ;

/* The SIGINT handler the printers install: it only records that control-c was pressed. */
void cliprintSigintHandler(int signal);

#ifdef __cplusplus
}
#endif
