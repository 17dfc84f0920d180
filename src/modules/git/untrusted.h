// How git runs in a repository the user has not trusted: it may read, and nothing the repository's
// own settings name is started.
//
// Command-line settings outweigh every configuration file (included ones too), so each setting that
// can name a program is given a harmless value before the subcommand. What a setting cannot switch off
// is switched off otherwise:
//   - diff drivers (textconv, external diff), chosen by .gitattributes: --no-textconv and --no-ext-diff
//     on every command that prints a diff;
//   - filter drivers (clean, smudge, process), also chosen by attributes: their names are read from
//     the configuration first (filter_driver_names) and each is emptied; a name that cannot be written
//     as a command-line setting refuses the run;
//   - submodules, whose own settings the above does not reach: --ignore-submodules=all, no recursion;
//   - every transport (lazy fetches of a partial clone, remote helpers, ext::, file:// with its own
//     upload-pack): GIT_ALLOW_PROTOCOL set to nothing, which no protocol.<name>.allow outweighs;
//   - programs found through a relative PATH entry (the repository's own folder): such entries dropped.
// Commands that change the repository or reach a remote are refused (read_only_refusal).
//
// Pure: no OS calls. runner.cpp applies it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::git {

// The command-line settings every untrusted run carries, as "key=value".
const std::vector<std::string>& untrusted_settings();

// The arguments that list the filter drivers the configuration defines (exit code 1: none).
std::vector<std::string> filter_listing_args();
// The driver names in that listing's output (NUL-separated keys "filter.<name>.<variable>"), each once.
std::vector<std::string> filter_driver_names(std::string_view listing);

// Where the subcommand (the first argument that is not a global option) is; none for `--version`
// and other runs without one.
std::optional<size_t> subcommand_index(const std::vector<std::string>& args);

// None when `args` only read; else what is refused ("git commit"), for the error.
std::optional<std::string> read_only_refusal(const std::vector<std::string>& args);

// Whether the subcommand of `args` reads work-tree content (so filter drivers can run).
bool reads_work_tree(const std::vector<std::string>& args);

// `args` for an untrusted run: the settings (and the given filter drivers emptied) first, then the
// subcommand with the flags that switch off what settings cannot. None when a driver name cannot be
// passed as a setting.
std::optional<std::vector<std::string>> untrusted_args(const std::vector<std::string>& args,
                                                       const std::vector<std::string>& filter_drivers);

// `env` (NAME=value entries) for an untrusted run: no transport allowed, PATH without relative entries.
std::vector<std::string> untrusted_environment(std::vector<std::string> env);

}  // namespace orvem::git
