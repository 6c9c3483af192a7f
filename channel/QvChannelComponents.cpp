// The ICE components of a channel: what the attached one says, and which of them a received message belongs to.
#include "channel/QvChannel.h"
#include "ice/IceInterfaces.h"
#include "stun/StunMessage.h"

namespace {

// A check's USERNAME is "receiver:sender".
std::string SenderFragment(std::string username)
{
    // The name is cut at the first NUL, so padding can't spoil the comparison. When there is none,
    // find returns npos, which erase would reject with an exception; the minimum turns it into the
    // size and nothing is erased.
    username.erase(std::min(username.find('\0'), username.size()));
    // "abc:xyz" gives "xyz", and a name without a colon is returned whole.
    const size_t colon = username.find(':');
    return colon == std::string::npos ? username : username.substr(colon + 1);
}

} // namespace

CQvChannel::PairPtr CQvChannel::GetIceSelectedCheck() const
{
    const ComponentPtr attached = GetIceComponent();
    return attached ? attached->GetSelectedCandidatePair() : nullptr;
}

// False while no component is attached, whereas IsIceDriven answers true in that state if the
// channel has components.
bool CQvChannel::IsIceNeeded() const
{
    const ComponentPtr attached = GetIceComponent();
    return attached && attached->IsIceNeeded();
}

bool CQvChannel::IsIceCheckCompleted() const
{
    const ComponentPtr attached = GetIceComponent();
    return attached && attached->IsIceCheckCompleted();
}

void CQvChannel::ClearIceNeeded()
{
    if (const ComponentPtr attached = GetIceComponent())
        attached->ClearIceNeeded();
}

void CQvChannel::SetController(bool controlling)
{
    if (const ComponentPtr attached = GetIceComponent())
        attached->SetController(controlling);
}

// Until an answer has settled on one component, ICE counts as needed.
bool CQvChannel::IsIceDriven() const
{
    const ComponentPtr attached = GetIceComponent();
    // No components gives false, components with none attached gives true, and an attached one
    // decides for itself.
    return !m_Components.IsEmpty() && (!attached || attached->IsIceNeeded());
}

// Tries the cheap answers first: the attached component, then a sole one. Only with several
// candidates left is the message itself examined, and null means that it belongs to none of them.
CQvChannel::ComponentPtr CQvChannel::GetComponentRemoteInfoManager(const CBaseStunMessage& message) const
{
    if (m_Components.IsEmpty()) {
        ::Log(5, "WARNING @ CQvChannel::GetComponentRemoteInfoManager() # No remote info manager found for channel ",
              GetChannelId());
        return nullptr;
    }
    if (ComponentPtr attached = GetIceComponent())
        return attached;
    if (ComponentPtr only = m_Components.GetOnly())
        return only;
    // In ICE the requests carry USERNAME and the responses don't, so anything but a request is
    // matched by its integrity check.
    if (message.GetType() != EStunBindingRequest)
        return GetComponentRemoteInfoManagerByMessageIntegrity(message);
    std::string username;
    if (!message.GetAttribute(EStunUsername, username)) {
        ::Log(5, "WARNING @ CQvChannel::GetComponentRemoteInfoManager() # USERNAME attribute not found in the passed "
                 "STUN message.");
        return nullptr;
    }
    // The sender of a request is the peer, so its half of the name is what the components know as
    // the remote fragment.
    return GetComponentRemoteInfoManagerByUserName(SenderFragment(std::move(username)));
}

CQvChannel::ComponentPtr CQvChannel::GetComponentRemoteInfoManagerByUserName(const std::string& userFrag) const
{
    if (!IsSessionActive()) {
        Log(6, "INFO @ CQvChannel::GetComponentRemoteInfoManagerByUserName() # Since Close session is called, no more "
               "processing.");
        return nullptr;
    }
    if (userFrag.empty()) {
        ::Log(5, "WARNING @ CQvChannel::GetComponentRemoteInfoManagerByUserName() # the value of the paramiter of "
                 "sValue is empty");
        return nullptr;
    }
    for (const ComponentPtr& component : m_Components.GetAll()) {
        // A component whose parent media is gone is skipped. The first match wins, so fragments
        // must differ between components to be told apart.
        const std::shared_ptr<IceMediaInterface> media = component->GetParentIceMedia();
        if (media && media->GetRemoteUserFrag() == userFrag)
            return component;
    }
    ::Log(5, "WARNING @ CQvChannel::GetComponentRemoteInfoManager() # no iceComponentRemoteInfoManager match with "
             "UserName in the iceComponentRemoteInfoManagerCollection.");
    return nullptr;
}

// Finds the component by trial: the message is checked against each one's remote fragment and
// password until one validates. The work grows with the number of components.
CQvChannel::ComponentPtr
CQvChannel::GetComponentRemoteInfoManagerByMessageIntegrity(const CBaseStunMessage& message) const
{
    if (!IsSessionActive()) {
        Log(6, "INFO @ CQvChannel::GetComponentRemoteInfoManagerByMessageIntegrity() # Since Close session is called, "
               "no no more processing.");
        return nullptr;
    }
    for (const ComponentPtr& component : m_Components.GetAll()) {
        const std::shared_ptr<IceMediaInterface> media = component->GetParentIceMedia();
        if (media && message.IsMessageIntegrityValid(media->GetRemoteUserFrag(), media->GetRemotePassword()))
            return component;
    }
    ::Log(5, "WARNING @ CQvChannel::GetComponentRemoteInfoManager() # message integrity is not matched in the passed "
             "STUN message.");
    return nullptr;
}
