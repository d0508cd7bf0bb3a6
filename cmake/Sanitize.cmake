# VDK_SANITIZE: every program of the build, the launcher the end-to-end tests
# start included, under AddressSanitizer and UndefinedBehaviorSanitizer. A
# report ends the program, so no test can pass over one, whatever environment
# it was started with. The runtimes are linked statically: a sanitized launcher
# needs no LD_PRELOAD, and the programs it starts (the application, a shell)
# load nothing of them.
option(VDK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VDK_SANITIZE)
  set(VDK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # -O1 keeps the suite's run time bearable without folding away the checks.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${VDK_SANITIZE_FLAGS};-O1>")
  add_link_options(${VDK_SANITIZE_FLAGS} -static-libasan -static-libubsan)
endif()

# vdk_sanitize_recoverable(sources...): third-party sources with a known,
# suppressed bounds report. UBSan consults its suppressions only for checks
# that may continue; UBSAN_OPTIONS=halt_on_error=1 keeps every other report in
# them fatal.
function(vdk_sanitize_recoverable)
  if(VDK_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -fsanitize-recover=bounds)
  endif()
endfunction()
