/*
 * Makes self-signed P-256 certificates with the openssl command, valid for two days and for a
 * fixed list of names and addresses. Each accessor creates its certificate on the first call and
 * returns the same one afterwards.
 */
#include "tests/support/Certificate.h"

#include "tests/support/Process.h"

namespace test {
namespace {

Certificate MakeCertificate(const std::string& path, const std::string& commonName)
{
    std::string names = "DNS:example.test,DNS:*.example.test,DNS:localhost,IP:127.0.0.1";
    for (const int host : {1, 2, 3, 4, 10, 20, 30, 40})
        names += ",IP:198.51.100." + std::to_string(host);
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + commonName +
          " -addext 'subjectAltName=" + names + "' -out " + path + " -keyout " + path + ".key");
    return {path, path + ".key"};
}

} // namespace

const Certificate& TrustedCertificate()
{
    // The certificate is written to the trust store's own path: being self-signed, it is its own
    // root.
    static const Certificate certificate = MakeCertificate(TrustStorePath(), "trusted");
    return certificate;
}

const Certificate& UntrustedCertificate()
{
    static const Certificate certificate = MakeCertificate(TempPath("untrusted.pem"), "untrusted");
    return certificate;
}

std::string TrustStorePath()
{
    return TempPath("trusted.pem");
}

} // namespace test
