/*
 * Gates decoded audio by the mute flag, which starts set, so StreamAudio submits nothing until
 * Unmute is called.
 */
#include "session/targets/CCGAudioBase.h"

#include "core/log/CGLog.h"
#include "media/buffers/CAudioBuffer.h"

void CCGAudioBase::Mute()
{
    // The exchange gives the previous state, so a repeated call changes nothing and is only
    // logged.
    if (m_muted.exchange(1) != 0)
        CGLog(CGLOG_INFO, "Cannot mute because we're already muted");
}

void CCGAudioBase::Unmute()
{
    if (m_muted.exchange(0) == 0)
        CGLog(CGLOG_INFO, "Cannot unmute because we're not muted");
}

void CCGAudioBase::SetVolume(int volume)
{
    CGLog(CGLOG_WARNING, "Attempt to set volume to %d%% but that feature's not implemented on this platform",
          volume & 0xFF);
}

bool CCGAudioBase::PrepareFormat(int, const CAudioBufferInfo&)
{
    return true;
}

bool CCGAudioBase::StreamAudio(int stream, CAudioBuffer& buffer)
{
    if (m_started.exchange(1) == 0)
        CGLog(CGLOG_IMPORTANT, "StreamAudio: Received first audio packet");
    if (!m_muted.load())
        return SubmitAudio(stream, buffer);
    // Lets a derived target follow format changes while muted; the result is not passed on to the
    // caller.
    PrepareFormat(stream, buffer.GetInfo());
    return true;
}
