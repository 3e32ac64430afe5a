#pragma once
// One JSON type for the whole application: ordered, so that a value relayed
// from the media engine reaches the page with its keys in the engine's order.
#include <nlohmann/json.hpp>

namespace quorel::shell {
using Json = nlohmann::ordered_json;
}
