// Our RTP layer checked against a real RTP decoder: packets the layer sends
// are captured at a UDP socket on a loopback port, written to a pcap file
// (raw IPv4 link type, with the IPv4 and UDP headers they travelled with)
// and decoded by tshark's RTP dissector (-d udp.port==N,rtp). Skipped when
// tshark is not installed (scripts/setup installs it).
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "support/ProcessWaits.h"
#include "session/rtp/RTPSession.h"

using namespace clienttest;

namespace {

// Returns the first executable match in PATH order, or an empty string if there is none. An empty
// PATH entry stands for the current directory, as in the shell.
std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Writes the low byte first whatever the host's byte order, which suits the pcap headers. The
// network headers go through PutBE16 instead.
void PutLE32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutBE16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// IPv4 header (with its checksum) and UDP header in front of the datagram.
std::string IpUdp(uint32_t src, uint32_t dst, uint16_t srcPort, uint16_t dstPort, const Bytes& datagram)
{
    std::string ip;
    // The 16-bit total covers both headers. The largest datagram here, 1400 bytes behind a 12-byte
    // RTP header, gives 20 + 8 + 1412 = 1440.
    const uint16_t total = static_cast<uint16_t>(20 + 8 + datagram.size());
    // 0x45 is version 4 with a header of five 32-bit words, 0x40 forbids fragmenting, 64 is the
    // time to live and 17 means UDP. Bytes 10 and 11 hold the checksum and must be zero while it
    // is summed.
    const uint8_t head[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 0, 0x40, 0,
                              64,   17, 0, 0,
                              static_cast<uint8_t>(src >> 24), static_cast<uint8_t>(src >> 16),
                              static_cast<uint8_t>(src >> 8), static_cast<uint8_t>(src),
                              static_cast<uint8_t>(dst >> 24), static_cast<uint8_t>(dst >> 16),
                              static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst)};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (head[i] << 8) | head[i + 1];
    // Adds the carries back in, as the ones' complement sum requires: 0x1A2B4 becomes 0xA2B4 + 1 =
    // 0xA2B5. The complement of the result is stored high byte first.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip.assign(reinterpret_cast<const char*>(head), 20);
    ip[10] = static_cast<char>((~sum >> 8) & 0xFF);
    ip[11] = static_cast<char>(~sum & 0xFF);
    PutBE16(ip, srcPort);
    PutBE16(ip, dstPort);
    PutBE16(ip, static_cast<uint16_t>(8 + datagram.size()));
    PutBE16(ip, 0);  // no UDP checksum
    ip.append(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    return ip;
}

std::string Hex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Brings tshark's field text to one form, so that flags printed as False/True or 0/1 and bytes
// printed with or without colons compare equal. The result for a payload matches what Hex gives.
std::string Normalise(std::string field)
{
    std::string out;
    for (char ch : field)
        if (ch != ':')
            out.push_back(ch);
    if (out == "False")
        return "0";
    if (out == "True")
        return "1";
    return out;
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline reports no empty field after a final separator. Adding it keeps the column count
    // right: "a", tab, "b", tab gives three fields, not two.
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

}  // namespace

TEST(RtpDecoderCheck, TsharkDecodesWhatTheLayerSends)
{
    const std::string tshark = FindProgram("tshark");
    if (tshark.empty())
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";

    uint16_t capturePort = 0;
    // The socket is bound before anything is sent, so the datagrams wait in it until the receiving
    // loop below picks them up.
    const int capture = BindUdp(kClientIp, 0, &capturePort);
    ASSERT_GE(capture, 0);
    rtp::RTPSession session;
    rtp::RTPSessionParams params;
    params.SetOwnTimestampUnit(1.0 / 90000.0);
    // Leaves room for the 1400-byte payload in a single packet.
    params.SetMaximumPacketSize(4000);
    rtp::RTPUDPv4TransmissionParams transmission;
    transmission.SetPortbase(0);
    transmission.SetBindIP(kClientIp);
    ASSERT_EQ(session.Create(params, transmission), 0);
    ASSERT_EQ(session.AddDestination(rtp::RTPIPv4Address(kClientIp, capturePort)), 0);

    // Serves both as the input to SendPacket and as the expected result when the decoded fields
    // are compared.
    struct Sent {
        Bytes payload;
        uint8_t payloadType;
        bool marker;
        uint32_t timestampIncrement;
    };
    const Bytes hello = streamserver::EncodePacket(streamserver::kHelloRtp, Bytes(12, 3));
    const std::vector<Sent> sent = {
        {{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0}, 127, false, 0},
        {hello, 127, true, 3000},
        {{'!'}, 96, false, 1500},
        {Bytes(1400, 0x5A), 127, false, 0},
    };
    // Both are read before the first send because sending moves them on. The expected values below
    // are counted from here.
    const uint16_t firstSequence = session.GetNextSequenceNumber();
    const uint32_t firstTimestamp = session.GetCurrentTimestamp();
    for (const Sent& s : sent)
        ASSERT_EQ(session.SendPacket(s.payload.data(), s.payload.size(), s.payloadType, s.marker,
                                     s.timestampIncrement),
                  0);

    // The captured exchange as a pcap file.
    std::string pcap;
    // The magic number tells the reader the file's byte order, so it has to be written in the same
    // order as the fields after it.
    PutLE32(pcap, 0xA1B2C3D4);
    // The explicit length is needed, as the text contains zero bytes and would otherwise end after
    // the first character.
    pcap += std::string("\x02\x00\x04\x00", 4);  // version 2.4
    PutLE32(pcap, 0);                            // time zone
    PutLE32(pcap, 0);                            // accuracy
    PutLE32(pcap, 65535);                        // snap length
    PutLE32(pcap, 101);                          // LINKTYPE_RAW: IPv4 without a link header
    for (size_t i = 0; i < sent.size(); ++i) {
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got =
            recvfrom(capture, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        ASSERT_GT(got, 0);
        // IpUdp writes addresses and ports high byte first by itself, so the values from the
        // socket are turned to host order first.
        const std::string frame = IpUdp(ntohl(from.sin_addr.s_addr), kClientIp, ntohs(from.sin_port), capturePort,
                                        Bytes(buffer, buffer + got));
        PutLE32(pcap, static_cast<uint32_t>(1700000000 + i));
        PutLE32(pcap, 0);
        // Captured and original length are equal because no frame is cut short.
        PutLE32(pcap, static_cast<uint32_t>(frame.size()));
        PutLE32(pcap, static_cast<uint32_t>(frame.size()));
        pcap += frame;
    }
    ::close(capture);

    // mkstemp replaces the X characters in place, so this has to be a writable array.
    char path[] = "/tmp/qv_rtp_capture_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, pcap.data(), pcap.size()), static_cast<ssize_t>(pcap.size()));
    ::close(fd);

    // The capture port changes from run to run, so tshark must be told to read it as RTP. The
    // order of the -e options fixes the meaning of f[0] to f[9] below.
    const std::string command = BoundedHelper(tshark) + " -r " + path + " -d udp.port==" + std::to_string(capturePort) +
                                ",rtp -T fields -E separator=/t -e rtp.version -e rtp.padding -e rtp.ext -e rtp.cc"
                                " -e rtp.marker -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtp.payload"
                                " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    // Must hold a whole line: the largest payload takes about 4200 characters even with colons. A
    // split line would count as two packets.
    char line[16384];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::string text = line;
        // Only line ends are removed. A trailing tab must stay, since it marks an empty last field
        // for Split.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lines.push_back(text);
    }
    const int status = pclose(pipe);
    // Removed once pclose has waited for tshark, and before the assertions, which would leave the
    // test and the file behind.
    unlink(path);
    ASSERT_FALSE(HelperRanOut(status)) << "tshark did not end" << Within(kHelperProgramMs);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), sent.size());

    uint32_t timestamp = firstTimestamp;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string> f = Split(lines[i], '\t');
        ASSERT_EQ(f.size(), 10u) << lines[i];
        EXPECT_EQ(Normalise(f[0]), "2");
        EXPECT_EQ(Normalise(f[1]), "0");
        EXPECT_EQ(Normalise(f[2]), "0");
        EXPECT_EQ(Normalise(f[3]), "0");
        EXPECT_EQ(Normalise(f[4]), sent[i].marker ? "1" : "0");
        EXPECT_EQ(std::stoul(f[5]), sent[i].payloadType);
        // The cast lets the expected number wrap as the 16-bit field does, from 65535 to 0.
        EXPECT_EQ(std::stoul(f[6]), static_cast<uint16_t>(firstSequence + i));
        EXPECT_EQ(std::stoul(f[7]), timestamp);
        EXPECT_EQ(std::stoul(f[8], nullptr, 16), session.GetLocalSSRC());
        EXPECT_EQ(Normalise(f[9]), Hex(sent[i].payload));
        // An increment takes effect after its own packet: the second packet still carries the
        // first timestamp, the third is 3000 later and the fourth 4500.
        timestamp += sent[i].timestampIncrement;
    }
}
