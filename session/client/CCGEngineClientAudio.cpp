// The engine client's audio path: the audio set-up, finding each audio
// packet's stream (the packet itself goes to the audio receive part), and the
// hand-over of decoded PCM to the audio target. Engine thread.
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/WireBytes.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/pipeline/CCoder.h"
#include "session/targets/CCGAudioBase.h"
#include "session/client/CCGEngineClient.h"
#include "session/net/CGAvHeader.h"

// Builds a stream from a set-up packet and links it to the connection's record, then uses that
// link to route every later audio packet. ProcessAudio matches the packet's stream number against
// the ids of the record's coders, turns the coder found into its CCoderInfo and passes both
// headers' details on to m_audioReceive. A set-up therefore has to be handled before packets of
// its stream, which are otherwise logged and dropped. Decoded buffers come back through
// OnDecodedAudio, labelled with the same stream id.
int CCGEngineClient::ProcessAudioSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    AddReceivedPackets(1);
    if (!payload || header.length < kAudioSetupFixedBytes)
        return 0;  // the router has reported it
    // The method name is whatever follows the fixed part, with its length taken from the header,
    // so it needs no terminator. A payload of exactly kAudioSetupFixedBytes gives an empty name.
    const std::string method(reinterpret_cast<const char*>(payload) + kAudioSetupFixedBytes,
                             header.length - kAudioSetupFixedBytes);
    CConnectionInfo* record = FindConnectionInfo(connection);
    if (!record)
        return 0;
    const int16_t streamNumber = static_cast<int16_t>(ReadLE16(payload));
    // A repeated set-up replaces the stream of that number. The old coder is unlinked first
    // because ProcessAudio stops at the first coder with a matching id.
    if (CCoderInfo* old = FindStream(connection, CG_MEDIA_AUDIO, streamNumber))
        UnlinkCoder(old, record);
    CCoderInfo* stream = AllocateCoder(CG_MEDIA_AUDIO, streamNumber, method);
    if (!stream || !stream->coder)
        return 0;
    // The id has to be in place before linking, since it is the key ProcessAudio searches by.
    stream->coder->SetStreamId(streamNumber);
    std::memcpy(stream->setupCopy, payload, kAudioSetupFixedBytes);
    return LinkStreamToConnection(record, stream) ? 1 : 0;
}

int CCGEngineClient::ProcessAudio(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                                  const uint8_t* data, uint32_t dataLength, uint32_t receiveTime)
{
    // With no target the packet counts as handled but is left out of the received-packet count.
    if (!m_audioTarget)
        return 1;
    CGLogTopic(g_logLevelAudioPackets, "Audio packet received");
    AddReceivedPackets(1);
    // A null data pointer is accepted only for an empty packet.
    if (!avHeader || (!data && dataLength != 0))
        return 0;
    const CGAvHeader av = ReadAvHeader(avHeader);  // the router has checked it is whole
    const int streamNumber = av.StreamNumber();
    CCoderInfo* stream = nullptr;
    {
        CCoder* coder = nullptr;
        bool known = false;
        {
            // One look-up finds the record and its stream's coder.
            CCritSectLock lock(m_connectionsLock);
            // The Locked look-up is used because this block already holds m_connectionsLock.
            if (CConnectionInfo* record = FindConnectionInfoLocked(connection)) {
                known = true;
                for (CCoder* candidate : record->audioCoders)
                    if (candidate && candidate->GetStreamId() == streamNumber) {
                        coder = candidate;
                        break;
                    }
            }
        }
        // Keeping known apart from coder lets the log tell a missing connection from a missing
        // stream, and the logging happens after the lock is released.
        if (!known) {
            CGLog(CGLOG_ERROR, "No audio connection info found - there really should be");
            return 0;
        }
        if (!coder) {
            CGLog(CGLOG_ERROR, "CGEngine: Could not find an audio decoder. There should be one.");
            return 0;
        }
        stream = FindCoderInfo(coder);
        if (!stream) {
            CGLog(CGLOG_WARNING, "CGEngine: Could not find audio decoder configuration. There should be one, but it "
                                 "might not be set up yet.");
            return 0;
        }
    }
    return m_audioReceive.Receive(*stream, av, data, dataLength, header.length, receiveTime);
}

void CCGEngineClient::OnDecodedAudio(CCoderInfo& coder, CAudioBuffer& buffer)
{
    // Without a target the buffer is not passed on; a stream whose coder is gone is reported as
    // stream 0.
    if (m_audioTarget)
        m_audioTarget->StreamAudio(coder.coder ? coder.coder->GetStreamId() : 0, buffer);
}
