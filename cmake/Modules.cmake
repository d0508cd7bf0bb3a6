# vdk_module(name [USES module...] [LINKS library...]): the static library
# vdk_<name>, made of src/<name>/**.cpp. Its headers are reachable as
# "<name>/..." only through an include root of its own in the build folder,
# which holds nothing but a link to src/<name>; the library hands that root
# to whatever links it. A file therefore sees its own module's headers and
# those of the modules it uses (and theirs): an include of any other module
# fails to compile, not only to link. src/<name>/module.cmake, when present,
# adds the module's own build pieces (embedded files, toolkit sources).
#
# USES lists the modules the module's files include directly; docs/
# architecture.md draws the same graph, and a test holds the two to the
# includes (module_graph.txt in the build folder is what it reads).
function(vdk_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;LINKS")
  set(target vdk_${name})
  set(root ${PROJECT_BINARY_DIR}/modules/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # main() belongs to each executable, which picks its own release keys.
  list(FILTER sources EXCLUDE REGEX "/src/main/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  # Headers are named through the root; crash reports and the published
  # bytes name them as src/<name>/..., whether the compiler was handed the
  # root absolute or, by a compiler cache, relative to the build folder.
  file(RELATIVE_PATH relative_root ${PROJECT_BINARY_DIR} ${root})
  target_compile_options(${target} PUBLIC
    -ffile-prefix-map=${root}/=src/ -fmacro-prefix-map=${root}/=src/
    -ffile-prefix-map=${relative_root}/=src/ -fmacro-prefix-map=${relative_root}/=src/)

  set(used_targets)
  foreach(used ${arg_USES})
    if(NOT TARGET vdk_${used})
      message(FATAL_ERROR "Module ${name} uses ${used}, which is not declared before it")
    endif()
    list(APPEND used_targets vdk_${used})
  endforeach()
  target_link_libraries(${target} PUBLIC ${used_targets} ${arg_LINKS})

  set_property(GLOBAL APPEND PROPERTY VDK_MODULES ${name})
  string(JOIN " " uses_text ${arg_USES})
  set_property(GLOBAL APPEND PROPERTY VDK_MODULE_GRAPH "${name}: ${uses_text}")
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/${name}/module.cmake)
    include(${PROJECT_SOURCE_DIR}/src/${name}/module.cmake)
  endif()
endfunction()

# Writes the declared graph, one module a line: "name: used used ...".
function(vdk_write_module_graph file)
  get_property(graph GLOBAL PROPERTY VDK_MODULE_GRAPH)
  set(text "")
  foreach(entry ${graph})
    string(STRIP "${entry}" line)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${file}.new "${text}")
  configure_file(${file}.new ${file} COPYONLY)
endfunction()
