// A field of a packed record as a plain value of its type: the test macros
// take their arguments by reference, which a packed field cannot give.
#pragma once

#include <type_traits>

#define PK(x) static_cast<std::remove_cvref_t<decltype(x)>>(x)
