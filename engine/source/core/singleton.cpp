#include "core/singleton.h"

namespace st {

namespace {
uint32_t next_serial_number = 0;
}

IdTagged::IdTagged() : id(next_serial_number++) {}

// A copy is a new object and takes a serial number of its own.
IdTagged::IdTagged(const IdTagged&) : id(next_serial_number++) {}

IdTagged::~IdTagged() = default;

}  // namespace st
