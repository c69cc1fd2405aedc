// The bytes of the built-in face, compiled in from a generated source.
#pragma once

#include <cstddef>

namespace qv::ui
{

extern const unsigned char kBuiltinFont[];
extern const std::size_t kBuiltinFontSize;

}
