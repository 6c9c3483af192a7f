#include "Sources/transport/TlsContext.h"

#include "Sources/pal/Lock.h"
#include "Sources/pal/PALnetwork.h"
#include "Sources/pal/SystemSettings.h"
#include "Sources/text/JoinText.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace {

std::string DescribeLocation(const char* variable, const char* defaultPath)
{
    std::string path = PAL::GetEnvironmentText(variable);
    if (path.empty())
        path = defaultPath;
    struct stat status {};
    stat(path.c_str(), &status);
    return JoinText(path, ' ', status.st_mtim.tv_sec, '.', status.st_mtim.tv_nsec, '\n');
}

// Changes when the trusted certificates are updated or moved.
std::string DescribeTrustedCertificates()
{
    return DescribeLocation(X509_get_default_cert_file_env(), X509_get_default_cert_file()) +
           DescribeLocation(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

// Reading the system's certificates takes tens of milliseconds and a megabyte, so all sockets share one copy.
class TrustStore {
public:
    static void AttachTo(SSL_CTX* pContext)
    {
        static TrustStore& shared = *new TrustStore; // Never destroyed: OpenSSL cleans up first at exit.
        const PAL::Critical_Section lock(shared.m_mutex);
        shared.Refresh();
        if (shared.m_pStore)
            SSL_CTX_set1_cert_store(pContext, shared.m_pStore);
    }

private:
    void Refresh()
    {
        std::string version = DescribeTrustedCertificates();
        if (m_pStore && version == m_sVersion)
            return;
        X509_STORE_free(m_pStore);
        m_pStore = X509_STORE_new();
        if (m_pStore)
            X509_STORE_set_default_paths(m_pStore);
        m_sVersion = std::move(version);
    }

    PAL::Mutex m_mutex;
    X509_STORE* m_pStore = nullptr;
    std::string m_sVersion;
};

bool ExpectAddress(SSL* pSsl, uint32_t ip)
{
    return X509_VERIFY_PARAM_set1_ip(SSL_get0_param(pSsl), reinterpret_cast<const uint8_t*>(&ip), sizeof(ip)) == 1;
}

bool ExpectName(SSL* pSsl, const std::string& name)
{
    // OpenSSL checks no name at all for an empty one, and takes a leading dot for "any subdomain".
    if (name.empty() || name.front() == '.')
        return false;
    SSL_set_hostflags(pSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(SSL_get0_param(pSsl), name.data(), name.size()) == 1;
}

} // namespace

TlsContext::TlsContext(TlsVerifyCallback verify, void* pVerifyArgument)
    : m_pContext(SSL_CTX_new(TLS_client_method())), m_bCallbackDecides(verify != nullptr),
      m_pVerifyArgument(pVerifyArgument)
{
    if (!m_pContext)
        return;
    if (SSL_CTX_get_min_proto_version(m_pContext) < TLS1_2_VERSION)
        SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION);
    // A second handshake would make writes depend on reads, which belong to another thread.
    SSL_CTX_set_options(m_pContext, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(m_pContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
    if (verify)
        SSL_CTX_set_cert_verify_callback(m_pContext, verify, &m_pVerifyArgument);
    else
        TrustStore::AttachTo(m_pContext);
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_pContext);
}

ssl_st* TlsContext::NewConnection(std::string peerName) const
{
    SSL* pSsl = m_pContext ? SSL_new(m_pContext) : nullptr;
    if (!pSsl)
        return nullptr;
    SSL_set_connect_state(pSsl);

    // Neither certificates nor the server name extension spell out the root's dot, and the latter takes no address.
    if (peerName.ends_with('.'))
        peerName.pop_back();
    uint32_t ip = 0;
    const bool bAddress = PAL::Network::ParseDottedQuad(peerName, ip);
    if (!bAddress && !peerName.empty())
        SSL_set_tlsext_host_name(pSsl, peerName.c_str());

    if (m_bCallbackDecides || (bAddress ? ExpectAddress(pSsl, ip) : ExpectName(pSsl, peerName)))
        return pSsl;
    SSL_free(pSsl);
    return nullptr;
}
