/*
 * Builds a two-certificate chain in memory with OpenSSL and returns it as PEM text. A fresh P-256
 * key signs its own authority certificate, and that pair then signs a server certificate for a
 * second key. Failed OpenSSL calls become exceptions through check, so a caller gets either all
 * three PEM strings or a throw.
 */
#include "test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quornvale_core::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

// A certificate for `key`, signed by `issuer` (itself when none) with `issuer_key`.
Certificate new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                            const std::vector<std::pair<int, std::string>>& extensions) {
  // Shared by all calls in the process, so certificates from one issuer name differ in serial: the
  // first run of make_test_pki uses 1 for the authority and 2 for the server.
  static long serial = 1;
  Certificate certificate(X509_new(), X509_free);
  X509* x = certificate.get();
  // Versions are encoded from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), serial++), "serial");
  // Offsets in seconds from now: valid from one hour ago until 24 hours ahead. The early start
  // tolerates a clock that is slightly behind.
  check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 86400), "validity");
  check(X509_set_pubkey(x, key), "public key");
  // Points into the certificate, which keeps ownership, so entries added here change the subject
  // in place and the name must not be freed.
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                   -1, 0),
        "subject");
  check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name), "issuer");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Extension values such as "hash" and "keyid" are computed from these two certificates, so the
  // public key must be set first, and the issuer must already carry its subject key identifier.
  X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr && X509_add_ext(x, extension, -1), "extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
  }
  // The signature covers everything set above, so it comes last. X509_sign returns the signature's
  // size, and zero means failure.
  check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signature");
  return certificate;
}

template <class Write>
std::string pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio && write(bio.get()), "PEM");
  char* data = nullptr;
  // The data pointer refers to the BIO's own buffer, so the string must copy it before the BIO is
  // freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestPki make_test_pki(const std::string& subject_alt_names) {
  const Key authority_key = new_key();
  const Certificate authority =
      new_certificate(authority_key.get(), "Quornvale test authority", nullptr, authority_key.get(),
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  const Key server_key = new_key();
  const Certificate server = new_certificate(server_key.get(), "Quornvale test server", authority.get(),
                                             authority_key.get(),
                                             {{NID_basic_constraints, "CA:FALSE"},
                                              {NID_key_usage, "critical,digitalSignature"},
                                              {NID_ext_key_usage, "serverAuth"},
                                              {NID_subject_alt_name, subject_alt_names},
                                              {NID_authority_key_identifier, "keyid"}});
  return {
      .authority_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); }),
      .certificate_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }),
      .key_pem = pem([&](BIO* bio) {
        // No cipher is given, so the key is written unencrypted and loads without a password.
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      }),
  };
}

}  // namespace quornvale_core::testing
