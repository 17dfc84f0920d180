/* The speech recogniser's loadable module: the only names the program and the module share. Plain C,
   so that the program never sees the recogniser's own headers and needs none of its libraries until
   dictation first runs. Bump ORVEM_RECOGNISER_ABI whenever anything here changes: the program refuses
   a module of another version instead of calling through a table of another shape. The module's file
   name carries the same number (as a shared library's name carries its major version), so that an
   update can put a module of a new interface beside the old one: the old program keeps finding its
   own until the new program replaces it. */
#ifndef ORVEM_MODULES_STT_RECOGNISER_ABI_H
#define ORVEM_MODULES_STT_RECOGNISER_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEM_RECOGNISER_ABI 1u
#define ORVEM_RECOGNISER_ENTRY "orvem_recogniser_entry"
#define ORVEM_RECOGNISER_FILE_PREFIX "orvem-recogniser.so."
/* ORVEM_RECOGNISER_FILE_PREFIX followed by ORVEM_RECOGNISER_ABI (checked where the program loads it). */
#define ORVEM_RECOGNISER_FILE "orvem-recogniser.so.1"

enum orvem_recogniser_log_level { ORVEM_RECOGNISER_LOG_DEBUG = 0, ORVEM_RECOGNISER_LOG_WARN = 1 };

/* What transcribe returns. */
enum orvem_recogniser_status {
  ORVEM_RECOGNISER_OK = 0,
  ORVEM_RECOGNISER_FAILED = 1, /* the message is complete */
  ORVEM_RECOGNISER_THREW = 2   /* the message is an exception's text */
};

typedef void (*orvem_recogniser_log_fn)(int level, const char* line, void* user);
typedef void (*orvem_recogniser_text_fn)(const char* text, void* user);

struct orvem_recogniser {
  uint32_t abi; /* ORVEM_RECOGNISER_ABI */
  /* Where the library's own messages go (one line each, without its newline); set once, right after
     the module is loaded and before anything else is called. */
  void (*set_log)(orvem_recogniser_log_fn log, void* user);
  /* The library's id of a language code ("en"), or a negative number when it knows none. */
  int (*language_id)(const char* language);
  /* Loads the model file, recognises `count` mono samples at 16 kHz and frees the model again.
     Each segment's text goes to `on_text` in order; an error's message goes to `error` (cut to
     `error_size` bytes, always terminated). Blocking. */
  int (*transcribe)(const char* model_path, const float* samples, int count, const char* language,
                    int threads, orvem_recogniser_text_fn on_text, void* user, char* error,
                    size_t error_size);
};

/* The module's one exported function, named by ORVEM_RECOGNISER_ENTRY. */
typedef const struct orvem_recogniser* (*orvem_recogniser_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
