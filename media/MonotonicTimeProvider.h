#pragma once
#include "core/MonotonicTimeProvider.h"  // moved to core/; this forward goes once every branch includes the new path
