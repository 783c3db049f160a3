// The profile of this build, fixed at compile time by SKYFON_PROFILE (2005 or 2006).
#pragma once

#include "hw/profile.hpp"

#ifndef SKYFON_PROFILE
#error "SKYFON_PROFILE must be defined as 2005 or 2006"
#endif

namespace skyfon {

#if SKYFON_PROFILE == 2005
inline constexpr const HardwareProfile& BuildProfile = Profile2005;
#elif SKYFON_PROFILE == 2006
inline constexpr const HardwareProfile& BuildProfile = Profile2006;
#else
#error "SKYFON_PROFILE must be 2005 or 2006"
#endif

inline constexpr bool Is2005Build = BuildProfile.Year == 2005;

}  // namespace skyfon
