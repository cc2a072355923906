// The one file that includes Crypto++: Ethereum's Keccak-256 is not the
// standardised SHA3-256 that OpenSSL offers, and Crypto++ has it as is.
#include "ethereum/Keccak.h"

#include <cryptopp/keccak.h>

namespace ethereum {

Hash keccak256(std::span<const uint8_t> data) {
    CryptoPP::Keccak_256 keccak;
    keccak.Update(data.data(), data.size());
    Hash digest;
    keccak.Final(digest.data());
    return digest;
}

}  // namespace ethereum
