#pragma once
#include "tools/mediatestkit/MediaTestHelpers.h"  // moved to the media test kit; this forward goes once every branch includes the new path
