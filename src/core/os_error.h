// Operating-system errors as the page sees them: "<description> (os error N)".
#pragma once

#include <string>

namespace orvem {

std::string os_error_text(int errnum);
// The text for the current errno.
std::string last_os_error();

}  // namespace orvem
