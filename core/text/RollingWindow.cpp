/*
 * Logs illegal statistic selectors, keeping the logging dependency out of the template header.
 */
#include "core/text/RollingWindow.h"

#include "core/log/CGLog.h"

void RollingWindowLogIllegalKind(uint32_t kind)
{
    CGLog(CGLOG_ERROR, "Calamity! Illegal STATS_VALUE %d", static_cast<int>(kind));
}
