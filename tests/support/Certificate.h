// Certificates for the TLS servers of a test, made on first use.
#pragma once

#include <string>

namespace test {

struct Certificate {
    std::string certificatePath;
    std::string keyPath;
};

/// In the trust store. Valid for example.test, *.example.test, localhost, 127.0.0.1, the servers' addresses except
/// kUncertifiedIp, and the outside addresses of the first four hosts.
const Certificate& TrustedCertificate();
/// For the same names, but in no trust store.
const Certificate& UntrustedCertificate();
/// The file that SSL_CERT_FILE names in every test.
std::string TrustStorePath();

} // namespace test
