# CLI11 and nlohmann-json for flashblocks: header-only packages of the build
# machine (Debian's libcli11-dev and nlohmann-json3-dev, in /usr/include).
#
# A native build takes them as they are. A MinGW-w64 cross build confines
# find_package to /usr/<triple>, so their config files are looked up on the
# build machine instead (NO_CMAKE_FIND_ROOT_PATH). Their include directory,
# /usr/include, must not reach the cross compiler, though: it would put glibc's
# headers before MinGW's. The targets are pointed at a folder in the build tree
# that links to the two header trees and nothing else.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  return()
endif()

find_package(CLI11 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_package(nlohmann_json REQUIRED NO_CMAKE_FIND_ROOT_PATH)

set(_tavrel_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_tavrel_host_headers})
foreach(_tavrel_pair IN ITEMS "CLI11::CLI11|CLI/CLI.hpp"
                              "nlohmann_json::nlohmann_json|nlohmann/json.hpp")
  string(REPLACE "|" ";" _tavrel_pair "${_tavrel_pair}")
  list(GET _tavrel_pair 0 _tavrel_target)
  list(GET _tavrel_pair 1 _tavrel_header)
  get_target_property(_tavrel_dirs ${_tavrel_target} INTERFACE_INCLUDE_DIRECTORIES)
  # The package's own include directory: the one that holds its main header.
  find_path(_tavrel_dir ${_tavrel_header} PATHS ${_tavrel_dirs} NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _tavrel_dir)
    message(FATAL_ERROR "${_tavrel_target}: no ${_tavrel_header} in ${_tavrel_dirs}")
  endif()
  get_filename_component(_tavrel_subdir ${_tavrel_header} DIRECTORY)
  file(CREATE_LINK ${_tavrel_dir}/${_tavrel_subdir} ${_tavrel_host_headers}/${_tavrel_subdir}
       SYMBOLIC)
  set_target_properties(${_tavrel_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                     ${_tavrel_host_headers})
  unset(_tavrel_dir CACHE)
endforeach()
