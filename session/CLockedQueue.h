#pragma once
#include "core/CLockedQueue.h"  // moved to core/; this forward goes once every branch includes the new path
