#include "Sources/relay/ESocketExchange.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"

using namespace PAL::Network;

namespace {

constexpr size_t kAnswerBufferSize = 2048;
// A polling thread can start or stop reading the socket during a wait, and a wait on the socket does not notice.
constexpr int kReaderCheckMs = 200;

} // namespace

ESocket::Exchange::Exchange(ESocket& socket, std::string transactionId, IpPortPair server, StrayLogs strayLogs)
    : m_socket(socket), m_sTransactionId(std::move(transactionId)), m_server(server), m_strayLogs(strayLogs),
      m_pCancel(socket.MakeCancelSignal()), m_pOffered(PAL::AbortSignal::Create({m_pCancel}))
{
    PAL::Critical_Section lock(m_socket.m_pMutex);
    m_socket.m_vExchanges.push_back(this);
}

ESocket::Exchange::~Exchange()
{
    PAL::Critical_Section lock(m_socket.m_pMutex);
    std::erase(m_socket.m_vExchanges, this);
}

bool ESocket::Exchange::Send(std::span<const uint8_t> request)
{
    return m_socket.SendControl(request, m_server);
}

ESocket::Exchange::EOutcome ESocket::Exchange::Await(int64_t timeoutMs)
{
    const PAL::Deadline deadline(std::max<int64_t>(timeoutMs, 0));
    while (!CollectAnswer()) {
        if (m_pCancel->IsRaised())
            return EOutcome::Failed;
        if (deadline.HasPassed())
            return EOutcome::TimedOut;
        const int waitMs = std::min(deadline.RemainingMs(), kReaderCheckMs);
        if (m_socket.m_bReadByPoller)
            m_pOffered->Sleep(waitMs);
        else if (!ReadOnce(waitMs))
            return EOutcome::Failed;
    }
    return EOutcome::Answered;
}

bool ESocket::Exchange::CollectAnswer()
{
    PAL::Critical_Section lock(m_socket.m_pMutex);
    if (!m_pOffer)
        return false;
    m_pAnswer = std::move(m_pOffer);
    m_pOffered = PAL::AbortSignal::Create({m_pCancel});
    return true;
}

bool ESocket::Exchange::ReadOnce(int timeoutMs)
{
    const int ready = m_socket.WaitForReadSendingBacklog(timeoutMs);
    if (ready != kWaitReady || m_socket.m_bReadByPoller)
        return ready != kWaitFailed;
    return m_socket.IsStream() ? ReadStreamItem() : ReadDatagram();
}

bool ESocket::Exchange::ReadDatagram()
{
    std::array<uint8_t, kAnswerBufferSize> buffer;
    IpPortPair source;
    const int count = m_socket.RawRecvFrom(buffer, source);
    if (count < 0)
        return LastErrorIsWouldBlock() || GetLastNetworkError() == kErrorMessageSize;
    IncomingData ignored;
    m_socket.ProcessIncomingData(std::span(buffer).first(count), source, ignored);
    return true;
}

// Reading no further than one item leaves whatever follows the answer to the socket's ordinary reader.
bool ESocket::Exchange::ReadStreamItem()
{
    IncomingData ignored;
    {
        PAL::Critical_Section lock(m_socket.m_pMutex);
        std::span<const uint8_t> item;
        if (!m_socket.ReadServerItem(item, ignored.joinedBytes))
            return false;
        if (!item.empty())
            m_socket.ProcessServerItem(item, m_server, ignored);
    }
    m_socket.DeliverBwResponses(ignored);
    return true;
}

bool ESocket::Exchange::OnlyStrangersAnswered() const
{
    PAL::Critical_Section lock(m_socket.m_pMutex);
    return m_bHeardStranger && !m_bHeardServer;
}

void ESocket::Exchange::NoteDatagram(IpPortPair source)
{
    if (source == m_server) {
        m_bHeardServer = true;
        return;
    }
    m_bHeardStranger = true;
    LogStray(m_strayLogs.foreignSource);
}

bool ESocket::Exchange::Offer(const std::shared_ptr<CBaseStunMessage>& pMessage, IpPortPair source)
{
    if (!IsResponseType(pMessage->GetType()) || (!m_socket.IsStream() && source != m_server))
        return false;
    if (pMessage->GetTransactionId() != m_sTransactionId) {
        LogStray(m_strayLogs.foreignId);
        return false;
    }
    if (!m_pOffer)
        m_pOffer = pMessage;
    m_pOffered->Raise();
    return true;
}

void ESocket::Exchange::LogStray(std::string_view text) const
{
    if (!text.empty())
        Log(m_strayLogs.level, text);
}
