// A broken invariant ends the process: the message goes to standard error, then abort().
#pragma once

#include <string_view>

namespace orvem {

[[noreturn]] void fatal(std::string_view message);

}  // namespace orvem
