// Certificates for loopback HTTPS tests, made once per process with the
// openssl command-line tool in a private temporary folder (removed at exit).
//
//   caFile          the test CA; trust it with
//                   ScopedOverride(Key::kCaFile, certs.caFile)
//   trusted*        signed by the CA for localhost and 127.0.0.1
//   wrongName*      signed by the CA, but for wrong.example only
//   untrusted*      self-signed for localhost and 127.0.0.1 (no CA knows it)
#pragma once

#include <string>

namespace testsupport {

struct TestCertificates {
  std::string folder;
  std::string caFile;
  std::string trustedCert, trustedKey;
  std::string wrongNameCert, wrongNameKey;
  std::string untrustedCert, untrustedKey;
};

// Throws std::runtime_error when the openssl tool fails.
const TestCertificates& GetTestCertificates();

}  // namespace testsupport
