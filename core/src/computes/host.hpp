// What the planner needs from its host to evaluate computed fields.
#pragma once

#include <string_view>

#include "json/value.hpp"

namespace quillmoor::computes {

class Host {
public:
    virtual ~Host() = default;
    // Runs the synchronous computation registered under fn_ref on value.
    // Throws quillmoor::Error with the message to report on any failure.
    virtual json::Value call_sync(std::string_view fn_ref, const json::Value& value) = 0;
    // Asynchronous computations are never run by the planner itself.
    virtual json::Value call_async(std::string_view fn_ref, const json::Value& value) = 0;
};

}  // namespace quillmoor::computes
