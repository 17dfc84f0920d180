// Placeholder: the implementation lands with the process layer.
#include "core/process.h"
