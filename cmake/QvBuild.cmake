# Warnings and sanitizers for our own targets. Warnings are errors and stay
# PRIVATE so that they never leak onto dependents or third-party code.
# g++ 12 at -O2 falsely reports a new/delete mismatch on Asio coroutine
# frames; real mismatches are still caught at run time by ASan.
set(QV_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-mismatched-new-delete)
# Asio's thread pool uses std::atomic_thread_fence, which g++ warns about
# under ThreadSanitizer; the warning would otherwise fail every Asio user.
if(QV_SANITIZE STREQUAL "thread")
  list(APPEND QV_WARNINGS -Wno-tsan)
endif()

if(QV_SANITIZE)
  string(REPLACE ";" "," qv_sanitize_list "${QV_SANITIZE}")
  add_compile_options(-fsanitize=${qv_sanitize_list} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${qv_sanitize_list})
endif()

# qv_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder of src/, named qv_<folder>.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
endfunction()
