// The JSON type of the command interface. Object keys keep their insertion order, because reply
// records are written with their keys in a fixed order.
#pragma once

#include <nlohmann/json.hpp>

namespace orvem {

using Json = nlohmann::ordered_json;

}  // namespace orvem
