# The manual pages: written in scdoc (docs/man/*.scd), built into man1 pages
# compressed as Debian wants them (gzip -9n: no name, no time stamp), and
# installed with the programs. quorvantis-sealdir shares quorvantis-cli's page.
find_program(QV_SCDOC scdoc)
find_program(QV_GZIP gzip)
if(NOT QV_SCDOC OR NOT QV_GZIP)
  message(WARNING "scdoc or gzip not found: no manual pages (scripts/install-deps.sh installs scdoc)")
  return()
endif()

set(man_sources quorvantis quorvantis-cli quorvantis-sealcheck quorvantis-sealserver quorvantis-sealverifier)
if(TARGET sigilvault)
  list(APPEND man_sources sigilvault)
endif()
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
foreach(page IN LISTS man_sources)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1.scd)
  set(output ${man_dir}/${page}.1.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND sh -c "\"$0\" < \"$1\" | \"$2\" -9n > \"$3\"" ${QV_SCDOC} ${source} ${QV_GZIP} ${output}
    DEPENDS ${source}
    COMMENT "Building the manual page ${page}(1)"
    VERBATIM)
  list(APPEND man_pages ${output})
endforeach()
add_custom_command(OUTPUT ${man_dir}/quorvantis-sealdir.1.gz
  COMMAND ${CMAKE_COMMAND} -E create_symlink quorvantis-cli.1.gz ${man_dir}/quorvantis-sealdir.1.gz
  DEPENDS ${man_dir}/quorvantis-cli.1.gz
  VERBATIM)
list(APPEND man_pages ${man_dir}/quorvantis-sealdir.1.gz)
add_custom_target(qv_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)
