# vdk_embed(target name file): links the bytes of `file` into `target` and
# generates embedded/<name>.hpp declaring `std::span<const unsigned char>
# vdk::embedded::<name>()`, visible to the target's own sources only (each
# target has a folder of its own; another module reaches the bytes through a
# function of the embedding module). The assembler's .incbin keeps large files (the CA
# bundle, the font) out of the C++ compiler's way.
function(vdk_embed target name file)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
  set(gen ${root}/embedded)
  file(MAKE_DIRECTORY ${gen})
  set(asm ${gen}/${name}.S)
  file(WRITE ${asm}.in
"    .section .rodata
    .global vdk_embedded_${name}_begin
    .global vdk_embedded_${name}_end
    .balign 16
vdk_embedded_${name}_begin:
    .incbin \"${file}\"
vdk_embedded_${name}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  file(WRITE ${gen}/${name}.hpp.in
"#pragma once
#include <span>

extern \"C\" const unsigned char vdk_embedded_${name}_begin[];
extern \"C\" const unsigned char vdk_embedded_${name}_end[];

namespace vdk::embedded {
inline std::span<const unsigned char> ${name}() {
    return {vdk_embedded_${name}_begin, vdk_embedded_${name}_end};
}
}
")
  configure_file(${gen}/${name}.hpp.in ${gen}/${name}.hpp COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
  target_include_directories(${target} PRIVATE ${root})
endfunction()
