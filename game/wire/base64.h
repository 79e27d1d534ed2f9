#pragma once
// Base64 (RFC 4648, section 4: the standard alphabet, with padding).
#include <optional>
#include <string>
#include <string_view>

std::string base64_encode(std::string_view bytes);
// The bytes of a text in the canonical form base64_encode writes: a length that is a
// multiple of 4, '=' only as the padding at the end, and zero bits where the padding
// leaves some over. nullopt for anything else, white space included.
std::optional<std::string> base64_decode(std::string_view text);
