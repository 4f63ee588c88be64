/*
 * Anchors the abstract source class by defining its destructor out of line.
 */
#include "input/ControllerSource.h"

ControllerSource::~ControllerSource() = default;
