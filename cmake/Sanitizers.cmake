# MOSSGATE_SANITIZE=thread builds every target of this folder with
# ThreadSanitizer, into a build folder of its own (scripts/tsan-tests builds
# and runs the unit tests that drive threads on a manual clock so);
# MOSSGATE_SANITIZE=address with AddressSanitizer and UndefinedBehaviorSanitizer
# together (scripts/asan-tests runs the unit tests and tests/exit-loop, the
# program's exit, so). Empty, the default, builds without a sanitizer.
set(MOSSGATE_SANITIZE "" CACHE STRING "A sanitizer for the whole build: thread, address, or empty for none")
set_property(CACHE MOSSGATE_SANITIZE PROPERTY STRINGS "" thread address)

if(MOSSGATE_SANITIZE STREQUAL "thread")
  # Frame pointers keep the reports' second stacks (where the other access
  # was) whole at any optimisation level.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(MOSSGATE_SANITIZE STREQUAL "address")
  # Undefined behaviour is built recoverable; scripts/asan-tests' UBSAN_OPTIONS
  # (halt_on_error) ends the process at the first report, so a test fails.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT MOSSGATE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MOSSGATE_SANITIZE is \"${MOSSGATE_SANITIZE}\": it takes \"thread\", \"address\" or nothing")
endif()
