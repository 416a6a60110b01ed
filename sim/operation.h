#pragma once

// The card-reader library's operations as the simulated reader names them: in its call
// log, in its faults and on qdsim's command line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "reader/qdcrlib.h"

namespace sim {

// The library's operations, in the order of QDCRLIB_OPERATIONS.
enum class Operation : std::uint8_t {
#define VQ_SIM_OPERATION(name) name,
    QDCRLIB_OPERATIONS(VQ_SIM_OPERATION)
#undef VQ_SIM_OPERATION
};
inline constexpr std::size_t kOperationCount = 0
#define VQ_SIM_COUNT(name) +1
    QDCRLIB_OPERATIONS(VQ_SIM_COUNT)
#undef VQ_SIM_COUNT
    ;

std::string_view OperationName(Operation operation);
std::optional<Operation> OperationFromName(std::string_view name);

}  // namespace sim
