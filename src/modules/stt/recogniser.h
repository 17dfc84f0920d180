// The speech recogniser (whisper.cpp with ggml and OpenBLAS) lives in a module of its own,
// orvem-recogniser.so.N (N its interface version), that the program opens the first time dictation needs it: none of its
// libraries is loaded, and none of their threads runs, until then. The module is found relative to
// the program file, never through a search path or the environment.
//
// Opening is blocking (the module and OpenBLAS are loaded, and OpenBLAS starts its threads): call
// recogniser() from a task or blocking thread, never from the main thread.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "modules/stt/recogniser_abi.h"

namespace orvem::stt {

// Where the module is looked for, in order, for a program in `program_dir`: the build tree's and the
// installed layout's lib/orvem/ beside the program's folder, then the program's own folder.
std::vector<std::string> recogniser_candidates(const std::string& program_dir);

// The folder an update puts the module in, for a program in `program_dir`: lib/orvem/ beside the
// program's folder when there is one, else the program's own folder (the first place the program looks
// that exists).
std::string recogniser_folder(const std::string& program_dir);

// Opens one module file and checks its entry and version. Each call opens it anew (the handle is
// never closed: the library keeps threads and state for the life of the process).
Result<const orvem_recogniser*> open_recogniser(const std::string& path);

// The process's recogniser: the first successful call opens it, every later one returns the same
// table. Safe from several threads at once; a failure is not kept, so the next call tries again.
Result<const orvem_recogniser*> recogniser();

}  // namespace orvem::stt
