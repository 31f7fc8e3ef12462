#include "network/tests/support/test_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

void Run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  // Output is discarded, and a nonzero exit throws with the failed command in the message.
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

struct Holder {
  TestCertificates certs;
  // If Make throws after mkdtemp, destroying its local holder removes the half-built folder.
  // Before mkdtemp succeeds, folder is empty and nothing is removed.
  ~Holder() {
    std::error_code ignored;
    if (!certs.folder.empty()) std::filesystem::remove_all(certs.folder, ignored);
  }
};

std::unique_ptr<Holder> Make() {
  auto holder = std::make_unique<Holder>();
  std::string pattern = (std::filesystem::temp_directory_path() / "brindle-certs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  TestCertificates& c = holder->certs;
  c.folder = pattern;
  // The folder is single-quoted so the shell keeps a path with spaces as one argument.
  const std::string d = "'" + c.folder + "'/";
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  c.caFile = c.folder + "/ca.pem";
  // -nodes writes unencrypted keys, so the test servers can load them without a passphrase.
  Run("openssl req -x509 " + ec + " -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj '/CN=Brindle Test CA'");

  auto signedBy = [&](const std::string& name, const std::string& cn, const std::string& san) {
    Run("openssl req " + ec + " -keyout " + d + name + ".key -out " + d + name + ".csr -subj '/CN=" + cn + "'");
    // The extension file gives the leaf its subject names and marks it as not a CA.
    std::ofstream(c.folder + "/" + name + ".ext") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
    Run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " +
        d + name + ".pem -days 2 -extfile " + d + name + ".ext");
  };
  signedBy("trusted", "localhost", "DNS:localhost,IP:127.0.0.1");
  signedBy("wrong", "wrong.example", "DNS:wrong.example");
  // The right names but no CA signature, so it fails on trust instead.
  Run("openssl req -x509 " + ec + " -keyout " + d + "self.key -out " + d +
      "self.pem -days 2 -subj '/CN=localhost' -addext subjectAltName=DNS:localhost,IP:127.0.0.1");

  c.trustedCert = c.folder + "/trusted.pem";
  c.trustedKey = c.folder + "/trusted.key";
  c.wrongNameCert = c.folder + "/wrong.pem";
  c.wrongNameKey = c.folder + "/wrong.key";
  c.untrustedCert = c.folder + "/self.pem";
  c.untrustedKey = c.folder + "/self.key";
  return holder;
}

}  // namespace

const TestCertificates& GetTestCertificates() {
  static std::mutex lock;
  static std::unique_ptr<Holder> holder;
  std::lock_guard<std::mutex> guard(lock);
  // If Make throws, holder stays null and the next call tries again.
  if (!holder) holder = Make();
  return holder->certs;
}

}  // namespace testsupport
