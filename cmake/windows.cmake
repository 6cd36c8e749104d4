# The Windows cross-build (toolchain file cmake/mingw-w64-x86_64.cmake):
# header-only libraries of the build machine, GoogleTest built from Debian's
# sources, warnings as errors.

# Boost, nlohmann/json and the Firebird headers through a folder that holds
# only them: all of /usr/include would put the build machine's C library in
# front of mingw-w64's own.
set(ORLEN_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${ORLEN_HOST_INCLUDE})
foreach(entry boost nlohmann firebird ibase.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${ORLEN_HOST_INCLUDE}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${ORLEN_HOST_INCLUDE})

# What the subfolders look up for Linux, answered from that folder.
set(FIREBIRD_INCLUDE_DIR ${ORLEN_HOST_INCLUDE} CACHE PATH "Firebird headers" FORCE)
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages CACHE PATH "nlohmann_json" FORCE)
file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "endif()\n")
set(Boost_DIR ${CMAKE_BINARY_DIR}/host-packages CACHE PATH "Boost" FORCE)
file(WRITE ${Boost_DIR}/BoostConfig.cmake
  "if(NOT TARGET Boost::headers)\n"
  "  add_library(Boost::headers INTERFACE IMPORTED)\n"
  "endif()\n")

# A path of the build machine as the Windows programs under Wine name it
# (drive Z: is the Unix root), for the files of the source and build trees
# that tests read; empty on Linux.
set(ORLEN_HOST_ROOT Z:)

# Windows 10 API; W functions by default; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
# Static libraries only (libgcrypt.a, not its import library), and what
# libgcrypt.a needs after it on the link line; Boost.Asio needs Winsock.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lgpg-error -lws2_32 -lmswsock")

# GoogleTest from the sources that Debian's googletest package ships (only
# for the tests: a release build needs no test framework).
if(ORLEN_BUILD_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Our own code builds without a warning on Windows too.
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)

# The version resource of a program (the project's version, build number 0,
# unless VERSION gives all four numbers) and, with MANIFEST, its application
# manifest.
#   orlen_windows_resources(target "description" [VERSION a.b.c.d] [MANIFEST file])
function(orlen_windows_resources target description)
  cmake_parse_arguments(R "" "VERSION;MANIFEST" "" ${ARGN})
  if(NOT R_VERSION)
    set(R_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  endif()
  set(ORLEN_RC_TARGET ${target})
  set(ORLEN_RC_DESCRIPTION ${description})
  set(ORLEN_RC_VERSION ${R_VERSION})
  string(REPLACE "." "," ORLEN_RC_VERSION_COMMAS ${R_VERSION})
  set(ORLEN_RC_MANIFEST "")
  if(R_MANIFEST)
    get_filename_component(manifest ${R_MANIFEST} ABSOLUTE)
    set(ORLEN_RC_MANIFEST "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${manifest})
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/resources.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
                 @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
