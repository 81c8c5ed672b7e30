# hx_folder_library(FOLDER [SOURCES...] [LINKS libraries...])
#
# The library hx_FOLDER of the sources in src/FOLDER. Its include path holds
# its own folder and, through the libraries it links, the folders below it,
# and nothing else: each folder gets an include root of its own in the build
# tree with one link in it, src/FOLDER under its own name, so that
# "FOLDER/x.h" resolves and an include of a folder above it on the data path
# does not build.
function(hx_folder_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS")
  set(root "${PROJECT_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  if(arg_SOURCES)
    add_library(hx_${folder} STATIC ${arg_SOURCES})
    target_include_directories(hx_${folder} PUBLIC "${root}")
    target_link_libraries(hx_${folder} PUBLIC hxdemux_options ${arg_LINKS})
  else()
    # Headers only.
    add_library(hx_${folder} INTERFACE)
    target_include_directories(hx_${folder} INTERFACE "${root}")
    target_link_libraries(hx_${folder} INTERFACE ${arg_LINKS})
  endif()
endfunction()
