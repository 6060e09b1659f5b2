/* C interface of the command-output printer: lets C code write a command's output as text or
 * as one JSON document, with control-c handling, through an opaque printer handle.
 *
 * A handle comes from initPrinter() and goes back through deinitPrinter(). Every other call on
 * a null handle does nothing, so a failed initPrinter() (out of memory) is harmless. C code
 * writes text with addFrills() and JSON structure with the structure calls; attribute content
 * is for C++ callers (print/CliPrint). No function here throws or returns an error.
 * Every function is declared under a cliprint-prefixed name and, unless the caller defines
 * CLIPRINT_NO_SHORT_NAMES, under the short name existing callers use.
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

/* The output formats. stringToOutputFormat() gives 0 for a name it does not know (an unset
 * variable included), and 0 is not a format: a printer made with any other value than these
 * two asserts at its first addFrills(). Fall back to one of them yourself:
 *   uint32_t f = stringToOutputFormat(getenv("CLIPRINT_FORMAT"));
 *   void* p = initPrinter(1, f ? f : CLIPRINT_FORMAT_TEXT); */
#define CLIPRINT_FORMAT_TEXT 1
#define CLIPRINT_FORMAT_JSON 2

/* Every function but cliprintSigintHandler has a cliprint-prefixed name and a short name
 * (initPrinter, start, end, flush, ...); the library exports both and they do the same. A
 * caller whose own names clash with the short ones defines CLIPRINT_NO_SHORT_NAMES before
 * including this header, which then declares only the prefixed names. */

/* A printer writing to a duplicate of fd (the caller keeps fd), in text mode for
 * CLIPRINT_FORMAT_TEXT and in JSON for CLIPRINT_FORMAT_JSON, with its SIGINT handler
 * installed. fd must not be 0. If the descriptor cannot be duplicated or opened, the printer
 * reports it on standard error and writes nothing. */
void* cliprintInitPrinter(int fd, uint32_t format);
/* Flushes every stream, closes the printer's own, restores the earlier SIGINT action. */
void cliprintDeinitPrinter(void* p);
/* CLIPRINT_FORMAT_JSON for "json", CLIPRINT_FORMAT_TEXT for "text", 0 for anything else, a
 * null pointer included. */
uint32_t cliprintStringToOutputFormat(const char* s);
/* Flushes every output stream of the process. */
void cliprintFlush(void);

void cliprintStart(void* p);
void cliprintEnd(void* p);
void cliprintStartList(void* p, const char* name);
void cliprintEndList(void* p);
void cliprintStartListEntry(void* p);
void cliprintEndListEntry(void* p);
void cliprintStartSubmodel(void* p, const char* name);
void cliprintEndSubmodel(void* p);
void cliprintStartDict(void* p, const char* name);
void cliprintEndDict(void* p);

/* Text mode: prints fmt with the arguments after count (count is not used) and returns what
 * vfprintf returns. JSON mode: prints nothing and returns 0. Never checks for control-c. */
int cliprintAddFrills(void* p, const char* fmt, int count, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 4)))
#endif
    ;

/* The SIGINT handler the printers install: it only records that control-c was pressed. */
void cliprintSigintHandler(int signal);

#ifndef CLIPRINT_NO_SHORT_NAMES
void* initPrinter(int fd, uint32_t format);
void deinitPrinter(void* p);
uint32_t stringToOutputFormat(const char* s);
void flush(void);
void start(void* p);
/* The linker gives every executable a data symbol named `end`; a call through that name
 * would jump into data. C callers of end() therefore reach the function under its name
 * cliprintEnd (compilers without assembler labels: call cliprintEnd). */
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
int addFrills(void* p, const char* fmt, int count, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 4)))
#endif
    ;
#endif /* CLIPRINT_NO_SHORT_NAMES */

#ifdef __cplusplus
}
#endif
