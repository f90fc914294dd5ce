#pragma once

#include <string>

namespace quornvale_core::testing {

// A throw-away certificate authority and a server certificate that it signed, made afresh
// for a test run.
struct TestPki {
  std::string authority_pem;    // for the client to trust
  std::string certificate_pem;  // the server's chain: its certificate
  std::string key_pem;          // the server's private key
};

// `subject_alt_names` in OpenSSL's form, e.g. "DNS:localhost,IP:127.0.0.1".
TestPki make_test_pki(const std::string& subject_alt_names);

}  // namespace quornvale_core::testing
