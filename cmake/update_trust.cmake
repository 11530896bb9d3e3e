# What the build trusts for updates (src/core/service/update_trust.h), and the signature library.
#   CORVELL_UPDATE_PUBLIC_KEYS     the maker's Ed25519 manifest keys, base64 of their 32 bytes,
#                                  separated by commas (scripts/update-signing.sh keygen writes
#                                  one); empty: the build never announces or installs an update
#   CORVELL_UPDATE_BASE_URL        the update bucket the installing service fetches from
#   CORVELL_PACKAGE_SIGNER_SHA256  SHA-256 of the certificate (DER) that signs the packages;
#                                  empty: the build's packages are not Authenticode-signed
set(CORVELL_UPDATE_PUBLIC_KEYS "" CACHE STRING "Ed25519 public keys of the update manifests (base64)")
set(CORVELL_UPDATE_BASE_URL "https://corvell-updates.s3.amazonaws.com" CACHE STRING
    "Update bucket the service fetches the manifests from")
set(CORVELL_PACKAGE_SIGNER_SHA256 "" CACHE STRING "SHA-256 of the package signing certificate")

string(REGEX REPLACE "[ \t\r\n,]+" "," _keys "${CORVELL_UPDATE_PUBLIC_KEYS}")
string(REGEX REPLACE "^,|,$" "" _keys "${_keys}")
if(_keys)
  string(REPLACE "," ";" _list "${_keys}")
  foreach(_key IN LISTS _list)
    string(LENGTH "${_key}" _length)
    if(NOT _key MATCHES "^[A-Za-z0-9+/]+=$" OR NOT _length EQUAL 44)
      message(FATAL_ERROR "CORVELL_UPDATE_PUBLIC_KEYS: \"${_key}\" is not an Ed25519 public key "
                          "in base64 (scripts/update-signing.sh public KEY.pem prints one)")
    endif()
  endforeach()
endif()
set(CORVELL_UPDATE_PUBLIC_KEYS "${_keys}")
if(NOT CORVELL_UPDATE_BASE_URL MATCHES "^https://|^http://127\\.0\\.0\\.1[:/]")
  message(FATAL_ERROR "CORVELL_UPDATE_BASE_URL must be an https:// address (or http://127.0.0.1 "
                      "for a test build)")
endif()
string(LENGTH "${CORVELL_PACKAGE_SIGNER_SHA256}" _length)
if(CORVELL_PACKAGE_SIGNER_SHA256 AND
   (NOT CORVELL_PACKAGE_SIGNER_SHA256 MATCHES "^[0-9A-Fa-f]+$" OR NOT _length EQUAL 64))
  message(FATAL_ERROR "CORVELL_PACKAGE_SIGNER_SHA256 must be 64 hexadecimal digits")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/core/service/update_trust_config.cpp.in
               ${CMAKE_BINARY_DIR}/generated/update_trust_config.cpp @ONLY)

# libsodium: Debian's on Linux; on Windows the static library the Windows SDK builds from
# Debian's source.
if(WIN32)
  find_path(SODIUM_INCLUDE_DIR sodium.h PATHS ${CORVELL_WINDOWS_SDK}/include NO_DEFAULT_PATH)
  find_library(SODIUM_LIBRARY NAMES libsodium.a sodium PATHS ${CORVELL_WINDOWS_SDK}/lib NO_DEFAULT_PATH)
  if(NOT SODIUM_INCLUDE_DIR OR NOT SODIUM_LIBRARY)
    message(FATAL_ERROR "libsodium is missing from the Windows SDK (scripts/windows-sdk.sh builds it)")
  endif()
  add_library(corvell_sodium INTERFACE)
  target_include_directories(corvell_sodium SYSTEM INTERFACE ${SODIUM_INCLUDE_DIR})
  target_link_libraries(corvell_sodium INTERFACE ${SODIUM_LIBRARY})
  target_compile_definitions(corvell_sodium INTERFACE SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(corvell_sodium INTERFACE)
  target_link_libraries(corvell_sodium INTERFACE PkgConfig::SODIUM)
endif()
