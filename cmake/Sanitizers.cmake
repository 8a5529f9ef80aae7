# MOSSGATE_SANITIZE=thread builds every target of this folder with
# ThreadSanitizer, into a build folder of its own (scripts/tsan-tests builds
# and runs the unit tests that drive threads on a manual clock so);
# MOSSGATE_SANITIZE=address with AddressSanitizer (tests/exit-loop runs the
# program's exit under it). Empty, the default, builds without a sanitizer.
set(MOSSGATE_SANITIZE "" CACHE STRING "A sanitizer for the whole build: thread, address, or empty for none")
set_property(CACHE MOSSGATE_SANITIZE PROPERTY STRINGS "" thread address)

if(MOSSGATE_SANITIZE STREQUAL "thread")
  # Frame pointers keep the reports' second stacks (where the other access
  # was) whole at any optimisation level.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(MOSSGATE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
elseif(NOT MOSSGATE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MOSSGATE_SANITIZE is \"${MOSSGATE_SANITIZE}\": it takes \"thread\", \"address\" or nothing")
endif()
