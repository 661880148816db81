# Dependencies of the Windows cross build (cmake/toolchains/x86_64-w64-mingw32.cmake).
# OpenSSL, libcurl and GoogleTest are found as packages in the cache folder
# that scripts/build-windows-deps fills; the header-only libraries were copied
# there too and get the targets their Linux packages provide.
if(NOT ZENTARIX_WIN_DEPS_PREFIX OR NOT EXISTS "${ZENTARIX_WIN_DEPS_PREFIX}/include/httplib.h")
  message(FATAL_ERROR "ZENTARIX_WIN_DEPS_PREFIX must name the folder that "
    "scripts/build-windows-deps prints (now: '${ZENTARIX_WIN_DEPS_PREFIX}')")
endif()
set(zentarix_win_include "${ZENTARIX_WIN_DEPS_PREFIX}/include")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${ZENTARIX_WIN_DEPS_PREFIX}")
find_package(OpenSSL 3 REQUIRED)
# A static libcrypto needs the Windows libraries it calls.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32 user32)
find_package(CURL CONFIG REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${zentarix_win_include}")

# {fmt} in header-only mode: nothing to cross-build.
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE "${zentarix_win_include}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

# The names the Linux build takes from pkg-config.
add_library(PkgConfig::RAPIDJSON INTERFACE IMPORTED)
target_include_directories(PkgConfig::RAPIDJSON INTERFACE "${zentarix_win_include}")

if(ZENTARIX_BUILD_TESTS)
  enable_testing()
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
  # The single-header cpp-httplib with TLS for the tests' HTTPS servers.
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  target_include_directories(PkgConfig::HTTPLIB INTERFACE "${zentarix_win_include}")
  target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE OpenSSL::SSL ws2_32 crypt32)
endif()

# Windows libraries that the static runtime, Asio, libcurl (Schannel) and the
# platform layer call; appended to every link so their order never matters.
set(CMAKE_CXX_STANDARD_LIBRARIES
  "${CMAKE_CXX_STANDARD_LIBRARIES} -lws2_32 -lmswsock -lcrypt32 -lbcrypt -lsecur32 -lshell32 -lole32 -luuid -ladvapi32 -luser32")

# <windows.h> (pulled in by Asio, cpp-httplib and the platform layer) must
# not turn std::min and std::max into macros.
add_compile_definitions(NOMINMAX)

# GCC 12 takes the operator delete of Asio's coroutine frames for a
# mismatched one in this build (a false positive).
add_compile_options(-Wno-mismatched-new-delete)
