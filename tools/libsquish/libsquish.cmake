# vrz_squish: the DXT block encoder the texture import links, and vrz_system_squish: the system's
# libsquish as it is installed, for the benchmarks' reference rows and the test that holds the two
# to the same output.
#
# Debian builds libsquish without SIMD, and its cluster fit is nearly all the time of an import.
# The same sources build unchanged with their SSE2 code path (SQUISH_USE_SSE=2, part of every x86-64
# processor), at under half the CPU time for the same blocks within rounding. So where it can, the
# build fetches Debian's source package of the installed version once per build folder
# (tools/libsquish/fetch) and compiles it here as a static library. Its namespace is renamed, so a
# program can link it beside the system's library without the two mixing. A build that cannot fetch
# the sources (no network, no apt, another processor) uses the system's library and says so, at
# configure time and in `vrzbundle --version` (VRZ_SQUISH_BUILD).
option(VRZ_SQUISH_SIMD "Build libsquish with SSE2 from Debian's source package of it" ON)

# Debian's libsquish.pc names an empty prefix, so the library is found by name instead.
find_library(SQUISH_LIBRARY squish REQUIRED)
find_path(SQUISH_INCLUDE_DIR squish.h REQUIRED)
add_library(vrz_system_squish INTERFACE)
target_link_libraries(vrz_system_squish INTERFACE ${SQUISH_LIBRARY})
target_include_directories(vrz_system_squish SYSTEM INTERFACE ${SQUISH_INCLUDE_DIR})

set(VRZ_SQUISH_DIR ${CMAKE_BINARY_DIR}/libsquish)
set(VRZ_SQUISH_SOURCE ${VRZ_SQUISH_DIR}/source)
set(vrz_squish_fallback "")
if(NOT VRZ_SQUISH_SIMD)
  set(vrz_squish_fallback "VRZ_SQUISH_SIMD is off")
elseif(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(vrz_squish_fallback "SSE2 is for x86-64 processors, this is ${CMAKE_SYSTEM_PROCESSOR}")
elseif(NOT EXISTS ${VRZ_SQUISH_SOURCE}/squish.h)
  find_program(VRZ_APT_GET apt-get)
  if(NOT VRZ_APT_GET)
    set(vrz_squish_fallback "no apt-get to fetch Debian's source package with")
  else()
    # The installed library's version, so that the two builds are of the same sources.
    execute_process(COMMAND dpkg-query -W -f=\${Version} libsquish-dev
                    OUTPUT_VARIABLE vrz_squish_version ERROR_QUIET RESULT_VARIABLE vrz_dpkg_result)
    if(NOT vrz_dpkg_result EQUAL 0)
      set(vrz_squish_version "")
    endif()
    message(STATUS "libsquish: fetching Debian's source package ${vrz_squish_version} into ${VRZ_SQUISH_DIR}")
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/libsquish/fetch ${VRZ_SQUISH_DIR} ${vrz_squish_version}
                    RESULT_VARIABLE vrz_fetch_result ERROR_VARIABLE vrz_fetch_error OUTPUT_QUIET TIMEOUT 600)
    if(NOT vrz_fetch_result EQUAL 0 OR NOT EXISTS ${VRZ_SQUISH_SOURCE}/squish.h)
      string(STRIP "${vrz_fetch_error}" vrz_fetch_error)
      set(vrz_squish_fallback "its source package could not be fetched: ${vrz_fetch_error}")
    endif()
  endif()
endif()

add_library(vrz_squish INTERFACE)
if(vrz_squish_fallback STREQUAL "")
  file(READ ${VRZ_SQUISH_SOURCE}/VRZ_DEBIAN_VERSION vrz_squish_debian_version)
  string(STRIP "${vrz_squish_debian_version}" vrz_squish_debian_version)
  set(s ${VRZ_SQUISH_SOURCE})
  add_library(vrz_squish_sse2 STATIC ${s}/alpha.cpp ${s}/clusterfit.cpp ${s}/colourblock.cpp ${s}/colourfit.cpp
              ${s}/colourset.cpp ${s}/maths.cpp ${s}/rangefit.cpp ${s}/singlecolourfit.cpp ${s}/squish.cpp)
  # Its own namespace: `squish` is a macro for every file that compiles against this build.
  target_compile_definitions(vrz_squish_sse2 PUBLIC squish=vrz_squish_sse2 PRIVATE SQUISH_USE_SSE=2)
  # Not our code, compiled as its makers compile it; OpenMP, which Debian's build adds, serves only
  # the whole-image calls, which the import does not make: it spreads the blocks over threads itself.
  target_compile_options(vrz_squish_sse2 PRIVATE -msse2 -w)
  target_include_directories(vrz_squish_sse2 SYSTEM PUBLIC ${s})
  target_link_libraries(vrz_squish INTERFACE vrz_squish_sse2)
  set(VRZ_SQUISH_BUILD "libsquish ${vrz_squish_debian_version} with SSE2, built from Debian's source package")
  message(STATUS "libsquish: ${VRZ_SQUISH_BUILD} (${VRZ_SQUISH_SOURCE})")
else()
  target_link_libraries(vrz_squish INTERFACE vrz_system_squish)
  set(VRZ_SQUISH_BUILD "the system's libsquish, without SIMD")
  message(WARNING "libsquish: using ${VRZ_SQUISH_BUILD}, since ${vrz_squish_fallback}. "
                  "Imports take twice the time or more.")
endif()
