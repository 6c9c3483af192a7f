#include "api/QorvaneInternal.h"

#include "Sources/log/Log.h"
#include "engine/QorvaneManager.h"

CQorvaneInternal::~CQorvaneInternal()
{
    if (m_Manager.Acquire())
        Release();
}

bool CQorvaneInternal::Init(QvLogCallback logCallback)
{
    return m_Manager.Open(logCallback);
}

void CQorvaneInternal::Release()
{
    const ApiTrace trace("QV_Release", 8);
    m_Manager.Close();
}

void CQorvaneInternal::WriteLog(const CountedString* text)
{
    Log(1, text->View());
}

void CQorvaneInternal::SetLogFileOptions(int32_t megabytes, int32_t fileCount)
{
    const ApiTrace trace("QV_SetLogFileOptions", 8);
    if (const auto manager = m_Manager.Acquire())
        manager->SetLogFileOptions(megabytes, fileCount);
}

CountedString* CQorvaneInternal::GetLocalInterfaceIPs()
{
    const ApiTrace trace("QV_GetLocalInterfaceIPs", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetLocalInterfaceIPs()) : nullptr;
}

void CQorvaneInternal::SetInterfaceAddress(int32_t store, const std::string& addresses)
{
    const ApiTrace trace("QV_SetInterfaceAddress", 8);
    if (const auto manager = m_Manager.Acquire())
        manager->SetInterfaceAddress(store, addresses);
}

bool CQorvaneInternal::SetMediaPortRange(int32_t from, int32_t to, const CountedString* transport)
{
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetMediaPortRange(from, to, transport->ToString());
}

bool CQorvaneInternal::SetPortRange(int32_t from, int32_t to, const CountedString* transport)
{
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetPortRange(from, to, transport->ToString());
}

void CQorvaneInternal::SetTurnSslCertificateVerificationCallback(QvCertificateVerifyCallback callback)
{
    const ApiTrace trace("QV_SetTurnSslCertificateVerificationCallback", 2);
    if (const auto manager = m_Manager.Acquire())
        manager->SetTurnSslCertificateVerificationCallback(callback);
}

void CQorvaneInternal::FreeString(CountedString* text)
{
    delete text;
}

void CQorvaneInternal::FreeStringArray(CountedString* texts)
{
    delete[] texts;
}

void CQorvaneInternal::FreeBufferList(QvBufferListNode* list)
{
    while (list) {
        QvBufferListNode* const next = list->next;
        delete[] list->data;
        delete list;
        list = next;
    }
}
