/*
 * Maps operations to their names and back through a table expanded from the same list as the enum,
 * so an enum value is its name's index.
 */
#include "sim/operation.h"

#include <array>

namespace sim {
namespace {

constexpr std::array<std::string_view, kOperationCount> kOperationNames{{
#define VQ_SIM_NAME(name) #name,
    QDCRLIB_OPERATIONS(VQ_SIM_NAME)
#undef VQ_SIM_NAME
}};

}  // namespace

std::string_view OperationName(Operation operation) {
    return kOperationNames[static_cast<std::size_t>(operation)];
}

// Only an exact, case-sensitive match counts.
std::optional<Operation> OperationFromName(std::string_view name) {
    for (std::size_t i = 0; i < kOperationNames.size(); ++i) {
        if (kOperationNames[i] == name) {
            return static_cast<Operation>(i);
        }
    }
    return std::nullopt;
}

}  // namespace sim
