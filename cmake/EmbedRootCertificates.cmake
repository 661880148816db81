# Script mode (cmake -P): turns a PEM bundle of root certificates into a C++
# source that carries it, byte for byte.
#   -DBUNDLE=<PEM file> -DOUTPUT=<generated .cpp>
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "ZENTARIX_CA_BUNDLE_FILE: ${BUNDLE} does not exist")
endif()
file(READ "${BUNDLE}" pem_text)
string(FIND "${pem_text}" "-----BEGIN CERTIFICATE-----" first_certificate)
if(first_certificate EQUAL -1)
  message(FATAL_ERROR "ZENTARIX_CA_BUNDLE_FILE: ${BUNDLE} holds no PEM certificate")
endif()

# Bytes as hexadecimal, so that any content survives the compiler unchanged.
file(READ "${BUNDLE}" pem_hex HEX)
string(LENGTH "${pem_hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Lines of 16 bytes keep the source readable in an editor.
string(REPEAT "[0-9a-f]" 32 sixteen_bytes)
string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" pem_hex "${pem_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," pem_bytes "${pem_hex}")

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${BUNDLE}; do not edit.\n"
  "#include \"zentarix/common/http.hpp\"\n\n"
  "namespace zentarix::http {\n"
  "namespace {\n"
  "constexpr char kCarriedRoots[${byte_count}] = {\n${pem_bytes}\n};\n"
  "}  // namespace\n\n"
  "std::string_view carried_root_certificates() {\n"
  "  return std::string_view(kCarriedRoots, sizeof kCarriedRoots);\n"
  "}\n\n"
  "}  // namespace zentarix::http\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
