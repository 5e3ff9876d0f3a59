#pragma once

#include <string>

namespace quillora::common {

// Python's round(x, ndigits): the nearest value with ties to even, on x's exact binary value.
double round_half_even(double x, int ndigits = 0);

// Python's repr of a float ("0.1", "1.0", "1e-05"), for texts that must read as the original did.
std::string python_float_repr(double x);

}  // namespace quillora::common
