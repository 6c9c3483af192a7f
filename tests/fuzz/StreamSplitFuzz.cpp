// What a relay socket finds in a stream must not depend on how the stream was cut into reads.
// The first byte chooses the kind of stream and the second the size of the reads. Nothing touches a network.
#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace PAL::Network;

namespace {

enum EMode : uint8_t {
    EAllocated = 1,
    EMsOcs = 2,
    ELengthFraming = 4,
};

constexpr IpPortPair kServer{1, 1};

// An MS-TURN release is the one Allocate request that needs no connect and no wait. Its answer may grant a lifetime.
void Allocate(ESocket& socket, int serverEnd)
{
    socket.m_bMsOcsMode = true;
    socket.TurnRefresh(0);
    uint8_t frame[512];
    const ssize_t size = read(serverEnd, frame, sizeof frame);
    CBaseStunMessage message;
    if (size < 4 || message.Parse(std::span(frame).first(size).subspan(4)) <= 0)
        std::abort();
    message.SetType(EStunAllocateResponse);
    message.SetUInt32Attribute(EStunLifetime, 600);
    message.SetXorAddressAttribute(EStunXorRelayedAddress, kServer);
    message.SetXorAddressAttribute(EStunXorMappedAddress, kServer);

    socket.m_bMsOcsMode = false;
    const auto answer = message.Encode();
    IncomingData incoming;
    socket.ProcessIncomingData(answer, kServer, incoming);
    if (!socket.IsTurnAllocated())
        std::abort();
    socket.AddTurnChannelBinding({2, 2});
}

std::pair<std::string, size_t> Split(uint8_t mode, std::span<const uint8_t> stream, size_t readSize)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        std::abort();
    ESocket socket(kFamilyIpv4, kSocketStream, kProtocolTcp);
    socket.AttachSocket(ends[0]);
    socket.SetTurnServerAddrPort(kServer);
    if (mode & EAllocated)
        Allocate(socket, ends[1]);
    socket.m_bMsOcsMode = mode & EMsOcs;
    socket.m_bTcpLengthFraming = mode & ELengthFraming;

    std::pair<std::string, size_t> found;
    IncomingData incoming;
    for (size_t offset = 0; offset < stream.size(); offset += readSize) {
        const auto part = stream.subspan(offset, std::min(readSize, stream.size() - offset));
        const std::vector<uint8_t> read(part.begin(), part.end());
        socket.ProcessIncomingData(read, kServer, incoming);
        for (const UserDataRecord& record : incoming.userData)
            found.first += PAL::AsText(record.data);
        found.second += incoming.stunMessages.size();
    }
    close(ends[1]);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 2)
        return 0;
    const std::span stream(pData + 2, size - 2);
    if (Split(pData[0], stream, size) != Split(pData[0], stream, pData[1] + 1))
        std::abort();

    ESocket datagrams(kFamilyIpv4, kSocketDatagram, kProtocolUdp);
    datagrams.SetTurnServerAddrPort(kServer);
    datagrams.m_bMsOcsMode = pData[0] & EMsOcs;
    IncomingData incoming;
    datagrams.ProcessIncomingData(stream, pData[0] & EAllocated ? kServer : IpPortPair{3, 3}, incoming);
    return 0;
}
