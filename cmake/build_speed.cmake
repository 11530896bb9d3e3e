# How the build is kept quick on a 2-core machine. Nearly all of a file's compile time went into
# the same headers (the standard library, Qt, QCoro, nlohmann::json, GoogleTest: about 200,000
# lines for a test file) and into the inline code they instantiate again in every file. So:
# - every library and test program precompiles those headers once (cmake/pch/*.h);
# - and compiles its files in batches (unity build), so what the headers instantiate is compiled
#   once per batch rather than once per file.
# Files that include <windows.h> are compiled on their own: its macros (min, max, ERROR, ...)
# must not reach the files after them in a batch.
option(CORVELL_PCH "Precompile the headers nearly every file includes" ON)
option(CORVELL_UNITY_BUILD "Compile each library and test program in batches of files" ON)
set(CORVELL_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of the unity build")

# corvell_build_quickly(target kind): kind names the precompiled header, cmake/pch/<kind>.h.
# Each header is precompiled once, by the first target of its kind, and the later ones use it (the
# seven libraries one, the test programs one): a precompiled header costs about as much as three
# ordinary files. Targets of one kind are compiled with the same options and macros the header
# depends on; should that change, GCC would skip the shared header in silence and compile every
# file slowly, so a header GCC cannot use is an error here.
function(corvell_build_quickly target kind)
  if(CORVELL_PCH)
    get_property(_owner GLOBAL PROPERTY CORVELL_PCH_OF_${kind})
    if(_owner)
      target_precompile_headers(${target} REUSE_FROM ${_owner})
    else()
      target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/${kind}.h)
      set_property(GLOBAL PROPERTY CORVELL_PCH_OF_${kind} ${target})
    endif()
    # clang stamps the header's build time into it, which the compiler cache cannot match.
    target_compile_options(${target} PRIVATE
                           "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>"
                           "$<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>")
  endif()
  if(CORVELL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${CORVELL_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # A batch includes its files, so GCC takes every file's anonymous namespace for a
      # header's and warns of each coroutine frame that uses one.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(_sources ${target} SOURCES)
    foreach(_s ${_sources})
      if(_s MATCHES "_win\\.cpp$")
        set_source_files_properties(${_s} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# Precompiled headers through ccache: the compiler cache must accept a header built with other
# macros than the file's own and ignore time stamps, or every file misses.
if(CORVELL_PCH AND CORVELL_CCACHE AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CORVELL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CORVELL_CCACHE})
endif()

# Line tables only in the optimized build with debug information (the one the tests run): the
# backtraces of a failing test still name functions, files and lines, and the objects are a
# quarter of the size. The Debug build (the sanitizers') keeps everything; so does a build
# configured with -DCORVELL_FULL_DEBUG_INFO=ON for looking into a crash of the optimized code.
option(CORVELL_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
if(NOT CORVELL_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# A faster linker where the system has one (Debian's mold; scripts/deps.sh installs it), for what
# is linked only to be run here: the test programs, the fuzz targets and the benchmarks (their
# folders add CORVELL_QUICK_LINK_OPTIONS). The installed programs keep the system's linker, whose
# hardening (RELRO above all) the package's checks read.
set(CORVELL_QUICK_LINK_OPTIONS "")
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold CORVELL_HAVE_MOLD)
  if(CORVELL_HAVE_MOLD)
    set(CORVELL_QUICK_LINK_OPTIONS -fuse-ld=mold)
  endif()
endif()
