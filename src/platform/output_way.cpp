// SPDX-License-Identifier: MIT
#include "output_way.hpp"

OutputWay choose_output_way(const FoundOutput& found)
{
    if (found.held_descriptor) {
        return OutputWay::DESCRIPTOR;
    }
    if (!found.exists) {
        return OutputWay::NEW_BESIDE;
    }
    if (!found.regular) {
        return OutputWay::DIRECTLY;
    }
    // The tool replaces only an output that it could write: a read-only one is refused.
    if (!found.writable) {
        return OutputWay::REFUSED;
    }
    // As cp would write it.
    return found.replaceable ? OutputWay::NEW_BESIDE : OutputWay::IN_PLACE;
}

bool in_place_when_refused(const FoundOutput& found, bool refused_for_permission)
{
    return found.exists && found.regular && found.writable && refused_for_permission;
}

bool may_pass(OutputState from, OutputState to) { return from == OutputState::OPEN && to != OutputState::OPEN; }
