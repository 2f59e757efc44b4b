# Warnings and sanitizers shared by every target of the project.
set(QAV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnon-virtual-dtor
    -Wold-style-cast -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
set(QAV_C_WARNINGS -Wall -Wextra -Wpedantic)
if(QAV_WERROR)
  list(APPEND QAV_WARNINGS -Werror)
  list(APPEND QAV_C_WARNINGS -Werror)
endif()

# clang 14 writes DWARF 5 forms that valgrind 3.19 cannot read (the memcheck tests give up on
# them), so its debug information is DWARF 4.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-gdwarf-4)
endif()

if(QAV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QAV_SANITIZE STREQUAL "fuzzer")
  # Coverage-guided fuzzing (clang): everything is instrumented; only the fuzz targets link the
  # fuzzing engine's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QAV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QAV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QAV_SANITIZE must be address, thread, fuzzer or empty")
endif()

# C++ warnings for a target (the C test program uses the C list).
function(qav_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QAV_WARNINGS}>
                                           $<$<COMPILE_LANGUAGE:C>:${QAV_C_WARNINGS}>)
endfunction()
