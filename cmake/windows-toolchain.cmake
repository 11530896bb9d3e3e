# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) against the SDK that
# scripts/windows-sdk.sh installs (Qt, QCoro, GoogleTest, headers). Qt's host tools (moc, rcc)
# come from Debian's qt6-base-dev-tools, the same Qt version.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake [-DCORVELL_WINDOWS_SDK=DIR] ...
if(NOT CORVELL_WINDOWS_SDK)
  if(DEFINED ENV{CORVELL_WINDOWS_SDK} AND NOT "$ENV{CORVELL_WINDOWS_SDK}" STREQUAL "")
    set(CORVELL_WINDOWS_SDK "$ENV{CORVELL_WINDOWS_SDK}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(CORVELL_WINDOWS_SDK "$ENV{XDG_CACHE_HOME}/corvell/windows-sdk")
  else()
    set(CORVELL_WINDOWS_SDK "$ENV{HOME}/.cache/corvell/windows-sdk")
  endif()
endif()
set(CORVELL_WINDOWS_SDK "${CORVELL_WINDOWS_SDK}" CACHE PATH "The Windows SDK (scripts/windows-sdk.sh)")
if(NOT EXISTS "${CORVELL_WINDOWS_SDK}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Windows SDK in ${CORVELL_WINDOWS_SDK}: run scripts/windows-sdk.sh")
endif()
# try_compile projects include this file again and see only these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVELL_WINDOWS_SDK)

set(QT_HOST_PATH /usr CACHE PATH "Qt host tools of the same version")
# nlohmann::json's CMake package is copied into the SDK (architecture-free).
list(APPEND CMAKE_PREFIX_PATH "${CORVELL_WINDOWS_SDK}/share/cmake")
# Compilers, the find roots and Wine as the emulator come from the SDK's own toolchain file,
# which Qt's toolchain file chain-loads.
include("${CORVELL_WINDOWS_SDK}/lib/cmake/Qt6/qt.toolchain.cmake")
