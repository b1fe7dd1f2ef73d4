# One library per folder, and a folder sees only the headers of the libraries it links.
#
# Every header is included by its path from the top of the tree ("factorymenu/ui/ui.h"), but no
# target has the top of the tree as an include directory: a library's headers are linked one by
# one into a folder of its own in the build tree, include/<target>/<folder>/<name>.h, and that
# folder is the include directory the library passes on to what links it. A unit that includes
# a header of a library it does not link therefore does not compile, and the direction of the
# dependencies between folders is kept by the build itself.

# folder_headers(TARGET SCOPE ITEM...): TARGET (with SCOPE PUBLIC or INTERFACE) hands on the
# headers of each ITEM, a folder (its *.h, not those of its subfolders) or one header, both
# given from the top of the tree. The links are made again at every configure; a header added
# to a folder is seen because the glob reruns CMake.
function(folder_headers target scope)
  set(_base ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${_base})
  file(MAKE_DIRECTORY ${_base})
  foreach(_item ${ARGN})
    if(_item MATCHES "\\.h$")
      set(_headers ${PROJECT_SOURCE_DIR}/${_item})
      get_filename_component(_folder ${_item} DIRECTORY)
    else()
      file(GLOB _headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_item}/*.h)
      set(_folder ${_item})
    endif()
    file(MAKE_DIRECTORY ${_base}/${_folder})
    foreach(_header ${_headers})
      get_filename_component(_name ${_header} NAME)
      file(CREATE_LINK ${_header} ${_base}/${_folder}/${_name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${_base})
endfunction()

# folder_library(TARGET FOLDER [EXCLUDE NAME...] [HEADERS ITEM...]): a static library of
# FOLDER's *.cpp, which hands on FOLDER's headers and those of the HEADERS items. EXCLUDE
# leaves out sources or headers of FOLDER by file name (a program's main.cpp, a unit that is a
# library of its own). New units of the folder join without a CMake edit.
function(folder_library target folder)
  cmake_parse_arguments(PARSE_ARGV 2 _fl "" "" "EXCLUDE;HEADERS")
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  foreach(_name ${_fl_EXCLUDE})
    list(REMOVE_ITEM _sources ${PROJECT_SOURCE_DIR}/${folder}/${_name})
    list(REMOVE_ITEM _headers ${PROJECT_SOURCE_DIR}/${folder}/${_name})
  endforeach()
  add_library(${target} STATIC ${_sources})
  set(_items)
  foreach(_header ${_headers})
    file(RELATIVE_PATH _item ${PROJECT_SOURCE_DIR} ${_header})
    list(APPEND _items ${_item})
  endforeach()
  folder_headers(${target} PUBLIC ${_items} ${_fl_HEADERS})
endfunction()
