/*
 * Reads the limit override from the environment, accepting 1 to 3600000 only.
 */
#include "lines.h"

#include "common/number.h"

#include <cstdlib>

bool limitOverride(unsigned& milliseconds)
{
    const char* text = std::getenv(kLimitOverrideVariable);
    return text != nullptr && parseNumber(text, 1U, 3600000U, milliseconds);
}
