// Nothrow allocation shared by parameters and messages, with a test-controlled failure window.
#pragma once
#include <cstddef>

namespace kovrtcmsg {
void* Allocate(size_t size) noexcept;
}
