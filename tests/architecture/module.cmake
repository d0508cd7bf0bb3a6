# The module graph holds in three places: the documented graph is the one the
# build declares and the includes use, and the build refuses an include
# across it (each probe is one file of one include compiled as part of the
# named module).
find_program(VDK_PYTHON3 python3 REQUIRED)
add_test(NAME ModuleGraph.DocumentedGraphIsTheBuiltAndIncludedOne
  COMMAND ${VDK_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/module_graph.py
          ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/module_graph.txt
          ${PROJECT_SOURCE_DIR}/docs/architecture.md)

# vdk_include_probe(module header refuses|takes)
function(vdk_include_probe module header outcome)
  string(MAKE_C_IDENTIFIER "${header}" header_id)
  set(id ${module}_${header_id})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/include_probes/${id}.cpp)
  file(WRITE ${source}.new "#include \"${header}\"\n")
  configure_file(${source}.new ${source} COPYONLY)
  add_library(vdk_include_probe_${id} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(vdk_include_probe_${id} PRIVATE vdk_${module})
  set(test ModuleBoundaries.${module}_${outcome}/${header_id})
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target vdk_include_probe_${id})
  # Builds in this folder one at a time: two at once would share its logs.
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK vdk_build_folder)
  if(outcome STREQUAL "refuses")
    # Refused for the right reason, not for any failure of the build.
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
  elseif(NOT outcome STREQUAL "takes")
    message(FATAL_ERROR "vdk_include_probe: outcome '${outcome}' is neither refuses nor takes")
  endif()
endfunction()

# The two edges that once closed a cycle (installer -> ui -> main -> installer),
# a module reaching past what it uses, and the control that a probe builds.
vdk_include_probe(installer ui/window.hpp refuses)
vdk_include_probe(ui flow/update_flow.hpp refuses)
vdk_include_probe(installer launcher_copy/apply_update.hpp refuses)
vdk_include_probe(downloader config/paths.hpp refuses)
# The ZIP reader stands below the installer, and full installs below the
# incremental ways.
vdk_include_probe(zip installer/install.hpp refuses)
vdk_include_probe(installer incremental/delta_install.hpp refuses)
vdk_include_probe(launcher_copy assets/logo.hpp takes)
