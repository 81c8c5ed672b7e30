# hxdemux_configure_at_install(TEMPLATE OUTPUT DIR PATH VARIABLE COMPONENT [install options...])
#
# A file that names another installed file by its full path (a service's
# program, a thumbnailer's script) must name it under the prefix installed
# to, which `cmake --install --prefix` and CPack may set apart from the one
# configured. So it is made when installing: VARIABLE is set to DIR/PATH
# (DIR relative to the install prefix, or absolute) and TEMPLATE configured
# (@ONLY) into OUTPUT, which an install(FILES) after this call then installs.
# Further arguments (EXCLUDE_FROM_ALL) go to each install(CODE).
function(hxdemux_configure_at_install template output dir path variable component)
  install(CODE "set(hx_template \"${template}\")
    set(hx_output \"${output}\")
    set(hx_dir \"${dir}\")
    set(hx_path \"${path}\")
    set(hx_variable \"${variable}\")" COMPONENT ${component} ${ARGN})
  install(CODE [[
    if(NOT IS_ABSOLUTE "${hx_dir}")
      set(hx_dir "${CMAKE_INSTALL_PREFIX}/${hx_dir}")
    endif()
    set(${hx_variable} "${hx_dir}/${hx_path}")
    configure_file("${hx_template}" "${hx_output}" @ONLY)
  ]] COMPONENT ${component} ${ARGN})
endfunction()
