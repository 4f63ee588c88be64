/*
 * Logs whatever kind it is given as an error, then returns.
 */
#include "core/RollingWindow.h"

#include "core/CGLog.h"

void RollingWindowLogIllegalKind(uint32_t kind)
{
    CGLog(CGLOG_ERROR, "Calamity! Illegal STATS_VALUE %d", static_cast<int>(kind));
}
