// SPDX-License-Identifier: MIT
// The output's life that every system shares: OPEN passes to COMMITTED or DISCARDED once, and
// each passage closes what the system keeps of the output through close_system.
#include "platform.hpp"

#include <cstdlib>
#include <utility>

OutputFile::OutputFile(std::FILE* stream, SystemPointer system) : stream_(stream), system_(std::move(system)) {}

bool OutputFile::commit()
{
    leave(OutputState::COMMITTED);
    const bool complete = close_system(*system_, stream_, true);
    state_ = complete ? OutputState::COMMITTED : OutputState::DISCARDED;
    return complete;
}

void OutputFile::discard()
{
    leave(OutputState::DISCARDED);
    close_system(*system_, stream_, false);
}

OutputFile::~OutputFile()
{
    if (state_ == OutputState::OPEN) {
        discard();
    }
}

void OutputFile::leave(OutputState next)
{
    if (!may_pass(state_, next)) {
        std::abort();  // a second commit or discard would close the stream twice
    }
    state_ = next;
}
