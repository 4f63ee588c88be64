/*
 * Turns successive time stamps and arrival times into absolute gaps and feeds those below a limit
 * to two rolling windows.
 */
#include "session/engine/CCoderInfo.h"

#include <cstdlib>

#include "media/pipeline/CCoder.h"
#include "session/net/WrapAwareDiff.h"

CCoderInfo::CCoderInfo() = default;
CCoderInfo::~CCoderInfo() = default;
CCoderInfo::CCoderInfo(CCoderInfo&&) noexcept = default;

void CCoderInfo::AddTimingSample(uint16_t timeStamp, uint32_t receiveTime)
{
    const uint32_t tsDelta = static_cast<uint16_t>(std::abs(SequenceDiff16(timeStamp, lastTimeStamp)));
    // Moves on even when the gap is rejected below: for 100, 500, 520 the 400 is dropped but the
    // 20 counts.
    lastTimeStamp = timeStamp;
    if (tsDelta < kMaxTimeStampDelta)
        timeStampDeltas.AddSample(tsDelta);
    const uint32_t arrival = static_cast<uint16_t>(std::abs(TimeDiffMs(receiveTime, lastReceiveTime)));
    lastReceiveTime = receiveTime;
    if (arrival < kMaxArrivalDelta)
        arrivalDeltas.AddSample(arrival);
}
