// The shell-integration files that terminal shells load: four zsh startup files (found through
// ZDOTDIR), a bash rc file (given with --rcfile) and a fish snippet (in the user's conf.d). Loaded by
// the user's shell, they still load the user's own startup files, and report prompts, command lines,
// exit statuses and the current directory as OSC 133 and OSC 7 marks; with ORVEM_BLOCKS set they
// replace the prompt by blank rows and the prompt-end mark. Every mark carries the session's key
// (mark_key.h), which each script takes from ORVEM_MARK_KEY at start and removes from the
// environment; a job suspended by a stop signal ends with "D;<status>;stopped". Written to disk byte
// for byte.
#pragma once

#include <string_view>

namespace orvem::pty {

extern const std::string_view kZshenv;    // ".zshenv"
extern const std::string_view kZprofile;  // ".zprofile"
extern const std::string_view kZshrc;     // ".zshrc"
extern const std::string_view kZlogin;    // ".zlogin"
extern const std::string_view kBashrc;    // "bashrc"
extern const std::string_view kFish;      // "orvem.fish"

}  // namespace orvem::pty
