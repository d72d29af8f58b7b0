# Installs the Khronos glTF validator (npm gltf-validator) into the build folder for the tests that
# check every glb they write: cmake -DDIR=<folder> -DVERSION=<version> -P install-validator.cmake
# Done once per build folder. Without npm the checks are skipped on a developer's machine; under
# CI=true they must run, so a missing npm or a failed install fails here.
set(package "${DIR}/node_modules/gltf-validator/package.json")
if(EXISTS "${package}")
  file(READ "${package}" json)
  string(JSON installed ERROR_VARIABLE ignored GET "${json}" version)
  if(installed STREQUAL VERSION)
    return()
  endif()
endif()

set(ci FALSE)
if("$ENV{CI}" STREQUAL "true")
  set(ci TRUE)
endif()

find_program(NPM npm)
if(NOT NPM)
  if(ci)
    message(FATAL_ERROR "npm is not installed, so the glTF validator cannot be (./build.sh installs nodejs and npm)")
  endif()
  message(STATUS "npm is not installed: the glTF validator checks will be skipped")
  return()
endif()

execute_process(COMMAND "${NPM}" install --prefix "${DIR}" --no-audit --no-fund --no-save --no-package-lock
                        "gltf-validator@${VERSION}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  if(ci)
    message(FATAL_ERROR "npm could not install gltf-validator@${VERSION}")
  endif()
  message(STATUS "npm could not install gltf-validator@${VERSION}: the glTF validator checks will be skipped")
endif()
